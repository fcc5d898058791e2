/*
 * Checks gentx delivery and the module's genesis hooks with two in-memory doubles in place of a
 * running chain. One double stores the bytes it is handed and can refuse a chosen transaction; the
 * other counts how often the validator updates are asked for. Together they show what was
 * delivered, in what order, and that a failure stops the work before staking is reached. Env from
 * the shared fixtures supplies the codec and the gentxs, and an Error that tests true holds a
 * failure.
 */
#include "framework/x/genutil/module.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/runtime/container/registry.h"
#include "framework/x/genutil/testutil_test.h"
#include "olvenar/aci/types.pb.h"

namespace genutil_test {

// Records what it is given; fails the transaction at index `fail_at`.
class RecordingHandler final : public gu::TxHandler {
 public:
  std::vector<std::string> seen;
  // The default equals no reachable count, so a handler left alone refuses nothing.
  size_t fail_at = SIZE_MAX;
  Error ExecuteGenesisTx(framework::core::BytesView tx) override {
    // Compared before recording, so the index counts accepted transactions and a refused one
    // leaves no trace. With fail_at 1 the first is stored and the second refused, as is every
    // later one, because the list stops growing.
    if (seen.size() == fail_at) return framework::errors::New("insufficient funds");
    seen.emplace_back(tx.begin(), tx.end());
    return {};
  }
};

class FakeStaking final : public gu::StakingKeeper {
 public:
  int calls = 0;
  framework::errors::Result<gu::ValidatorUpdates> ApplyAndReturnValidatorSetUpdates(
      const framework::types::Context&) override {
    ++calls;
    gu::ValidatorUpdates out(1);
    // An arbitrary marker: a test that reads 7 back knows the update came from this double and was
    // not built elsewhere.
    out[0].set_power(7);
    return out;
  }
};

TEST(GenutilModule, DeliversGentxsInOrderAndReturnsTheStakingUpdates) {
  Env env;
  const std::vector<std::string> gentxs = {env.GenTx('\x01', "a", "m1"), env.GenTx('\x02', "b", "m2")};
  RecordingHandler handler;
  FakeStaking staking;
  auto updates = gu::DeliverGenTxs(framework::types::Context(), gentxs, staking, handler, env.enc);
  ASSERT_TRUE(updates) << updates.error().Message();
  ASSERT_EQ(updates->size(), 1u);
  EXPECT_EQ((*updates)[0].power(), 7);
  ASSERT_EQ(handler.seen.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The binary form of the decoded gentx.
    auto tx = env.enc.JSONDecoder(framework::core::BytesView(gentxs[i])).value();
    EXPECT_EQ(handler.seen[i], env.enc.Encoder(*tx).value());
  }

  // The first failure stops the loop and gives no updates.
  RecordingHandler failing;
  // Lets the first gentx through and refuses the second, so the message below must quote gentxs[1]
  // and not the first.
  failing.fail_at = 1;
  FakeStaking unused;
  auto failed = gu::DeliverGenTxs(framework::types::Context(), gentxs, unused, failing, env.enc);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to execute DeliverTx for '" + gentxs[1] + "': insufficient funds");
  // Staking is asked only once the whole list has been delivered, so a failure halfway leaves the
  // count at zero.
  EXPECT_EQ(unused.calls, 0);
  // The handler would refuse this one too, as it still holds one entry. Getting the decode error
  // instead shows that decoding comes before delivery.
  auto undecodable = gu::DeliverGenTxs(framework::types::Context(), {"[]"}, unused, failing, env.enc);
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(undecodable.error().Message().starts_with("failed to decode GenTx '[]': ")) << undecodable.error().Message();
}

TEST(GenutilModule, BasicHalf) {
  Env env;
  gu::AppModuleBasic basic(gu::DefaultMessageValidator);
  EXPECT_EQ(basic.Name(), "genutil");
  EXPECT_EQ(basic.DefaultGenesis(env.cdc), R"({"gen_txs":[]})");
  EXPECT_FALSE(basic.ValidateGenesis(env.cdc, env.enc, basic.DefaultGenesis(env.cdc)));

  // The second gentx has two messages while the first is fine.
  auto v1 = env.CreateValidator('\x01', "a", 1), v2 = env.CreateValidator('\x02', "b", 1);
  const std::string section = R"({"gen_txs":[)" + env.GenTx({v1}, "") + "," + env.GenTx({v1, v2}, "") + "]}";
  Error err = basic.ValidateGenesis(env.cdc, env.enc, section);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unexpected number of GenTx messages; got: 2, expected: 1");
  // Without a validator of its own the gentxs must still decode.
  EXPECT_FALSE(gu::AppModuleBasic().ValidateGenesis(env.cdc, env.enc, section));

  // In turn: an array where the object belongs, an object where the list belongs, and text that
  // ends too soon. All three must carry the same prefix.
  for (const char* bad : {"[]", R"({"gen_txs":{}})", "{"}) {
    Error e = basic.ValidateGenesis(env.cdc, env.enc, bad);
    ASSERT_TRUE(e) << bad;
    EXPECT_TRUE(e.Message().starts_with("failed to unmarshal genutil genesis state: ")) << e.Message();
  }
}

TEST(GenutilModule, InitAndExportGenesis) {
  Env env;
  auto handler = std::make_shared<RecordingHandler>();
  auto staking = std::make_shared<FakeStaking>();
  // Registered with its one provider.
  framework::runtime::container::ModuleRegistry registry;
  gu::RegisterModule(registry);
  const auto* entry = registry.Find("halvoro.genutil.module.v1.Module");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->Providers.size(), 1u);
  // The account keeper may be null here because the module holds it without calling it.
  auto module = gu::ProvideModule({nullptr, staking, handler, env.cfg});
  EXPECT_EQ(module->ConsensusVersion(), 1u);
  const framework::types::Context ctx;

