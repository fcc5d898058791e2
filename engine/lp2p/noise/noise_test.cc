/*
 * Tests the secure channel in three settings: handshakes of fixed keys compared with recorded
 * bytes, two local parties over Unix socket pairs, and a Node.js peer over TCP. A handshake has
 * both sides waiting on each other, so in the local tests the responder runs in a std::async task
 * while the test's own thread initiates; against the JS peer the other process is the second
 * party. Large transfers likewise read on one thread and write on another. The JS tests follow the
 * peer's progress through the tagged lines it prints, and are skipped when its npm packages are
 * not installed.
 */
#include "engine/lp2p/noise/noise.h"

#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/net/socket.h"
#include "framework/core/bytes.h"
#include "framework/core/child_process_test.h"

namespace engine::lp2p::noise {
namespace {

using engine::p2p::conn::FdConn;

// The result is dereferenced unchecked, so h must be valid hex, as the constants below are.
std::string Unhex(std::string_view h) { return *framework::core::HexDecode(h); }

// Gives 32 consecutive byte values from `first`: KeyOfBytes(33) is 33 to 64. The starts 1, 33, 65
// and 97 used below therefore give four keys that share no byte value, and a mix-up of static and
// ephemeral keys shows in the vectors.
Key32 KeyOfBytes(int first) {
  Key32 k;
  for (int i = 0; i < 32; ++i) k[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
  return k;
}

// From testdata/noise_vectors.py.
constexpr char kM1[] = "5869aff450549732cbaaed5e5df9b30a6da31cb0e5742bad5ad4a1a768f1a67b";
constexpr char kM2[] =
    "244fe3b963e899dd295baffce248d3530f3a9a7479ba063002680ebfe7adad49f197d6be61b51372854b4947bb7968e90c719fe79550e4"
    "8ecf696cc4e7b51e16cd17e573e3461759047903c2b7cd451728b4732b1df93982e103155870c9b5410396b71214776ea8cfe4f3f12f45"
    "1e1652";
constexpr char kM3[] =
    "bb393122a9dd7e3e19dd4433a6c6743ff2454a8d4e165786a5f1235a87aaf27e633aa82de0f25d3b1fea81ed08677129fc1e6a882e08eb"
    "ebf07df2683fb03eb2cee8fd047b1987aad8488759970a9976e8";
constexpr char kH[] = "16d977eefa91f63c78831ccaf3b20f057dc9a252a540f036ac2932f9feb19134";
constexpr char kInitToResp[] = "e1e26b936933f72d8d7ab51aee80e3c6a5ea30a7cb";
constexpr char kRespToInit[] = "788d40486b2519ebf8dd0689e2ee5cbdf4db1b3cf7";

// Runs both sides in one thread, handing each message over by hand, so every byte depends on the
// four fixed keys and the payloads alone. Each message is compared before the next is made, which
// places a divergence at the first message that differs.
TEST(NoiseChannel, TheHandshakeOfFixedKeysGivesTheVectors) {
  detail::HandshakeState init(true, KeyOfBytes(1), KeyOfBytes(33), "");
  detail::HandshakeState resp(false, KeyOfBytes(65), KeyOfBytes(97), "");
  auto m1 = init.WriteMessage("");
  ASSERT_TRUE(m1);
  EXPECT_EQ(framework::core::HexLower(*m1), kM1);
  ASSERT_TRUE(resp.ReadMessage(*m1));
  auto m2 = resp.WriteMessage("responder payload");
  ASSERT_TRUE(m2);
  EXPECT_EQ(framework::core::HexLower(*m2), kM2);
  auto p2 = init.ReadMessage(*m2);
  ASSERT_TRUE(p2) << p2.error().Message();
  EXPECT_EQ(*p2, "responder payload");
  auto m3 = init.WriteMessage("initiator payload");
  ASSERT_TRUE(m3);
  EXPECT_EQ(framework::core::HexLower(*m3), kM3);
  auto p3 = resp.ReadMessage(*m3);
  ASSERT_TRUE(p3) << p3.error().Message();
  EXPECT_EQ(*p3, "initiator payload");
  EXPECT_TRUE(init.Finished() && resp.Finished());
  EXPECT_EQ(framework::core::HexLower(init.HandshakeHash()), kH);
  EXPECT_EQ(init.HandshakeHash(), resp.HandshakeHash());
  EXPECT_EQ(init.RemoteStatic(), resp.LocalStaticPublic());

  // Split gives (send, receive) from each side's own view, so i_send pairs with r_recv and r_send
  // with i_recv.
  auto [i_send, i_recv] = init.Split();
  auto [r_send, r_recv] = resp.Split();
  const std::string to_resp = i_send.Encrypt("", "hello");
  EXPECT_EQ(framework::core::HexLower(to_resp), kInitToResp);
  EXPECT_EQ(*r_recv.Decrypt("", to_resp), "hello");
  const std::string to_init = r_send.Encrypt("", "world");
  EXPECT_EQ(framework::core::HexLower(to_init), kRespToInit);
  EXPECT_EQ(*i_recv.Decrypt("", to_init), "world");

  // Out of turn, cut short, tampered.
  EXPECT_FALSE(init.WriteMessage("x"));
  // The first message is a bare 32-byte ephemeral key, as its payload is empty and no cipher key
  // exists yet; 31 bytes are one too few.
  detail::HandshakeState fresh(false, KeyOfBytes(65), KeyOfBytes(97), "");
  EXPECT_EQ(fresh.ReadMessage(Unhex(kM1).substr(0, 31)).error().Message(), "noise: handshake message too short");
  // The same keys as `init`, and its first message written, so that kM2 fits this transcript and
  // the flipped bit is the sole cause of the failure.
  detail::HandshakeState other(true, KeyOfBytes(1), KeyOfBytes(33), "");
  ASSERT_TRUE(other.WriteMessage(""));
  std::string bad = Unhex(kM2);
  // Bytes 0 to 31 are the responder's ephemeral key in clear and the encrypted static key follows,
  // so byte 40 is ciphertext covered by a tag.
  bad[40] ^= 1;
  EXPECT_EQ(other.ReadMessage(bad).error().Message(), "noise: message authentication failed");
}

Identity IdentityOf(const std::string& secret) {
  return *PrivateKeyFromHalvoroKey(
      std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKeyFromSecret(secret)));
}

// Two connected ends of a byte stream, which keeps no message boundaries, as with TCP. The check
// is an EXPECT because gtest's ASSERT macros need a function returning void.
std::pair<std::shared_ptr<FdConn>, std::shared_ptr<FdConn>> SocketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {std::make_shared<FdConn>(fds[0]), std::make_shared<FdConn>(fds[1])};
}

// The period 251 does not divide the frame size, so a lost or swapped frame shows: the second
// frame starts at i = 65,519, whose value is 65,519 % 251 = 8, not 0.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Collects until at least n bytes are in. An error ends the loop early and the short result then
// fails the caller's comparison. The buffer exceeds the 65,519 bytes of the largest frame, so one
// Read can take a whole one.
std::string ReadN(engine::p2p::conn::NetConn& c, size_t n) {
  std::string out;
  char buf[70000];
  while (out.size() < n) {
    auto r = c.Read(buf, sizeof(buf));
    if (r.err) break;
    out.append(buf, r.n);
  }
  return out;
}

TEST(NoiseChannel, TwoSidesSeeEachOthersPeerIDAndCarryLargeWrites) {
  const Identity a = IdentityOf("a"), b = IdentityOf("b");
  auto [ca, cb] = SocketPair();
  // `cb = cb` makes a copy for the task, since C++17 does not let a lambda capture a structured
  // binding by name; the copied pointer also keeps the connection alive in the other thread.
  auto inbound = std::async(std::launch::async, [&, cb = cb] { return SecureInbound(cb, b); });
  auto out = SecureOutbound(ca, a, b.ID());
  ASSERT_TRUE(out) << out.error().Message();
  auto in = inbound.get();
  ASSERT_TRUE(in) << in.error().Message();
  EXPECT_EQ((*out)->RemotePeer(), b.ID());
  EXPECT_EQ((*in)->RemotePeer(), a.ID());
  // Three full frames take 3 * 65,519 = 196,557 bytes, and the fourth the remaining 3,443.
  const std::string data = Pattern(200000);  // four frames
  // Started before the Write, which could otherwise block once the socket buffers are full and
  // nobody reads.
  auto reader = std::async(std::launch::async, [&] { return ReadN(**in, data.size()); });
  EXPECT_FALSE((*out)->Write(data).err);
  EXPECT_EQ(reader.get(), data);
}

TEST(NoiseChannel, AnUnexpectedPeerOrATamperedFrameFails) {
  const Identity a = IdentityOf("a"), b = IdentityOf("b"), c = IdentityOf("c");
  {
    auto [ca, cb] = SocketPair();
    auto inbound = std::async(std::launch::async, [&, cb = cb] { return SecureInbound(cb, b); });
    // The responder is b while c is expected, so the handshake itself is sound and just the
    // identity is wrong.
    auto out = SecureOutbound(ca, a, c.ID());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(),
              "noise: peer id mismatch: expected " + c.ID().String() + ", got " + b.ID().String());
    // Ends the responder's wait for a third message; with ca left open, inbound.get() could block
    // for good.
    ca->Close();
    EXPECT_FALSE(inbound.get());
  }
  // A byte flipped on the wire after the handshake.
  auto [ca, cb] = SocketPair();
  auto [pa, pb] = SocketPair();  // the responder reads through a relay that flips
  auto inbound = std::async(std::launch::async, [&, pb = pb] { return SecureInbound(pb, b); });
  // Set by the test thread and read by the relay thread, hence atomic. It stays false until both
  // sides have finished the handshake, which must cross unchanged.
  std::atomic<bool> tamper{false};
  std::thread relay_up([&, cb = cb, pa = pa] {
    char buf[4096];
    for (;;) {
      auto r = cb->Read(buf, sizeof(buf));
      if (r.err) break;
      // The frame of "tampered" has 2 + 8 + 16 = 26 bytes, the tag last, so flipping its final
      // byte leaves the length prefix and the ciphertext as sent.
      if (tamper) buf[r.n - 1] ^= 1;  // a bit of the tag
      if (pa->Write({buf, r.n}).err) break;
    }
    pa->Close();
  });
  std::thread relay_down([&, cb = cb, pa = pa] {
    char buf[4096];
    for (;;) {
      auto r = pa->Read(buf, sizeof(buf));
      if (r.err) break;
      if (cb->Write({buf, r.n}).err) break;
    }
    cb->Close();
  });
  auto out = SecureOutbound(ca, a, b.ID());
  ASSERT_TRUE(out) << out.error().Message();
  auto in = inbound.get();
  ASSERT_TRUE(in);
  tamper = true;
  EXPECT_FALSE((*out)->Write("tampered").err);
  char buf[64];
  auto r = (*in)->Read(buf, sizeof(buf));
  EXPECT_EQ(r.err.Message(), "noise: message authentication failed");
  // No second frame was sent, so this Read can return at once just because the error was kept.
  EXPECT_EQ((*in)->Read(buf, sizeof(buf)).err.Message(), "noise: message authentication failed") << "sticky";
  // The relays sit in blocking reads; closing the two outer ends makes those reads fail, so that
  // the joins can return.
  ca->Close();
  pb->Close();
  relay_up.join();
  relay_down.join();
}

