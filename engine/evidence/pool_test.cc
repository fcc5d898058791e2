/*
 * Runs the pool against a test chain and checks its four visible results together: the returned
 * error, the database keys, the count and the gossip list. The cases go from adding and checking
 * evidence through Update's commits and pruning to the stored bytes and a restart. Several tests
 * damage the chain's stores on purpose, so that a verification or load that does happen shows up
 * as an error. An Error is true when it holds a failure, so ASSERT_FALSE around a pool call means
 * that the call succeeded.
 */
#include "engine/evidence/pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "engine/evidence/pool_test_util.h"
#include "olvenar/types/evidence.pb.h"

namespace engine::evidence {
namespace {

using namespace testutil;  // NOLINT

// Walks the gossip list from its front as a reader outside the pool would, so the result keeps the
// list's order.
std::vector<std::string> ListHashes(const Pool& p) {
  std::vector<std::string> out;
  for (auto e = p.EvidenceFront(); e; e = e->Next()) {
    out.push_back(std::any_cast<const et::EvidencePtr&>(e->Value)->Hash());
  }
  return out;
}

// Looks in the database itself and not through the pool, so a test can tell a wrong key from a
// wrong count.
bool Stored(const Chain& c, uint8_t prefix, const et::Evidence& ev) { return *c.db->Has(keyFor(prefix, ev)); }

et::EvidenceList Evs(std::initializer_list<et::EvidencePtr> l) { return et::EvidenceList(l); }

// A pool over a ten-block chain whose log lines are kept.
struct Logged {
  // The order of the members matters: the pool is built from the chain, so the chain must be
  // initialised first.
  Chain c{10};
  std::shared_ptr<Pool> pool = c.NewPool();
  std::shared_ptr<MessageLogger> log = MessageLogger::Make();
  // The logger is set once the pool exists, so lines logged during its construction are not in the
  // counts.
  Logged() { pool->SetLogger(log); }
};

// Adding the same evidence twice succeeds both times, but key, count and list entry appear once.
// The forged item must leave no trace in any of them.
TEST(EvidencePool, AddEvidenceStoresOnceAndRefusesInvalid) {
  Logged l;
  // Binds references to the members, so the test works on the fixture's own chain, pool and log.
  auto& [c, pool, log] = l;
  auto ev = c.DVE(5);
  ASSERT_FALSE(pool->AddEvidence(ev));
  EXPECT_EQ(log->Count("info|Verified new evidence of byzantine behavior"), 1);
  ASSERT_FALSE(pool->AddEvidence(ev));
  EXPECT_EQ(log->Count("info|Evidence already pending, ignoring this one"), 1);
  EXPECT_EQ(pool->Size(), 1u);
  EXPECT_EQ(ListHashes(*pool), std::vector<std::string>{ev->Hash()});

  auto forged = c.ForgedB(6);
  const Error err = pool->AddEvidence(forged);
  // Finds the typed error in the returned one; the reason inside must be the verifier's own
  // message, without the outer prefix.
  const auto* inv = fe::As<et::ErrInvalidEvidence>(err);
  ASSERT_NE(inv, nullptr) << err.Message();
  EXPECT_EQ(inv->Reason.Message(), "verifying VoteB: invalid signature");
  // rfind with position 0 can match at the start alone, which makes it a prefix test.
  EXPECT_EQ(err.Message().rfind("Invalid evidence: verifying VoteB: ", 0), 0u) << err.Message();
  EXPECT_EQ(pool->Size(), 1u);
  EXPECT_FALSE(Stored(c, baseKeyPending, *forged));
}

TEST(EvidencePool, CommittedEvidenceIsIgnoredAndNotStored) {
  Logged l;
  auto& [c, pool, log] = l;
  auto ev = c.DVE(5);
  // The pool has never seen this evidence; the block's list alone sets the committed mark.
  pool->Update(c.StateAt(11), Evs({ev}));
  EXPECT_TRUE(Stored(c, baseKeyCommitted, *ev));
  ASSERT_FALSE(pool->AddEvidence(ev));
  EXPECT_EQ(log->Count("info|Evidence was already committed, ignoring this one"), 1);
  EXPECT_EQ(pool->Size(), 0u);
  EXPECT_FALSE(Stored(c, baseKeyPending, *ev));
  EXPECT_TRUE(ListHashes(*pool).empty());
}

// AddEvidence verifies outside the storage lock; a block that commits the
// evidence meanwhile must not see it stored as pending after the commit
// (it would be proposed again, and refused as committed by every peer).
TEST(EvidencePool, EvidenceCommittedWhileItIsVerifiedIsNotStored) {
  // The adder thread is stopped inside its verification, after the first pending and committed
  // tests have passed. The block commits meanwhile, and the adder then has to notice that in
  // storeNew.
  Logged l;
  auto& [c, pool, log] = l;
  auto ev = c.DVE(5);
  std::mutex mu;
  std::condition_variable cv;
  bool verifying = false, release = false;
  {
    std::lock_guard g(c.blocks->mu);
    // verify loads the block meta before its other store reads, so this hook stops it at the
    // start, with no pool lock held.
    c.blocks->on_load_meta = [&](int64_t) {
      std::unique_lock lk(mu);
      verifying = true;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
    };
  }
  Error added;
  std::thread adder([&] { added = pool->AddEvidence(ev); });
  bool reached;
  {
    std::unique_lock lk(mu);
    // The time limit turns a verification that never starts into a test failure instead of a hang.
    reached = cv.wait_for(lk, std::chrono::seconds(60), [&] { return verifying; });
    // If the adder was not seen in time, release is set so that it cannot block in the hook later
    // and keep join from returning.
    release = !reached;
  }
  if (!reached) {
    cv.notify_all();
    adder.join();
    FAIL() << "the evidence was never verified";
  }
  {
    std::lock_guard g(c.blocks->mu);
    // Removed before the commit, so that later loads of a block meta do not wait in it.
    c.blocks->on_load_meta = nullptr;
  }
  // Would not return if verify held a lock that Update needs, so this line also checks that
  // verification runs outside the pool's locks.
  pool->Update(c.StateAt(11), Evs({ev}));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  adder.join();
  EXPECT_FALSE(added) << added.Message();
  // The first committed test ran before the mark existed, so this line can come only from the
  // repeated test in storeNew.
  EXPECT_EQ(log->Count("info|Evidence was already committed, ignoring this one"), 1);
  EXPECT_TRUE(Stored(c, baseKeyCommitted, *ev));
  EXPECT_FALSE(Stored(c, baseKeyPending, *ev));
  EXPECT_EQ(pool->Size(), 0u);
  EXPECT_TRUE(ListHashes(*pool).empty());
}

// Each case prepares a pool and returns the list to check. The cases that drop a validator set use
// its absence as a probe: the check fails if it verifies the evidence and passes if it does not.
TEST(EvidencePool, CheckEvidenceOutcomes) {
  struct Case {
    const char* name;
    // Returns the block's list, after preparing the pool.
    std::function<et::EvidenceList(Chain&, Pool&)> prepare;
    // Empty means that the list is accepted. A trailing '*' compares the text before it as a
    // prefix, because the evidence's own description follows there.
    std::string want;
  };
  // Takes the validator set of one height away, so verification that needs it fails with a known
  // message.
  auto dropVals = [](Chain& c, int64_t h) {
    std::lock_guard l(c.states->mu);
    c.states->vals.erase(h);
  };
  const Case cases[] = {
      {"new evidence",
       [](Chain& c, Pool&) {
         return Evs({c.DVE(5), c.Lunatic(4, 7)});
       },
       ""},
      {"the same evidence twice",
       [](Chain& c, Pool&) {
         auto ev = c.DVE(5);
         // The repeat comes after another item, so a comparison of neighbours alone would miss it.
         return Evs({ev, c.DVE(6), ev});
       },
       "Invalid evidence: duplicate evidence. Evidence: *"},
      {"already committed",
       [](Chain& c, Pool& p) {
         auto ev = c.DVE(5);
         p.Update(c.StateAt(11), Evs({ev}));
         return Evs({ev});
       },
       "Invalid evidence: evidence was already committed. Evidence: *"},
      // Its validator set is gone: a verification would fail.
      {"pending duplicate votes are not verified again",
       [dropVals](Chain& c, Pool& p) {
         auto ev = c.DVE(5);
         EXPECT_FALSE(p.AddEvidence(ev));
         // Dropped after the evidence became pending; from here on a verification would fail, so
         // acceptance shows that none took place.
         dropVals(c, 5);
         return Evs({ev});
       },
       ""},
      {"new duplicate votes are verified",
       [dropVals](Chain& c, Pool&) {
         dropVals(c, 5);
         return Evs({c.DVE(5)});
       },
       "could not find validator set for height #5"},
      {"pending light-client attacks are verified again",
       [dropVals](Chain& c, Pool& p) {
         auto ev = c.Lunatic(4, 7);
         EXPECT_FALSE(p.AddEvidence(ev));
         // Height 4 is the common height of this attack, whose validators verify loads; 7 is the
         // height of the conflicting block.
         dropVals(c, 4);
         return Evs({ev});
       },
       "could not find validator set for height #4"},
  };
  for (const auto& cs : cases) {
    // A fresh chain and pool for each case, since the preparations remove validator sets and
    // advance the state.
    Chain c(10);
    auto pool = c.NewPool();
    auto list = cs.prepare(c, *pool);
    const std::string got = pool->CheckEvidence(list).Message();
    if (!cs.want.empty() && cs.want.back() == '*') {
      EXPECT_EQ(got.substr(0, cs.want.size() - 1), cs.want.substr(0, cs.want.size() - 1)) << cs.name;
    } else {
      EXPECT_EQ(got, cs.want) << cs.name;
    }
  }
}

// Evidence that reaches the pool through a block check alone is pending and counted but has no
// gossip entry, so here the count and the list length differ by design.
TEST(EvidencePool, CheckEvidenceStoresWithoutGossip) {
  Chain c(10);
  auto pool = c.NewPool();
  auto dve = c.DVE(5);
  ASSERT_FALSE(pool->CheckEvidence(Evs({dve})));
  EXPECT_TRUE(Stored(c, baseKeyPending, *dve));
  EXPECT_EQ(pool->Size(), 1u);
  EXPECT_TRUE(ListHashes(*pool).empty());
}

// Pending light-client-attack evidence is verified and written again on
// every check; the count must stay that of the keys.
TEST(EvidencePool, CheckEvidenceTwiceCountsOneLightClientAttack) {
  Chain c(10);
  auto pool = c.NewPool();
  auto ev = c.Lunatic(4, 7);
  ASSERT_FALSE(pool->CheckEvidence(Evs({ev})));
  // The second check runs the whole verification again, then finds the key present. Counting at
  // that point would give 2 for a single key.
  ASSERT_FALSE(pool->CheckEvidence(Evs({ev})));
  EXPECT_EQ(pool->Size(), 1u);
  auto [list, size] = pool->PendingEvidence(-1);
  EXPECT_EQ(list.size(), 1u);
}

// Two peers sending one evidence at once must not both store and list it.
TEST(EvidencePool, OneEvidenceFromFourThreadsIsStoredOnce) {
  // The outcome depends on how the threads interleave, so one round might pass by luck; twenty
  // give a lost race more chances to show.
  for (int round = 0; round < 20; ++round) {
    Chain c(10);
    auto pool = c.NewPool();
    auto ev = c.DVE(5);
    // Holds the four threads until the last one is ready, so that their calls overlap as much as
    // possible.
    std::latch go(4);
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&] {
        go.arrive_and_wait();
        // The callers that lose the race succeed as well: finding the evidence pending is not an
        // error.
        EXPECT_FALSE(pool->AddEvidence(ev));
      });
    }
    for (auto& t : ts) t.join();
    ASSERT_EQ(pool->Size(), 1u) << "round " << round;
    ASSERT_EQ(ListHashes(*pool).size(), 1u) << "round " << round;
  }
}

