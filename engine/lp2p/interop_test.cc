// Our QUIC host against js-libp2p over QUIC (tests/interop/quic_peer.mjs):
// the libp2p TLS handshake both ways, multistream-select and one framed
// message each way on a channel's protocol.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/lp2p/framing.h"
#include "engine/lp2p/host/quic_host.h"
#include "framework/core/child_process_test.h"

namespace engine::lp2p {
namespace {

using host::Multiaddr;

constexpr char kJSQuicSeed[] = "0202020202020202020202020202020202020202020202020202020202020202";

bool JSQuicInstalled() {
  return std::filesystem::exists(std::string(QV_INTEROP_DIR) + "/node_modules/@chainsafe/libp2p-quic") &&
         std::filesystem::exists(std::string(QV_INTEROP_DIR) + "/node_modules/libp2p");
}

host::Deadline InteropDeadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

TEST(Lp2pInterop, JSLibp2pAndOurHostExchangeFramesOverQuic) {
  if (!JSQuicInstalled()) GTEST_SKIP() << "tests/interop/node_modules is missing: run scripts/setup.sh (npm ci)";
  host::QuicHostOptions opts;
  opts.key = std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
  auto ours = host::QuicHost::Listen(std::move(opts));
  ASSERT_TRUE(ours) << ours.error().Message();
  auto& h = **ours;
  const std::string protocol = ProtocolID(0x20);
  h.SetStreamHandler(protocol, [](host::StreamPtr s) {
    auto payload = StreamReadSized(*s, 0);
    if (payload) StreamWriteClose(*s, "ours:" + *payload);
  });

  const PeerID other = *IDFromPrivateKey(engine::crypto::ed25519::PrivKey(engine::crypto::ed25519::GenPrivKey()));
  framework::core::testing::ChildProcess js({"node", std::string(QV_INTEROP_DIR) + "/quic_peer.mjs", kJSQuicSeed,
                                             protocol, h.ListenAddr().WithPeer(h.ID()).String()});
  auto line = [&](const std::string& tag) {
    std::string l = js.Line(tag + " ");
    for (const auto& skipped : js.Skipped()) EXPECT_NE(skipped.rfind("ERROR", 0), 0u) << skipped;
    return l;
  };
  auto jsID = DecodePeerID(line("ID"));
  ASSERT_TRUE(jsID) << jsID.error().Message();
  auto jsAddr = Multiaddr::Parse(line("ADDR"));
  ASSERT_TRUE(jsAddr) << jsAddr.error().Message();

  // They dial us and see our ID. (js-libp2p 2.10 over QUIC takes the peer
  // ID from the certificate and compares it with nothing, so a wrong ID in
  // their address is theirs to refuse, not ours.)
  EXPECT_EQ(line("REMOTE"), h.ID().String());
  EXPECT_EQ(line("REPLY"), "ours:hello from js");
  ASSERT_EQ(js.Line("READY", std::chrono::seconds(20)), "");

  // We dial them: a wrong ID fails our handshake.
  auto wrong = h.Connect(other, *jsAddr, InteropDeadline());
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong.Message().find("peer id mismatch"), std::string::npos) << wrong.Message();

  h.ClosePeer(*jsID);  // a dial of our own, not the connection they made
  h.AddAddress(*jsID, *jsAddr);
  auto s = h.NewStream(*jsID, protocol, InteropDeadline());
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_FALSE(StreamWriteClose(**s, "hello from us"));
  auto reply = StreamReadSized(**s, 0);
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(*reply, "js:hello from us");
  EXPECT_EQ(line("GOT"), "hello from us");
}

}  // namespace
}  // namespace engine::lp2p
