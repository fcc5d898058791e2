// The unbonding-delegation store: entries with their ids, the entry limit,
// the sums, the walks, and the queue by completion time.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::RecHooks;

// Drives the store through the keeper on a fresh Fixture per test, then checks the returned
// records and the raw keys left behind. A Result is true on success while an Error is true on
// failure, so ASSERT_TRUE on the one and ASSERT_FALSE on the other both mean the call worked. This
// instant is the shared completion time; tests step one nanosecond to either side of it to show
// where slots and entries divide.
const core::Time kT = core::Time::Unix(7000, 0);

// Builds the key expected for an id, so a list of keys can be compared whole and in order.
Bytes IndexKey(uint64_t id) { return Bytes(st::UnbondingIndexKey) + st::BE64(id); }

TEST(UnbondingDelegationStore, SameInstantMergesKeepingTheFirstId) {
  Fixture f;
  auto rec = std::make_shared<RecHooks>();
  f.keeper->SetHooks(rec);
  ASSERT_TRUE(f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('v'), 10, kT, math::NewInt(5)));
  // Same pair, height and time as the call before, so 3 is added to the entry of 5 and both its
  // balances become 8.
  auto u = f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('v'), 10, kT, math::NewInt(3));
  ASSERT_TRUE(u);
  ASSERT_EQ(u->Entries.size(), 1u);
  EXPECT_EQ(u->Entries[0].Balance.Int64(), 8);
  EXPECT_EQ(u->Entries[0].InitialBalance.Int64(), 8);
  EXPECT_EQ(u->Entries[0].UnbondingId, 1u);
  EXPECT_EQ(f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('v')).value(), *u);
  // The merged call's id was taken and is used nowhere.
  EXPECT_EQ(f.keeper->IncrementUnbondingID(f.ctx).value(), 3u);
  EXPECT_EQ(f.Keys(st::UnbondingIndexKey), std::vector<Bytes>{IndexKey(1)});
  // One event for two calls: the merge does not announce itself.
  EXPECT_EQ(rec->events, std::vector<std::string>{"AfterUnbondingInitiated(1)"});
}

TEST(UnbondingDelegationStore, DifferentInstantsMakeEntriesWithTheirOwnIds) {
  Fixture f;
  auto rec = std::make_shared<RecHooks>();
  f.keeper->SetHooks(rec);
  ASSERT_TRUE(f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('v'), 10, kT, math::NewInt(5)));
  // One nanosecond later at the same height is enough to keep the entries apart.
  auto u = f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('v'), 10,
                                                 core::Time::Unix(7000, 1), math::NewInt(3));
  ASSERT_EQ(u->Entries.size(), 2u);
  EXPECT_EQ(u->Entries[1].UnbondingId, 2u);
  EXPECT_EQ(f.Keys(st::UnbondingIndexKey), (std::vector<Bytes>{IndexKey(1), IndexKey(2)}));
  EXPECT_EQ(f.Keys(st::UnbondingTypeKey).size(), 2u);
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  // The id leads to the key of the whole record, not to a single entry.
  EXPECT_EQ(*store->Get(IndexKey(2)), st::GetUBDKey(Addr('d'), Addr('v')));
  EXPECT_EQ(rec->events, (std::vector<std::string>{"AfterUnbondingInitiated(1)", "AfterUnbondingInitiated(2)"}));
  // Two entries, but one record and so one validator index key.
  EXPECT_EQ(f.Keys(st::UnbondingDelegationByValIndexKey),
            std::vector<Bytes>{st::GetUBDByValIndexKey(Addr('d'), Addr('v'))});
}