TEST(EvidencePool, PendingEvidenceWithinTheByteLimit) {
  Chain c(10);
  auto pool = c.NewPool();
  EXPECT_EQ(pool->PendingEvidence(-1).second, 0);
  // In key order: the attack (height 4, larger) before the votes (height 5).
  auto lca = c.Lunatic(4, 7);
  // Added before the attack although its key sorts after it, so the result shows key order and not
  // the order of arrival.
  auto dve = c.DVE(5);
  ASSERT_FALSE(pool->AddEvidence(dve));
  ASSERT_FALSE(pool->AddEvidence(lca));
  // Encodes a real EvidenceList to get the expected size, independently of the pool's own sum of
  // tag, length and bytes.
  auto listSize = [](std::initializer_list<et::EvidencePtr> evs) {
    olvenar::types::EvidenceList pb;
    for (const auto& e : evs) *pb.add_evidence() = *et::EvidenceToProto(e.get());
    return static_cast<int64_t>(pb.ByteSizeLong());
  };
  const int64_t first = listSize({lca}), both = listSize({lca, dve}), small = listSize({dve});
  // The votes must be the smaller item for the limit of `small` to mean something: they alone
  // would fit, but the attack comes first and does not, so the list stays empty.
  ASSERT_LT(small, first);
  struct Case {
    int64_t limit;
    size_t items;
    int64_t size;
  };
  // Covers each edge from both sides: exactly both items and one byte less, exactly the first item
  // and one byte less.
  const Case cases[] = {{-1, 2, both}, {both, 2, both}, {both - 1, 1, first}, {first, 1, first}, {first - 1, 0, 0},
                        {small, 0, 0}, {0, 0, 0}};
  for (const auto& cs : cases) {
    auto [list, size] = pool->PendingEvidence(cs.limit);
    EXPECT_EQ(list.size(), cs.items) << cs.limit;
    EXPECT_EQ(size, cs.size) << cs.limit;
  }
}

