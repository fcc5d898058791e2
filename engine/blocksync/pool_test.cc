#include "engine/blocksync/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/wait_test.h"

namespace engine::blocksync::pool_test {
namespace {

// The suite is named after the pool, so the pool goes by another name here.
using Pool = blocksync::BlockPool;

using framework::core::testing::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;

types::BlockPtr Block(int64_t h) { return types::MakeBlock(h, {}, nullptr, {}); }

// A started pool on virtual time, with the reactor's side played by a
// drainer that records every block request and peer error.
class BlockPool : public ::testing::Test {
 protected:
  void SetUp() override { Start(1); }
  void TearDown() override { Finish(); }

  void Start(int64_t height) {
    pool_ = std::make_unique<Pool>(height, &clock_);
    ASSERT_FALSE(pool_->Start());
    drainer_ = std::thread([this] {
      for (;;) {
        auto r = pool_->Requests().Receive(nullptr, pool_->Quit());
        if (!r.value) return;
        std::lock_guard lk(mu_);
        requests_.push_back(*r.value);
      }
    });
  }
  void Finish() {
    if (!pool_) return;
    pool_->Stop();
    drainer_.join();
    pool_.reset();
  }

  // Moves virtual time in 2-ms steps until `cond` holds.
  bool Pump(const std::function<bool()>& cond) {
    return WaitFor([&] {
      if (cond()) return true;
      clock_.Advance(milliseconds(2));
      return false;
    });
  }
  void PastStartDelay() { clock_.Advance(seconds(3)); }

  std::vector<BlockRequest> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  std::set<std::string> AskedFor(int64_t h) {
    std::set<std::string> out;
    for (const BlockRequest& r : Requests())
      if (r.Height == h) out.insert(r.PeerID);
    return out;
  }
  std::vector<std::string> Errors() {
    while (auto e = pool_->Errors().TryReceive()) errors_.push_back(e->String());
    return errors_;
  }
  // Every height from 1 to `top` asked of someone: each requester sends on
  // its own task, so the highest asked says nothing of those below.
  bool AllAsked(int64_t top) {
    for (int64_t h = 1; h <= top; ++h)
      if (AskedFor(h).empty()) return false;
    return true;
  }
  size_t AskedOf(const std::string& peer) {
    size_t n = 0;
    for (const BlockRequest& r : Requests()) n += r.PeerID == peer;
    return n;
  }
  int Requesters() { return std::get<2>(pool_->GetStatus()); }

