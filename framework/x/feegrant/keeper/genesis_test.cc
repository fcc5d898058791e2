// Genesis import and export through the keeper: the round trip with the
// queue, the refusals of import, and the kept self-grant.
#include <gtest/gtest.h>

#include "framework/x/feegrant/keeper/testutil_test.h"

namespace framework::x::feegrant::keeper {
namespace {

using namespace testutil;  // NOLINT

TEST(FeegrantGenesis, ExportThenImportKeepsGrantsAndQueue) {
  Fixture f;
  ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(1), Addr(2), BasicAllowance(C(5), AddNanos(f.now, 1000))));
  ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(3), Addr(2), BasicAllowance(std::nullopt, std::nullopt)));
  auto gs = f.k.ExportGenesis(f.ctx);
  ASSERT_TRUE(gs.has_value());
  ASSERT_EQ(gs->allowances_size(), 2);
  auto json = f.cdc.MarshalJSON(&*gs);
  ASSERT_TRUE(json.has_value()) << json.error().Message();

  Fixture g;
  GenesisState back;
  ASSERT_FALSE(g.cdc.UnmarshalJSON(*json, &back));
  ASSERT_FALSE(g.k.InitGenesis(g.ctx, back));
  EXPECT_TRUE(g.Stored(Addr(1), Addr(2)));
  EXPECT_TRUE(g.Stored(Addr(3), Addr(2)));
  EXPECT_EQ(g.QueueSize(), 1u);
  EXPECT_EQ(g.Events(), (std::vector<std::string>{"set_feegrant", "set_feegrant"}));
  auto again = g.k.ExportGenesis(g.ctx);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->SerializeAsString(), gs->SerializeAsString());

  // A later genesis time refuses an expiration before it; a repeated pair
  // and undecodable addresses are refused too.
  Fixture late;
  late.ctx = late.ctx.WithBlockTime(AddNanos(f.now, 2000));
  EXPECT_EQ(Text(late.k.InitGenesis(late.ctx, *gs)), "expiration is before current block time: invalid request");
  Fixture dup;
  GenesisState twice = *gs;
  *twice.add_allowances() = gs->allowances(0);
  EXPECT_EQ(Text(dup.k.InitGenesis(dup.ctx, twice)), "fee allowance already exists: invalid request");
  Fixture bad;
  GenesisState badAddr = *gs;
  badAddr.mutable_allowances(0)->set_grantee("halvoro1bad");
  EXPECT_TRUE(bad.k.InitGenesis(bad.ctx, badAddr));

  // Kept: a self-grant is imported as it stands.
  Fixture self;
  GenesisState s;
  *s.add_allowances() = *NewGrant(Addr(4), Addr(4), BasicAllowance(C(1), std::nullopt));
  EXPECT_FALSE(self.k.InitGenesis(self.ctx, s));
}

}  // namespace
}  // namespace framework::x::feegrant::keeper
