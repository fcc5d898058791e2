// The bank scenario against its golden record (tests/oracles/bank_scenario.py
// derives it from the key rules and the gas table): per step the gas, the
// events and the whole bank store.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/x/bank/keeper/testutil_test.h"

#ifndef BANK_TESTDATA_DIR
#error "BANK_TESTDATA_DIR must name the folder of the golden files"
#endif

namespace framework::x::bank::keeper {
namespace {

using namespace testutil;  // NOLINT

TEST(BankScenario, MintThenTwoSendsMatchTheGoldenRecord) {
  Fixture f;
  const AccAddress a(core::Bytes("\x01\x02", 2)), fresh = Addr('\x03');
  struct Step {
    std::string name;
    std::function<errors::Error()> run;
  };
  std::vector<Step> steps = {
      {"mint 1000stake to mint", [&] { return f.keeper.MintCoins(f.ctx, "mint", Coins{NewInt64Coin("stake", 1000)}); }},
      {"send 300stake from mint to 0102",
       [&] { return f.keeper.SendCoinsFromModuleToAccount(f.ctx, "mint", a, Coins{NewInt64Coin("stake", 300)}); }},
      {"send 100stake from 0102 to 0303..03",
       [&] { return f.keeper.SendCoins(f.ctx, a, fresh, Coins{NewInt64Coin("stake", 100)}); }},
  };
  std::ostringstream got;
  for (const auto& s : steps) {
    f.ctx.EventManager()->OverrideEvents({});
    auto before = f.Gas();
    ASSERT_FALSE(s.run()) << s.name;
    got << "step " << s.name << "\n";
    got << "gas " << (f.Gas() - before) << "\n";
    for (const auto& e : f.Events()) {
      got << "event " << e.Type;
      for (const auto& attr : e.Attributes) got << " " << attr.Key << "=" << attr.Value;
      got << "\n";
    }
    for (const auto& [k, v] : f.Dump()) got << "store " << core::HexLower(k) << " " << core::HexLower(v) << "\n";
  }
  std::ifstream in(std::string(BANK_TESTDATA_DIR) + "/bank_scenario.golden");
  ASSERT_TRUE(in) << "golden file missing";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got.str(), want.str());
}

}  // namespace
}  // namespace framework::x::bank::keeper
