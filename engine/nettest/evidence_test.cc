// Evidence over the test network: each of four validators keeps its
// evidence pool in its home's "evidence" database, hands the same pool to
// consensus (conflicting votes) and to block execution (proposals, checks,
// commits), and gossips it with the evidence reactor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/config/config.h"
#include "engine/consensus/msgs.h"
#include "engine/consensus/peer_state.h"
#include "engine/evidence/pool.h"
#include "engine/evidence/reactor.h"
#include "engine/nettest/client.h"
#include "engine/nettest/evidence.h"
#include "engine/nettest/nettest.h"
#include "engine/p2p/conn/packet_testing.h"
#include "engine/types/time/time.h"
#include "framework/core/wait_test.h"
#include "olvenar/types/evidence.pb.h"

namespace engine::nettest {
namespace {

using namespace std::chrono_literals;
using framework::core::Time;
using framework::core::testing::WaitFor;
namespace et = ::engine::types;
namespace ev = ::engine::evidence;

constexpr uint8_t kEvidenceChannel = 0x38;
constexpr int64_t kEquivocationHeight = 5;

// The pool in the home, and the evidence reactor as "EVIDENCE".
NodeOptions WithEvidence() {
  NodeOptions o;
  o.services = AddEvidencePool<Node>;
  o.reactors = [](Node& n) {
    auto r = std::make_shared<ev::Reactor>(n.Service<ev::Pool>("evidence"));
    r->SetLogger(n.log->With({"module", "evidence"}));
    return std::vector<std::pair<std::string, p2p::ReactorPtr>>{{"EVIDENCE", r}};
  };
  return o;
}

std::shared_ptr<ev::Pool> PoolOf(Node& n) { return n.Service<ev::Pool>("evidence"); }

// Validator 0 prevotes twice in the first round it prevotes in at a height
// from `height` on, as in the consensus network's test: one vote to itself
// and to all peers but one, the other vote to that one. Here that peer then
// gets the first vote too, both once it is at that height, so that it meets
// the pair whatever gossip did meanwhile (a vote for another height is
// dropped). A loaded validator 0 may not prevote at `height` at all (the
// other three commit it without its vote), and the peer may have gone on to
// the next height before the pair reaches it (its three fellows decide
// without validator 0): then the pair is sent again at the next height
// validator 0 prevotes in, until the peer reports the conflict.
class Equivocation {
 public:
  explicit Equivocation(int64_t height) : height_(height) {}
  ~Equivocation() { Join(); }

  // `nodes` finds the node of a peer, to see whether it met the pair.
  void Install(Node& byz, std::function<Node*(const p2p::ID&)> nodes) {
    byz_ = &byz;
    nodes_ = std::move(nodes);
    auto& state = *byz.chain->cs;
    const auto dflt = state.doPrevote;
    const int32_t idx = IndexOf(byz, 0);
    const std::string chainID = byz.chain->genesis.ChainID;
    state.doPrevote = [this, dflt, idx, chainID](int64_t h, int32_t r) {
      if (h < height_ || phase_.load() == kSending || phase_.load() == kMet) return dflt(h, r);
      auto peers = byz_->sw->Peers().Copy();
      if (peers.empty()) return dflt(h, r);
      std::lock_guard l(mu_);
      if (sender_.joinable()) sender_.join();  // a pair that came too late
      phase_ = kSending;
      auto& rs = byz_->chain->cs->RoundStateRef();
      et::BlockID forBlock;
      if (rs.ProposalBlock && rs.ProposalBlockParts)
        forBlock = et::BlockID{rs.ProposalBlock->Hash(), rs.ProposalBlockParts->Header()};
      const et::BlockID other = forBlock.Hash.empty() ? FakeBlockID('\xab') : et::BlockID{};
      auto first = Prevote(chainID, 0, idx, h, r, forBlock), second = Prevote(chainID, 0, idx, h, r, other);
      (void)byz_->chain->cs->AddVote(first, "");
      std::sort(peers.begin(), peers.end(), [](auto& a, auto& b) { return a->ID() < b->ID(); });
      const auto late = peers[static_cast<size_t>(h) % peers.size()];
      for (auto& p : peers)
        if (p != late) send(*p, first);
      // Not under the state's lock: the peer's height comes in on its
      // receive task.
      sender_ = std::thread([this, late, first, second, h] {
        Node* node = nodes_(late->ID());
        const bool ready = node != nullptr && WaitFor([&] {
          auto ps = cs::GetPeerState(*late);
          return ps && ps->GetHeight() >= h;
        });
        if (ready) {
          const int before = node->log->Count(kConflictFound);
          send(*late, second);
          send(*late, first);
          // Met at `h`, or dropped once the peer decided `h` without them.
          (void)WaitFor([&] { return node->log->Count(kConflictFound) > before || node->Height() >= h; });
          if (node->log->Count(kConflictFound) > before) {
            at_ = h;
            phase_ = kMet;
            return;
          }
        }
        phase_ = kMissed;
      });
    };
  }
  // Waits until a peer met the pair; whether one did.
  bool WaitSent() {
    if (!WaitFor([&] { return at_.load() != 0; })) return false;
    Join();
    return true;
  }
  // Once the network is gone (or the pair was met).
  void Join() {
    std::lock_guard l(mu_);
    if (sender_.joinable()) sender_.join();
  }
  // The height of the pair, once met.
  int64_t Height() const { return at_; }

