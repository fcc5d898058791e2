// The grant store and its expiry queue: saving, replacing, updating,
// deleting, the lookups that hide or show expired grants, and pruning.
#include "framework/x/authz/keeper/keeper.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/x/authz/errors.h"
#include "framework/x/authz/keeper/testutil_test.h"

namespace framework::x::authz::keeper {
namespace {

using namespace testutil;  // NOLINT

constexpr char kVoteURL[] = "/halvoro.bank.v1beta1.MsgMultiSend";

TEST(AuthzGrantStore, SaveReplaceUpdateDelete) {
  Fixture f;
  const AccAddress g = Addr(1), e = Addr(2);
  const auto send = SendAuth(100);
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, send, std::nullopt));
  auto ev = f.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Type, "halvoro.authz.v1beta1.EventGrant");
  EXPECT_EQ(ev[0].Attributes[1].Value, "\"" + g.String() + "\"");
  ASSERT_TRUE(f.k.GetAuthorization(f.ctx, e, g, kSendURL).has_value());
  EXPECT_EQ(f.Count(GrantQueuePrefix), 0u);

  // An expiration not after the block time writes nothing.
  EXPECT_TRUE(errors::Is(f.k.SaveGrant(f.ctx, e, g, SendAuth(5), f.now), ErrInvalidExpirationTime));
  auto still = f.k.GetAuthorization(f.ctx, e, g, kSendURL);
  EXPECT_EQ(dynamic_cast<const bank::types::SendAuthorization&>(*still->Authorization).Proto().spend_limit(0).amount(),
            "100");

  // Update keeps the expiration and emits nothing; without a grant it fails.
  ASSERT_FALSE(f.k.Update(f.ctx, e, g, SendAuth(40)));
  EXPECT_TRUE(f.Events().empty());
  EXPECT_EQ(Text(f.k.Update(f.ctx, g, e, SendAuth(40))), "authorization not found");

  // Delete: the event, then the not-found text with the whole key in hex.
  ASSERT_FALSE(f.k.DeleteGrant(f.ctx, e, g, kSendURL));
  ev = f.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Type, "halvoro.authz.v1beta1.EventRevoke");
  EXPECT_EQ(Text(f.k.DeleteGrant(f.ctx, e, g, kSendURL)),
            "failed to delete grant with key " + HexLower(GrantStoreKey(e.Bytes(), g.Bytes(), kSendURL)) +
                ": authorization not found");
  EXPECT_TRUE(HexLower(GrantStoreKey(e.Bytes(), g.Bytes(), kSendURL)).starts_with("0114"));
}

TEST(AuthzGrantStore, ExpiredGrantsHiddenFromExecutionOnly) {
  Fixture f;
  const AccAddress g = Addr(1), e = Addr(2);
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, SendAuth(5), AddNanos(f.now, 10)));
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, NewGenericAuthorization(kVoteURL), std::nullopt));
  // At its expiration instant a grant still applies; one nanosecond later not.
  auto at = f.ctx.WithBlockTime(AddNanos(f.now, 10));
  EXPECT_TRUE(f.k.GetAuthorization(at, e, g, kSendURL).has_value());
  auto later = f.ctx.WithBlockTime(AddNanos(f.now, 11));
  EXPECT_FALSE(f.k.GetAuthorization(later, e, g, kSendURL).has_value());
  auto all = f.k.GetAuthorizations(later, e, g);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  // Type URL order: MsgMultiSend before MsgSend.
  EXPECT_EQ((*all)[0]->MsgTypeURL(), kVoteURL);
  EXPECT_EQ((*all)[1]->MsgTypeURL(), kSendURL);
  size_t visited = 0;
  f.k.IterateGrants(later, [&](const core::Bytes& granter, const core::Bytes& grantee, const Grant&) {
    EXPECT_EQ(granter, g.Bytes());
    EXPECT_EQ(grantee, e.Bytes());
    return ++visited == 5;
  });
  EXPECT_EQ(visited, 2u);

  // An undecodable stored value is a broken invariant.
  ASSERT_FALSE(f.Store()->Set(GrantStoreKey(e.Bytes(), g.Bytes(), "/x"), "\xff\xff"));
  EXPECT_THROW(f.k.IterateGrants(f.ctx, [](auto&, auto&, auto&) { return false; }), errors::Panic);
}