TEST(UnbondingDelegationStore, EntryLimit) {
  Fixture f;
  EXPECT_FALSE(f.keeper->HasMaxUnbondingDelegationEntries(f.ctx, Addr('d'), Addr('v')).value());
  for (int i = 0; i < 6; ++i) {
    // The height changes with i while the time stays kT. With a fixed height the six calls would
    // merge into one entry and the limit would not come into play.
    ASSERT_TRUE(f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('v'), i, kT, math::NewInt(1)));
  }
  EXPECT_FALSE(f.keeper->HasMaxUnbondingDelegationEntries(f.ctx, Addr('d'), Addr('v')).value());
  // The seventh entry reaches the default limit, which counts as full.
  ASSERT_TRUE(f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('v'), 6, kT, math::NewInt(1)));
  EXPECT_TRUE(f.keeper->HasMaxUnbondingDelegationEntries(f.ctx, Addr('d'), Addr('v')).value());

  Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_entries(0);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  // With limit 0 even a pair without a record is full, since 0 >= 0.
  EXPECT_TRUE(f.keeper->HasMaxUnbondingDelegationEntries(f.ctx, Addr('x'), Addr('v')).value());
  // A record that does not decode is its error, not a count.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetUBDKey(Addr('b'), Addr('v')), core::OptView("\xff"));
  // No value() here: this checks that the Result itself is an error. A count of zero would have
  // given true under the limit of 0 set above.
  EXPECT_FALSE(f.keeper->HasMaxUnbondingDelegationEntries(f.ctx, Addr('b'), Addr('v')));
}

TEST(UnbondingDelegationStore, WalksAndSums) {
  Fixture f;
  // Written out of order on purpose, so the checks below show that walks follow key order and not
  // insertion order.
  for (char v : {'b', 'a', 'c'}) {
    ASSERT_TRUE(f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr(v), 1, kT, math::NewInt(10)));
  }
  // Another height makes a second entry in the record of d and a, so d ends with four entries in
  // three records.
  ASSERT_TRUE(f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('a'), 2, kT, math::NewInt(4)));
  // Another delegator's 100, which must stay out of d's sum.
  ASSERT_TRUE(f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('e'), Addr('a'), 1, kT, math::NewInt(100)));
  // Current balances count, not initial ones.
  auto u = *f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('c'));
  u.Entries[0].Balance = math::NewInt(1);
  ASSERT_FALSE(f.keeper->SetUnbondingDelegation(f.ctx, u));
  // In turn b's 10, a's 10 and 4, and c's lowered 1, which makes 25. Counting initial balances
  // would give 34.
  EXPECT_EQ(f.keeper->GetDelegatorUnbonding(f.ctx, Addr('d'))->Int64(), 10 + 10 + 4 + 1);

  auto two = f.keeper->GetUnbondingDelegations(f.ctx, Addr('d'), 2);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].ValidatorAddress, f.ValText(Addr('a')));
  EXPECT_TRUE(f.keeper->GetUnbondingDelegations(f.ctx, Addr('d'), 0)->empty());
  EXPECT_EQ(f.keeper->GetAllUnbondingDelegations(f.ctx, Addr('d'))->size(), 3u);

  // Found through the validator index, which puts d before e.
  auto [from_a, err] = f.keeper->GetUnbondingDelegationsFromValidator(f.ctx, Addr('a'));
  ASSERT_FALSE(err);
  ASSERT_EQ(from_a.size(), 2u);
  EXPECT_EQ(from_a[0].DelegatorAddress, f.AccText(Addr('d')));
  EXPECT_EQ(from_a[1].DelegatorAddress, f.AccText(Addr('e')));

  std::vector<int64_t> idx;
  ASSERT_FALSE(f.keeper->IterateUnbondingDelegations(f.ctx, [&](int64_t i, const st::UnbondingDelegation&) {
    idx.push_back(i);
    // Returning true at position 1 ends the walk, so the third of the four records is not visited.
    return i == 1;
  }));
  EXPECT_EQ(idx, (std::vector<int64_t>{0, 1}));

  ASSERT_FALSE(f.keeper->RemoveUnbondingDelegation(f.ctx, u));
  EXPECT_TRUE(errors::Is(f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('c')).error(),
                         st::ErrNoUnbondingDelegation));
  // The index key went with the record: d with a, d with b and e with a are left.
  EXPECT_EQ(f.Keys(st::UnbondingDelegationByValIndexKey).size(), 3u);
  // Texts that do not decode change nothing.
  u.DelegatorAddress = "nonsense";
  // Here true means an error came back, as these return Error and not Result.
  EXPECT_TRUE(f.keeper->SetUnbondingDelegation(f.ctx, u));
  EXPECT_TRUE(f.keeper->RemoveUnbondingDelegation(f.ctx, u));
  EXPECT_EQ(f.Keys(st::UnbondingDelegationKey).size(), 3u);
}

