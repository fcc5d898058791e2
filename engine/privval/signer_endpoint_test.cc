/*
 * Runs the endpoint over a Unix socket against two kinds of peer: a ThreadSigner that dials and
 * answers from its own thread, and raw connections on which the test reads and writes frames by
 * hand. The tests run on the real clock, so each picks accept and read/write limits, in that
 * order, that let the timeout or ping in question happen soon. Error converts to true on failure
 * and Result to true on success, which is why Start is checked with ASSERT_FALSE and SendRequest
 * with ASSERT_TRUE.
 */
#include "engine/privval/signer_endpoint.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/libs/protoio/io.h"
#include "engine/privval/msgs.h"
#include "engine/privval/remote_testutil_test.h"
#include "framework/core/wait_test.h"

namespace engine::privval {
namespace {

namespace pb = olvenar::privval;
using framework::core::testing::WaitFor;
using namespace std::chrono_literals;
using testing::DialUnix;
using testing::ThreadSigner;
using testing::UnixEndpoint;

pb::Message Ping() {
  pb::Message m;
  m.mutable_ping_request();
  return m;
}

pb::Message Pong() {
  pb::Message m;
  m.mutable_ping_response();
  return m;
}

// A request that a peer can tell from a ping by its kind, which the suppression and concurrency
// tests depend on.
pb::Message PubKeyRequest() {
  pb::Message m;
  m.mutable_pub_key_request()->set_chain_id(testing::kChainID);
  return m;
}

// Reads one request frame from a raw peer. (IsConnected waits while the
// endpoint reads: the connection lock is held for each whole read.)
bool ReadRequest(engine::p2p::conn::NetConn& c, pb::Message* out) {
  StreamIn in(c);
  engine::libs::protoio::Reader reader(&in, kMaxRemoteSignerMsgSize);
  // Also false once the stream has ended or been closed; peer loops use that to finish.
  return !reader.ReadMsg(*out).err;
}

TEST(SignerEndpoint, TheFirstRequestWaitsOnlyForTheSignerToDialIn) {
  UnixEndpoint u;
  ASSERT_FALSE(u.endpoint->Start());
  EXPECT_EQ(u.endpoint->PingInterval(), 3333ms);
  EXPECT_EQ(u.endpoint->TimeoutAccept(), 3000ms);
  // The signer may dial before or after SendRequest starts to wait. A connection already on offer
  // is taken at once, a later one ends the wait.
  ThreadSigner signer(u.path);
  auto resp = u.endpoint->SendRequest(PubKeyRequest());
  ASSERT_TRUE(resp) << resp.error().Message();
  ASSERT_TRUE(resp->has_pub_key_response());
  EXPECT_EQ(resp->pub_key_response().pub_key().ed25519(), testing::FixedKey()->PubKey()->Bytes());
  EXPECT_TRUE(u.endpoint->IsConnected());
}

TEST(SignerEndpoint, WithoutASignerRequestsTimeOutAndAcceptingGoesOn) {
  UnixEndpoint u(100ms, 500ms);
  ASSERT_FALSE(u.endpoint->Start());
  const auto start = std::chrono::steady_clock::now();
  auto resp = u.endpoint->SendRequest(Ping());
  ASSERT_FALSE(resp);
  // The first argument, 100 ms, is the accept limit, and SendRequest must use all of it before it
  // gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(resp.error().Message(), "endpoint connection timed out");
  EXPECT_NE(framework::errors::As<EndpointTimeoutError>(resp.error()), nullptr);
  // The accept task posts a new request to itself after each failure, so the count climbs while
  // the test sends nothing.
  EXPECT_TRUE(WaitFor([&] { return u.endpoint->AcceptFailCount() >= 3; })) << "failed accepts are retried";
  // A signer that comes later is taken, and the count starts again.
  ThreadSigner signer(u.path);
  // One call waits only 100 ms and may give up before the signer has dialled, so it is repeated
  // until one succeeds.
  EXPECT_TRUE(WaitFor([&] { return static_cast<bool>(u.endpoint->SendRequest(Ping())); }));
  // The count is cleared before the connection is offered, so it is already 0 when a request has
  // succeeded.
  EXPECT_EQ(u.endpoint->AcceptFailCount(), 0u);
}

TEST(SignerEndpoint, ASilentSignerIsDroppedAndTheNextRequestWaitsForAnother) {
  UnixEndpoint u(3000ms, 1000ms);
  ASSERT_FALSE(u.endpoint->Start());
  ThreadSigner signer(u.path, testsigner::Mode::kSilentFirst);
  auto resp = u.endpoint->SendRequest(PubKeyRequest());
  ASSERT_FALSE(resp);
  const auto msg = resp.error().Message();
  // The part before the colon is the connection's own error text; only the endpoint's suffix is
  // fixed.
  EXPECT_TRUE(msg.ends_with(": endpoint read timed out")) << msg;
  EXPECT_TRUE(framework::errors::Is(resp.error(), ErrReadTimeout));
  // The signer dials again as soon as it is dropped (so the endpoint may be
  // connected again at once), now answering: the second connection shows
  // the drop.
  auto again = u.endpoint->SendRequest(PubKeyRequest());
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_GE(signer.connections(), 2);
}

TEST(SignerEndpoint, PingsKeepAnAnsweringSignerAndDropASilentOne) {
  // A read/write limit of 2 s pings every 1,333 ms.
  UnixEndpoint u(3000ms, 2000ms);
  ASSERT_FALSE(u.endpoint->Start());
  auto raw = DialUnix(u.path);
  ASSERT_TRUE(raw);
  // Moves the accepted connection into place without an exchange, so the first frame the raw peer
  // sees is a ping.
  ASSERT_FALSE(u.endpoint->WaitForConnection(3000ms));
  // Two pings answered, one not.
  for (int i = 0; i < 2; ++i) {
    pb::Message req;
    ASSERT_TRUE(ReadRequest(*raw, &req));
    EXPECT_TRUE(req.has_ping_request());
    ASSERT_FALSE(raw->Write(*engine::libs::protoio::MarshalDelimited(Pong())).err);
    EXPECT_TRUE(u.endpoint->IsConnected());
  }
  pb::Message req;
  ASSERT_TRUE(ReadRequest(*raw, &req));
  // The endpoint gives up reading 2 s after the unanswered ping, and ReadMessage itself drops the
  // connection.
  EXPECT_TRUE(WaitFor([&] { return !u.endpoint->IsConnected(); })) << "an unanswered ping drops the signer";
  // A new connection is asked for and taken; it answers the next ping.
  auto second = DialUnix(u.path);
  ASSERT_TRUE(second);
  // This ping comes without a further wait of 1,333 ms. If the unanswered one went out at 4,000
  // ms, the next fell due at 5,333 ms, but the read failed only at about 6,000 ms. The late ping's
  // SendRequest then waits for the new connection and takes it.
  ASSERT_TRUE(ReadRequest(*second, &req));
  EXPECT_TRUE(req.has_ping_request());
  ASSERT_FALSE(second->Write(*engine::libs::protoio::MarshalDelimited(Pong())).err);
  EXPECT_TRUE(WaitFor([&] { return u.endpoint->IsConnected(); }));
}

TEST(SignerEndpoint, AStreamOfRequestsSuppressesPings) {
  // Pings every 1 s without an exchange.
  UnixEndpoint u(3000ms, 1500ms);
  ASSERT_FALSE(u.endpoint->Start());
  auto raw = DialUnix(u.path);
  ASSERT_TRUE(raw);
  // Atomic because the peer thread counts while the test thread reads.
  std::atomic<int> pings{0}, requests{0};
  std::thread peer([&] {
    pb::Message req;
    while (ReadRequest(*raw, &req)) {
      ++requests;
      pb::Message resp;
      // Pings are answered too; otherwise the endpoint would drop the connection and the peer loop
      // would end.
      if (req.has_ping_request()) {
        ++pings;
        resp.mutable_ping_response();
      } else {
        resp.mutable_pub_key_response()->mutable_pub_key();
      }
      if (raw->Write(*engine::libs::protoio::MarshalDelimited(resp)).err) return;
    }
  });
  // Requests back to back for 2.5 s: each postpones the ping due 1 s on.
  const auto end = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < end) ASSERT_TRUE(u.endpoint->SendRequest(PubKeyRequest()));
  // Requests ran for 2.5 times the ping interval, so a timer that ignored exchanges would have
  // fired twice by now.
  EXPECT_EQ(pings.load(), 0);
  // Left alone, it pings.
  EXPECT_TRUE(WaitFor([&] { return pings.load() > 0; }));
  // Stop closes the endpoint's side, which makes the peer's pending ReadRequest return false.
  // Without a close the join below would wait on a blocked read.
  u.endpoint->Stop();
  raw->Close();
  peer.join();
}

// A response frame of `body` bytes: a public-key response whose error text
// fills it.
std::string FrameOfBody(size_t body) {
  pb::Message m;
  auto* e = m.mutable_pub_key_response()->mutable_error();
  m.mutable_pub_key_response()->mutable_pub_key();
  // Tags and length prefixes take a few bytes, so the text is a little shorter than the body and
  // the search downwards ends soon. Some sizes can't be hit: when a text grows from 127 to 128
  // bytes its length prefix grows as well, and the total jumps by two. The result is then empty,
  // which the caller checks.
  for (size_t text = body; text > 0; --text) {
    e->set_description(std::string(text, 'x'));
    if (m.ByteSizeLong() == body) return *engine::libs::protoio::MarshalDelimited(m);
  }
  return {};
}

TEST(SignerEndpoint, ResponsesUpToTheLimitAreRead) {
  const struct {
    size_t body;
    std::string error;
  } cases[] = {
      {1056218, ""},
      {1056219, "message exceeds max size (1056219 > 1056218)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    UnixEndpoint u(3000ms, 5000ms);
    ASSERT_FALSE(u.endpoint->Start());
    auto raw = DialUnix(u.path);
    ASSERT_FALSE(u.endpoint->WaitForConnection(3000ms));
    const std::string frame = FrameOfBody(c.body);
    ASSERT_FALSE(frame.empty());
    // The peer writes from another thread because SendRequest blocks this one until the response
    // is in, and a frame of about 1 MB may not fit the socket buffers without a reader at the
    // other end.
    auto writer = std::async(std::launch::async, [&] {
      pb::Message req;
      ReadRequest(*raw, &req);
      // Only the announced length matters to the refusal.
      raw->Write(c.error.empty() ? frame : frame.substr(0, 16));
    });
    auto resp = u.endpoint->SendRequest(PubKeyRequest());
    writer.get();
    if (c.error.empty()) {
      ASSERT_TRUE(resp) << resp.error().Message();
      // The size read back shows that the accepted case really sat on the limit and not below it.
      EXPECT_EQ(resp->ByteSizeLong(), c.body);
    } else {
      ASSERT_FALSE(resp);
      EXPECT_EQ(resp.error().Message(), c.error);
      EXPECT_TRUE(u.endpoint->IsConnected()) << "a bad frame keeps the connection";
    }
  }
}

TEST(SignerEndpoint, ConcurrentRequestsAreAnsweredInTurn) {
  UnixEndpoint u;
  ASSERT_FALSE(u.endpoint->Start());
  ThreadSigner signer(u.path);
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 8; ++i) {
    // Takes i by value, since the loop changes it while the calls run.
    calls.push_back(std::async(std::launch::async, [&, i] {
      pb::Message req = i % 2 == 0 ? Ping() : PubKeyRequest();
      auto resp = u.endpoint->SendRequest(req);
      // Even calls expect a ping response and odd ones a key response. If two exchanges
      // overlapped, a caller could read the other kind and fail.
      return resp && (i % 2 == 0 ? resp->has_ping_response() : resp->has_pub_key_response());
    }));
  }
  for (auto& c : calls) EXPECT_TRUE(c.get());
}

TEST(SignerEndpoint, NoConnectionNoExchange) {
  UnixEndpoint u;
  // The endpoint was never started. ReadMessage and WriteMessage fail at once here, whereas
  // SendRequest would first wait for a connection.
  EXPECT_EQ(u.endpoint->ReadMessage().error().Message(), "endpoint is not connected: endpoint is not connected");
  EXPECT_TRUE(framework::errors::Is(u.endpoint->WriteMessage(Ping()), ErrNoConnection));
}

}  // namespace
}  // namespace engine::privval
