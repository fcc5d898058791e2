/*
 * Drives a gater by hand through a fake host whose peer count the test sets, going from no host to
 * below the limit, at the limit and below it again. A recording logger shows which refusals were
 * logged and with what fields.
 */
#include "engine/lp2p/host/conn_gater.h"

#include <atomic>

#include <gtest/gtest.h>

#include "engine/internal/autopool/recording_logger_test.h"
#include "engine/lp2p/host/hex_test.h"

namespace engine::lp2p::host {
namespace {

using engine::internal::autopool::testing::RecordingLogger;

// Stands in for the network: the gater sees whatever number the test stores in peers.
class FakeHost final : public ConnectedPeerCounter {
 public:
  int64_t ConnectedPeers() const override { return peers.load(); }
  std::atomic<int64_t> peers{0};
};

TEST(Lp2pHost, GaterCapsPeersOnlyInCustomMode) {
  engine::config::LibP2PLimits limits;
  // MaxPeers is set here too, which shows that the mode alone decides whether a gater exists.
  for (const char* mode : {"default", "disabled"}) {
    limits.Mode = mode;
    limits.MaxPeers = 3;
    EXPECT_EQ(ConnGaterFromConfig(limits, nullptr), nullptr) << mode;
  }
  limits.Mode = "custom";
  auto log = std::make_shared<RecordingLogger>();
  auto gater = ConnGaterFromConfig(limits, log);
  ASSERT_NE(gater, nullptr);
  EXPECT_EQ(gater->MaxPeers(), 3);

  const PeerID peer = *DecodePeerID(testing::kEdPeerID);
  const Multiaddr addr = *Multiaddr::Parse("/ip4/10.0.0.1/udp/26656/quic-v1");
  // This refusal comes from the missing host, before any count is read, and is not logged; the
  // check for an empty log further down relies on that.
  EXPECT_FALSE(gater->InterceptAccept()) << "no host yet";

  FakeHost host;
  gater->SetHost(&host);
  // One below the limit of 3, so all three gated calls pass.
  host.peers = 2;
  EXPECT_TRUE(gater->InterceptAccept());
  EXPECT_TRUE(gater->InterceptPeerDial(peer));
  EXPECT_TRUE(gater->InterceptAddrDial(peer, addr));
  EXPECT_TRUE(log->Entries("Rejecting peer due to max peers limit").empty());

  host.peers = 3;  // a fourth is refused, inbound or dialled
  EXPECT_FALSE(gater->InterceptAccept());
  EXPECT_FALSE(gater->InterceptPeerDial(peer));
  EXPECT_FALSE(gater->InterceptAddrDial(peer, addr));
  // These two stages pass even at the limit and add no log entry, so exactly three refusals are
  // expected below.
  EXPECT_TRUE(gater->InterceptSecured(true, peer));
  EXPECT_EQ(gater->InterceptUpgraded(), std::make_pair(true, 0));
  auto refused = log->Entries("Rejecting peer due to max peers limit");
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0].level, libs::log::Level::kInfo);
  // Comparing the whole map also proves that an inbound refusal carries no peer_id, as the peer is
  // not known at that point.
  EXPECT_EQ(refused[0].kv, (std::map<std::string, std::string>{
                               {"caller", "InterceptAccept"}, {"current_peers", "3"}, {"max_peers", "3"}}));
  EXPECT_EQ(refused[1].kv.at("caller"), "InterceptPeerDial");
  EXPECT_EQ(refused[1].kv.at("peer_id"), testing::kEdPeerID);
  EXPECT_EQ(refused[2].kv.at("caller"), "InterceptAddrDial");

  // The gater remembers no earlier refusal; it asks for the count again on each call.
  host.peers = 2;  // once one leaves
  EXPECT_TRUE(gater->InterceptAccept());
}

}  // namespace
}  // namespace engine::lp2p::host
