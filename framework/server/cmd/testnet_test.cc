#include "framework/server/cmd/testnet.h"

#include <sstream>

#include "framework/server/cmd/cmd_test_util_test.h"

namespace framework::server::cmd {
namespace {

using InPlaceTestnet = testing::HomeTest;

TEST_F(InPlaceTestnet, ConfirmationAndTheSettingsForTheStart) {
  struct Case {
    std::vector<std::string> extra;
    std::string input;
    bool started;
  };
  const std::vector<Case> cases = {
      {{}, "Y\n", true},
      {{}, "  yes \n", true},
      {{}, "n\n", false},
      {{}, "\n", false},
      {{}, "", false},
      {{"--skip-confirmation"}, "", true},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    bool started = false;
    std::string chain, op, testnet;
    auto handler = [&](Context& svr, client::Context, const types::AppCreator&, bool, const start::StartCmdOptions& o)
        -> errors::Error {
      started = true;
      chain = svr.Viper->GetString("new-chain-ID");
      op = svr.Viper->GetString("new-operator-addr");
      testnet = svr.Viper->GetString("is-testnet");
      EXPECT_TRUE(o.DBOpener);
      return {};
    };
    std::vector<std::string> args = {"in-place-testnet", "new-chain", "operator"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    errors::Error err = Run([&] { return InPlaceTestnetCreator(nullptr, &in, handler); }, args);
    ASSERT_FALSE(err) << c.input << ": " << err.Message();
    EXPECT_EQ(started, c.started) << c.input;
    const std::string question =
        "This operation will modify state in your data folder and cannot be undone. Do you want to continue? (y/n)\n";
    if (c.extra.empty()) {
      EXPECT_EQ(out_, c.started ? question : question + "Operation canceled.\n") << c.input;
    } else {
      EXPECT_EQ(out_, "");
    }
    if (c.started) {
      EXPECT_EQ((std::vector<std::string>{chain, op, testnet}),
                (std::vector<std::string>{"new-chain", "operator", "true"}));
    }
  }
}

TEST_F(InPlaceTestnet, ExactlyTwoArguments) {
  std::istringstream in("y\n");
  errors::Error err = Run([&] { return InPlaceTestnetCreator(nullptr, &in, nullptr); }, {"in-place-testnet", "one"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "accepts 2 arg(s), received 1");
  EXPECT_EQ(out_.find("Do you want"), std::string::npos);
}

}  // namespace
}  // namespace framework::server::cmd
