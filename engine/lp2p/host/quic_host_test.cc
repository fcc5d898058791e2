/*
 * Runs pairs of QuicHost instances in one process and has them talk over real UDP sockets on the
 * default loopback address. StartHost brings a host up, ServeEcho installs the answering side, and
 * Exchange plays the opener: open, write, half-close, read to the end. Handlers run on threads of
 * their own and each host has its own loop, so tests poll with WaitFor where one side must catch
 * up with the other. The cases cover traffic in both directions, a wrong peer ID, stream errors, a
 * closing host, and payloads and stream counts beyond the configured limits.
 */
#include "engine/lp2p/host/quic_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "framework/core/wait_test.h"

namespace engine::lp2p::host {
namespace {

using framework::core::testing::WaitFor;

constexpr std::string_view kChannel = "/p2p/zarvik/1.0.0/channel/0x20";

// Computed afresh at each call, so time spent in earlier steps does not shorten a later one. It
// bounds connecting and negotiation only; Read takes no deadline.
Deadline Soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

// The port stays 0, so each host gets a free one and several can run side by side. A failed Listen
// is recorded here and returns null, which callers must check before use.
std::unique_ptr<QuicHost> StartHost(engine::crypto::PrivKeyPtr key, uint64_t maxStreams = 1024) {
  QuicHostOptions opts;
  opts.key = std::move(key);
  opts.maxIncomingStreams = maxStreams;
  auto host = QuicHost::Listen(std::move(opts));
  EXPECT_TRUE(host) << host.error().Message();
  return host ? std::move(*host) : nullptr;
}

engine::crypto::PrivKeyPtr EdKey() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
}
engine::crypto::PrivKeyPtr SecpKey() {
  return std::make_shared<const engine::crypto::secp256k1::PrivKey>(engine::crypto::secp256k1::GenPrivKey());
}

// Everything until the peer's end of the stream.
framework::errors::Result<std::string> ReadAll(Stream& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = s.Read(buf, sizeof buf);
    // An error discards what was read so far, so a caller can't mistake a cut-off stream for a
    // complete one.
    if (!n) return framework::errors::Fail(n.error());
    // Zero bytes means the peer closed its writing side.
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// Answers each stream with "echo:" and what it read.
void ServeEcho(QuicHost& host) {
  // The handler answers only once the opener has closed its writing side, since ReadAll waits for
  // that end.
  host.SetStreamHandler(std::string(kChannel), [](StreamPtr s) {
    auto in = ReadAll(*s);
    if (!in) return;
    if (s->Write("echo:" + *in)) return;
    s->CloseWrite();
  });
}

framework::errors::Result<std::string> Exchange(QuicHost& from, const PeerID& to, std::string_view payload) {
  auto s = from.NewStream(to, kChannel, Soon());
  if (!s) return framework::errors::Fail(s.error());
  if (auto err = (*s)->Write(payload)) return framework::errors::Fail(err);
  // Must come before ReadAll: the echo handler is still reading until this half-close, and both
  // sides would wait for each other.
  if (auto err = (*s)->CloseWrite()) return framework::errors::Fail(err);
  return ReadAll(**s);
}

TEST(Lp2pHost, TwoQuicHostsExchangeStreamsBothWays) {
  auto a = StartHost(EdKey());
  // One host of each key type, so either kind of identity has to pass the other side's check.
  auto b = StartHost(SecpKey());
  ASSERT_TRUE(a && b);
  ServeEcho(*a);
  ServeEcho(*b);
  std::atomic<bool> sawPeer{false};
  b->SetStreamHandler("/who", [&](StreamPtr s) {
    // Stored before CloseWrite, so the flag is already set when the opener's ReadAll sees the end
    // of the stream.
    sawPeer = s->RemotePeer() == a->ID() && s->Protocol() == "/who";
    s->CloseWrite();
  });

  a->AddAddress(b->ID(), b->ListenAddr().WithPeer(b->ID()));
  auto reply = Exchange(*a, b->ID(), "hello");
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(*reply, "echo:hello");

  // The accepting side opens streams on the same connection, without an
  // address of its own for the dialler.
  ASSERT_TRUE(WaitFor([&] { return b->Peers() == std::vector<PeerID>{a->ID()}; }));
  reply = Exchange(*b, a->ID(), "back");
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(*reply, "echo:back");
  EXPECT_EQ(a->Peers(), std::vector<PeerID>{b->ID()});

  auto who = a->NewStream(b->ID(), "/who", Soon());
  ASSERT_TRUE(who) << who.error().Message();
  EXPECT_EQ((*who)->RemotePeer(), b->ID());
  ASSERT_TRUE(ReadAll(**who));
  EXPECT_TRUE(sawPeer);
}

TEST(Lp2pHost, QuicDialOfTheWrongPeerIDFailsTheHandshake) {
  auto a = StartHost(EdKey());
  auto b = StartHost(EdKey());
  ASSERT_TRUE(a && b);
  // The ID of a throwaway key that no host here uses.
  const PeerID other = *IDFromPrivateKey(*EdKey());
  auto err = a->Connect(other, b->ListenAddr(), Soon());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("peer id mismatch: expected " + other.String() + ", got " + b->ID().String()),
            std::string::npos)
      << err.Message();
  EXPECT_TRUE(framework::errors::Is(err, ErrDialFailed()));
  EXPECT_TRUE(a->Peers().empty());
  // The accepting host handles the failed handshake on its own loop thread, so its list is polled
  // instead of checked once.
  EXPECT_TRUE(WaitFor([&] { return b->Peers().empty(); }));

  // The right ID still connects.
  EXPECT_FALSE(a->Connect(b->ID(), b->ListenAddr(), Soon()));
}

TEST(Lp2pHost, QuicStreamErrors) {
  auto a = StartHost(EdKey());
  auto b = StartHost(EdKey());
  ASSERT_TRUE(a && b);
  b->SetStreamHandler("/reset", [](StreamPtr s) {
    char c;
    // Waits for one byte before resetting, so the opener's first Write can't run into the reset.
    if (s->Read(&c, 1)) s->Reset();
  });

  // Has to run before AddAddress below: it relies on there being neither a connection nor a known
  // address.
  auto none = a->NewStream(b->ID(), kChannel, Soon());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no addresses for peer " + b->ID().String());
  EXPECT_TRUE(framework::errors::Is(none.error(), ErrNoAddresses()));

  a->AddAddress(b->ID(), b->ListenAddr());
  auto na = a->NewStream(b->ID(), "/nope/1.0.0", Soon());
  ASSERT_FALSE(na);
  EXPECT_EQ(na.error().Message(), "protocol /nope/1.0.0 not supported by peer");

  auto reset = a->NewStream(b->ID(), "/reset", Soon());
  ASSERT_TRUE(reset) << reset.error().Message();
  ASSERT_FALSE((*reset)->Write("x"));
  auto read = ReadAll(**reset);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "stream reset");