TEST(UnbondingDelegationStore, QueueUpToAndIncludingTheTime) {
  Fixture f;
  EXPECT_TRUE(f.keeper->GetUBDQueueTimeSlice(f.ctx, kT)->empty());
  // Only the addresses are filled in, since InsertUBDQueue reads nothing else from the record.
  auto ubd = [&](char d) {
    st::UnbondingDelegation u;
    u.DelegatorAddress = f.AccText(Addr(d));
    u.ValidatorAddress = f.ValText(Addr('v'));
    return u;
  };
  const core::Time earlier = core::Time::Unix(6999, 999999999), later = core::Time::Unix(7000, 1);
  ASSERT_FALSE(f.keeper->InsertUBDQueue(f.ctx, ubd('a'), kT));
  ASSERT_FALSE(f.keeper->InsertUBDQueue(f.ctx, ubd('a'), kT));  // the same pair twice
  ASSERT_FALSE(f.keeper->InsertUBDQueue(f.ctx, ubd('b'), later));
  ASSERT_FALSE(f.keeper->InsertUBDQueue(f.ctx, ubd('c'), earlier));
  // Another zone is the same instant, so the same slot.
  ASSERT_FALSE(f.keeper->InsertUBDQueue(f.ctx, ubd('e'), kT.In(3600)));
  // Holds a twice and e once; the pair of c has a slot of its own one nanosecond earlier.
  EXPECT_EQ(f.keeper->GetUBDQueueTimeSlice(f.ctx, kT)->size(), 3u);

  auto [due, err] = f.keeper->DequeueAllMatureUBDQueue(f.ctx, kT);
  ASSERT_FALSE(err);
  std::vector<std::string> dels;
  for (const auto& p : due) dels.push_back(p.delegator_address());
  // Slots come out by time, so c is first although it was inserted after both a's. Within a slot
  // the insertion order is kept.
  EXPECT_EQ(dels, (std::vector<std::string>{f.AccText(Addr('c')), f.AccText(Addr('a')), f.AccText(Addr('a')),
                                            f.AccText(Addr('e'))}));
  // A second call at the same time finds nothing, because dequeuing deleted the slots.
  EXPECT_TRUE(f.keeper->DequeueAllMatureUBDQueue(f.ctx, kT).first.empty());
  EXPECT_EQ(f.Keys(st::UnbondingQueueKey), std::vector<Bytes>{Bytes(st::UnbondingQueueKey) + st::T(later)});
  // A slot that does not decode ends the walk: the pairs before it come
  // back with the error, and the slots before it are gone.
  ASSERT_FALSE(f.keeper->InsertUBDQueue(f.ctx, ubd('a'), kT));
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(Bytes(st::UnbondingQueueKey) + st::T(core::Time::Unix(7000, 2)),
                                                     core::OptView("\xff"));
  auto [partial, bad] = f.keeper->DequeueAllMatureUBDQueue(f.ctx, core::Time::Unix(8000, 0));
  EXPECT_TRUE(bad);
  EXPECT_EQ(partial.size(), 2u);  // kT's a, then later's b
  // What remains is the slot that failed to decode; the two good ones before it were deleted.
  EXPECT_EQ(f.Keys(st::UnbondingQueueKey).size(), 1u);

  // The iterator covers the same range.
  auto it = f.keeper->UBDQueueIterator(f.ctx, core::Time::Unix(7000, 2));
  // The iterator hands out raw slots without decoding them, so the unreadable one is still valid
  // here.
  ASSERT_TRUE(it && (*it)->Valid());
  (*it)->Next();
  EXPECT_FALSE((*it)->Valid());
  // An end one nanosecond earlier leaves that slot outside the range.
  EXPECT_FALSE((*f.keeper->UBDQueueIterator(f.ctx, core::Time::Unix(7000, 1)))->Valid());
}

}  // namespace
}  // namespace framework::x::staking::keeper
