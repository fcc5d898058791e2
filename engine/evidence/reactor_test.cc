/*
 * Runs evidence reactors against each other on an in-memory network, and calls message preparation
 * and the list conversions directly. The networked tests add nodes, connect them and then poll
 * with WaitFor, because messages arrive on other tasks. Gossip depends on the consensus height
 * recorded for a peer, so those tests call SetPeerHeight after Connect, once the peer exists. The
 * receiving tests skip gossip: "c" pushes a raw list to "a", and the outcome is read from a's pool
 * and from the reason its switch gives for stopping "c".
 */
#include "engine/evidence/reactor.h"

#include <gtest/gtest.h>

#include <atomic>

#include "engine/evidence/reactor_test_util.h"
#include "framework/core/wait_test.h"
#include "olvenar/types/evidence.pb.h"

namespace engine::evidence {
namespace {

using namespace testutil;  // NOLINT
using framework::core::testing::WaitFor;

// The conversion result is dereferenced unchecked, so each item must be convertible; a null one
// gives an error and no list.
olvenar::types::EvidenceList ToList(std::initializer_list<et::EvidencePtr> evs) {
  return *evidenceListToProto(et::EvidenceList(evs));
}

// A sender "c" connected to "a", and what a stopped c for.
struct ToA {
  // Members are initialized in declaration order, so the network has to stand before the reference
  // that points into it. The tests also unpack this struct as [net, chain], which relies on these
  // two fields and their order.
  Net net;
  Chain& chain;
  // The comma expression adds "a" for its effect alone and then binds the reference to c's chain.
  // The network's map owns that node, and later insertions into a std::map do not move it.
  ToA() : chain((net.Add("a"), *net.Add("c").chain)) { EXPECT_FALSE(net.Connect("c", "a")); }
  std::string WaitStopReason() {
    std::string why;
    // The stop happens on another task, so it is polled for. On a timeout the expectation fails
    // and an empty reason is returned, which then fails the caller's comparison too.
    EXPECT_TRUE(WaitFor([&] {
      for (const auto& [who, reason] : net["a"].sw->StoppedForError()) {
        if (who == "c") why = reason;
      }
      return !why.empty();
    }));
    return why;
  }
};

TEST(EvidenceReactor, ChannelDescriptor) {
  Chain c(3);
  Reactor r(c.NewPool());
  auto chs = r.GetChannels();
  ASSERT_EQ(chs.size(), 1u);
  EXPECT_EQ(chs[0].ID, 0x38);
  EXPECT_EQ(chs[0].Priority, 6);
  EXPECT_EQ(chs[0].RecvMessageCapacity, 1048576);
  EXPECT_EQ(chs[0].SendQueueCapacity, 0);  // the channel defaults
  EXPECT_EQ(chs[0].RecvBufferCapacity, 0);
  // The cast looks at the concrete type of the channel's message prototype; a null pointer would
  // fail here as well.
  EXPECT_NE(dynamic_cast<const olvenar::types::EvidenceList*>(chs[0].MessageType.get()), nullptr);
  EXPECT_EQ(r.String().find("Evidence"), 0u) << r.String();
}

TEST(EvidenceReactor, WhatAPeerIsSentByItsHeight) {
  Chain c(10, 100);
  auto pool = c.NewPool();
  Reactor r(pool);
  auto log = MessageLogger::Make();
  r.SetLogger(log);
  auto ev = c.DVE(5);
  struct Case {
    const char* name;
    std::function<void(mn::MemPeer&)> setup;
    bool sent;
  };
  // The inner lambda copies h, since it runs after the outer call has returned.
  auto height = [](int64_t h) { return [h](mn::MemPeer& p) { p.Set(engine::consensus::PeerStateKey, PeerAt(h)); }; };
  const Case cases[] = {
      {"no consensus state", [](mn::MemPeer&) {}, false},
      {"a state of another kind", [](mn::MemPeer& p) { p.Set(engine::consensus::PeerStateKey, std::string("x")); },
       false},
      {"at the evidence height", height(5), false},
      {"one above", height(6), true},
      {"MaxAgeNumBlocks ahead", height(105), true},
      {"one more than MaxAgeNumBlocks ahead", height(106), false},
  };
  for (const auto& cs : cases) {
    mn::MemPeer peer(nullptr, "p", true);
    cs.setup(peer);
    // For evidence of height 5 the peer must be strictly above it and at most 100 blocks ahead:
    // 105 - 5 = 100 is still sent, 106 - 5 = 101 is not.
    EXPECT_EQ(r.prepareEvidenceMessage(peer, ev).size(), cs.sent ? 1u : 0u) << cs.name;
  }
  // Three other cases also send nothing, but only the peer too far ahead is logged this way.
  EXPECT_EQ(log->Count("info|Not sending peer old evidence"), 1);
}

TEST(EvidenceReactor, GossipWaitsForThePeersHeightThenRepeats) {
  Net net;
  net.Add("a");
  net.Add("b");
  // The evidence heights a sent, message by message.
  std::atomic<int> sent5{0}, sent6{0};
  // The hook counts on the sending side, so resends show up even when b's pool no longer changes.
  // The counters are atomic because the test thread polls them meanwhile.
  net.net().SetHook([&](const p2p::ID& from, const p2p::ID&, uint8_t ch, google::protobuf::Message& m) {
    if (from == "a" && ch == EvidenceChannel) {
      const auto& list = dynamic_cast<olvenar::types::EvidenceList&>(m);
      EXPECT_EQ(list.evidence_size(), 1);
      const int64_t h = list.evidence(0).duplicate_vote_evidence().vote_a().height();
      ++(h == 5 ? sent5 : sent6);
    }
    return true;
  });
  ASSERT_FALSE(net.Connect("a", "b"));
  auto e1 = net["a"].chain->DVE(5), e2 = net["a"].chain->DVE(6, 1);
  ASSERT_FALSE(net["a"].pool->AddEvidence(e1));
  ASSERT_FALSE(net["a"].pool->AddEvidence(e2));
  // At height 6 only the evidence of height 5 is of use to b: after three
  // walks over both items the other one was never sent.
  net.SetPeerHeight("a", "b", 6);
  ASSERT_TRUE(WaitFor([&] { return sent5.load() >= 3; }));
  EXPECT_EQ(sent6.load(), 0);
  net.SetPeerHeight("a", "b", 7);
  ASSERT_TRUE(WaitFor([&] { return net["b"].pool->Size() == 2; }));
  // Every walk sends each item again; b takes them silently.
  const int now = sent6.load();
  // The count was taken when b already held both items, so these two further sends are certainly
  // repeats.
  ASSERT_TRUE(WaitFor([&] { return sent6.load() >= now + 2; }));
  EXPECT_TRUE(net["a"].sw->StoppedForError().empty());
  EXPECT_TRUE(net["b"].sw->StoppedForError().empty());
  EXPECT_EQ(net["b"].pool->Size(), 2u);
}

TEST(EvidenceReactor, InvalidItemStopsTheSenderAndTheRestIsIgnored) {
  ToA t;
  auto& [net, chain] = t;
  auto before = chain.DVE(5), after = chain.DVE(7);
  ASSERT_TRUE(net.SendRaw("c", "a", ToList({before, chain.ForgedB(6), after})));
  const std::string why = t.WaitStopReason();
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(why.rfind("Invalid evidence: verifying VoteB: ", 0), 0u) << why;
  // Items are taken in list order: height 5 is added, the forged vote at height 6 stops the peer,
  // and the valid item of height 7 is never reached.
  EXPECT_EQ(net["a"].pool->Size(), 1u);
  auto [list, size] = net["a"].pool->PendingEvidence(-1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->Hash(), before->Hash());
}

TEST(EvidenceReactor, ListRefusedWholeWhenAnItemFailsItsBasicCheck) {
  ToA t;
  auto& [net, chain] = t;
  auto list = ToList({chain.DVE(5), chain.DVE(6), chain.DVE(7)});
  // Votes in the wrong order.
  list.mutable_evidence(1)->mutable_duplicate_vote_evidence()->mutable_vote_a()->Swap(
      list.mutable_evidence(1)->mutable_duplicate_vote_evidence()->mutable_vote_b());
  ASSERT_TRUE(net.SendRaw("c", "a", list));
  EXPECT_EQ(t.WaitStopReason(), "invalid evidence (#1): duplicate votes in invalid order");
  // Item #0 is valid, yet it is not kept either: the basic checks cover the whole list before any
  // item reaches the pool. The index counts from 0, so #1 is the evidence of height 6.
  EXPECT_EQ(net["a"].pool->Size(), 0u);
}

TEST(EvidenceReactor, KnownEvidenceIsTakenSilently) {
  ToA t;
  auto& [net, chain] = t;
  auto pending = chain.DVE(5), committed = chain.DVE(6), fresh = chain.DVE(7);
  ASSERT_FALSE(net["a"].pool->AddEvidence(pending));
  // Marks the evidence of height 6 as committed, without it ever having been pending in this pool.
  net["a"].pool->Update(chain.StateAt(11), et::EvidenceList{committed});
  ASSERT_TRUE(net.SendRaw("c", "a", ToList({pending, committed, fresh})));
  // The size counts pending and fresh, not committed. As fresh is last in the list, reaching 2
  // also shows that the known items before it were passed over, which gives the check below its
  // meaning.
  ASSERT_TRUE(WaitFor([&] { return net["a"].pool->Size() == 2; }));
  EXPECT_TRUE(net["a"].sw->StoppedForError().empty());
}

// The service base runs OnStop before its quit signal: the broadcast
// tasks must end on the reactor's own signal while their peers still run.
TEST(EvidenceReactor, StopsWithPeersStillConnected) {
  Net net;
  net.Add("a");
  net.Add("b");
  ASSERT_FALSE(net.Connect("a", "b"));
  ASSERT_FALSE(net["a"].pool->AddEvidence(net["a"].chain->DVE(5)));
  net.SetPeerHeight("a", "b", 6);
  // Once b has the item, a's broadcast task for b is known to be running when the reactors are
  // stopped.
  ASSERT_TRUE(WaitFor([&] { return net["b"].pool->Size() == 1; }));
  EXPECT_FALSE(net["a"].reactor->Stop());
  EXPECT_FALSE(net["b"].reactor->Stop());
  // Only the reactors were stopped, not the switches, so the peer must have outlived them.
  EXPECT_TRUE(net["a"].sw->Peers().Get("b")->IsRunning());
}

TEST(EvidenceReactor, ConversionsOfLists) {
  Chain c(10);
  auto ev = c.DVE(5);
  auto pb = evidenceListToProto(et::EvidenceList{ev, c.Lunatic(4, 7)});
  ASSERT_TRUE(pb);
  auto back = evidenceListFromProto(*pb);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0]->Hash(), ev->Hash());
  EXPECT_EQ(evidenceListToProto(et::EvidenceList{nullptr}).error().Message(), "nil evidence");
  // An item with no kind of evidence set is an error, while a list without items converts to an
  // empty one.
  olvenar::types::EvidenceList empty_item;
  empty_item.add_evidence();
  EXPECT_EQ(evidenceListFromProto(empty_item).error().Message(), "evidence is not recognized");
  EXPECT_TRUE(evidenceListFromProto(olvenar::types::EvidenceList())->empty());
}

}  // namespace
}  // namespace engine::evidence