  // The read above has already seen the reset, so this write must fail too.
  EXPECT_EQ((*reset)->Write("x").Message(), "stream reset");

  ServeEcho(*b);
  auto closed = a->NewStream(b->ID(), kChannel, Soon());
  ASSERT_TRUE(closed) << closed.error().Message();
  // Closes only the writing side: the next write fails, while the reply to the empty input can
  // still be read.
  ASSERT_FALSE((*closed)->CloseWrite());
  EXPECT_EQ((*closed)->Write("x").Message(), "stream is closed");
  EXPECT_EQ(*ReadAll(**closed), "echo:");

  // The address parses as a multiaddr but is no IP address, so the dial is refused by its form.
  // The earlier streams already connected the two hosts, and the error is expected all the same.
  auto bad = a->Connect(b->ID(), *Multiaddr::Parse("/dns/node0/udp/1/quic-v1"), Soon());
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message(), "dial " + b->ID().String() + ": unsupported address /dns/node0/udp/1/quic-v1");
}

TEST(Lp2pHost, QuicPeerGoesAwayWhenItsHostCloses) {
  auto a = StartHost(EdKey());
  auto b = StartHost(EdKey());
  ASSERT_TRUE(a && b);
  std::atomic<bool> entered{false};
  b->SetStreamHandler("/hold", [&](StreamPtr s) {
    entered = true;
    ReadAll(*s);  // until the connection ends
  });
  a->AddAddress(b->ID(), b->ListenAddr());
  auto s = a->NewStream(b->ID(), "/hold", Soon());
  ASSERT_TRUE(s) << s.error().Message();
  // Without this wait, Close could run before the handler has started, and the test would not show
  // that a blocked handler is released.
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  b->Close();  // waits for the blocked handler
  EXPECT_TRUE(WaitFor([&] { return a->Peers().empty(); }));
  // The stream object outlives its connection, and reading from it must give an error, not a
  // normal end.
  auto read = ReadAll(**s);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().Message().find("connection closed"), std::string::npos) << read.error().Message();
  EXPECT_TRUE((*s)->ConnClosed());
}

// Flow control and stream limits: a payload larger than the stream window,
// and more streams than a connection may have open at once.
TEST(Lp2pHost, QuicCarriesMoreThanItsWindowsHold) {
  auto a = StartHost(EdKey());
  auto b = StartHost(EdKey(), /*maxStreams=*/4);
  ASSERT_TRUE(a && b);
  ServeEcho(*b);
  a->AddAddress(b->ID(), b->ListenAddr());

  // 3 MiB against a default stream window of 1 MiB, so the transfer finishes only if the window is
  // extended as the reader consumes data. Writing everything before reading can't stall, as the
  // handler reads to the end before it answers.
  std::string big(3 << 20, '\0');
  // The first term alone repeats every 256 bytes. The shifted one adds 1 every 2048 bytes, so a
  // chunk delivered 2048 bytes out of place changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 11));
  auto reply = Exchange(*a, b->ID(), big);
  ASSERT_TRUE(reply) << reply.error().Message();
  // Compared inside EXPECT_TRUE, so a failure does not print megabytes of data.
  EXPECT_TRUE(*reply == "echo:" + big);

  std::atomic<int> ok{0};
  std::vector<std::thread> senders;
  // Four threads with 25 exchanges each make 100 streams on a connection that allows 4 at once, so
  // finished streams must give their places back.
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Unique to thread and round, so a reply delivered to the wrong stream is not counted.
        const std::string msg = std::to_string(t) + "/" + std::to_string(i);
        auto r = Exchange(*a, b->ID(), msg);
        if (r && *r == "echo:" + msg) ++ok;
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(ok.load(), 100);
}

}  // namespace
}  // namespace engine::lp2p::host
