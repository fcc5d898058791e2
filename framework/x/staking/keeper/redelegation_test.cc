// The redelegation store: the record with its two indexes, the lookups
// through them, the entry limit, new entries with their ids, and the queue.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;

// Checks the keeper's redelegation store by writing records and then reading them back two ways:
// as raw keys under each prefix and through the keeper's own lookups. The fixture supplies records
// that differ in nothing but their three addresses, so any ordering or filtering seen comes from
// the addresses alone. Each test builds a fixture of its own and depends on no other test. The
// queue test also needs the header-info time to be set on the Context before it dequeues.
const core::Time kRedTime = core::Time::Unix(7000, 0);

struct RedFixture : Fixture {
  st::Redelegation Red(char d, const Bytes& src, const Bytes& dst) {
    return st::NewRedelegation(Addr(d), src, dst, 1, kRedTime, math::NewInt(5), math::LegacyNewDec(5), 1, *valCodec,
                               *accCodec);
  }
  // A failed write throws, so a broken set-up ends the test at once and cannot pass for an empty
  // lookup later on.
  void Put(char d, const Bytes& src, const Bytes& dst) {
    if (auto err = keeper->SetRedelegation(ctx, Red(d, src, dst))) throw errors::Panic(err);
  }
};

TEST(RedelegationStore, ThreeKeysWrittenAndRemovedTogether) {
  RedFixture f;
  EXPECT_TRUE(errors::Is(f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('s'), Addr('t')).error(),
                         st::ErrNoRedelegation));
  const auto r = f.Red('d', Addr('s'), Addr('t'));
  ASSERT_FALSE(f.keeper->SetRedelegation(f.ctx, r));
  EXPECT_EQ(f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('s'), Addr('t')).value(), r);
  // Comparing the whole key list, not just looking one key up, also catches a stray extra key
  // under the prefix.
  EXPECT_EQ(f.Keys(st::RedelegationKey), std::vector<Bytes>{st::GetREDKey(Addr('d'), Addr('s'), Addr('t'))});
  EXPECT_EQ(f.Keys(st::RedelegationByValSrcIndexKey),
            std::vector<Bytes>{st::GetREDByValSrcIndexKey(Addr('d'), Addr('s'), Addr('t'))});
  EXPECT_EQ(f.Keys(st::RedelegationByValDstIndexKey),
            std::vector<Bytes>{st::GetREDByValDstIndexKey(Addr('d'), Addr('s'), Addr('t'))});
  ASSERT_FALSE(f.keeper->RemoveRedelegation(f.ctx, r));
  EXPECT_TRUE(f.Keys(st::RedelegationKey).empty());
  EXPECT_TRUE(f.Keys(st::RedelegationByValSrcIndexKey).empty());
  EXPECT_TRUE(f.Keys(st::RedelegationByValDstIndexKey).empty());

  // Each address in turn is made undecodable while the other two stay good, so both calls must
  // check all three.
  for (auto field : {&st::Redelegation::DelegatorAddress, &st::Redelegation::ValidatorSrcAddress,
                     &st::Redelegation::ValidatorDstAddress}) {
    auto bad = r;
    bad.*field = "nonsense";
    EXPECT_TRUE(f.keeper->SetRedelegation(f.ctx, bad));
    EXPECT_TRUE(f.keeper->RemoveRedelegation(f.ctx, bad));
  }
  // The good record is already gone, so any key beyond the params would be the remains of a
  // refused write.
  EXPECT_EQ(f.Keys().size(), f.Keys(st::ParamsKey).size());
}