TEST(EvidencePool, UpdateRefusesAHeightThatDoesNotIncrease) {
  Chain c(10);
  auto pool = c.NewPool();
  try {
    // The chain's state is already at height 10, so an equal height is refused as well as a lower
    // one.
    pool->Update(c.StateAt(10), {});
    FAIL() << "no panic";
  } catch (const fe::Panic& p) {
    EXPECT_STREQ(p.what(),
                 "failed EvidencePool.Update new state height is less than or equal to previous state height: 10 <= "
                 "10");
  }
}

// Four reported pairs take the four paths of the buffer: height 11 is the block being committed, 7
// is an earlier block, 12 lies ahead of the state, and 3 has lost its validator set. The first two
// become evidence.
TEST(EvidencePool, UpdateTurnsReportedVotesIntoEvidence) {
  Logged l;
  auto& [c, pool, log] = l;
  // At the committed height: the state's own set (here other powers) and
  // block time (not the stored header's).
  auto last = c.StateAt(11);
  std::vector<et::ValidatorPtr> vs;
  for (const auto& v : c.f.vals->Validators) vs.push_back(v->Copy());
  // The validators' total is normally 10 and this one holds 4 of it, so raising it to 40 makes the
  // total 46.
  vs[0]->VotingPower = 40;
  last.LastValidators = *et::NewValidatorSet(vs);
  // Differs from the time of the block added below, so the timestamp of the evidence shows which
  // of the two was used.
  last.LastBlockTime = TestTime(500);
  c.AddBlock(11);
  auto [a11, b11] = c.Votes(11);
  auto [a7, b7] = c.Votes(7, 1);
  auto [a12, b12] = c.Votes(12, 2);
  auto [a3, b3] = c.Votes(3, 3);
  {
    std::lock_guard l(c.states->mu);
    // Makes the lookup for the pair at height 3 fail, which must cost that pair alone and not the
    // ones beside it.
    c.states->vals.erase(3);
  }
  pool->ReportConflictingVotes(a11, b11);
  pool->ReportConflictingVotes(a7, b7);
  pool->ReportConflictingVotes(a12, b12);
  pool->ReportConflictingVotes(a3, b3);
  pool->Update(last, {});
  auto [list, size] = pool->PendingEvidence(-1);
  ASSERT_EQ(list.size(), 2u);
  // Key order: height 7 first.
  auto* at7 = dynamic_cast<et::DuplicateVoteEvidence*>(list[0].get());
  auto* at11 = dynamic_cast<et::DuplicateVoteEvidence*>(list[1].get());
  ASSERT_TRUE(at7 && at11);
  // These three values come from the state passed to Update; the three for height 7 below come
  // from the stores.
  EXPECT_EQ(at11->Timestamp, TestTime(500));
  EXPECT_EQ(at11->ValidatorPower, 40);
  EXPECT_EQ(at11->TotalVotingPower, 46);
  EXPECT_EQ(at7->Timestamp, TestTime(7));
  EXPECT_EQ(at7->ValidatorPower, 3);
  EXPECT_EQ(at7->TotalVotingPower, 10);
  EXPECT_EQ(ListHashes(*pool).size(), 2u);
  EXPECT_EQ(log->Count("error|inbound duplicate votes from consensus are of a greater height than current state"), 1);
  EXPECT_EQ(log->Count("error|failed to load validator set for conflicting votes"), 1);
  // The buffer is emptied; the same pair again is already pending.
  pool->ReportConflictingVotes(a7, b7);
  // Height 12 is now the committed one. Had the pair for 12 stayed in the buffer, it would become
  // evidence here and the count below would be 3.
  pool->Update(c.StateAt(12), {});
  EXPECT_EQ(log->Count("info|evidence already pending; ignoring"), 1);
  EXPECT_EQ(pool->Size(), 2u);
}

