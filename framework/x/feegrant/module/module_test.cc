// The module shell: its name and version, genesis through JSON, the
// end-block pruning limit, the store decoder and the command options.
#include "framework/x/feegrant/module/module.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/x/feegrant/keeper/testutil_test.h"
#include "framework/x/feegrant/keys.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::x::feegrant::module {
namespace {

using namespace keeper::testutil;  // NOLINT

// `out` is built by a default initializer that reads members of Fixture (`store`, `cdc`, `auth`,
// `bank`). That works because a base is fully constructed before the members of the derived
// struct.
struct ModuleFixture : Fixture {
  ModuleOutputs out = ProvideModule({store, cdc, module::NewAccountKeeperView(auth), module::NewBankKeeperView(bank)});
};

TEST(FeegrantModule, NameVersionAndGenesis) {
  ModuleFixture f;
  AppModule& m = *f.out.Module;
  EXPECT_EQ(m.Name(), "feegrant");
  EXPECT_EQ(m.ConsensusVersion(), 2u);
  const auto def = m.DefaultGenesis(f.cdc);
  // The text is compared exactly, so an empty state must still write its list as `[]` and not
  // leave the field out.
  EXPECT_EQ(def, R"({"allowances":[]})");
  EXPECT_FALSE(m.ValidateGenesis(f.cdc, nullptr, def));
  // An unclosed brace makes the JSON parser fail. The test below compares just the prefix, because
  // the rest of the message is the parser's own wording.
  auto bad = m.ValidateGenesis(f.cdc, nullptr, "{");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad.Message().starts_with("failed to unmarshal feegrant genesis state: ")) << bad.Message();