TEST(RedelegationStore, DelegatorListsInKeyOrder) {
  RedFixture f;
  // Sources compare by length byte first: the 20-byte 'z' before the 32-byte 'a'.
  f.Put('d', Addr('a', 32), Addr('t'));
  f.Put('d', Addr('z'), Addr('u'));
  f.Put('d', Addr('z'), Addr('t'));
  f.Put('e', Addr('a'), Addr('t'));
  // A limit of 0 means no records, not an unlimited listing.
  EXPECT_TRUE(f.keeper->GetRedelegations(f.ctx, Addr('d'), 0)->empty());
  // The limit cuts the three records of 'd' to two: z → t and z → u come back, and the 32-byte
  // source falls off the end.
  auto two = f.keeper->GetRedelegations(f.ctx, Addr('d'), 2);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].ValidatorSrcAddress, f.ValText(Addr('z')));
  EXPECT_EQ((*two)[0].ValidatorDstAddress, f.ValText(Addr('t')));
  EXPECT_EQ((*two)[1].ValidatorDstAddress, f.ValText(Addr('u')));

  std::vector<int64_t> idx;
  ASSERT_FALSE(f.keeper->IterateRedelegations(f.ctx, [&](int64_t i, const st::Redelegation&) {
    idx.push_back(i);
    return false;
  }));
  // The index runs on across delegators: three records of 'd' and one of 'e' give 0 to 3.
  // Returning false keeps the walk going.
  EXPECT_EQ(idx, (std::vector<int64_t>{0, 1, 2, 3}));

  auto from_z = f.keeper->GetRedelegationsFromSrcValidator(f.ctx, Addr('z'));
  ASSERT_EQ(from_z->size(), 2u);
  EXPECT_EQ((*from_z)[0].DelegatorAddress, f.AccText(Addr('d')));
  EXPECT_EQ(f.keeper->GetRedelegationsFromSrcValidator(f.ctx, Addr('a'))->size(), 1u);  // only the 20-byte one
  // 't' occurs as a destination only, so a lookup by source must not find it.
  EXPECT_TRUE(f.keeper->GetRedelegationsFromSrcValidator(f.ctx, Addr('t'))->empty());
}

TEST(RedelegationStore, ReceivingRedelegationByDestinationOfOneDelegator) {
  RedFixture f;
  f.Put('d', Addr('a'), Addr('b'));
  f.Put('o', Addr('a'), Addr('c'));  // another delegator into c
  f.Put('p', Addr('b'), Addr('e'));  // p holds only b → e
  EXPECT_TRUE(f.keeper->HasReceivingRedelegation(f.ctx, Addr('d'), Addr('b')).value());
  EXPECT_FALSE(f.keeper->HasReceivingRedelegation(f.ctx, Addr('d'), Addr('c')).value());
  // 'b' is the source of p's redelegation and the destination of d's. Neither makes 'p' a receiver
  // at 'b'.
  EXPECT_FALSE(f.keeper->HasReceivingRedelegation(f.ctx, Addr('p'), Addr('b')).value());
  EXPECT_TRUE(f.keeper->HasReceivingRedelegation(f.ctx, Addr('p'), Addr('e')).value());
}

TEST(RedelegationStore, EntriesWithIdsAndTheLimit) {
  RedFixture f;
  auto rec = std::make_shared<testutil::RecHooks>();
  f.keeper->SetHooks(rec);
  // With no record yet the answer is a plain false, not a not-found error.
  EXPECT_FALSE(f.keeper->HasMaxRedelegationEntries(f.ctx, Addr('d'), Addr('s'), Addr('t')).value());
  Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_entries(2);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(f.keeper->SetRedelegationEntry(f.ctx, Addr('d'), Addr('s'), Addr('t'), 10, kRedTime, math::NewInt(5),
                                               math::LegacyNewDec(9), math::LegacyNewDec(4)));
  }
  auto r = f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('s'), Addr('t'));
  ASSERT_EQ(r->Entries.size(), 2u);  // same block and time: never merged
  EXPECT_EQ(r->Entries[0].UnbondingId, 1u);
  EXPECT_EQ(r->Entries[1].UnbondingId, 2u);
  EXPECT_EQ(r->Entries[1].SharesDst.TruncateInt64(), 4);
  // Two entries under a limit of 2 already count as full: reaching the limit is enough, without
  // exceeding it.
  EXPECT_TRUE(f.keeper->HasMaxRedelegationEntries(f.ctx, Addr('d'), Addr('s'), Addr('t')).value());
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  // The id leads back to the key of the whole record, so whoever holds an id still has to find the
  // entry within it.
  EXPECT_EQ(*store->Get(Bytes(st::UnbondingIndexKey) + st::BE64(2)), st::GetREDKey(Addr('d'), Addr('s'), Addr('t')));
  EXPECT_EQ(*store->Get(Bytes(st::UnbondingTypeKey) + st::BE64(2)), st::BE64(2));
  EXPECT_EQ(rec->events, (std::vector<std::string>{"AfterUnbondingInitiated(1)", "AfterUnbondingInitiated(2)"}));
  // Both entries live in one record, hence a size of 1. Empty source and destination leave the
  // listing unfiltered.
  EXPECT_EQ(f.keeper->GetAllRedelegations(f.ctx, Addr('d'), "", "")->size(), 1u);
}

