// What the node command tests share: a temporary home, a root command
// carrying a server Context rooted there, and the tree run with its
// output kept.
#ifndef FRAMEWORK_SERVER_CMD_CMD_TEST_UTIL_TEST_H_
#define FRAMEWORK_SERVER_CMD_CMD_TEST_UTIL_TEST_H_

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/config/config.h"
#include "framework/cli/command.h"
#include "framework/server/context.h"

namespace framework::server::cmd::testing {

namespace fs = std::filesystem;

// Runs `make`'s command under a root whose server Context has `config`,
// with its root directory as "home" in the reader; `out` and `err` get what
// the command printed.
inline errors::Error RunUnder(const engine::config::Config& config,
                              const std::function<std::unique_ptr<cli::Command>()>& make,
                              const std::vector<std::string>& args, std::string& out, std::string& err) {
  cli::Command root;
  root.Use = "root";
  root.SilenceErrors = true;
  CreateExecuteContext(root);
  std::shared_ptr<Context> svr = GetServerContextFromCmd(root);
  svr->Config = config;
  svr->Viper->Set("home", config.Base.RootDir);
  // What the interception would bind from the start flags' defaults.
  svr->Viper->Set("pruning", "default");
  root.AddCommand(make());
  std::ostringstream o, e;
  root.SetOut(&o);
  root.SetErr(&e);
  errors::Error result = root.ExecuteArgs(args);
  out = o.str();
  err = e.str();
  return result;
}

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = fs::temp_directory_path() / (std::string("qv_server_cmd_") + info->test_suite_name() + "_" + info->name() +
                                         "_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    engine::config::EnsureRoot(home_.string());
  }
  void TearDown() override { fs::remove_all(home_); }

  engine::config::Config Config() const {
    engine::config::Config c = engine::config::DefaultConfig();
    c.SetRoot(home_.string());
    return c;
  }

  errors::Error Run(const std::function<std::unique_ptr<cli::Command>()>& make, const std::vector<std::string>& args) {
    return RunUnder(Config(), make, args, out_, err_);
  }

  fs::path home_;
  std::string out_;
  std::string err_;
};

}  // namespace framework::server::cmd::testing

#endif  // FRAMEWORK_SERVER_CMD_CMD_TEST_UTIL_TEST_H_