  p2p::conn::VirtualClock clock_;
  std::unique_ptr<Pool> pool_;
  std::thread drainer_;
  std::mutex mu_;
  std::vector<BlockRequest> requests_;
  std::vector<std::string> errors_;
};


TEST_F(BlockPool, NoRequesterBeforeTheStartDelayNorWithoutPeers) {
  pool_->SetPeerRange("p1", 1, 100);
  clock_.Advance(seconds(2));
  EXPECT_EQ(Requesters(), 0);
  pool_->RemovePeer("p1");
  PastStartDelay();
  clock_.Advance(seconds(1));
  EXPECT_EQ(Requesters(), 0);
  EXPECT_FALSE(pool_->IsCaughtUp());  // "Blockpool has no peers"
}

TEST_F(BlockPool, AtMostTwentyRequestersPerPeerAndASecondPeerNearTheHeight) {
  pool_->SetPeerRange("p1", 1, 1000);
  PastStartDelay();
  ASSERT_TRUE(Pump([&] { return Requesters() == 20; }));
  for (int i = 0; i < 50; ++i) clock_.Advance(milliseconds(2));
  EXPECT_EQ(Requesters(), 20);
  ASSERT_TRUE(Pump([&] { return Requests().size() == 20; }));
  pool_->SetPeerRange("p2", 1, 1000);
  ASSERT_TRUE(Pump([&] { return Requesters() == 40; }));
  // Heights 21..40 are new and within 50 of the pool height: first peer p2,
  // which has room, then no second peer (p1 is full). A requester of 1..20
  // whose task ran late, after p2 came, takes p2 as its second peer; p2 is
  // then a slot short for 21..40 and the last of them waits.
  ASSERT_TRUE(Pump([&] { return AskedOf("p2") == 20; }));
  int late = 0;
  for (int64_t h = 1; h <= 40; ++h) {
    const auto asked = AskedFor(h);
    if (h <= 20) {
      late += asked.count("p2");
    } else if (!asked.empty()) {
      EXPECT_EQ(asked, std::set<std::string>{"p2"}) << h;
    }
  }
  EXPECT_EQ(AskedFor(40).size(), late == 0 ? 1u : 0u);
  EXPECT_TRUE(pool_->HasPendingRequestFrom("p1"));
  EXPECT_TRUE(pool_->HasPendingRequestFrom("p2"));
  EXPECT_FALSE(pool_->HasPendingRequestFrom("p3"));
}

TEST_F(BlockPool, AddBlockTextsAndWhoIsReported) {
  pool_->SetPeerRange("p1", 1, 3);
  PastStartDelay();
  ASSERT_TRUE(Pump([&] { return AllAsked(3); }));
  auto ext = std::make_shared<types::ExtendedCommit>();
  ext->Height = 2;
  struct Case {
    std::string peer;
    int64_t height;
    std::shared_ptr<types::ExtendedCommit> ext;
    std::string text;  // empty: accepted
    bool reported;
  } cases[] = {
      {"p1", 1, ext, "block height 1 != extCommit height 2", true},
      {"px", 1, nullptr, "requested block #1 from [p1], not px", true},
      {"p1", 5, nullptr, "peer sent us block #5 we didn't expect (current height: 1, start height: 1)", true},
      {"p1", 0, nullptr, "peer sent us block #0 we didn't expect (current height: 1, start height: 1)", true},
      {"p1", 1, nullptr, "", false},
      {"p1", 1, nullptr, "", false},  // a copy of a block already held: accepted, first kept
      {"p1", 2, nullptr, "", false},
  };
  types::BlockPtr first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t before = Errors().size();
    types::BlockPtr b = Block(c.height);
    if (c.height == 1 && c.text.empty() && !first) first = b;
    Error err = pool_->AddBlock(c.peer, b, c.ext, 100);
    EXPECT_EQ(err.Message(), c.text);
    ASSERT_TRUE(WaitFor([&] { return Errors().size() == before + (c.reported ? 1 : 0); }));
    if (c.reported) {
      EXPECT_EQ(Errors().back(), "error with peer " + c.peer + ": " + c.text);
    }
  }
  Pool::Peeked p = pool_->PeekTwoBlocks();
  EXPECT_EQ(p.first, first);
  ASSERT_TRUE(p.second);
  pool_->PopRequest();
  EXPECT_EQ(pool_->Height(), 2);
  const size_t before = Errors().size();
  EXPECT_EQ(pool_->AddBlock("p1", Block(1), nullptr, 100).Message(),
            "got an already committed block #1 (possibly from the slow peer p1)");
  clock_.Advance(milliseconds(10));
  EXPECT_EQ(Errors().size(), before);
}

TEST_F(BlockPool, InconsistentRangesBanForSixtySeconds) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> statuses;  // base, height
  } cases[] = {
      {"base above height", {{9, 5}}},
      {"height falls", {{1, 100}, {1, 90}}},
      {"base falls", {{5, 100}, {4, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string peer = c.name;
    for (auto [base, height] : c.statuses) pool_->SetPeerRange(peer, base, height);
    EXPECT_TRUE(pool_->IsPeerBanned(peer));
    EXPECT_FALSE(pool_->HasPendingRequestFrom(peer));
  }
  // A status 30 s later is ignored, 60 s later accepted as a new peer.
  clock_.Advance(seconds(30));
  pool_->SetPeerRange("base above height", 1, 500);
  EXPECT_EQ(pool_->MaxPeerHeight(), 0);
  clock_.Advance(seconds(30));
  EXPECT_FALSE(pool_->IsPeerBanned("base above height"));
  pool_->SetPeerRange("base above height", 1, 500);
  EXPECT_EQ(pool_->MaxPeerHeight(), 500);
}

TEST_F(BlockPool, MaxPeerHeightIgnoresPeersThatPrunedTheNextBlock) {
  pool_->SetPeerRange("pruned", 10, 900);
  EXPECT_EQ(pool_->MaxPeerHeight(), 0);
  pool_->SetPeerRange("full", 1, 300);
  EXPECT_EQ(pool_->MaxPeerHeight(), 300);
  pool_->SetHeight(10);
  EXPECT_EQ(pool_->MaxPeerHeight(), 900);
  pool_->RemovePeer("pruned");
  EXPECT_EQ(pool_->MaxPeerHeight(), 300);
}

TEST_F(BlockPool, ASilentPeerTimesOutAfterFifteenSeconds) {
  pool_->SetPeerRange("p1", 1, 5);
  PastStartDelay();
  ASSERT_TRUE(Pump([&] { return AllAsked(5); }));
  clock_.Advance(seconds(14));
  EXPECT_TRUE(Errors().empty());
  clock_.Advance(seconds(1));
  ASSERT_TRUE(WaitFor([&] { return !Errors().empty(); }));
  EXPECT_EQ(Errors().front(), "error with peer p1: peer did not send us anything");
  // The reactor stops the reported peer; its requests go to another peer.
  pool_->RemovePeer("p1");
  pool_->SetPeerRange("p2", 1, 5);
  ASSERT_TRUE(Pump([&] { return AskedFor(1).count("p2") == 1; }));
  // Each height's requester lets go of the removed peer on its own task.
  EXPECT_TRUE(WaitFor([&] { return !pool_->HasPendingRequestFrom("p1"); }));
}

TEST_F(BlockPool, ARemovedDelivererLosesItsBlockAndTheHeightIsFetchedAgain) {
  pool_->SetPeerRange("p1", 1, 2);
  PastStartDelay();
  ASSERT_TRUE(Pump([&] { return AllAsked(2); }));
  ASSERT_FALSE(pool_->AddBlock("p1", Block(1), nullptr, 10));
  EXPECT_EQ(pool_->RemovePeerAndRedoAllPeerRequests(1), "p1");
  EXPECT_TRUE(pool_->IsPeerBanned("p1"));
  ASSERT_TRUE(Pump([&] { return !pool_->PeekTwoBlocks().first; }));
  pool_->SetPeerRange("p2", 1, 2);
  ASSERT_TRUE(Pump([&] { return AskedFor(1).count("p2") == 1; }));
  EXPECT_EQ(pool_->RemovePeerAndRedoAllPeerRequests(7), "");
}

// A peer whose block failed validation is banned while its requests stay,
// so that it is stopped for that error before it leaves the pool.
TEST_F(BlockPool, BanningADelivererKeepsItsRequests) {
  pool_->SetPeerRange("p1", 1, 2);
  PastStartDelay();
  ASSERT_TRUE(Pump([&] { return AllAsked(2); }));
  ASSERT_FALSE(pool_->AddBlock("p1", Block(1), nullptr, 10));
  EXPECT_EQ(pool_->BanPeerOfBlock(2), "");  // not delivered yet
  EXPECT_FALSE(pool_->IsPeerBanned("p1"));
  EXPECT_EQ(pool_->BanPeerOfBlock(1), "p1");
  EXPECT_TRUE(pool_->IsPeerBanned("p1"));
  EXPECT_TRUE(pool_->HasPendingRequestFrom("p1"));
  EXPECT_EQ(pool_->RemovePeerAndRedoAllPeerRequests(1), "p1");
}

// The reactor bans the senders of a pair that failed its check and then
// removes them, whose requesters drop their blocks on their own tasks: until
// then a peek must not offer those blocks again.
TEST_F(BlockPool, ABannedSendersBlockIsNotPeekedAgain) {
  pool_->SetPeerRange("p1", 1, 3);
  pool_->SetPeerRange("p2", 1, 3);
  PastStartDelay();
  ASSERT_TRUE(Pump([&] { return AllAsked(3); }));
  for (int64_t h : {1, 2}) {
    for (const char* p : {"p1", "p2"}) (void)pool_->AddBlock(p, Block(h), nullptr, 10);
  }
  auto peeked = pool_->PeekTwoBlocks();
  ASSERT_TRUE(peeked.first && peeked.second);
  const auto sender = pool_->BanPeerOfBlock(1);
  ASSERT_FALSE(sender.empty());
  peeked = pool_->PeekTwoBlocks();
  EXPECT_FALSE(peeked.first);
}

TEST_F(BlockPool, CaughtUpRules) {
  // No peer ahead: caught up once 5 s passed (height 1 > 0 holds at once).
  pool_->SetPeerRange("p1", 1, 2);
  EXPECT_TRUE(pool_->IsCaughtUp());
  // A peer far ahead: not before 33 s while nothing was popped.
  pool_->SetPeerRange("p2", 1, 1000);
  clock_.Advance(seconds(32));
  EXPECT_FALSE(pool_->IsCaughtUp());
  clock_.Advance(seconds(1));
  EXPECT_TRUE(pool_->IsCaughtUp());
}

// After the reactor's Enable moved the height and before any pop, the
// tracker has recorded nothing: the no-block rule decides, not the tracker
// (which would answer yes 3 s after start).
TEST_F(BlockPool, AnEnabledPoolThatPoppedNothingWaitsTheNoBlockRule) {
  const int64_t start = clock_.Now();  // the pool started with the fixture
  const auto since = [&] { return std::chrono::nanoseconds(clock_.Now() - start); };
  pool_->SetHeight(100);
  pool_->SetPeerRange("p1", 1, 10000);
  clock_.Advance(seconds(4));
  EXPECT_FALSE(pool_->IsCaughtUp());
  // The peer never answers, so its first request times it out 15 s later
  // and the pool drops it at its next round; with no peer the pool is never
  // caught up. Made certain (the request asked before the jump, the peer
  // gone after it), the peer then comes back, still far ahead.
  ASSERT_TRUE(Pump([&] { return AskedFor(100).count("p1") == 1; }));
  clock_.Advance(seconds(28));
  ASSERT_TRUE(Pump([&] { return pool_->MaxPeerHeight() == 0; }));
  pool_->SetPeerRange("p1", 1, 10000);
  if (since() < seconds(33)) {
    EXPECT_FALSE(pool_->IsCaughtUp());
    clock_.Advance(seconds(33) - since());
  }
  EXPECT_TRUE(pool_->IsCaughtUp());
}

TEST_F(BlockPool, ARequestWithoutABlockIsRetriedAfterThirtySeconds) {
  pool_->SetPeerRange("p1", 1, 1);
  PastStartDelay();
  ASSERT_TRUE(Pump([&] { return AskedFor(1).size() == 1; }));
  pool_->SetPeerRange("p2", 1, 1);
  // The peer timer (15 s) reports p1, but nobody removes it here: the
  // retry forgets it and asks again, p2 first (newest in picking order).
  clock_.Advance(seconds(30));
  ASSERT_TRUE(Pump([&] { return AskedFor(1).count("p2") == 1; }));
}

TEST_F(BlockPool, ANoBlockResponseMovesTheRequestToAnotherPeer) {
  pool_->SetPeerRange("p1", 1, 1);
  PastStartDelay();
  ASSERT_TRUE(Pump([&] { return AskedFor(1).size() == 1; }));
  pool_->SetPeerRange("p2", 1, 1);
  pool_->RedoRequestFrom(1, "p1");
  ASSERT_TRUE(Pump([&] { return AskedFor(1).count("p2") == 1; }));
}

}  // namespace
}  // namespace engine::blocksync::pool_test