// One item of the block was pending and one is new to the pool. Both end as committed, and the
// pending item that is not in the block keeps its key, its count and its list entry.
TEST(EvidencePool, UpdateMarksTheBlocksEvidenceCommitted) {
  Chain c(10);
  auto pool = c.NewPool();
  auto pending = c.DVE(5);
  auto kept = c.DVE(6);
  auto never_seen = c.DVE(7);
  ASSERT_FALSE(pool->AddEvidence(pending));
  ASSERT_FALSE(pool->AddEvidence(kept));
  pool->Update(c.StateAt(11), Evs({pending, never_seen}));
  EXPECT_FALSE(Stored(c, baseKeyPending, *pending));
  EXPECT_TRUE(Stored(c, baseKeyCommitted, *pending));
  EXPECT_TRUE(Stored(c, baseKeyCommitted, *never_seen));
  EXPECT_FALSE(Stored(c, baseKeyPending, *never_seen));
  EXPECT_EQ(pool->Size(), 1u);
  EXPECT_EQ(ListHashes(*pool), std::vector<std::string>{kept->Hash()});
  EXPECT_EQ(pool->State().LastBlockHeight, 11);
}

// Evidence is old by blocks and by time separately, and must pass both limits before it is pruned.
TEST(EvidencePool, ExpiryNeedsBothLimits) {
  Chain c(10);
  auto pool = c.NewPool();
  auto ev = c.DVE(5);
  ASSERT_FALSE(pool->AddEvidence(ev));
  // 100001 blocks old but only an hour: kept.
  pool->Update(c.StateAt(100006, 100000, 48 * kHour, TestTime(5 + 3600)), {});
  // The block limit is passed, 100006 - 5 = 100001 against 100000, but not the 48 hours. This
  // prune sets the next point to height 100006 and 48 h + 1 s after the evidence.
  EXPECT_EQ(pool->Size(), 1u);
  // The next prune waits for a time after the kept one's + 48 h + 1 s.
  pool->Update(c.StateAt(100007, 100000, 48 * kHour, TestTime(5 + 48 * 3600 + 2)), {});
  // Height 100007 and two seconds past the 48 hours lie above both parts of that point, so the
  // walk runs and finds the evidence expired.
  EXPECT_EQ(pool->Size(), 0u);
  EXPECT_TRUE(ListHashes(*pool).empty());
  EXPECT_FALSE(Stored(c, baseKeyPending, *ev));
}