TEST(AuthzExpiryQueue, QueueFollowsTheExpiration) {
  Fixture f;
  const AccAddress g = Addr(1), e = Addr(2);
  const Time t1 = AddNanos(f.now, 100), t2 = AddNanos(f.now, 200);
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, SendAuth(5), t1));
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, NewGenericAuthorization(kVoteURL), t1));
  EXPECT_EQ(f.Queue(t1, g, e), (std::vector<std::string>{kSendURL, kVoteURL}));
  // The same instant again: not listed twice.
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, SendAuth(6), t1));
  EXPECT_EQ(f.Queue(t1, g, e), (std::vector<std::string>{kSendURL, kVoteURL}));
  // Another instant: moved; the last element fills the hole.
  const uint64_t before = f.ctx.GasMeter()->GasConsumed();
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, SendAuth(6), t2));
  EXPECT_EQ(f.Queue(t1, g, e), (std::vector<std::string>{kVoteURL}));
  EXPECT_EQ(f.Queue(t2, g, e), (std::vector<std::string>{kSendURL}));
  EXPECT_GE(f.ctx.GasMeter()->GasConsumed() - before, kGrantQueueGas);
  // No expiration over one: out of the queue, into none.
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, NewGenericAuthorization(kVoteURL), std::nullopt));
  EXPECT_EQ(f.Queue(t1, g, e), std::vector<std::string>{});
  EXPECT_EQ(f.Raw(GrantQueueKey(t1, g.Bytes(), e.Bytes())), "");
  // The emptied entry is pruned later and deletes no grant.
  auto past = f.ctx.WithBlockTime(AddNanos(t1, 1));
  ASSERT_FALSE(f.k.DequeueAndDeleteExpiredGrants(past, 200));
  EXPECT_FALSE(f.Queue(t1, g, e).has_value());
  EXPECT_TRUE(f.k.GetAuthorization(past, e, g, kVoteURL).has_value());
  // A queue entry missing for an expiring grant is reported.
  ASSERT_FALSE(f.Store()->Delete(GrantQueueKey(t2, g.Bytes(), e.Bytes())));
  EXPECT_TRUE(errors::Is(f.k.DeleteGrant(f.ctx, e, g, kSendURL), ErrNoGrantKeyFound));
}

TEST(AuthzExpiryQueue, PruningBoundsAndLimits) {
  Fixture f;
  const AccAddress g = Addr(1);
  // 250 pairs due at increasing instants, one more due at the block time.
  for (int i = 0; i < 250; ++i) {
    AccAddress e(core::Bytes(20, static_cast<char>(i + 2)));
    ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, SendAuth(1), AddNanos(f.now, 1 + (249 - i))));
  }
  const Time block = AddNanos(f.now, 1000);
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, Addr(99), Addr(98), SendAuth(1), block));
  auto at = f.ctx.WithBlockTime(block).WithEventManager(framework::types::NewEventManager());
  struct Case {
    int32_t limit;
    size_t queueLeft, grantsLeft;
  } cases[] = {{0, 251, 251}, {200, 51, 51}, {-1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    ASSERT_FALSE(f.k.DequeueAndDeleteExpiredGrants(at, c.limit));
    EXPECT_EQ(f.Count(GrantQueuePrefix), c.queueLeft);
    EXPECT_EQ(f.Count(GrantKey), c.grantsLeft);
    EXPECT_TRUE(at.EventManager()->events().empty());
  }
  // The 200 earliest went first: the latest-expiring of the 250 (i = 0)
  // was among the last 50 removed, and the one due at the block time stays.
  EXPECT_TRUE(f.k.GetAuthorization(at, Addr(99), Addr(98), kSendURL).has_value());
}

}  // namespace
}  // namespace framework::x::authz::keeper
