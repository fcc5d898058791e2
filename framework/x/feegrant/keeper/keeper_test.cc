// The keeper over the real account and bank keepers: the store layout, the
// grant checks in their order, events, the expiry queue and its pruning,
// and the use of an allowance by the fee deduction.
#include "framework/x/feegrant/keeper/keeper.h"

#include <gtest/gtest.h>

#include "collections/errors.h"
#include "framework/types/collections.h"
#include "framework/types/errors.h"
#include "framework/x/feegrant/errors.h"
#include "framework/x/feegrant/keeper/testutil_test.h"
#include "framework/x/feegrant/keys.h"

namespace framework::x::feegrant::keeper {
namespace {

using namespace testutil;  // NOLINT

TEST(FeegrantKeeper, StoreLayoutMatchesTheVectors) {
  Fixture f;
  auto v = KeyVectors();
  ASSERT_EQ(v.size(), 3u);
  // Expiring exactly at the fixture's block time (…20.000000005).
  ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(1), Addr(2), BasicAllowance(C(10), f.now)));
  EXPECT_FALSE(f.Raw(v["grant"]).empty());
  EXPECT_EQ(f.Raw(v["queue"]), v["queue_value"]);
  Grant g;
  ASSERT_FALSE(f.cdc.Unmarshal(f.Raw(v["grant"]), g));
  EXPECT_EQ(g.granter(), Addr(1).String());
  EXPECT_EQ(g.grantee(), Addr(2).String());
  // Keys order by grantee first: a granter of lower bytes to a higher
  // grantee comes after.
  ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(9), Addr(1), BasicAllowance(C(10), std::nullopt)));
  auto gs = f.k.ExportGenesis(f.ctx);
  ASSERT_TRUE(gs.has_value());
  ASSERT_EQ(gs->allowances_size(), 2);
  EXPECT_EQ(gs->allowances(0).grantee(), Addr(1).String());
  EXPECT_EQ(gs->allowances(1).grantee(), Addr(2).String());
}

TEST(FeegrantKeeper, GrantChecksInOrder) {
  Fixture f;
  const AccAddress blocked = f.FeeCollector();
  struct Case {
    std::string name;
    AccAddress granter, grantee;
    std::optional<Time> exp;
    std::string err;
  } cases[] = {
      {"fresh grantee gets an account", Addr(1), Addr(2), std::nullopt, ""},
      {"second grant of the pair", Addr(1), Addr(2), std::nullopt, "fee allowance already exists: invalid request"},
      {"blocked grantee without account", Addr(1), blocked, std::nullopt,
       blocked.String() + " is not allowed to receive funds: unauthorized"},
      {"expired before the block", Addr(1), Addr(3), AddNanos(f.now, -1),
       "expiration is before current block time: invalid request"},
      {"expiring at the block time", Addr(1), Addr(4), f.now, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.Events();
    EXPECT_EQ(Text(f.k.GrantAllowance(f.ctx, c.granter, c.grantee, BasicAllowance(C(5), c.exp))), c.err);
    EXPECT_EQ(f.Events().empty(), !c.err.empty());
  }
  EXPECT_NE(f.auth->GetAccount(f.ctx, Addr(2)), nullptr);
  // The account comes before the expiry check; a refused message's branch
  // drops it.
  EXPECT_NE(f.auth->GetAccount(f.ctx, Addr(3)), nullptr);
  EXPECT_EQ(f.QueueSize(), 1u);

  // Revoke, then the pair can be granted again; the queue follows.
  f.Events();
  ASSERT_FALSE(f.k.RevokeAllowance(f.ctx, Addr(1), Addr(4)));
  EXPECT_EQ(f.Events(), std::vector<std::string>{"revoke_feegrant"});
  EXPECT_EQ(f.QueueSize(), 0u);
  ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(1), Addr(4), BasicAllowance(C(5), f.now)));
  EXPECT_EQ(f.Events(), std::vector<std::string>{"set_feegrant"});
  EXPECT_TRUE(errors::Is(f.k.RevokeAllowance(f.ctx, Addr(7), Addr(4)), collections::ErrNotFound));

  // An update rewrites the grant and leaves the queue alone.
  ASSERT_FALSE(f.k.UpdateAllowance(f.ctx, Addr(1), Addr(4), BasicAllowance(C(3), f.now)));
  EXPECT_EQ(f.Events(), std::vector<std::string>{"update_feegrant"});
  EXPECT_EQ(f.QueueSize(), 1u);
  EXPECT_TRUE(errors::Is(f.k.UpdateAllowance(f.ctx, Addr(7), Addr(4), BasicAllowance(C(3), f.now)),
                         collections::ErrNotFound));
}

