#include "framework/cli/base_cmd.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>

extern char** environ;

namespace framework::cli {

void copyEnvVars(const std::string& prefix) {
  std::string p;
  for (char c : prefix) p += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Collected first: setting variables while walking environ would move it.
  std::vector<std::pair<std::string, std::string>> copies;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    if (!name.starts_with(p) || name.substr(p.size()).starts_with("_")) continue;
    std::string target = p + "_" + std::string(name.substr(p.size()));
    // The separated form, when set, is the one the home lookup at start-up
    // took: overwriting it would put this run's files in a second home.
    if (const char* set = std::getenv(target.c_str()); set != nullptr && *set != '\0') continue;
    copies.emplace_back(std::move(target), std::string(entry.substr(eq + 1)));
  }
  for (const auto& [name, value] : copies) ::setenv(name.c_str(), value.c_str(), 1);
}

void initEnv(const std::string& prefix, Settings& settings) {
  copyEnvVars(prefix);
  if (!prefix.empty()) {
    std::string p;
    for (char c : prefix) p += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    settings.SetEnvPrefix(p);
  }
}

namespace {

// The flags a command sees: its own and every ancestor's persistent ones.
std::vector<Flag*> commandFlags(Command& cmd) {
  std::vector<Flag*> all = cmd.Flags().Sorted();
  for (Command* c = &cmd; c != nullptr; c = c->Parent()) {
    for (Flag* f : c->PersistentFlags().Sorted()) all.push_back(f);
  }
  return all;
}

errors::Error loadConfig(Command& cmd, Settings& settings) {
  settings.BindFlags(commandFlags(cmd));
  // Resolved afresh on every run, so a later execution in the same process
  // does not keep an earlier home or search its folders.
  settings.Unset("home");
  settings.ClearConfigPaths();
  const std::string home = settings.GetString("home");
  settings.Set("home", home);
  settings.SetConfigName("config");
  settings.AddConfigPath(home);
  settings.AddConfigPath(home + "/config");
  errors::Error err = settings.ReadInConfig();
  if (err && !errors::Is(err, ErrConfigFileNotFound)) return err;
  return errors::Error();
}

}  // namespace

Executor PrepareBaseCmd(Command& root, const std::string& env_prefix, const std::string& default_home) {
  root.PersistentFlags().String("home", "", default_home, "directory for config and data");
  root.PersistentFlags().Bool("trace", "", false, "print out full stack trace on errors");
  RunFunc previous = root.PersistentPreRunE;
  root.PersistentPreRunE = [env_prefix, previous](Command& cmd, const std::vector<std::string>& args) {
    Settings& settings = Settings::Global();
    initEnv(env_prefix, settings);
    if (auto err = loadConfig(cmd, settings)) return err;
    if (previous) return previous(cmd, args);
    return errors::Error();
  };
  return Executor{&root, [](int code) { std::exit(code); }};
}

errors::Error Executor::Execute(const std::vector<std::string>& args) const {
  // The command would print the error itself otherwise: once is enough.
  Command->SilenceErrors = true;
  errors::Error err = Command->ExecuteArgs(args);
  if (!err) return err;
  const bool trace = Settings::Global().GetBool("trace");
  Command->ErrOrStderr() << (trace ? errors::Format(err, true) : err.Message()) << "\n";
  Command->ErrOrStderr().flush();
  Exit(1);
  return err;
}

}  // namespace framework::cli
