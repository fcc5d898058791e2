// The version 1 to 2 store migration: which grants are queued, which are
// deleted, the queue's bytes, and pruning over the migrated queue.
#include "framework/x/feegrant/migrations/v2/store.h"

#include <gtest/gtest.h>

#include "framework/x/feegrant/keeper/testutil_test.h"
#include "framework/x/feegrant/keys.h"

namespace framework::x::feegrant::migrations::v2 {
namespace {

using namespace keeper::testutil;  // NOLINT
using keeper::GrantKey;
using keeper::QueueKey;

// A version 1 grant: stored without its queue entry.
void PutV1(Fixture& f, char granter, char grantee, const FeeAllowanceI& a) {
  ASSERT_FALSE(f.k.FeeAllowance.Set(f.ctx, GrantKey(Addr(grantee), Addr(granter)), *NewGrant(Addr(granter), Addr(grantee), a)));
}

TEST(FeegrantMigration, QueuesLiveGrantsAndDropsExpiredOnes) {
  Fixture f;
  const Time now = f.now;
  PutV1(f, 1, 2, BasicAllowance(C(5), now));                              // equal to the block time: queued
  PutV1(f, 1, 3, BasicAllowance(C(5), AddNanos(now, -1)));                // a nanosecond before: deleted
  PutV1(f, 1, 4, BasicAllowance(C(5), std::nullopt));                     // no expiry: untouched
  PutV1(f, 1, 5, PeriodicAllowance(BasicAllowance(C(5), AddNanos(now, 10)), 1, C(1), C(1), now));
  PutV1(f, 1, 6, **AllowedMsgAllowance::New(BasicAllowance(C(5), AddNanos(now, 20)), {"/x"}));

  ASSERT_FALSE(Migrator(f.k).Migrate1to2(f.ctx));
  EXPECT_TRUE(f.Stored(Addr(1), Addr(2)));
  EXPECT_FALSE(f.Stored(Addr(1), Addr(3)));
  EXPECT_TRUE(f.Stored(Addr(1), Addr(4)));
  // The queue's bytes for (1 -> 2) are the independent vector's.
  auto v = KeyVectors();
  EXPECT_EQ(f.Raw(v["queue"]), v["queue_value"]);
  std::vector<QueueKey> queued;
  ASSERT_FALSE(f.k.FeeAllowanceQueue.Walk(f.ctx, nullptr, [&](const QueueKey& k, bool v) -> errors::Result<bool> {
    EXPECT_TRUE(v);
    queued.push_back(k);
    return false;
  }));
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].K1(), now);
  EXPECT_EQ(queued[0].K2(), Addr(2));
  EXPECT_EQ(queued[1].K1(), AddNanos(now, 10));
  EXPECT_EQ(queued[1].K2(), Addr(5));
  EXPECT_EQ(queued[2].K1(), AddNanos(now, 20));
  EXPECT_EQ(queued[2].K3(), Addr(1));

  // The end-block pruning of the same block removes the one due now.
  ASSERT_FALSE(f.k.RemoveExpiredAllowances(f.ctx, kEndBlockPruneLimit));
  EXPECT_FALSE(f.Stored(Addr(1), Addr(2)));
  EXPECT_EQ(f.QueueSize(), 2u);

  // An undecodable grant stops the migration with its error.
  Fixture g;
  ASSERT_FALSE(g.store->OpenKVStore(g.ctx)->Set(v["grant"], "\xff\xff"));
  EXPECT_TRUE(MigrateStore(g.ctx, *g.store, g.cdc));
}

}  // namespace
}  // namespace framework::x::feegrant::migrations::v2