TEST(FeegrantKeeper, PruningTakesTheDueEntriesInQueueOrder) {
  Fixture f;
  // 201 grants due at or before the block time, one later.
  for (int i = 0; i < 201; ++i) {
    const Time exp = AddNanos(f.now, -(200 - i));  // the last one exactly at the block time
    // Checked against the block time at grant; grant them as of the past.
    auto past = f.ctx.WithBlockTime(AddNanos(f.now, -1000));
    ASSERT_FALSE(f.k.GrantAllowance(past, Addr(1), AccAddress(core::Bytes(20, static_cast<char>(i + 2))),
                                    BasicAllowance(C(1), exp)));
  }
  ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(1), Addr(0), BasicAllowance(C(1), AddNanos(f.now, 1))));
  ASSERT_EQ(f.QueueSize(), 202u);
  f.Events();
  ASSERT_FALSE(f.k.RemoveExpiredAllowances(f.ctx, kEndBlockPruneLimit));
  EXPECT_TRUE(f.Events().empty());
  EXPECT_EQ(f.QueueSize(), 2u);
  // The lowest queue keys went first: the one due exactly now stays.
  EXPECT_FALSE(f.Stored(Addr(1), AccAddress(core::Bytes(20, 2))));
  EXPECT_TRUE(f.Stored(Addr(1), AccAddress(core::Bytes(20, static_cast<char>(202)))));
  ASSERT_FALSE(f.k.RemoveExpiredAllowances(f.ctx, kEndBlockPruneLimit));
  EXPECT_FALSE(f.Stored(Addr(1), AccAddress(core::Bytes(20, static_cast<char>(202)))));
  EXPECT_TRUE(f.Stored(Addr(1), Addr(0)));
  EXPECT_EQ(f.QueueSize(), 1u);

  // A limit of 0 never stops early.
  Fixture g;
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(g.k.GrantAllowance(g.ctx, Addr(1), AccAddress(core::Bytes(20, static_cast<char>(i + 2))),
                                    BasicAllowance(C(1), g.now)));
  }
  ASSERT_FALSE(g.k.RemoveExpiredAllowances(g.ctx, 0));
  EXPECT_EQ(g.QueueSize(), 0u);
}

TEST(FeegrantUseGrantedFees, EventsStateAndRefusals) {
  struct Case {
    std::string name;
    std::optional<Coins> limit;
    std::optional<Time> exp;
    Coins fee;
    std::string err;
    std::vector<std::string> events;
    bool stored;
    std::string left;  // the stored limit afterwards
  };
  Fixture probe;
  const Time now = probe.now;
  const Case cases[] = {
      {"partial use", C(10), std::nullopt, C(4), "", {"use_feegrant", "update_feegrant"}, true, "6stake"},
      {"used up", C(10), now, C(10), "", {"revoke_feegrant", "use_feegrant"}, false, ""},
      {"above the limit", C(10), std::nullopt, C(11), "basic allowance: fee limit exceeded", {}, true, "10stake"},
      {"no limit", std::nullopt, std::nullopt, C(1000), "", {"use_feegrant", "update_feegrant"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(1), Addr(2), BasicAllowance(c.limit, c.exp)));
    f.Events();
    EXPECT_EQ(Text(f.k.UseGrantedFees(f.ctx, Addr(1), Addr(2), c.fee, {})), c.err);
    EXPECT_EQ(f.Events(), c.events);
    EXPECT_EQ(f.Stored(Addr(1), Addr(2)), c.stored);
    if (c.stored) {
      auto a = f.k.GetAllowance(f.ctx, Addr(1), Addr(2));
      ASSERT_TRUE(a.has_value());
      auto lim = dynamic_cast<BasicAllowance&>(**a).SpendLimit();
      EXPECT_EQ(lim ? lim->String() : "", c.left);
    } else {
      EXPECT_EQ(f.QueueSize(), 0u);
    }
  }

  // A missing grant: the not-found error unchanged.
  Fixture f;
  EXPECT_TRUE(errors::Is(f.k.UseGrantedFees(f.ctx, Addr(1), Addr(2), C(1), {}), collections::ErrNotFound));

  // An expired allowance fails the fee; its removal lives only in the
  // failed deduction's branch, so the grant stays.
  auto past = f.ctx.WithBlockTime(AddNanos(f.now, -10));
  ASSERT_FALSE(f.k.GrantAllowance(past, Addr(1), Addr(3), BasicAllowance(C(10), AddNanos(f.now, -1))));
  auto [branch, write] = f.ctx.CacheContext();
  auto err = f.k.UseGrantedFees(branch, Addr(1), Addr(3), C(1), {});
  EXPECT_EQ(Text(err), "basic allowance: fee allowance expired");
  EXPECT_TRUE(f.Stored(Addr(1), Addr(3)));
}

TEST(FeegrantUseGrantedFees, AFailedRemovalOfAUsedUpAllowanceFailsTheFee) {
  Fixture f;
  ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(1), Addr(2), BasicAllowance(C(10), std::nullopt)));
  const auto before = f.Raw(KeyVectors()["grant"]);
  ASSERT_FALSE(before.empty());
  f.store->failing.insert(KeyVectors()["grant"]);
  auto err = f.k.UseGrantedFees(f.ctx, Addr(1), Addr(2), C(10), {});
  EXPECT_EQ(Text(err), "disk refused the delete");
  // Nothing paid for: the allowance is as it was and would not pay twice.
  EXPECT_EQ(f.Raw(KeyVectors()["grant"]), before);
  f.store->failing.clear();
  ASSERT_FALSE(f.k.UseGrantedFees(f.ctx, Addr(1), Addr(2), C(10), {}));
  EXPECT_FALSE(f.Stored(Addr(1), Addr(2)));
}

}  // namespace
}  // namespace framework::x::feegrant::keeper
