// The version 1 to 2 migration: which grants are queued, in which lists,
// which are deleted, and a grant without expiration kept through pruning.
#include "framework/x/authz/migrations/v2/store.h"

#include <gtest/gtest.h>

#include "framework/x/authz/keeper/testutil_test.h"

namespace framework::x::authz::migrations::v2 {
namespace {

using namespace keeper::testutil;  // NOLINT

constexpr char kMulti[] = "/halvoro.bank.v1beta1.MsgMultiSend";
constexpr char kGeneric[] = "/halvoro.authz.v1beta1.MsgExec";

// A version 1 grant: the record alone, no queue entry.
void PutV1(Fixture& f, char granter, char grantee, const Authorization& a, std::optional<Time> exp) {
  auto g = NewGrant(Time::Unix(0, 0), &a, exp);
  ASSERT_TRUE(g.has_value());
  ASSERT_FALSE(f.Store()->Set(GrantStoreKey(Addr(grantee).Bytes(), Addr(granter).Bytes(), a.MsgTypeURL()),
                              g->SerializeAsString()));
}

TEST(AuthzMigration, QueuesLiveGrantsAndDropsExpiredOnes) {
  Fixture f;
  const Time t1 = AddNanos(f.now, 100), t2 = AddNanos(f.now, 200);
  // One pair, three type URLs at one instant, one at another.
  PutV1(f, 1, 2, NewGenericAuthorization(kMulti), t1);
  PutV1(f, 1, 2, SendAuth(5), t1);
  PutV1(f, 1, 2, NewGenericAuthorization(kGeneric), t1);
  PutV1(f, 1, 2, NewGenericAuthorization("/z.Other"), t2);
  PutV1(f, 1, 3, SendAuth(5), f.now);                  // equal to the block time: kept, queued
  PutV1(f, 1, 4, SendAuth(5), AddNanos(f.now, -1));    // a nanosecond before: deleted
  ASSERT_FALSE(Migrator(f.k).Migrate1to2(f.ctx));
  // Key order of the type URLs.
  EXPECT_EQ(f.Queue(t1, Addr(1), Addr(2)), (std::vector<std::string>{kGeneric, kMulti, kSendURL}));
  EXPECT_EQ(f.Queue(t2, Addr(1), Addr(2)), (std::vector<std::string>{"/z.Other"}));
  EXPECT_EQ(f.Queue(f.now, Addr(1), Addr(3)), (std::vector<std::string>{kSendURL}));
  EXPECT_FALSE(f.Has(GrantStoreKey(Addr(4).Bytes(), Addr(1).Bytes(), kSendURL)));
  EXPECT_EQ(f.Count(GrantQueuePrefix), 3u);

  // An empty store stays empty; an undecodable grant stops the migration.
  Fixture g;
  ASSERT_FALSE(Migrator(g.k).Migrate1to2(g.ctx));
  EXPECT_EQ(g.Count(GrantKey) + g.Count(GrantQueuePrefix), 0u);
  ASSERT_FALSE(g.Store()->Set(GrantStoreKey(Addr(2).Bytes(), Addr(1).Bytes(), "/x"), "\xff\xff"));
  EXPECT_TRUE(MigrateStore(g.ctx, *g.storeService, g.cdc));
}

TEST(AuthzMigration, GrantWithoutExpirationSurvivesPruning) {
  Fixture f;
  f.Fund(Addr(1), 100);
  PutV1(f, 1, 2, SendAuth(50), std::nullopt);
  PutV1(f, 1, 2, NewGenericAuthorization(kMulti), AddNanos(f.now, 10));
  ASSERT_FALSE(Migrator(f.k).Migrate1to2(f.ctx));
  // No entry for the grant that never expires, at the zero instant or any.
  EXPECT_EQ(f.Count(GrantQueuePrefix), 1u);
  EXPECT_FALSE(f.Queue(Time(), Addr(1), Addr(2)).has_value());
  // The next block's pruning, past the other grant's expiration.
  f.ctx = f.ctx.WithBlockTime(AddNanos(f.now, 1'000'000'000));
  ASSERT_FALSE(f.k.DequeueAndDeleteExpiredGrants(f.ctx, kBeginBlockPruneLimit));
  EXPECT_FALSE(f.Has(GrantStoreKey(Addr(2).Bytes(), Addr(1).Bytes(), kMulti)));
  ASSERT_TRUE(f.k.GetAuthorization(f.ctx, Addr(2), Addr(1), kSendURL).has_value());
  auto r = f.k.DispatchActions(f.ctx, Addr(2), {Send(Addr(1), Addr(3), 20)});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(f.Balance(Addr(3)), 20);
}

}  // namespace
}  // namespace framework::x::authz::migrations::v2
