#include "framework/server/cmd/bootstrap_state.h"

#include "cmd/zarvik/cmds_test_util.h"
#include "framework/server/cmd/cmd_test_util_test.h"

namespace framework::server::cmd {
namespace {

// Over the engine stores of a home: the command's refusals and the
// engine's own, which shows the genesis file is what the provider reads.
class BootstrapStateCmd : public ::cmd::zarvik::testing::CmdTest {};

TEST_F(BootstrapStateCmd, RefusalsBeforeAndFromTheEngine) {
  engine::config::Config full = ChainHome("full", 3);
  engine::config::Config empty = engine::config::DefaultConfig();
  empty.SetRoot((base_ / "empty").string());
  engine::config::EnsureRoot(empty.Base.RootDir);
  bool built = false;
  types::AppCreator creator = [&built](auto, auto, auto) -> std::shared_ptr<types::Application> {
    built = true;
    return nullptr;
  };
  struct Case {
    const engine::config::Config* home;
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {&full, {"bootstrap-state", "extra"}, "unknown command \"extra\""},
      {&full, {"bootstrap-state", "--height", "-1"}, "height must not be negative, got -1"},
      {&full, {"bootstrap-state", "--height", "2"}, "blockstore not empty, trying to initialize non empty state"},
      {&empty, {"bootstrap-state", "--height", "2"}, "open " + empty.Base.GenesisFile() + ": "},
  };
  for (const Case& c : cases) {
    std::string out, err;
    errors::Error e = testing::RunUnder(
        *c.home, [&] { return framework::server::cmd::BootstrapStateCmd(creator); }, c.args, out, err);
    ASSERT_TRUE(e) << c.args.back();
    EXPECT_TRUE(e.Message().starts_with(c.error)) << c.args.back() << ": " << e.Message();
  }
  // A height given: the application is not built.
  EXPECT_FALSE(built);
}

}  // namespace
}  // namespace framework::server::cmd