// After a prune that kept evidence at (h, t), the next one waits for a
// height above h + MaxAgeNumBlocks + 1 and a time after t + MaxAgeDuration
// + 1 s, even when the evidence expired earlier.
TEST(EvidencePool, PruningWaitsForItsNextPoint) {
  // For evidence at height 5 and 5 s the next point is height 5 + 10 + 1 = 16 and time 5 + 20 + 1
  // = 26 s.
  const int64_t blocks = 10, dur = 20LL * 1000000000;  // 20 s
  struct Case {
    const char* name;
    int64_t height;
    int64_t time_s;  // from TestTime(0), so the evidence time is 5
    bool pruned;
  };
  // The two kept cases sit exactly on the point, one by height and one by time, while the evidence
  // is already past both limits; each pruned case is one step above.
  const Case cases[] = {
      {"at the next height, long after", 5 + blocks + 1, 10000, false},
      {"above it, long after", 5 + blocks + 2, 10000, true},
      {"above it, expired but within the extra second", 5 + blocks + 2, 5 + 20 + 1, false},
      {"above it, after the extra second", 5 + blocks + 2, 5 + 20 + 2, true},
  };
  for (const auto& cs : cases) {
    // The same limits go into the chain, so that they hold from the pool's start.
    Chain c(10, blocks, dur);
    auto pool = c.NewPool();
    auto ev = c.DVE(5);
    ASSERT_FALSE(pool->AddEvidence(ev));
    // A first prune that keeps it and sets the next point.
    pool->Update(c.StateAt(11, blocks, dur), {});
    // Guards the setup: had the first prune removed the evidence, the cases below would test
    // nothing.
    ASSERT_EQ(pool->Size(), 1u);
    pool->Update(c.StateAt(cs.height, blocks, dur, TestTime(cs.time_s)), {});
    EXPECT_EQ(pool->Size(), cs.pruned ? 0u : 1u) << cs.name;
  }
}

