// Four validators in one process over the in-memory network.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/consensus/reactor_test_util.h"
#include "engine/types/time/time.h"
#include "framework/core/wait_test.h"
#include "olvenar/consensus/types.pb.h"

namespace engine::consensus {
namespace {

using namespace testutil;
using framework::core::testing::WaitFor;

TEST(ConsensusNetwork, FourValidatorsDecideTenHeights) {
  Network n;
  n.Start();
  ASSERT_TRUE(n.WaitHeight({0, 1, 2, 3}, 10));
  n.ExpectSameChain({0, 1, 2, 3}, 10);
  for (auto& node : n.nodes) EXPECT_TRUE(node->evidence->Reports().empty());
}

TEST(ConsensusNetwork, CutOffValidatorCatchesUpByGossipAfterHealing) {
  Network n;
  n.Start();
  ASSERT_TRUE(n.WaitHeight({3}, 3));
  for (int i : {0, 1, 2}) n.net.Cut(NodeID(3), NodeID(i));
  // Alone it cannot decide: it may finish at most the height the others
  // were deciding at the cut, from what they had sent it by then.
  int64_t deciding = 0;
  for (int i : {0, 1, 2}) deciding = std::max(deciding, n.nodes[static_cast<size_t>(i)]->Height() + 1);
  ASSERT_TRUE(n.WaitHeight({0, 1, 2}, deciding + 3));
  EXPECT_LE(n.nodes[3]->Height(), deciding);
  for (int i : {0, 1, 2}) ASSERT_FALSE(n.net.Heal(NodeID(3), NodeID(i)));
  const int64_t top = n.nodes[0]->Height() + 2;
  ASSERT_TRUE(n.WaitHeight({0, 1, 2, 3}, top));
  n.ExpectSameChain({0, 1, 2, 3}, top);
}

// The Byzantine validator prevotes twice in every round: one vote to some
// peers at once and, a little later, the other to the rest, who by then
// may have the first through gossip. Which peer gets the second vote turns
// with the height. Gossip tracks votes by validator index, so a node that
// holds one of the two is never sent the other on purpose: only the nodes
// that meet both report, and every report must be a true pair.
TEST(ConsensusNetwork, EquivocatingValidatorIsReportedAndHonestNodesDecide) {
  // Heights last long enough for the late vote to arrive within them.
  Network n(4, {}, [](config::ConsensusConfig& c) {
    c.TimeoutCommit = 100ms;
  });
  auto& byz = *n.nodes[0];
  auto signer = byz.chain.signers[0];
  auto [byzIndex, byzVal] = byz.chain.state.Validators->GetByAddress(signer->Pub()->Address().Bytes());
  ASSERT_TRUE(byzVal);
  byz.cs->doPrevote = [&byz, signer, idx = byzIndex](int64_t h, int32_t r) {
    auto& rs = byz.cs->RoundStateRef();
    et::BlockID forBlock;
    if (rs.ProposalBlock && rs.ProposalBlockParts)
      forBlock = et::BlockID{rs.ProposalBlock->Hash(), rs.ProposalBlockParts->Header()};
    et::BlockID other;
    if (forBlock.Hash.empty()) other = et::BlockID{et::HexBytes(std::string(32, '\xab')), {1, et::HexBytes(std::string(32, '\xcd'))}};
    auto make = [&](const et::BlockID& id) {
      auto v = std::make_shared<et::Vote>();
      v->Type = et::PrevoteType;
      v->Height = h;
      v->Round = r;
      v->BlockID = id;
      v->Timestamp = et::time::Now();
      v->ValidatorAddress = signer->Pub()->Address();
      v->ValidatorIndex = idx;
      auto pb = v->ToProto();
      (void)signer->SignVote(byz.chain.genesis.ChainID, pb);
      v->Signature = pb.signature();
      return v;
    };
    auto first = make(forBlock), second = make(other);
    (void)byz.cs->AddVote(first, "");
    auto peers = byz.sw->Peers().Copy();
    std::sort(peers.begin(), peers.end(), [](auto& a, auto& b) { return a->ID() < b->ID(); });
    if (peers.empty()) return;
    const size_t late = static_cast<size_t>(h) % peers.size();
    auto send = [](engine::p2p::Peer& p, const et::VotePtr& v) {
      VoteMessage m;
      m.Vote = v;
      (void)SendMessage(p, VoteChannel, m, true);
    };
    for (size_t i = 0; i < peers.size(); ++i)
      if (i != late) send(*peers[i], first);
    std::this_thread::sleep_for(20ms);
    send(*peers[late], second);
  };
  n.Start();
  ASSERT_TRUE(n.WaitHeight({1, 2, 3}, 10));
  n.ExpectSameChain({1, 2, 3}, 10);
  // On a loaded machine the gossiped copy can come after the late vote for
  // many heights in a row: the chain goes on until some node has met both.
  auto reports = [&] { return n.Gather({1, 2, 3}, [](NetNode& node) { return node.evidence->Reports(); }); };
  EXPECT_TRUE(WaitFor([&] { return !reports().empty(); }, kHeightsLimit));
  for (const auto& [a, b] : reports()) {
    EXPECT_EQ(a->ValidatorAddress, signer->Pub()->Address());
    EXPECT_EQ(a->ValidatorIndex, b->ValidatorIndex);
    EXPECT_EQ(std::tie(a->Height, a->Round, a->Type), std::tie(b->Height, b->Round, b->Type));
    EXPECT_FALSE(a->BlockID.Equals(b->BlockID));
  }
}

// Votes forwarded by node3 arrive with a damaged signature: the repeated
// copy of a vote a node already holds proves the sending peer faulty, not
// the validator.
TEST(ConsensusNetwork, PeerRewritingVoteSignaturesIsStoppedWithoutEvidence) {
  Network n;
  n.net.SetHook([](const engine::p2p::ID& from, const engine::p2p::ID&, uint8_t ch, google::protobuf::Message& m) {
    auto& env = dynamic_cast<::olvenar::consensus::Message&>(m);
    if (from == NodeID(3) && ch == VoteChannel && env.has_vote()) {
      std::string sig = env.vote().vote().signature();
      if (!sig.empty()) sig[0] = static_cast<char>(sig[0] ^ 0x5a);
      env.mutable_vote()->mutable_vote()->set_signature(sig);
    }
    return true;
  });
  n.Start();
  ASSERT_TRUE(n.WaitHeight({0, 1, 2}, 10));
  n.ExpectSameChain({0, 1, 2}, 10);
  // A damaged vote the node lacks is only refused; the stop needs node3 to
  // forward a vote its peer holds already, which gossip avoids and only a
  // race brings about: the chain goes on until that has happened.
  auto stops = [&] { return n.Gather({0, 1, 2}, [](NetNode& node) { return node.sw->StoppedForError(); }); };
  EXPECT_TRUE(WaitFor([&] { return !stops().empty(); }, kHeightsLimit));
  for (const auto& [peer, reason] : stops()) EXPECT_EQ(peer, NodeID(3)) << reason;
  for (auto& node : n.nodes) EXPECT_TRUE(node->evidence->Reports().empty());
}

TEST(ConsensusNetwork, NodeStartedInSyncModeJoinsAfterSwitchToConsensus) {
  Network n(4, {3});
  n.Start();
  ASSERT_TRUE(n.WaitHeight({0, 1, 2}, 3));
  EXPECT_EQ(n.nodes[3]->Height(), 0);
  EXPECT_TRUE(n.nodes[3]->reactor->WaitSync());
  auto st = n.nodes[3]->chain.state_store->Load();
  ASSERT_TRUE(st);
  n.nodes[3]->reactor->SwitchToConsensus(*st, false);
  EXPECT_FALSE(n.nodes[3]->reactor->WaitSync());
  const int64_t top = n.nodes[0]->Height() + 3;
  ASSERT_TRUE(n.WaitHeight({0, 1, 2, 3}, top));
  n.ExpectSameChain({0, 1, 2, 3}, top);
}

}  // namespace
}  // namespace engine::consensus
