// InitChain: the initial height, the genesis states and parameters, the
// init-chainer and its validators; Info.
#include <gtest/gtest.h>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {
namespace {

using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;

olvenar::aci::ValidatorUpdate Val(int kind, const std::string& key, int64_t power) {
  olvenar::aci::ValidatorUpdate v;
  if (kind == 1) v.mutable_pub_key()->set_ed25519(key);
  if (kind == 2) v.mutable_pub_key()->set_secp256k1(key);
  v.set_power(power);
  return v;
}

TEST(InitChain, InitialHeights) {
  struct Case {
    int64_t initial;
    int64_t chainer_sees;     // the block height the init-chainer runs at
    int64_t first_block;      // the height the first block must have
    int64_t first_version;    // what the first commit becomes
  } cases[] = {{0, 0, 1, 1}, {1, 0, 1, 1}, {10, 10, 10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    auto seen = std::make_shared<int64_t>(-1);
    Fixture f(FixtureOptions().WithConfigure([seen](BaseApp& app) {
      app.SetInitChainer([seen](types::Context ctx, const olvenar::aci::RequestInitChain&) {
        *seen = ctx.BlockHeight();
        // Genesis may spend gas without limit.
        EXPECT_EQ(ctx.BlockGasMeter()->Limit(), UINT64_MAX);
        return errors::Result<olvenar::aci::ResponseInitChain>(olvenar::aci::ResponseInitChain());
      });
    }));
    auto res = f.App().InitChain(f.InitChainRequest(c.initial));
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(*seen, c.chainer_sees);
    EXPECT_EQ(f.App().InitialHeight(), c.initial == 0 ? 1 : c.initial);
    // Both states report the requested height as given.
    for (ExecMode m : {ExecMode::ExecModeCheck, ExecMode::ExecModeFinalize}) {
      const types::Context ctx = f.App().StateManager().GetState(m)->Context();
      EXPECT_EQ(ctx.BlockHeight(), c.initial);
      EXPECT_EQ(ctx.HeaderInfo().Height, c.initial);
      EXPECT_EQ(ctx.HeaderInfo().Time.UnixSeconds(), 1700000000);
      EXPECT_EQ(ctx.HeaderInfo().ChainID, "demo");
    }
    // Off by one is refused; the expected height executes and commits.
    auto early = f.App().FinalizeBlock(Fixture::Block(c.first_block + 1, {}));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().Message(),
              fmt::format("invalid height: {}; expected: {}", c.first_block + 1, c.first_block));
    ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(c.first_block, {})));
    ASSERT_TRUE(f.App().Commit());
    EXPECT_EQ(f.App().LastBlockHeight(), c.first_version);
  }
}

TEST(InitChain, ValidatorsOfTheInitChainer) {
  const std::vector<olvenar::aci::ValidatorUpdate> genesis = {Val(2, "\x02zz", 5), Val(1, "b", 7), Val(1, "a", 9)};
  struct Case {
    const char* name;
    std::vector<olvenar::aci::ValidatorUpdate> request;
    std::string error;
  } cases[] = {
      {"same members, another order", {Val(1, "a", 9), Val(2, "\x02zz", 5), Val(1, "b", 7)}, ""},
      {"none asked: any set is taken", {}, ""},
      // Sorted: ed25519 "a", ed25519 "b", then secp256k1; "b" differs.
      {"a changed power", {Val(1, "a", 9), Val(2, "\x02zz", 5), Val(1, "b", 8)},
       "genesisValidators[1] != req.Validators[1] "},
      {"another key kind", {Val(1, "a", 9), Val(1, "\x02zz", 5), Val(1, "b", 7)},
       "genesisValidators[0] != req.Validators[0] "},
      {"one more", {Val(1, "a", 9), Val(2, "\x02zz", 5), Val(1, "b", 7), Val(1, "c", 1)},
       "len(RequestInitChain.Validators) != len(GenesisValidators) (4 != 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(FixtureOptions().WithConfigure([&genesis](BaseApp& app) {
      app.SetInitChainer([&genesis](types::Context, const olvenar::aci::RequestInitChain&) {
        olvenar::aci::ResponseInitChain res;
        for (const auto& v : genesis) *res.add_validators() = v;
        res.mutable_consensus_params()->mutable_block()->set_max_gas(77);
        return errors::Result<olvenar::aci::ResponseInitChain>(res);
      });
    }));
    olvenar::aci::RequestInitChain req = f.InitChainRequest(1);
    for (const auto& v : c.request) *req.add_validators() = v;
    auto res = f.App().InitChain(req);
    if (!c.error.empty()) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Message(), c.error);
      // The states still carry the requested height.
      EXPECT_EQ(f.App().StateManager().GetState(ExecMode::ExecModeFinalize)->Context().BlockHeight(), 1);
      continue;
    }
    ASSERT_TRUE(res) << res.error().Message();
    ASSERT_EQ(res->validators_size(), 3);
    EXPECT_EQ(res->validators(0).power(), 5);  // as the init-chainer answered them
    EXPECT_EQ(res->consensus_params().block().max_gas(), 77);
    // The state before genesis: nothing is committed yet.
    EXPECT_EQ(res->app_hash(), f.App().LastCommitID().Hash);
    EXPECT_FALSE(res->app_hash().empty());
  }
}