// The JS peer of tests/interop (npm ci there, as scripts/setup.sh does).
class JSPeer {
 public:
  static bool Installed() {
    return std::filesystem::exists(std::string(QV_INTEROP_DIR) + "/node_modules/@chainsafe/libp2p-noise");
  }
  explicit JSPeer(std::vector<std::string> args) : child_(Argv(std::move(args))) {}
  // The rest of the next line beginning with `tag` and a blank; "" when
  // the peer ends or 60 s pass. An "ERROR" line before it fails the test.
  std::string Line(const std::string& tag) {
    // The blank is part of the prefix, so a tag does not match a longer word that begins with it.
    std::string line = child_.Line(tag + " ");
    for (const auto& l : child_.Skipped()) EXPECT_NE(l.rfind("ERROR", 0), 0u) << l;
    return line;
  }

 private:
  // Static because it runs in the constructor's initializer, before child_ exists.
  static std::vector<std::string> Argv(std::vector<std::string> args) {
    std::vector<std::string> argv = {"node", std::string(QV_INTEROP_DIR) + "/noise_peer.mjs"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  framework::core::testing::ChildProcess child_;
};

constexpr char kJSSeed[] = "0101010101010101010101010101010101010101010101010101010101010101";

// Our side of the exchange the JS peer runs: 1 MiB each way at once.
void Exchange(SecureConn& conn, JSPeer& js) {
  // 1,048,576 bytes make 17 frames: 16 full ones and a last one of 272 bytes.
  const std::string data = Pattern(1 << 20);
  // Both peers send at once; if each wrote everything before reading, full buffers could stall the
  // two of them.
  auto reader = std::async(std::launch::async, [&] { return ReadN(conn, data.size()); });
  EXPECT_FALSE(conn.Write(data).err);
  // A plain bool check, so that a mismatch does not print two strings of a megabyte.
  EXPECT_TRUE(reader.get() == data) << "the JS peer's bytes";
  EXPECT_EQ(js.Line("RECEIVED"), "1048576 ok");
}

// The lines are awaited in the order ID, PORT, REMOTE, RECEIVED, since Line passes over whatever
// precedes its tag. The ID read first is the one SecureOutbound then demands of the remote.
TEST(NoiseChannel, TheJSPeerAsResponder) {
  if (!JSPeer::Installed()) GTEST_SKIP() << "tests/interop/node_modules is missing: run scripts/setup.sh (npm ci)";
  JSPeer js({"listen", kJSSeed});
  auto js_id = DecodePeerID(js.Line("ID"));
  ASSERT_TRUE(js_id);
  const std::string port = js.Line("PORT");
  ASSERT_FALSE(port.empty());
  auto fd = engine::libs::net::DialTCP("127.0.0.1:" + port, std::chrono::seconds(10));
  ASSERT_TRUE(fd) << fd.error().Message();
  auto raw = std::make_shared<FdConn>(*fd);
  const Identity me = IdentityOf("cpp");
  auto conn = SecureOutbound(raw, me, *js_id);
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ(js.Line("REMOTE"), me.ID().String());
  Exchange(**conn, js);
}

TEST(NoiseChannel, TheJSPeerAsInitiator) {
  if (!JSPeer::Installed()) GTEST_SKIP() << "tests/interop/node_modules is missing: run scripts/setup.sh (npm ci)";
  // Listening starts before the peer does, because its port is one of the peer's arguments. Port 0
  // lets the system choose a free one, which Addr then reports.
  auto ln = engine::libs::net::TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(ln);
  const std::string port = (*ln)->Addr().substr((*ln)->Addr().rfind(':') + 1);
  const Identity me = IdentityOf("cpp");
  JSPeer js({"dial", port, kJSSeed, me.ID().String()});
  auto js_id = DecodePeerID(js.Line("ID"));
  ASSERT_TRUE(js_id);
  (*ln)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  auto fd = (*ln)->Accept();
  ASSERT_TRUE(fd) << fd.error().Message();
  auto conn = SecureInbound(std::make_shared<FdConn>(*fd), me);
  ASSERT_TRUE(conn) << conn.error().Message();
  // SecureInbound accepts any identity, so the comparison with the announced ID has to be made
  // here.
  EXPECT_EQ((*conn)->RemotePeer(), *js_id);
  EXPECT_EQ(js.Line("REMOTE"), me.ID().String());
  Exchange(**conn, js);
}

}  // namespace
}  // namespace engine::lp2p::noise
