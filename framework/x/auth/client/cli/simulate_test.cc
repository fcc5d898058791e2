// simulate over the chain application in memory (its messages and
// registry, which the test messages of the other command tests would not
// let start).
#include "framework/x/auth/client/cli/cli.h"

#include "framework/x/auth/client/tx.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/client/cmd.h"
#include "framework/client/tx/inprocess_app_test.h"
#include "halvoro/tx/v1beta1/service.pb.h"

namespace framework::x::auth::client::cli {
namespace {

namespace ft = framework::client::tx::testutil;

struct SimEnv {
  ft::InProcessApp app;
  std::filesystem::path dir;
  SimEnv() {
    char tmpl[] = "/tmp/qv_simulate_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~SimEnv() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // An unsigned send of alice's whose file carries `fee`, gas 1 and a memo.
  std::string File(const std::string& fee) {
    auto b = app.App->TxConfig()->NewTxBuilder();
    EXPECT_FALSE(b->SetMsgs({ft::BankSend(app.AliceText, app.BobText, "5")}));
    b->SetGasLimit(1);
    b->SetMemo("from the file");
    if (!fee.empty()) b->SetFeeAmount(types::ParseCoinsNormalized(fee).value());
    auto json = app.App->TxConfig()->GetTxJSONEncoder()(*b).value();
    const auto p = dir / ("tx" + std::to_string(++files) + ".json");
    std::ofstream(p) << std::string(json.begin(), json.end());
    return p.string();
  }
  struct Run {
    errors::Error err;
    std::string out;
  };
  Run Simulate(std::vector<std::string> args) {
    framework::cli::Command root;
    root.Use = "tx";
    root.SilenceErrors = root.SilenceUsage = true;
    root.AddCommand(GetSimulateCmd());
    std::ostringstream out, err;
    root.SetOut(&out);
    root.SetErr(&err);
    framework::client::Context ctx = app.ClientContext();
    ctx.Output = &out;
    ctx.OutputFormat = "json";
    ctx.NodeURI = "tcp://127.0.0.1:1";
    framework::client::SetCmdClientContext(root, ctx);
    args.insert(args.begin(), "simulate");
    Run r;
    r.err = root.ExecuteArgs(args);
    r.out = out.str();
    return r;
  }
  int files = 0;
};

TEST(TxSimulateCmd, ReportsTheGasOfTheFilesMessagesUnderTheFlags) {
  SimEnv env;
  auto r = env.Simulate({env.File(""), "--from", "alice"});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(env.app.Node->simulations, 1);
  ASSERT_EQ(r.out.back(), '\n');
  halvoro::tx::v1beta1::SimulateResponse res;
  ASSERT_FALSE(env.app.App->AppCodec().UnmarshalJSON(r.out.substr(0, r.out.size() - 1), &res)) << r.out;
  EXPECT_GT(res.gas_info().gas_used(), 0u);
  EXPECT_EQ(env.app.Node->broadcasts.size(), 0u);

  // The file's fee, more than alice holds, is not what is simulated ...
  auto file_fee = env.Simulate({env.File("999999999stake"), "--from", "alice"});
  EXPECT_FALSE(file_fee.err) << file_fee.err.Message();
  // ... the flags' is.
  auto flag_fee = env.Simulate({env.File(""), "--from", "alice", "--fees", "999999999stake"});
  ASSERT_TRUE(flag_fee.err);
  EXPECT_NE(flag_fee.err.Message().find("insufficient"), std::string::npos) << flag_fee.err.Message();
  EXPECT_EQ(flag_fee.out, "");
}

TEST(TxSimulateCmd, Refusals) {
  SimEnv env;
  const std::string file = env.File("");
  EXPECT_EQ(env.Simulate({}).err.Message(), "accepts 1 arg(s), received 0");
  // No signer: the account check has no address to look up.
  EXPECT_TRUE(env.Simulate({file}).err);
  EXPECT_TRUE(env.Simulate({"/nonexistent/tx.json", "--from", "alice"}).err);
  EXPECT_EQ(env.app.Node->simulations, 0);
}

}  // namespace
}  // namespace framework::x::auth::client::cli