TEST(InitChain, RefusalsAndParameters) {
  {
    Fixture f;
    olvenar::aci::RequestInitChain req = f.InitChainRequest(1);
    req.set_chain_id("other");
    auto res = f.App().InitChain(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "invalid chain-id on InitChain; expected: demo, got: other");
    EXPECT_EQ(f.App().StateManager().GetState(ExecMode::ExecModeFinalize), nullptr);
  }
  {
    // No parameter store: the states exist, the height update did not run
    // (at initial height 1 the genesis header says 0 until it does).
    Fixture f(FixtureOptions().WithoutParamStore());
    auto res = f.App().InitChain(f.InitChainRequest(1));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "cannot store consensus params with no params store set");
    auto fin = f.App().StateManager().GetState(ExecMode::ExecModeFinalize);
    ASSERT_NE(fin, nullptr);
    EXPECT_EQ(fin->Context().HeaderInfo().Height, 0);
  }
  {
    // The genesis parameters land in the finalize state, not yet the check state.
    Fixture f;
    olvenar::aci::RequestInitChain req = f.InitChainRequest(1);
    req.mutable_consensus_params()->mutable_evidence()->set_max_age_num_blocks(4321);
    auto res = f.App().InitChain(req);
    ASSERT_TRUE(res);
    auto fin = f.App().StateManager().GetState(ExecMode::ExecModeFinalize)->Context();
    EXPECT_EQ(f.App().GetConsensusParams(fin).evidence().max_age_num_blocks(), 4321);
    EXPECT_EQ(res->validators_size(), 0);
  }
  {
    // Without an init-chainer the answer is empty: no app hash at all.
    Fixture f(FixtureOptions().WithConfigure([](BaseApp& app) { app.SetInitChainer(nullptr); }));
    auto res = f.App().InitChain(f.InitChainRequest(1));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->ByteSizeLong(), 0u);
  }
}

TEST(InitChain, InfoReportsTheCommittedState) {
  std::shared_ptr<store::db::DB> db = store::db::NewMemDB();
  Fixture f(FixtureOptions().WithDB(db).WithConfigure([](BaseApp& app) {
    app.SetVersion("v1.2.3");
    app.SetProtocolVersion(4);
  }));
  olvenar::aci::ResponseInfo before = f.App().Info({});
  EXPECT_EQ(before.data(), "fixture");
  EXPECT_EQ(before.version(), "v1.2.3");
  EXPECT_EQ(before.app_version(), 4u);
  EXPECT_EQ(before.last_block_height(), 0);
  EXPECT_EQ(before.last_block_app_hash(), f.App().LastCommitID().Hash);  // the empty store's

  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{Account(1), 50}})));
  auto block = f.App().FinalizeBlock(Fixture::Block(1, {}));
  ASSERT_TRUE(block);
  ASSERT_TRUE(f.App().Commit());
  olvenar::aci::ResponseInfo after = f.App().Info({});
  EXPECT_EQ(after.last_block_height(), 1);
  EXPECT_EQ(after.last_block_app_hash(), block->app_hash());
  EXPECT_NE(after.last_block_app_hash(), before.last_block_app_hash());
}

}  // namespace
}  // namespace framework::baseapp