  // An empty list initialises without updates and without asking staking.
  EXPECT_TRUE(module->InitGenesis(ctx, env.cdc, R"({"gen_txs":[]})").empty());
  EXPECT_EQ(staking->calls, 0);

  const std::string tx = env.GenTx('\x01', "a", "m");
  // The single update is the one FakeStaking returns, however many gentxs the section has.
  EXPECT_EQ(module->InitGenesis(ctx, env.cdc, R"({"gen_txs":[)" + tx + "]}").size(), 1u);
  EXPECT_EQ(handler->seen.size(), 1u);
  // Gentxs are never exported.
  EXPECT_EQ(module->ExportGenesis(ctx, env.cdc), R"({"gen_txs":[]})");

  // The handler keeps its list across calls, so its current length, 1 here, is the index of the
  // next delivery.
  handler->fail_at = handler->seen.size();
  try {
    module->InitGenesis(ctx, env.cdc, R"({"gen_txs":[)" + tx + "]}");
    // Reached only if InitGenesis returns. The exception is caught by hand, not with EXPECT_THROW,
    // because its text is compared as well.
    ADD_FAILURE() << "a failed gentx must stop the initialisation";
  } catch (const framework::errors::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "failed to execute DeliverTx for '" + tx + "': insufficient funds");
  }
  EXPECT_THROW(module->InitGenesis(ctx, env.cdc, "{"), framework::errors::Panic);
}

TEST(GenutilModule, GentxsNeedTheKeepersTheyAreDeliveredThrough) {
  Env env;
  const framework::types::Context ctx;
  const std::string section = R"({"gen_txs":[)" + env.GenTx('\x01', "a", "m") + "]}";
  auto handler = std::make_shared<RecordingHandler>();
  auto staking = std::make_shared<FakeStaking>();
  // Each case leaves out one of the two dependencies and keeps the other, so the message can be
  // tied to the one that is missing.
  const struct {
    const char* name;
    gu::ModuleInputs in;
    const char* error;
  } cases[] = {
      {"no staking keeper", {nullptr, nullptr, handler, env.cfg},
       "genutil: no staking keeper to deliver the genesis transactions"},
      {"no handler", {nullptr, staking, nullptr, env.cfg},
       "genutil: no genesis transaction handler to deliver the genesis transactions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = gu::ProvideModule(c.in);
    // Without gentxs neither is needed.
    EXPECT_TRUE(module->InitGenesis(ctx, env.cdc, R"({"gen_txs":[]})").empty());
    try {
      module->InitGenesis(ctx, env.cdc, section);
      ADD_FAILURE() << "gentxs delivered without the keeper";
    } catch (const framework::errors::Panic& p) {
      EXPECT_EQ(p.text(), c.error);
    }
  }
  // The first case had this handler but no staking keeper, so an empty list proves the gap is
  // noticed before the first gentx goes out, not after.
  EXPECT_TRUE(handler->seen.empty());
  EXPECT_EQ(staking->calls, 0);
}

}  // namespace genutil_test
