#include "cmd/Quorvaned/cmd/root.h"

#include "cmd/Quorvaned/cmd/client_cmds.h"
#include "cmd/Quorvaned/cmd/genesis.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <iostream>

#include "engine/config/config.h"
#include "framework/cli/base_cmd.h"
#include "framework/cli/settings.h"
#include "framework/client/cmd.h"
#include "framework/client/config/config.h"
#include "framework/server/config/config.h"
#include "framework/version/command.h"

namespace cmd::quorvaned::cmd {

namespace {

using framework::cli::Command;
using framework::errors::Error;

bool missing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// config.toml and app.toml under <home>/config, each written from its
// defaults only when absent: an operator's edits are never replaced.
Error writeMissingConfigFiles(const std::string& home) {
  const std::string dir = home + "/config";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return framework::errors::Newf("couldn't make config directory {}: {}", dir, ec.message());
  if (const std::string path = dir + "/config.toml"; missing(path)) {
    auto conf = engine::config::DefaultConfig();
    conf.SetRoot(home);
    if (auto err = engine::config::TryWriteConfigFile(path, conf)) return err;
  }
  if (const std::string path = dir + "/app.toml"; missing(path)) {
    if (auto err = framework::server::config::WriteConfigFile(path, framework::server::config::DefaultConfig())) {
      return err;
    }
  }
  return {};
}

}  // namespace

std::istream& StdinReader() {
  // One buffer over descriptor 0 for the whole process, never the
  // synchronised std::cin, so no two readers split a line between them.
  static __gnu_cxx::stdio_filebuf<char> buf(0, std::ios::in, 4096);
  static std::istream in(&buf);
  return in;
}

framework::client::Context ProvideClientContext(const std::string& default_home) {
  framework::client::Context ctx;
  ctx.Input = &StdinReader();
  if (!default_home.empty()) ctx.HomeDir = default_home;
  // Failures surface in the pre-run, which repeats this step.
  if (!ctx.HomeDir.empty()) ctx = framework::client::config::ReadFromClientConfig(std::move(ctx)).Ctx;
  return ctx;
}

std::unique_ptr<Command> NewRootCmd(const std::string& default_home) {
  auto root = std::make_unique<Command>();
  root->Use = "Quorvaned";
  root->Short = "quorvane node";
  root->SilenceErrors = true;
  auto shared = std::make_shared<framework::client::Context>(ProvideClientContext(default_home));
  root->PersistentPreRunE = [shared](Command& cmd, const std::vector<std::string>&) -> Error {
    cmd.SetOut(&cmd.OutOrStdout());
    cmd.SetErr(&cmd.ErrOrStderr());
    framework::client::Context ctx = *shared;
    ctx.HomeDir = framework::cli::Settings::Global().GetString("home");
    auto read = framework::client::config::ReadFromClientConfig(std::move(ctx));
    if (read.Err) return read.Err;
    read.Ctx.Output = &cmd.OutOrStdout();
    if (auto err = PrepareClientContext(cmd, read.Ctx)) return err;
    framework::client::SetCmdClientContext(cmd, std::move(read.Ctx));
    return writeMissingConfigFiles(framework::cli::Settings::Global().GetString("home"));
  };
  framework::cli::PrepareBaseCmd(*root, "Quorvane", default_home);
  root->AddCommand(framework::version::NewVersionCommand());
  root->AddCommand(GenesisCommand());
  root->AddCommand(KeysCommand());
  root->AddCommand(TxCommand());
  return root;
}

}  // namespace cmd::quorvaned::cmd
