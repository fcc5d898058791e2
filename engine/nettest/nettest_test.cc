#include "engine/nettest/nettest.h"

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "framework/core/wait_test.h"

namespace engine::nettest {
namespace {

using framework::core::testing::WaitFor;

// Four validators over loopback TCP, one of them stopped at height 5 and
// started again from its home: the others redial it, and all four agree on
// every block and application hash up to height 20.
TEST(NetNodeConsensus, FourValidatorsAgreeThroughARestart) {
  Network net(4);
  ASSERT_FALSE(net.Start());
  tu::TxFeeder feed(net[0].chain->mempool);
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 5));
  net[1].Stop();
  for (int i : {0, 2, 3}) {
    EXPECT_TRUE(WaitFor([&] { return net[static_cast<size_t>(i)].log->Count("Reconnecting to peer") >= 1; })) << i;
  }
  const int64_t without = net[0].Height() + 2;
  ASSERT_TRUE(net.WaitHeight({0, 2, 3}, without));  // three of four decide on
  ASSERT_FALSE(net[1].Start());
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 20));
  feed.Stop();

  const auto want = Network::Chain(net[0], 20);
  for (size_t i = 1; i < net.Size(); ++i) EXPECT_EQ(Network::Chain(net[i], 20), want) << i;
  // The reports agree as well, and the restarted node decided among peers.
  std::map<int64_t, std::string> appHashes;
  for (const auto& c : net[0].Commits()) appHashes[c.height] = c.appHash;
  for (size_t i = 1; i < net.Size(); ++i) {
    for (const auto& c : net[i].Commits()) {
      if (appHashes.count(c.height) != 0) {
        EXPECT_EQ(c.appHash, appHashes[c.height]) << i << " at " << c.height;
      }
    }
  }
  // A block is stored before it is finalized and reported: wait for the
  // report of the 20th.
  ASSERT_TRUE(WaitFor([&] {
    auto c = net[1].Commits();
    return !c.empty() && c.back().height >= 20;
  }));
  EXPECT_GT(net[1].Commits().back().peers, 0);
}

// A node on another chain is refused by the handshake; a dial naming the
// wrong ID fails the authentication.
TEST(NetNodeConsensus, RefusesAnotherNetworkAndAWrongDialledID) {
  Network net(1);
  ASSERT_FALSE(net.Start());
  auto genesis = net.Genesis();
  genesis.ChainID = "other-chain";
  Node other(0, net.Home("other"), genesis);
  ASSERT_FALSE(other.Start());

  Error err = other.sw->DialPeerWithAddress(net[0].Addr());
  ASSERT_TRUE(err);
  const std::string incompatible = fmt::format("incompatible: peer is on a different network. Got {}, expected {}",
                                               net.Genesis().ChainID, genesis.ChainID);
  EXPECT_EQ(err.Message(), incompatible);
  // The accepting side refuses it for the same reason, seen from its end.
  EXPECT_TRUE(WaitFor([&] {
    return net[0].log->Count(fmt::format("Inbound Peer rejected|err=incompatible: peer is on a different network. "
                                         "Got {}, expected {}",
                                         genesis.ChainID, net.Genesis().ChainID)) == 1;
  }));

  const p2p::ID wrong =
      p2p::NodeKey{std::make_shared<const crypto::ed25519::PrivKey>(crypto::ed25519::GenPrivKey())}.ID();
  p2p::NetAddress misnamed = other.Addr();
  misnamed.ID = wrong;
  err = net[0].sw->DialPeerWithAddress(misnamed);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), fmt::format("auth failure: conn.ID ({}) dialed ID ({}) mismatch", other.ID(), wrong));
  EXPECT_EQ(net[0].sw->Peers().Size(), 0);
  EXPECT_EQ(other.sw->Peers().Size(), 0);
}

}  // namespace
}  // namespace engine::nettest