// A hand-made evidence: only its height and hash matter to the keys.
class KeyOnly final : public et::Evidence {
 public:
  // The hash is taken as raw bytes, so a case can choose bytes that show the case and the padding
  // of the hex digits.
  KeyOnly(int64_t h, std::string hash) : h_(h), hash_(std::move(hash)) {}
  std::vector<olvenar::aci::Misbehavior> ACI() const override { return {}; }
  framework::core::Bytes Bytes() const override { return {}; }
  framework::core::Bytes Hash() const override { return hash_; }
  int64_t Height() const override { return h_; }
  std::string String() const override { return "KeyOnly"; }
  framework::core::Time Time() const override { return {}; }
  Error ValidateBasic() const override { return {}; }

 private:
  int64_t h_;
  std::string hash_;
};

TEST(EvidencePoolStore, KeysAreHeightThenHashInUpperHex) {
  struct Case {
    uint8_t prefix;
    int64_t height;
    std::string hash;
    std::string key;
  };
  // The prefix is a separate string because a hex escape would swallow the digits after it. The
  // zero prefix also needs its explicit length, as a C string would end at the NUL byte.
  const Case cases[] = {
      {0x01, 26, "\xAB\x01", std::string("\x01") + "000000000000001A/AB01"},
      {0x00, 26, "\xAB\x01", std::string("\x00", 1) + "000000000000001A/AB01"},
      {0x01, 1, "\x0f", std::string("\x01") + "0000000000000001/0F"},
      {0x01, INT64_MAX, "\xff\xfe", std::string("\x01") + "7FFFFFFFFFFFFFFF/FFFE"},
  };
  // The greatest height fills the 16 digits exactly, so the keys of the valid heights have equal
  // width up to the slash.
  for (const auto& cs : cases) EXPECT_EQ(keyFor(cs.prefix, KeyOnly(cs.height, cs.hash)), cs.key) << cs.height;
}