TEST(RedelegationStore, QueueBoundedByTheHeaderInfoTime) {
  RedFixture f;
  const core::Time t1 = core::Time::Unix(6000, 0), t2 = core::Time::Unix(7000, 5), t3 = core::Time::Unix(8000, 0);
  EXPECT_TRUE(f.keeper->GetRedelegationQueueTimeSlice(f.ctx, t1)->empty());
  const auto r = f.Red('d', Addr('s'), Addr('t'));
  const auto q = f.Red('e', Addr('s'), Addr('t'));
  ASSERT_FALSE(f.keeper->InsertRedelegationQueue(f.ctx, r, t2));
  // The second insert of the same record is deliberate: a slice keeps duplicates, so it holds two
  // items afterwards.
  ASSERT_FALSE(f.keeper->InsertRedelegationQueue(f.ctx, r, t2));
  ASSERT_FALSE(f.keeper->InsertRedelegationQueue(f.ctx, q, t1.In(-7200)));  // keyed by its UTC value
  ASSERT_FALSE(f.keeper->InsertRedelegationQueue(f.ctx, q, t3));
  EXPECT_EQ(f.keeper->GetRedelegationQueueTimeSlice(f.ctx, t2)->size(), 2u);
  // All nine fractional digits, in UTC.
  EXPECT_EQ(f.Keys(st::RedelegationQueueKey),
            (std::vector<Bytes>{"\x42" "1970-01-01T01:40:00.000000000", "\x42" "1970-01-01T01:56:40.000000005",
                                "\x42" "1970-01-01T02:13:20.000000000"}));

  // The time argument is not consulted; the header-info time bounds the walk.
  framework::types::HeaderInfo hi;
  // The bound includes its own instant: the slice at t2 is due, while t3 stays although it is the
  // argument passed.
  hi.Time = t2;
  const Context at_t2 = f.ctx.WithHeaderInfo(hi);
  auto due = f.keeper->DequeueAllMatureRedelegationQueue(at_t2, t3);
  ASSERT_TRUE(due);
  std::vector<std::string> dels;
  for (const auto& tr : *due) dels.push_back(tr.delegator_address());
  // Slices come out by time, so 'e' at 6000 s precedes the two of 'd' at 7000 s, though it was
  // inserted later.
  EXPECT_EQ(dels, (std::vector<std::string>{f.AccText(Addr('e')), f.AccText(Addr('d')), f.AccText(Addr('d'))}));
  EXPECT_EQ(f.Keys(st::RedelegationQueueKey), std::vector<Bytes>{"\x42" "1970-01-01T02:13:20.000000000"});
  EXPECT_TRUE(f.keeper->DequeueAllMatureRedelegationQueue(at_t2, t3)->empty());
  // The one slice left lies exactly at t3, so finding it shows that the end time is included.
  auto it = f.keeper->RedelegationQueueIterator(f.ctx, t3);
  ASSERT_TRUE(it && (*it)->Valid());
}

}  // namespace
}  // namespace framework::x::staking::keeper
