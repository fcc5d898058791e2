// What the engine command tests share: a temporary folder, the package
// logger captured, the "zarvik" tree run over arguments with its output
// kept, and a home whose stores hold a chain.
#ifndef CMD_ZARVIK_CMDS_TEST_UTIL_H_
#define CMD_ZARVIK_CMDS_TEST_UTIL_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/zarvik/commands.h"
#include "cmd/zarvik/state.h"
#include "engine/config/config.h"
#include "engine/db/db.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/state/execution_test_util.h"
#include "framework/cli/base_cmd.h"
#include "framework/cli/settings.h"

namespace cmd::zarvik::testing {

namespace fs = std::filesystem;

class Capture final : public engine::libs::log::Writer {
 public:
  explicit Capture(std::string* out) : out_(out) {}
  framework::errors::Error Write(std::string_view data) override {
    out_->append(data);
    return {};
  }

 private:
  std::string* out_;
};

class CmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = fs::temp_directory_path() /
            (std::string("qv_zarvik_") + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    for (const char* v : {"ZRKHOME", "OVHOME", "ZRK_HOME"}) ::unsetenv(v);
    framework::cli::Settings::Global().Reset();
    PackageState().Config = engine::config::DefaultConfig();
    PackageState().Logger = engine::libs::log::NewOVLogger(std::make_shared<Capture>(&log_));
  }
  void TearDown() override {
    framework::cli::Settings::Global().Reset();
    fs::remove_all(base_);
  }

  // Runs the tree; what the command printed through its output is in out_.
  framework::errors::Error Run(const std::vector<std::string>& args) {
    auto root = NewZarvikCmd();
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    framework::cli::PrepareBaseCmd(*root, "ZRK", (base_ / "default").string());
    PackageState().Logger = engine::libs::log::NewOVLogger(std::make_shared<Capture>(&log_));
    framework::errors::Error e = root->ExecuteArgs(args);
    out_ = out.str();
    return e;
  }

  // A home with the default layout whose block and state stores hold
  // `heights` blocks of a one-validator chain; `txs` transactions per block.
  engine::config::Config ChainHome(const std::string& name, int heights, int txs = 0,
                                   std::function<void(engine::state::testing::Chain&)> each = nullptr) {
    engine::config::Config c = engine::config::DefaultConfig();
    c.SetRoot((base_ / name).string());
    engine::config::EnsureRoot(c.Base.RootDir);
    const std::string dir = c.Base.DBDir();
    std::shared_ptr<engine::db::DB> sdb(*engine::db::NewDB("state", "goleveldb", dir));
    std::shared_ptr<engine::db::DB> bdb(*engine::db::NewDB("blockstore", "goleveldb", dir));
    {
      engine::state::testing::Chain chain(1, sdb, bdb);
      for (int h = 1; h <= heights; ++h) {
        for (int i = 0; i < txs; ++i) (void)chain.mempool->CheckTx(engine::types::Tx(fmt::format("k{}x{}=v", h, i)), nullptr, {});
        if (each) each(chain);
        chain.Step();
      }
    }
    (void)sdb->Close();
    (void)bdb->Close();
    return c;
  }

  void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  fs::path base_;
  std::string log_;
  std::string out_;
};

}  // namespace cmd::zarvik::testing

#endif  // CMD_ZARVIK_CMDS_TEST_UTIL_H_