// Pins the bytes on disk, since a change of key or value format would make an existing database
// unreadable to the pool. Height 26 is 1A in hex, which shows the upper case.
TEST(EvidencePoolStore, StoredValues) {
  Chain c(30);
  auto pool = c.NewPool();
  auto ev = c.DVE(26);
  ASSERT_FALSE(pool->AddEvidence(ev));
  const std::string suffix = "000000000000001A/" + framework::core::HexUpper(ev->Hash());
  auto pending = c.db->Get("\x01" + suffix);
  // Two tests in one: the read succeeded, and the key holds a value.
  ASSERT_TRUE(pending && *pending);
  olvenar::types::Evidence pb;
  ASSERT_TRUE(pb.ParseFromString(**pending));
  ASSERT_TRUE(pb.has_duplicate_vote_evidence());
  EXPECT_EQ(pb.SerializeAsString(), et::EvidenceToProto(ev.get())->SerializeAsString());
  pool->Update(c.StateAt(31), Evs({ev}));
  EXPECT_FALSE(*c.db->Has("\x01" + suffix));
  auto committed = c.db->Get(std::string("\x00", 1) + suffix);
  ASSERT_TRUE(committed && *committed);
  // The tag of field 1 as a varint, 08, then 26 as 1A.
  EXPECT_EQ(**committed, std::string("\x08\x1A"));
}

// A pool built on a database that already holds evidence must recover list and count from the keys
// alone, after dropping what has expired.
TEST(EvidencePoolStore, RestartReadsPendingBackInKeyOrderAfterOnePrune) {
  Chain c(10);
  auto pool = c.NewPool();
  auto e7 = c.DVE(7), e3 = c.DVE(3), e2 = c.DVE(2), e5a = c.DVE(5, 0), e5b = c.DVE(5, 1);
  // Added out of height order, so the order checked after the restart must come from the keys.
  for (const auto& e : {e7, e3, e2, e5a, e5b}) ASSERT_FALSE(pool->AddEvidence(e));
  // Ends the first pool before the second opens the same database.
  pool.reset();
  // Now height 2 is older than both limits (8 blocks > 7, 8 s > 7 s), 3 is not.
  c.states->state = c.StateAt(10, 7, 7LL * 1000000000);
  auto again = c.NewPool();
  std::vector<std::string> fives{e5a->Hash(), e5b->Hash()};
  // Two items share height 5, so their keys are ordered by the hex text of the hash; the expected
  // order is worked out the same way.
  std::sort(fives.begin(), fives.end(), [](const std::string& x, const std::string& y) {
    return framework::core::HexUpper(x) < framework::core::HexUpper(y);
  });
  EXPECT_EQ(ListHashes(*again), (std::vector<std::string>{e3->Hash(), fives[0], fives[1], e7->Hash()}));
  // The prune in New ran before the count was set, so the removed item must not show in it.
  EXPECT_EQ(again->Size(), 4u);
  EXPECT_FALSE(Stored(c, baseKeyPending, *e2));
}

TEST(EvidencePoolStore, NewFailsWithoutAState) {
  Chain c(3);
  c.states->load_error = fe::New("disk gone");
  auto p = Pool::New(c.db, c.states, c.blocks);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "cannot load state: disk gone");
  // The wrapped error must still lead to its cause, not merely repeat its text.
  EXPECT_TRUE(fe::Is(p.error(), c.states->load_error));
}

}  // namespace
}  // namespace engine::evidence
