/*
 * Checks the address book against known bucket numbers, exact refusal texts and exact file bytes,
 * through its operations and its hooks for tests. Time comes from the fixture's virtual clock,
 * which a test advances itself, so attempt times, ban ends and save periods can be worked out by
 * hand. Where chance plays a part, a test fixes the draws with SetSourceForTest, allows a wide
 * band, or checks what holds for every draw. Books made in one test share the fixture's path, so a
 * second book can load what the first one saved. An Error is true when the call was refused, so
 * ASSERT_FALSE around AddAddress means that it was not refused.
 */
#include "engine/p2p/pex/addrbook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "engine/p2p/pex/addrbook_testing.h"
#include "framework/core/wait_test.h"

namespace engine::p2p::pex {
namespace {

using namespace std::chrono_literals;
using testing::Addr;
using testing::BookFixture;
using testing::IDOf;

// ---- placement -------------------------------------------------------------

// Rows from tests/oracles/addrbook_vectors.py: libhighwayhash through ctypes
// with book key "0123456789abcdef01234567" and hash key bytes 0..31, the
// group keys and both formulas written anew. Every address has ID "a"*40
// and port 26656; the book is not strict.
struct PlacementCase {
  const char* ip;
  const char* src;
  // The expected groupKey of ip under the loose rules, where private and loopback addresses get a
  // group of their own network instead of a shared word.
  const char* group;
  // Index into the 256 new buckets; it depends on both ip and src.
  int newBucket;
  // Index into the 64 old buckets; it depends on the address alone. The ID and port feed it too or
  // not at all, but since they are equal in every row they cannot explain a difference between
  // rows.
  int oldBucket;
};

// Adds nothing to the fixture; the subclass gives the placement tests a suite name of their own.
class AddrBookBuckets : public BookFixture {};

// Pins the placement formulas to fixed numbers. Saved files store bucket indexes, so a change in
// the group keys, the hash input or the modulus would make newly computed buckets disagree with
// those in files already written.
TEST_F(AddrBookBuckets, PlacementMatchesIndependentVectors) {
  const PlacementCase cases[] = {
      {"1.2.3.4", "5.6.7.8", "1.2.0.0", 157, 11},
      {"10.20.30.40", "10.20.99.1", "10.20.0.0", 156, 55},
      {"127.0.0.1", "192.168.1.1", "127.0.0.0", 219, 53},
      {"2a01:4f8:1:2::3", "1.2.3.4", "2a01:4f8::", 113, 3},
      {"2001:470:1f0b::1", "2a01:4f8::1", "2001:470:1000::", 200, 34},
      {"2002:102:304::1", "9.9.9.9", "1.2.0.0", 67, 11},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", "8.8.8.8", "192.0.0.0", 89, 63},
      {"fd87:d87e:eb43:1234::1", "8.8.4.4", "tor:2", 7, 42},
      {"64:ff9b::102:304", "2a01:4f8::1", "1.2.0.0", 3, 11},
      {"::ffff:0:102:304", "1.1.1.1", "1.2.0.0", 141, 54},
  };
  auto book = NewBook(false);
  std::array<uint8_t, 32> hk{};
  for (int i = 0; i < 32; ++i) hk[i] = static_cast<uint8_t>(i);
  // Both keys must be set before anything is placed: the indexes in the table hold for this pair
  // only, and a bucket computed under another key would not match.
  book->setKeysForTest("0123456789abcdef01234567", hk);
  const std::string id(40, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    const NetAddress a = Addr(id, c.ip), s = Addr(std::string(40, 'b'), c.src);
    EXPECT_EQ(book->groupKey(a), c.group);
    EXPECT_EQ(book->calcNewBucket(a, s), c.newBucket);
    EXPECT_EQ(book->calcOldBucket(a), c.oldBucket);
  }
  // AddAddress places by the same rule; MarkGood moves to the old bucket.
  const NetAddress a = Addr(id, "1.2.3.4"), s = Addr(std::string(40, 'b'), "5.6.7.8");
  // Uses the first row again, so the expected buckets are its 157 and 11. The bucket lengths show
  // that the operations really use the formulas checked above.
  ASSERT_FALSE(book->AddAddress(a, s));
  EXPECT_EQ(book->bucketLen(bucketTypeNew, 157), 1);
  book->MarkGood(a.ID);
  EXPECT_EQ(book->bucketLen(bucketTypeNew, 157), 0);
  EXPECT_EQ(book->bucketLen(bucketTypeOld, 11), 1);
}

TEST_F(AddrBookBuckets, StrictGroupsLocalAndUnroutable) {
  auto strict = NewBook(true);
  auto loose = NewBook(false);
  const struct {
    const char* ip;
    const char* strictGroup;
    const char* looseGroup;
  } cases[] = {
      {"127.0.0.1", "local", "127.0.0.0"},
      {"0.1.2.3", "local", "0.1.0.0"},
      {"192.168.4.5", "unroutable", "192.168.0.0"},
      {"10.1.2.3", "unroutable", "10.1.0.0"},
      {"fc00::1", "unroutable", "fc00::"},
      {"8.8.8.8", "8.8.0.0", "8.8.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(strict->groupKey(Addr(IDOf(1), c.ip)), c.strictGroup);
    EXPECT_EQ(loose->groupKey(Addr(IDOf(1), c.ip)), c.looseGroup);
  }
}

TEST_F(AddrBookBuckets, ANewAddressTakesAtMostFourBucketsEachWithHalvingOdds) {
  auto book = NewBook(false);
  const NetAddress a = Addr(IDOf(1), "1.2.3.4");
  // A draw of 0 always takes one more bucket: the entry stops at four.
  book->Rng().SetSourceForTest([] { return int64_t{0}; });
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(book->AddAddress(a, Addr(IDOf(1000 + i), fmt::format("{}.9.0.1", i + 1))));
  ASSERT_EQ(book->entries().size(), 1u);
  EXPECT_EQ(book->entries()[0].Buckets.size(), 4u);
  // nNew counts entries, not bucket places: one address in four buckets still counts once.
  EXPECT_EQ(book->counts().nNew, 1);

  // Any non-zero draw below 2 x count keeps the entry where it is.
  auto other = NewBook(false);
  // The first add takes a bucket whatever the draw. From then on the entry holds one bucket, the
  // draw is taken below 2, and 1 is not zero, so the other 49 reports change nothing.
  other->Rng().SetSourceForTest([] { return int64_t{1}; });
  const NetAddress b = Addr(IDOf(2), "1.2.3.4");
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(other->AddAddress(b, Addr(IDOf(1000 + i), fmt::format("{}.9.0.1", i + 1))));
  EXPECT_EQ(other->entries()[0].Buckets.size(), 1u);
}

TEST_F(AddrBookBuckets, ASecondBucketIsTakenAboutHalfTheTime) {
  int taken = 0;
  const int trials = 400;
  for (int t = 0; t < trials; ++t) {
    // A fresh book for each trial keeps the trials independent; its random source is left as it
    // is, since the odds themselves are under test.
    auto book = NewBook(false);
    const NetAddress a = Addr(IDOf(1), "1.2.3.4");
    ASSERT_FALSE(book->AddAddress(a, Addr(IDOf(7), "5.6.7.8")));
    // A source of another group, so that a taken bucket is a new one.
    ASSERT_FALSE(book->AddAddress(a, Addr(IDOf(8), "77.6.7.8")));
    taken += book->entries()[0].Buckets.size() > 1 ? 1 : 0;
  }
  // 1/2 with 400 trials: mean 200, sd 10; a collision of the two buckets
  // (1/256) only lowers it a little.
  EXPECT_GT(taken, 150);
  // Both bounds lie five standard deviations from the mean, (250 - 200) / 10 = 5, so correct odds
  // very rarely fail here, while odds of 1/4 (mean 100) or certainty (400) do.
  EXPECT_LT(taken, 250);
}

// 65 addresses of one group from one source share one new bucket.
void fillNewBucket(addrBook& book, conn::VirtualClock& clock, int* index) {
  const NetAddress src = Addr(IDOf(999), "5.6.7.8");
  for (int i = 0; i < bucketSize + 1; ++i) {
    ASSERT_FALSE(book.AddAddress(Addr(IDOf(i), fmt::format("1.2.0.{}", i + 1)), src));
    // An entry's LastAttempt is set when it is added, so the step of one second gives every entry
    // a different time and makes entry 0 clearly the oldest.
    clock.Advance(1s);
  }
  *index = book.calcNewBucket(Addr(IDOf(0), "1.2.0.1"), src);
  // ASSERT macros need a function returning void, so the index goes out through a pointer. A
  // failure here leaves only this helper; the calling test runs on.
  ASSERT_EQ(book.bucketLen(bucketTypeNew, *index), bucketSize + 1);
}

// Two cases of the same full bucket: the first has a bad entry that must go before the oldest one,
// the second has none, so the oldest goes.
TEST_F(AddrBookBuckets, AFullNewBucketExpiresABadEntryFirstElseTheOldest) {
  const NetAddress src = Addr(IDOf(999), "5.6.7.8");
  {
    auto book = NewBook(false);
    int index = 0;
    fillNewBucket(*book, clock, &index);
    // Entry 30 fails three times and is bad once a minute has passed.
    for (int i = 0; i < 3; ++i) book->MarkAttempt(Addr(IDOf(30), "1.2.0.31"));
    // Entries attempted within the last minute are exempt from isBad, so without this step entry
    // 30 would not count as bad despite its three attempts without a success. The others have no
    // attempts and stay good.
    clock.Advance(2min);
    ASSERT_FALSE(book->AddAddress(Addr(IDOf(500), "1.2.1.1"), src));
    EXPECT_EQ(book->bucketLen(bucketTypeNew, index), bucketSize + 1);
    EXPECT_FALSE(book->HasAddress(Addr(IDOf(30), "1.2.0.31")));
    // Entry 0 is older than entry 30 but stays, which shows that badness is looked at before age.
    EXPECT_TRUE(book->HasAddress(Addr(IDOf(0), "1.2.0.1")));
    EXPECT_TRUE(book->HasAddress(Addr(IDOf(500), "1.2.1.1")));
  }
  {
    auto book = NewBook(false);
    int index = 0;
    // No MarkAttempt follows, so no entry reaches three attempts and age alone decides.
    fillNewBucket(*book, clock, &index);
    ASSERT_FALSE(book->AddAddress(Addr(IDOf(500), "1.2.1.1"), src));
    EXPECT_EQ(book->bucketLen(bucketTypeNew, index), bucketSize + 1);
    EXPECT_FALSE(book->HasAddress(Addr(IDOf(0), "1.2.0.1")));  // the least recently attempted
    EXPECT_TRUE(book->HasAddress(Addr(IDOf(500), "1.2.1.1")));
    EXPECT_EQ(book->Size(), bucketSize + 1);
  }
}

TEST_F(AddrBookBuckets, PromotionIntoAFullOldBucketDemotesItsOldest) {
  auto book = NewBook(false);
  // One group, sources of many groups: the old entries of the group share
  // four old buckets, the new ones spread.
  std::vector<NetAddress> addrs;
  for (int i = 0; i < 400; ++i) {
    addrs.push_back(Addr(IDOf(i), fmt::format("1.2.{}.{}", i / 200, i % 200 + 1)));
    ASSERT_FALSE(book->AddAddress(addrs.back(), Addr(IDOf(5000 + i), fmt::format("{}.{}.1.1", i / 200 + 20, i % 200))));
  }
  // A precondition: had a new bucket overflowed, entries would already have been expired and the
  // counts below would be off.
  ASSERT_EQ(book->Size(), 400);
  bool demoted = false;
  for (const auto& a : addrs) {
    const int index = book->calcOldBucket(a);
    if (book->bucketLen(bucketTypeOld, index) == bucketSize + 1) {
      // The oldest of that bucket: promoted first, so least recently attempted.
      NetAddress oldest;
      // A start value far later than any time the clock reaches here, so the first matching entry
      // replaces it.
      Time t = Time::Unix(INT64_MAX / 4, 0);
      for (const auto& e : book->entries()) {
        // An old entry sits in exactly one bucket, so Buckets[0] is its whole placement.
        if (e.isOld() && e.Buckets[0] == index && e.LastAttempt < t) {
          t = e.LastAttempt;
          oldest = *e.Addr;
        }
      }
      const auto before = book->counts();
      // With 65 entries in the bucket this promotion needs a place: the oldest goes back to a new
      // bucket and a takes its place. Old changes by +1 - 1 and new by -1 + 1, so both counts stay
      // equal.
      book->MarkGood(a.ID);
      const auto after = book->counts();
      EXPECT_EQ(after.nOld, before.nOld);
      EXPECT_EQ(after.nNew, before.nNew);  // the promoted one left, the demoted one came
      EXPECT_TRUE(book->IsGood(a));
      EXPECT_FALSE(book->IsGood(oldest));
      // Demotion moves the entry and does not drop it: it is no longer good, but the book still
      // knows it.
      EXPECT_TRUE(book->HasAddress(oldest));
      EXPECT_EQ(book->bucketLen(bucketTypeOld, index), bucketSize + 1);
      demoted = true;
      break;
    }
    book->MarkGood(a.ID);
    // MarkGood sets LastAttempt to the present time, so promotions must be a second apart for the
    // bucket to have a single oldest entry.
    clock.Advance(1s);
  }
  // Guards against a test that passes without testing: if no bucket ever filled, none of the
  // checks in the branch would have run.
  EXPECT_TRUE(demoted);
}

// ---- the operations --------------------------------------------------------

class AddrBook : public BookFixture {};

TEST_F(AddrBook, AddAddressRefusesInOrder) {
  struct Case {
    const char* name;
    // Takes the book as an argument because each case runs against a book of its own, built in the
    // loop after this table.
    std::function<Error(addrBook&)> add;
    std::string text;
    // Whether the error must also be found as a PrivateAddrError. Of these refusals only the two
    // about private peers are.
    bool privateAddr;
  };
  // good has the same IP as the private and the self cases, so what sets them apart is the ID.
  const NetAddress good = Addr(IDOf(1), "8.8.8.8"), src = Addr(IDOf(2), "9.9.9.9");
  const NetAddress banned = Addr(IDOf(3), "8.8.4.4");
  const std::vector<Case> cases = {
      {"nil", [&](addrBook& b) { return b.AddAddress(NetAddressPtr(), std::make_shared<const NetAddress>(src)); },
       fmt::format("Cannot add a nil address. Got (addr, src) = (<nil-NetAddress>, {})", src.String()), false},
      {"invalid", [&](addrBook& b) { return b.AddAddress(Addr("", "8.8.8.8"), src); },
       fmt::format("Cannot add invalid address {}: invalid ID: no ID", Addr("", "8.8.8.8").String()), false},
      {"banned", [&](addrBook& b) { return b.AddAddress(banned, src); },
       fmt::format("Address: {} is currently banned", banned.String()), false},
      {"private", [&](addrBook& b) { return b.AddAddress(Addr(IDOf(10), "8.8.8.8"), src); },
       fmt::format("Cannot add private peer with address {}", Addr(IDOf(10), "8.8.8.8").String()), true},
      {"private source", [&](addrBook& b) { return b.AddAddress(good, Addr(IDOf(11), "9.9.9.9")); },
       fmt::format("Cannot add peer coming from private peer with address {}", Addr(IDOf(11), "9.9.9.9").String()),
       true},
      {"self", [&](addrBook& b) { return b.AddAddress(Addr(IDOf(12), "8.8.8.8"), src); },
       fmt::format("Cannot add ourselves with address {}", Addr(IDOf(12), "8.8.8.8").String()), false},
      {"non-routable", [&](addrBook& b) { return b.AddAddress(Addr(IDOf(13), "192.168.1.1"), src); },
       fmt::format("Cannot add non-routable address {}", Addr(IDOf(13), "192.168.1.1").String()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto book = NewBook(true);
    // The address must be in the book before MarkBad, which ignores unknown IDs; without this add
    // there would be no ban to refuse.
    ASSERT_FALSE(book->AddAddress(banned, src));
    book->MarkBad(banned, 24h);
    book->AddPrivateIDs({IDOf(10), IDOf(11)});
    book->AddOurAddress(Addr(IDOf(12), "8.8.8.8"));
    const Error err = c.add(*book);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.text);
    // As looks for the interface within the error and gives null when the error does not have it,
    // hence the null check before PrivateAddr is called.
    const auto* priv = framework::errors::As<PrivateAddrError>(err);
    EXPECT_EQ(priv != nullptr && priv->PrivateAddr(), c.privateAddr);
    // The banned address has left the tables and the refused one never entered, so the book is
    // empty.
    EXPECT_EQ(book->Size(), 0);
    // The same book takes the good address.
    EXPECT_FALSE(book->AddAddress(good, src));
  }
}

TEST_F(AddrBook, AKnownOldAddressIsKeptWhateverItsIP) {
  auto book = NewBook(false);
  const NetAddress a = Addr(IDOf(1), "8.8.8.8");
  ASSERT_FALSE(book->AddAddress(a, a));
  book->MarkGood(a.ID);
  const auto before = book->entries();
  // The same ID under another IP and from another source. The call is not an error, yet the old
  // entry keeps its address and bucket, so a report cannot redirect a peer that was already
  // reached.
  ASSERT_FALSE(book->AddAddress(Addr(IDOf(1), "7.7.7.7"), Addr(IDOf(5), "6.6.6.6")));
  const auto after = book->entries();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Addr->String(), a.String());
  EXPECT_EQ(after[0].Buckets, before[0].Buckets);
  EXPECT_TRUE(after[0].isOld());
}

TEST_F(AddrBook, MarkGoodPromotesIntoOneOldBucket) {
  auto book = NewBook(false);
  book->MarkGood(IDOf(1));  // unknown: nothing
  EXPECT_EQ(book->Size(), 0);
  const NetAddress a = Addr(IDOf(1), "8.8.8.8");
  // Draws of 0 let the entry take further new buckets, so MarkGood has to clear it from several,
  // not just one.
  book->Rng().SetSourceForTest([] { return int64_t{0}; });
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(book->AddAddress(a, Addr(IDOf(9), fmt::format("{}.1.1.1", 20 + i))));
  // Makes Attempts 1, so that the reset to 0 by MarkGood can be seen.
  book->MarkAttempt(a);
  ASSERT_EQ(book->counts().nNew, 1);
  book->MarkGood(a.ID);
  const auto e = book->entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].isOld());
  EXPECT_EQ(e[0].Buckets, std::vector<int>{book->calcOldBucket(a)});
  EXPECT_EQ(e[0].Attempts, 0);
  // MarkGood stamps both times with the same moment.
  EXPECT_EQ(e[0].LastSuccess, e[0].LastAttempt);
  EXPECT_EQ(book->counts().nNew, 0);
  EXPECT_EQ(book->counts().nOld, 1);
  EXPECT_TRUE(book->IsGood(a));
}

TEST_F(AddrBook, BansEndAfterTheirTimeAndReturnToANewBucket) {
  auto book = NewBook(false);
  const NetAddress a = Addr(IDOf(1), "8.8.8.8"), b = Addr(IDOf(2), "8.9.8.8");
  book->MarkBad(a, 24h);  // unknown: nothing
  EXPECT_FALSE(book->IsBanned(a));
  ASSERT_FALSE(book->AddAddress(a, a));
  ASSERT_FALSE(book->AddAddress(b, b));
  // Bans b out of the old table and a out of the new one, to show that both come back as new
  // entries.
  book->MarkGood(b.ID);  // old when banned
  book->MarkBad(a, 24h);
  book->MarkBad(b, 24h);
  EXPECT_TRUE(book->IsBanned(a));
  EXPECT_FALSE(book->HasAddress(a));
  EXPECT_EQ(book->Size(), 0);
  EXPECT_TRUE(book->AddAddress(a, a));

  // One hour short of the ban's end: ReinstateBadPeers must leave both addresses banned.
  clock.Advance(23h);
  book->ReinstateBadPeers();
  EXPECT_TRUE(book->IsBanned(a));
  EXPECT_TRUE(book->IsBanned(b));

  // Now 24 h and 1 s after the bans, which puts their end before the present.
  clock.Advance(1h + 1s);
  book->ReinstateBadPeers();
  EXPECT_FALSE(book->IsBanned(a));
  EXPECT_FALSE(book->IsBanned(b));
  EXPECT_EQ(book->counts().nNew, 2);
  EXPECT_EQ(book->counts().nOld, 0);
  // Its earlier success does not bring b back into the old table; it has to earn its promotion
  // again.
  EXPECT_FALSE(book->IsGood(b));
  EXPECT_FALSE(book->AddAddress(a, a));
}

TEST_F(AddrBook, IsBadRules) {
  const Time now = Time::Unix(2'000'000'000, 0);
  auto at = [&](std::chrono::seconds ago) { return Time::Unix(now.UnixSeconds() - ago.count(), 0); };
  // Each row lets one rule decide. The old entry, for example, has 50 attempts, no success and a
  // last attempt 30 days ago, so it would be bad by other rules if it were new. Rows with 3 and 2
  // attempts, and with 10 and 9, stand on either side of a limit.
  const struct {
    const char* name;
    uint8_t type;
    std::chrono::seconds lastAttempt;
    // Empty leaves LastSuccess at the unset time, which is how an entry says that it never
    // succeeded.
    std::optional<std::chrono::seconds> lastSuccess;
    int attempts;
    bool bad;
  } cases[] = {
      {"old is never bad", bucketTypeOld, std::chrono::hours(24 * 30), std::nullopt, 50, false},
      {"attempted within a minute", bucketTypeNew, 59s, std::nullopt, 50, false},
      {"last attempt over a week ago", bucketTypeNew, std::chrono::hours(24 * 7) + 1s, 2min, 0, true},
      {"never succeeded, 3 attempts", bucketTypeNew, 2min, std::nullopt, 3, true},
      {"never succeeded, 2 attempts", bucketTypeNew, 2min, std::nullopt, 2, false},
      {"success over a week ago, 10 attempts", bucketTypeNew, 2min, std::chrono::hours(24 * 8), 10, true},
      {"success over a week ago, 9 attempts", bucketTypeNew, 2min, std::chrono::hours(24 * 8), 9, false},
      {"recent success, 10 attempts", bucketTypeNew, 2min, std::chrono::hours(24), 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    knownAddress ka;
    ka.BucketType = c.type;
    ka.LastAttempt = at(c.lastAttempt);
    if (c.lastSuccess) ka.LastSuccess = at(*c.lastSuccess);
    ka.Attempts = c.attempts;
    EXPECT_EQ(isBad(ka, now), c.bad);
  }
}

TEST_F(AddrBook, SelectionSizes) {
  // The wanted size is 23 percent of the book, raised to at least 32, cut to 250, and no more than
  // the book holds. 200 gives 46 and 1000 gives 230; 2000 would give 460 and is cut to 250; 10
  // would give 2, is raised, and ends at all 10.
  const struct {
    int size, want;
  } cases[] = {{10, 10}, {200, 46}, {1000, 230}, {2000, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto book = NewBook(false);
    FillSpread(*book, c.size, 0);
    ASSERT_EQ(book->Size(), c.size);
    const auto sel = book->GetSelection();
    EXPECT_EQ(static_cast<int>(sel.size()), c.want);
    // A set drops repeats, so equal sizes prove that no address was selected twice.
    std::set<std::string> distinct;
    for (const auto& a : sel) distinct.insert(a->String());
    EXPECT_EQ(distinct.size(), sel.size());
  }
  EXPECT_TRUE(NewBook(false)->GetSelection().empty());
}

TEST_F(AddrBook, SelectionWithBiasShares) {
  auto onlyOld = NewBook(false);
  FillSpread(*onlyOld, 100, 100);
  auto onlyNew = NewBook(false);
  FillSpread(*onlyNew, 100, 0);
  auto mixed = NewBook(false);
  FillSpread(*mixed, 200, 100);  // 100 new, 100 old: 46 wanted
  auto fewOld = NewBook(false);
  FillSpread(*fewOld, 200, 10);  // 190 new, 10 old

  auto count = [](addrBook& b, const std::vector<NetAddressPtr>& sel) {
    int n = 0, o = 0;
    // The parentheses pick which counter the increment applies to: o for an entry in the old
    // table, n for any other.
    for (const auto& a : sel) (b.IsGood(*a) ? o : n)++;
    return std::pair{n, o};
  };
  // The bias is the percentage of new addresses wanted, bent by what the tables hold. Mixed wants
  // 46: at bias 30 that is 13.8, rounded to 14 new and 32 old. fewOld also wants 46, but has 10
  // old ones, so even at bias 0 the remaining 36 are new.
  const struct {
    const char* name;
    addrBook* book;
    int bias;
    int wantNew, wantOld;
  } cases[] = {
      {"bias 30, only old", onlyOld.get(), 30, 0, 32},
      {"bias 30, only new", onlyNew.get(), 30, 32, 0},
      {"bias 0, enough old", onlyOld.get(), 0, 0, 32},
      {"bias 30, mixed: round(13.8)", mixed.get(), 30, 14, 32},
      {"bias 0, mixed", mixed.get(), 0, 0, 46},
      {"bias 100, mixed", mixed.get(), 100, 46, 0},
      {"bias 250 clamps to 100", mixed.get(), 250, 46, 0},
      {"bias 0, too few old: count - nOld", fewOld.get(), 0, 36, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sel = c.book->GetSelectionWithBias(c.bias);
    EXPECT_EQ(count(*c.book, sel), std::pair(c.wantNew, c.wantOld));
  }
  EXPECT_TRUE(NewBook(false)->GetSelectionWithBias(30).empty());
}

TEST_F(AddrBook, PickAddressWeights) {
  EXPECT_EQ(NewBook(false)->PickAddress(50), nullptr);
  auto onlyOld = NewBook(false);
  FillSpread(*onlyOld, 20, 20);
  auto onlyNew = NewBook(false);
  FillSpread(*onlyNew, 20, 0);
  for (int i = 0; i < 50; ++i) {
    // Bias 100 gives the old table no weight, so the pick goes to the new table, which is empty
    // here. Callers must expect null even from a book that holds addresses.
    EXPECT_EQ(onlyOld->PickAddress(100), nullptr);
    auto p = onlyOld->PickAddress(0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(onlyOld->IsGood(*p));
    // Both weights zero: a zero old weight takes the new table.
    auto n = onlyNew->PickAddress(0);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(onlyNew->HasAddress(*n));
    // A negative bias is accepted and still yields an address, as bias 0 does.
    EXPECT_NE(onlyNew->PickAddress(-5), nullptr);
  }
}

TEST_F(AddrBook, NeedMoreAddrsAndEmpty) {
  auto book = NewBook(false);
  EXPECT_TRUE(book->Empty());
  EXPECT_TRUE(book->NeedMoreAddrs());
  FillSpread(*book, needAddressThreshold - 1, 0);
  EXPECT_TRUE(book->NeedMoreAddrs());
  // The last argument starts the numbering at 999, so this is one more address and not a repeat.
  // It brings the size to exactly 1000, where the need ends: 999 is still too few.
  FillSpread(*book, 1, 0, needAddressThreshold - 1);
  EXPECT_FALSE(book->NeedMoreAddrs());
  EXPECT_FALSE(book->Empty());
}

TEST_F(AddrBook, ConcurrentOperationsAndSaves) {
  auto book = NewBook(false);
  ASSERT_FALSE(book->Start());
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // IDs of different threads cannot meet, since i stays below 1000, so 4 x 300 = 1200
        // distinct entries are added. The networks vary to keep buckets from filling, as an expiry
        // would lower the final count.
        const NetAddress a = Addr(IDOf(t * 1000 + i), fmt::format("{}.{}.1.1", t + 1, i % 250));
        (void)book->AddAddress(a, a);
        if (i % 3 == 0) book->MarkGood(a.ID);
        (void)book->PickAddress(i % 100);
        (void)book->GetSelection();
        (void)book->GetSelectionWithBias(30);
        if (i % 50 == 0) book->Save();
      }
    });
  }
  std::thread ticker([&] {
    while (!stop) {
      // Ends one save period after another, so the book's own save task competes for the lock with
      // the workers and their explicit saves.
      clock.Advance(dumpAddressInterval);
      std::this_thread::yield();
    }
  });
  for (auto& th : threads) th.join();
  // Set only after the workers have been joined, so periodic saves go on during all of their work.
  stop = true;
  ticker.join();
  ASSERT_FALSE(book->Stop());
  book->Wait();
  EXPECT_EQ(book->Size(), 1200);
}

// ---- the file --------------------------------------------------------------

class AddrBookFile : public BookFixture {};

TEST_F(AddrBookFile, AnEmptyBookSavesAnEmptyArrayAndAMissingFileLoadsNothing) {
  auto book = NewBook(false);
  ASSERT_FALSE(book->Start());
  EXPECT_TRUE(book->Empty());
  ASSERT_FALSE(book->Stop());
  book->Wait();
  // The whole text is compared: tabs for indentation, an empty array on one line and no newline at
  // the end. Start wrote nothing; this comes from the save at Stop.
  EXPECT_EQ(ReadFile(path), "{\n\t\"key\": \"" + book->Key() + "\",\n\t\"addrs\": []\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644);
  EXPECT_EQ(book->Key().size(), 24u);
  EXPECT_EQ(book->Key().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The file of a book with one entry: 8.8.8.8 reported by 2a01:4f8::1.
struct OneEntryText {
  // The fields are filled by position in the tests below, so their order must not change.
  int bucket;
  int attempts = 0;
  int bucketType = 1;
  std::string lastAttempt;
  // The unset time as the file shows it; it means that no success has happened.
  std::string lastSuccess = "0001-01-01T00:00:00Z";
  std::string lastBanTime = "0001-01-01T00:00:00Z";
};

// Spells the layout out by hand instead of calling marshalJSON, so a change in the writer shows up
// as a difference. Doubled braces are fmt's escape for a single one.
std::string FileOfOneEntry(const std::string& key, const OneEntryText& e) {
  return fmt::format(
      "{{\n\t\"key\": \"{}\",\n\t\"addrs\": [\n\t\t{{\n"
      "\t\t\t\"addr\": {{\n\t\t\t\t\"id\": \"{}\",\n\t\t\t\t\"ip\": \"8.8.8.8\",\n\t\t\t\t\"port\": 26656\n\t\t\t}},\n"
      "\t\t\t\"src\": {{\n\t\t\t\t\"id\": \"{}\",\n\t\t\t\t\"ip\": \"2a01:4f8::1\",\n\t\t\t\t\"port\": 26656\n\t\t\t}},\n"
      "\t\t\t\"buckets\": [\n\t\t\t\t{}\n\t\t\t],\n"
      "\t\t\t\"attempts\": {},\n\t\t\t\"bucket_type\": {},\n"
      "\t\t\t\"last_attempt\": \"{}\",\n"
      "\t\t\t\"last_success\": \"{}\",\n"
      "\t\t\t\"last_ban_time\": \"{}\"\n\t\t}}\n\t]\n}}",
      key, IDOf(1), IDOf(2), e.bucket, e.attempts, e.bucketType, e.lastAttempt, e.lastSuccess, e.lastBanTime);
}

TEST_F(AddrBookFile, TheLayoutOfAnEntry) {
  auto book = NewBook(false);
  clock.Advance(std::chrono::nanoseconds(500'000'000));
  const NetAddress a = Addr(IDOf(1), "8.8.8.8"), s = Addr(IDOf(2), "2a01:4f8::1");
  ASSERT_FALSE(book->AddAddress(a, s));
  book->Save();
  // The clock starts at 1 s after the epoch, so with the half second the time of the add is 1.5 s,
  // written without trailing zeros.
  EXPECT_EQ(ReadFile(path), FileOfOneEntry(book->Key(), {book->calcNewBucket(a, s), 0, 1, "1970-01-01T00:00:01.5Z"}));
}

// A save reuses an entry's text only while the entry is unchanged: every
// change after a save shows in the next one.
TEST_F(AddrBookFile, EachChangeShowsInTheNextSave) {
  auto book = NewBook(false);
  const NetAddress a = Addr(IDOf(1), "8.8.8.8"), s = Addr(IDOf(2), "2a01:4f8::1");
  const int newBucket = book->calcNewBucket(a, s), oldBucket = book->calcOldBucket(a);
  ASSERT_FALSE(book->AddAddress(a, s));
  // The steps build on each other, and the clock moves on 1 s after each. The first runs at 1 s,
  // the attempts at 2 s and 3 s and the ban at 4 s, which is why "good" is stamped 7 s after the
  // ban step has used 2 s more.
  const struct {
    const char* name;
    std::function<void()> change;
    OneEntryText want;
  } steps[] = {
      {"added", [] {}, {newBucket, 0, 1, "1970-01-01T00:00:01Z"}},
      {"attempted", [&] { book->MarkAttempt(a); }, {newBucket, 1, 1, "1970-01-01T00:00:02Z"}},
      {"attempted again", [&] { book->MarkAttempt(a); }, {newBucket, 2, 1, "1970-01-01T00:00:03Z"}},
      {"banned for 1.5 s and reinstated",
       [&] {
         // Set at 4 s, the ban ends at 5.5 s. That time stays in the entry and in the file after
         // the entry is reinstated.
         book->MarkBad(a, 1500ms);
         // Takes the clock to 6 s, past the ban's end; otherwise the entry would stay among the
         // banned and be absent from the save.
         clock.Advance(2s);
         book->ReinstateBadPeers();
       },
       {newBucket, 2, 1, "1970-01-01T00:00:03Z", "0001-01-01T00:00:00Z", "1970-01-01T00:00:05.5Z"}},
      {"good", [&] { book->MarkGood(a.ID); },
       {oldBucket, 0, 2, "1970-01-01T00:00:07Z", "1970-01-01T00:00:07Z", "1970-01-01T00:00:05.5Z"}},
      {"reported again while old", [&] { ASSERT_FALSE(book->AddAddress(a, Addr(IDOf(3), "9.9.9.9"))); },
       {oldBucket, 0, 2, "1970-01-01T00:00:07Z", "1970-01-01T00:00:07Z", "1970-01-01T00:00:05.5Z"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    book->Save();
    EXPECT_EQ(ReadFile(path), FileOfOneEntry(book->Key(), step.want));
    clock.Advance(1s);
  }
}

// Texts from Python's datetime (UTC isoformat), fractions trimmed.
TEST_F(AddrBookFile, TimeTexts) {
  const struct {
    int64_t sec, nsec;
    const char* text;
  } cases[] = {
      {1700000000, 0, "2023-11-14T22:13:20Z"},
      {1700000000, 123456789, "2023-11-14T22:13:20.123456789Z"},
      {1700000000, 120000000, "2023-11-14T22:13:20.12Z"},
      {0, 1, "1970-01-01T00:00:00.000000001Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {253402300799, 999000000, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTime(Time::Unix(c.sec, c.nsec)), c.text);
  // A default Time is the unset value in year 1, not the Unix epoch, which is written as 1970.
  EXPECT_EQ(formatTime(Time()), "0001-01-01T00:00:00Z");
}

TEST_F(AddrBookFile, AReloadGivesTheSameBookWithoutBans) {
  auto book = NewBook(false);
  ASSERT_FALSE(book->Start());
  FillSpread(*book, 300, 120);
  // Lets the entry multi take several buckets, so that the reload is also tested with a list
  // longer than one.
  book->Rng().SetSourceForTest([] { return int64_t{0}; });
  const NetAddress multi = Addr(IDOf(9000), "99.1.1.1");
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(book->AddAddress(multi, Addr(IDOf(9100 + i), fmt::format("{}.5.5.5", 60 + i))));
  // Must be one of the addresses FillSpread added, as banning an unknown one would do nothing.
  const NetAddress banned = Addr(IDOf(0), "1.0.1.1");
  book->MarkAttempt(*book->entries()[5].Addr);
  book->MarkBad(banned, 24h);
  ASSERT_FALSE(book->Stop());
  book->Wait();

  auto again = NewBook(false);
  ASSERT_FALSE(again->Start());
  EXPECT_EQ(again->Key(), book->Key());
  EXPECT_EQ(again->counts().nNew, book->counts().nNew);
  EXPECT_EQ(again->counts().nOld, book->counts().nOld);
  // entries() returns copies in ID order, so the same index means the same peer in both books.
  const auto x = book->entries(), y = again->entries();
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(x[i].Addr->String(), y[i].Addr->String());
    EXPECT_EQ(x[i].Src->String(), y[i].Src->String());
    EXPECT_EQ(x[i].Buckets, y[i].Buckets);
    EXPECT_EQ(x[i].Attempts, y[i].Attempts);
    EXPECT_EQ(x[i].BucketType, y[i].BucketType);
    EXPECT_EQ(x[i].LastAttempt, y[i].LastAttempt);
    EXPECT_EQ(x[i].LastSuccess, y[i].LastSuccess);
  }
  // The banned peer was in neither table at the save, so the reloaded book neither knows it nor
  // refuses it.
  EXPECT_FALSE(again->IsBanned(banned));
  EXPECT_FALSE(again->HasAddress(banned));
  EXPECT_FALSE(again->AddAddress(banned, banned));
  ASSERT_FALSE(again->Stop());
  again->Wait();
}

TEST_F(AddrBookFile, SavedEveryPeriodAndAtStop) {
  auto book = NewBook(false);
  ASSERT_FALSE(book->Start());
  const NetAddress a = Addr(IDOf(1), "8.8.8.8");
  ASSERT_FALSE(book->AddAddress(a, a));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The clock is advanced on each try because the save task may not yet be waiting when the first
  // advance comes.
  ASSERT_TRUE(framework::core::testing::WaitFor([&] {
    clock.Advance(dumpAddressInterval);
    return std::filesystem::exists(path);
  }));
  EXPECT_NE(ReadFile(path).find(IDOf(1)), std::string::npos);
  const NetAddress b = Addr(IDOf(2), "8.9.8.8");
  // Added after the clock's last move, so no new save period ends and the save at Stop has to
  // carry it.
  ASSERT_FALSE(book->AddAddress(b, b));
  ASSERT_FALSE(book->Stop());
  book->Wait();
  EXPECT_NE(ReadFile(path).find(IDOf(2)), std::string::npos);
}

TEST_F(AddrBookFile, UnknownKeysAreIgnoredAndMissingOnesAreZero) {
  WriteFile(path, fmt::format(R"({{"key":"00112233445566778899aabb","extra":[1,{{}}],"addrs":[
    {{"addr":{{"id":"{}","ip":"8.8.8.8","port":1,"more":true}},"buckets":[7],"bucket_type":2}}]}})",
                              IDOf(1)));
  auto book = NewBook(false);
  ASSERT_FALSE(book->Start());
  EXPECT_EQ(book->Key(), "00112233445566778899aabb");
  const auto e = book->entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].isOld());
  EXPECT_EQ(e[0].Buckets, std::vector<int>{7});
  // An entry without a source is taken as reported by itself.
  EXPECT_EQ(e[0].Src->String(), e[0].Addr->String());
  EXPECT_TRUE(e[0].LastSuccess.IsZero());
  // The index is taken from the file as written, not computed again from the address.
  EXPECT_EQ(book->bucketLen(bucketTypeOld, 7), 1);
  EXPECT_NE(book->PickAddress(0), nullptr);
  ASSERT_FALSE(book->Stop());
  book->Wait();
}

TEST_F(AddrBookFile, AFileThatBreaksARuleStopsTheStartAndIsLeftAsItIs) {
  const std::string id1 = IDOf(1), id2 = IDOf(2);
  auto entry = [](const std::string& id, const std::string& rest) {
    return fmt::format(R"({{"addr":{{"id":"{}","ip":"8.8.8.8","port":1}}{}}})", id, rest);
  };
  std::string full;
  // Bucket 3 can hold 65 entries and 66 are listed, so addrs[0] to addrs[64] fit and addrs[65] is
  // the one refused.
  for (int i = 0; i < bucketSize + 2; ++i) {
    full += (i ? "," : "") + entry(IDOf(100 + i), R"(,"buckets":[3],"bucket_type":1)");
  }
  const struct {
    const char* name;
    std::string addrs;
    // The part of the message after "Error reading file" and the path. It names the entry by its
    // place in the array, counted from 0.
    std::string rule;
  } cases[] = {
      {"new bucket index 300", entry(id1, R"(,"buckets":[300],"bucket_type":1)"),
       "addrs[0]: bucket index 300 outside the table of 256"},
      {"old bucket index 64", entry(id1, R"(,"buckets":[64],"bucket_type":2)"),
       "addrs[0]: bucket index 64 outside the table of 64"},
      {"negative index", entry(id1, R"(,"buckets":[-1],"bucket_type":1)"),
       "addrs[0]: bucket index -1 outside the table of 256"},
      {"an ID twice", entry(id1, R"(,"buckets":[1],"bucket_type":1)") + "," +
                          entry(id1, R"(,"buckets":[2],"bucket_type":1)"),
       "addrs[1]: ID " + id1 + " appears twice"},
      {"no address", R"({"buckets":[1],"bucket_type":1})", "addrs[0]: entry without an address"},
      {"no buckets", entry(id1, R"(,"buckets":[],"bucket_type":1)"), "addrs[0]: entry without buckets"},
      {"bucket type 3", entry(id1, R"(,"buckets":[1],"bucket_type":3)"), "addrs[0]: invalid bucket type 3"},
      {"bucket past 65", full, "addrs[65]: bucket 3 holds more than 65 entries"},
      {"bad IP", R"({"addr":{"id":"x","ip":"8.8.8","port":1},"buckets":[1],"bucket_type":1})",
       "addrs[0].addr: invalid IP \"8.8.8\""},
      {"port too big", R"({"addr":{"id":"x","ip":"8.8.8.8","port":70000},"buckets":[1],"bucket_type":1})",
       "addrs[0].addr: 70000 is not an integer in [0, 65535]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = R"({"key":"00112233445566778899aabb","addrs":[)" + c.addrs + "]}";
    WriteFile(path, text);
    auto book = NewBook(false);
    const Error err = book->Start();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "Error reading file " + path + ": " + c.rule);
    // Loading is all or nothing: in the case with 66 entries the first 65 are valid, and still
    // none of them may remain.
    EXPECT_EQ(book->Size(), 0);
    EXPECT_EQ(ReadFile(path), text);
  }
  WriteFile(path, "{\"addrs\": [");
  auto book = NewBook(false);
  const Error err = book->Start();
  ASSERT_TRUE(err);
  // The text here is cut off in the middle of the JSON, so only the start of the message is fixed.
  // rfind with position 0 can match at the beginning alone, which makes it a prefix test.
  EXPECT_EQ(err.Message().rfind("Error reading file " + path + ": ", 0), 0u);
}

}  // namespace
}  // namespace engine::p2p::pex