  // An explicit empty limit is a given one, refused; an omitted one is none.
  const std::string a = Addr(1).String(), b = Addr(2).String();
  // Splices `allowance` unquoted into a genesis with one grant from `a` to `b`, so the argument
  // must itself be a complete JSON object.
  auto section = [&](const std::string& allowance) {
    return R"({"allowances":[{"granter":")" + a + R"(","grantee":")" + b + R"(","allowance":)" + allowance + "}]}";
  };
  // The last row hides the empty limit two levels down, in the basic part of a periodic allowance
  // inside a message filter, so the difference between empty and omitted has to survive the nested
  // decoding too.
  struct Case {
    std::string allowance, err;
  } cases[] = {
      {R"({"@type":"/halvoro.feegrant.v1beta1.BasicAllowance","spend_limit":[]})",
       "spend limit must be positive: invalid coins"},
      {R"({"@type":"/halvoro.feegrant.v1beta1.BasicAllowance"})", ""},
      {R"({"@type":"/halvoro.feegrant.v1beta1.AllowedMsgAllowance","allowed_messages":["/x"],)"
       R"("allowance":{"@type":"/halvoro.feegrant.v1beta1.PeriodicAllowance","basic":{"spend_limit":[]},)"
       R"("period":"1s","period_spend_limit":[{"denom":"stake","amount":"1"}],"period_reset":"2024-01-01T00:00:00Z"}})",
       "spend limit must be positive: invalid coins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowance);
    EXPECT_EQ(Text(m.ValidateGenesis(f.cdc, nullptr, section(c.allowance))), c.err);
  }

  // Both the module's keeper and the one handed out carry the bank keeper:
  // a grant to a blocked module address is refused through either.
  const AccAddress blocked = f.FeeCollector();
  // An Error converts to true when it is set, so EXPECT_TRUE here means the grant was refused.
  EXPECT_TRUE(f.out.Keeper.GrantAllowance(f.ctx, Addr(1), blocked, BasicAllowance(C(1), std::nullopt)));
  EXPECT_TRUE(m.Keeper().GrantAllowance(f.ctx, Addr(1), blocked, BasicAllowance(C(1), std::nullopt)));

  // Import, then export through JSON.
  ASSERT_FALSE(f.out.Keeper.GrantAllowance(f.ctx, Addr(1), Addr(2), BasicAllowance(C(7), std::nullopt)));
  const auto json = m.ExportGenesis(f.ctx, f.cdc);
  EXPECT_FALSE(m.ValidateGenesis(f.cdc, nullptr, json));
  // The import goes into a second fixture with its own store, so a stored grant found there can
  // have come only from the JSON.
  ModuleFixture g;
  g.out.Module->InitGenesis(g.ctx, g.cdc, json);
  EXPECT_TRUE(g.Stored(Addr(1), Addr(2)));
  // InitGenesis reports failure by throwing, not by a returned error. The first call above has
  // already stored this pair, which is what the second one runs into.
  EXPECT_THROW(g.out.Module->InitGenesis(g.ctx, g.cdc, json), errors::Panic) << "a repeated import";
}

TEST(FeegrantModule, EndBlockPrunesAtMostTwoHundred) {
  // The two counts sit on either side of the limit: 200 due grants leave a queue of 0, while 201
  // leave 1 for a later block.
  for (int due : {200, 201}) {
    SCOPED_TRACE(due);
    ModuleFixture f;
    // Grants are made at a block time ten nanoseconds before `f.now`, so their expiry still lies
    // ahead when they are stored.
    auto past = f.ctx.WithBlockTime(AddNanos(f.now, -10));
    for (int i = 0; i < due; ++i) {
      // The grantee bytes run from 2 to at most 202, so they differ from each other and from the
      // granter's 1. A repeated grantee would name the same pair again and spoil the count.
      ASSERT_FALSE(f.out.Keeper.GrantAllowance(past, Addr(1), AccAddress(core::Bytes(20, static_cast<char>(i + 2))),
                                               BasicAllowance(C(1), f.now)));
    }
    auto call = std::make_shared<framework::types::Context>(f.ctx);
    ASSERT_FALSE(f.out.Module->EndBlock(*call));
    EXPECT_EQ(f.QueueSize(), static_cast<size_t>(due - 200));
  }
}

TEST(FeegrantModule, StoreDecoderAndCommandOptions) {
  ModuleFixture f;
  auto decode = NewStoreDecoder(f.cdc);
  Grant a = *NewGrant(Addr(1), Addr(2), BasicAllowance(C(1), std::nullopt));
  Grant b = *NewGrant(Addr(1), Addr(3), BasicAllowance(C(2), std::nullopt));
  // The count-and-character constructor is needed here: a string made from the literal "\x00"
  // would stop at the zero byte and be empty.
  const std::string grantKey(1, '\x00');
  auto text = decode({grantKey, a.SerializeAsString()}, {grantKey, b.SerializeAsString()});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, a.ShortDebugString() + "\n" + b.ShortDebugString());
  // An unknown key prefix is reported by a throw, so reaching the next statement is itself the
  // failure. The message must show the key bytes 01 and AB in upper-case hex.
  try {
    (void)decode({std::string("\x01\xab", 2), "\x01"}, {std::string("\x01\xab", 2), "\x01"});
    ADD_FAILURE() << "a queue key decoded";
  } catch (const errors::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("invalid feegrant key 01AB"), std::string::npos) << p.what();
  }

  auto opts = AutoCLIOptions();
  // ASSERT stops the test on a wrong size, before the indexed reads below could go out of range.
  ASSERT_EQ(opts->query().rpc_command_options_size(), 3);
  EXPECT_EQ(opts->query().service(), "halvoro.feegrant.v1beta1.Query");
  EXPECT_EQ(opts->query().rpc_command_options(0).use(), "grant [granter] [grantee]");
  EXPECT_EQ(opts->query().rpc_command_options(2).long_(), "");
  EXPECT_TRUE(opts->tx().enhance_custom_command());
  ASSERT_EQ(opts->tx().rpc_command_options_size(), 2);
  EXPECT_EQ(opts->tx().rpc_command_options(0).use(), "revoke [granter] [grantee]");
  EXPECT_EQ(opts->tx().rpc_command_options(1).use(), "prune");
  EXPECT_EQ(opts->tx().rpc_command_options(1).positional_args_size(), 0);
  // Just the tail is checked, which leaves the program name in front of the command open.
  EXPECT_TRUE(opts->tx().rpc_command_options(1).example().ends_with(" tx feegrant prune --from [mykey]"));
}

}  // namespace
}  // namespace framework::x::feegrant::module