 private:
  static constexpr const char* kConflictFound = "found and sent conflicting votes to the evidence pool";
  enum Phase { kIdle, kSending, kMissed, kMet };
  static void send(p2p::Peer& p, const et::VotePtr& v) {
    cs::VoteMessage m;
    m.Vote = v;
    (void)cs::SendMessage(p, cs::VoteChannel, m, true);
  }
  Node* byz_ = nullptr;
  std::function<Node*(const p2p::ID&)> nodes_;
  int64_t height_;
  std::mutex mu_;  // the sender may meet the pair before it is assigned
  std::thread sender_;
  std::atomic<int> phase_{kIdle};
  std::atomic<int64_t> at_{0};
};

std::string EvidencePacket(const et::EvidencePtr& e) {
  auto pb = ev::evidenceListToProto({e});
  if (!pb) throw framework::errors::Panic(pb.error());
  return p2p::conn::testing::Packet(kEvidenceChannel, true, pb->SerializeAsString());
}

TEST(NetNodeEvidence, EquivocationIsCommittedOnceOnAllFourAndInvalidEvidenceStopsItsSender) {
  Equivocation byz(kEquivocationHeight);
  Network* nodes = nullptr;
  Network net(4, [&byz, &nodes](int i) {
    auto o = WithEvidence();
    if (i == 0)
      o.consensusState = [&byz, &nodes](Node& n) {
        byz.Install(n, [&nodes](const p2p::ID& id) -> Node* {
          for (size_t j = 0; j < nodes->Size(); ++j)
            if ((*nodes)[j].ID() == id) return &(*nodes)[j];
          return nullptr;
        });
      };
    return o;
  });
  nodes = &net;
  // A sender still waiting when the test fails is joined before the nodes go.
  struct JoinSender {
    Equivocation& e;
    ~JoinSender() { e.Join(); }
  } joinSender{byz};
  ASSERT_FALSE(net.Start());
  ASSERT_TRUE(byz.WaitSent());
  const int64_t at = byz.Height();

  // In a block some heights later (proposers take it from their pools once
  // gossip brought it), and then on every node at that height.
  int64_t top = 0;
  ASSERT_TRUE(WaitFor([&] {
    top = net[0].Height();
    return !CommittedEvidence(net[0], top).empty();
  }));
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, top));
  const auto committed = CommittedEvidence(net[0], top);
  ASSERT_EQ(committed.size(), 1u);
  const auto& [inHeight, evidence] = committed[0];
  auto dve = std::dynamic_pointer_cast<et::DuplicateVoteEvidence>(evidence);
  ASSERT_TRUE(dve);
  EXPECT_EQ(dve->Height(), at);
  EXPECT_EQ(dve->VoteA->ValidatorAddress, et::testutil::TestSigner(0).Pub()->Address());
  EXPECT_GT(inHeight, at);
  const std::string committedKey = ev::keyFor(ev::baseKeyCommitted, *evidence);
  const std::string pendingKey = ev::keyFor(ev::baseKeyPending, *evidence);
  const auto chain0 = Network::Chain(net[0], top);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Node& n = net[i];
    EXPECT_EQ(Network::Chain(n, top), chain0);
    const auto mine = CommittedEvidence(n, top);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].first, inHeight);
    EXPECT_EQ(mine[0].second->Hash(), evidence->Hash());
    auto evdb = n.Service<db::DB>("evidence db");
    EXPECT_TRUE(WaitFor([&] {
      auto has = evdb->Has(committedKey);
      return has && *has;
    }));
    EXPECT_TRUE(WaitFor([&] { return PoolOf(n)->Size() == 0; }));
    EXPECT_TRUE(PoolOf(n)->PendingEvidence(-1).first.empty());
    auto stillPending = evdb->Has(pendingKey);
    ASSERT_TRUE(stillPending);
    EXPECT_FALSE(*stillPending);
  }

  // A peer sending invalid evidence is stopped with the verification's
  // reason; nothing of it is kept.
  Node& target = net[1];
  const auto good = ValidDVE(target, 3);
  auto forged = std::make_shared<et::DuplicateVoteEvidence>(*good);
  forged->VoteB = good->VoteB->Copy();
  forged->VoteB->Signature[0] ^= 1;
  auto shifted = std::make_shared<et::DuplicateVoteEvidence>(*good);
  shifted->Timestamp = Time::Unix(good->Timestamp.UnixSeconds(), good->Timestamp.Nanosecond() + 1);
  struct Case {
    const char* name;
    et::EvidencePtr evidence;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a forged vote B", forged, "Stopping peer for error|err=Invalid evidence: verifying VoteB: "},
      {"a shifted timestamp", shifted,
       "Stopping peer for error|err=Invalid evidence: evidence has a different time to the block it is associated "
       "with (" +
           shifted->Timestamp.String() + " != " + good->Timestamp.String() + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    cl.channels.push_back(static_cast<char>(kEvidenceChannel));
    ASSERT_FALSE(cl.Connect(target.Addr(), net.Genesis().ChainID));
    ASSERT_TRUE(WaitFor([&] { return target.sw->Peers().Has(cl.key->ID()); }));
    const int before = target.log->Count(c.reason);
    ASSERT_FALSE(cl.sc->Write(EvidencePacket(c.evidence)).err);
    EXPECT_TRUE(cl.WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return !target.sw->Peers().Has(cl.key->ID()); }));
    EXPECT_GT(target.log->Count(c.reason), before);
    EXPECT_EQ(PoolOf(target)->Size(), 0u);
  }
}

TEST(NetNodeEvidence, PendingEvidenceOutlivesARestartFromTheHome) {
  Network net(4, [](int) { return WithEvidence(); });
  ASSERT_FALSE(net.Start());
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 3));
  // Alone the node cannot decide, so nothing commits the evidence.
  for (size_t i : {0, 1, 2}) net[i].Stop();
  Node& n = net[3];
  const auto e = ValidDVE(n, 2);
  ASSERT_FALSE(PoolOf(n)->AddEvidence(e));
  ASSERT_EQ(PoolOf(n)->Size(), 1u);

  n.Stop();
  ASSERT_FALSE(n.Start());
  auto pool = PoolOf(n);
  EXPECT_EQ(pool->Size(), 1u);
  const auto pending = pool->PendingEvidence(-1).first;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]->Hash(), e->Hash());
  // Back in the gossip list too.
  EXPECT_TRUE(pool->EvidenceFront());
}

}  // namespace
}  // namespace engine::nettest
