/*
 * Builds the state a server command runs with: a settings reader fed by flags, environment
 * variables and two TOML files, the engine configuration decoded from it, and a filtering logger.
 * PrepareRootCmd puts a default Context in the root command; the pre-run handler then resolves the
 * home, reads or creates the files, pushes the resulting values back into the flags, builds the
 * logger and copies the three results into that same Context. The handler can only fill a Context
 * that is already stored, so CreateExecuteContext has to run first. Loggers derived from one
 * another share their settings, output stream and mutex, while ZarvLoggerWrapper adapts such a
 * logger to the engine's interface.
 */
#include "framework/server/context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <execinfo.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "engine/config/decode.h"
#include "framework/cli/base_cmd.h"
#include "framework/cli/flags.h"
#include "framework/client/cmd.h"
#include "framework/errors/panic.h"

namespace framework::server {

namespace {

using errors::Error;

// Empty tag whose type is the lookup key in a command's context. Being local to this file, it
// leaves other code to reach the stored entry through the functions below.
struct ServerContextKey {};

// True only when stat reports ENOENT. Another failure, such as a denied directory, returns false
// and describes itself in `other`, so a caller that passes a pointer must check it before taking
// false to mean the file exists.
bool missing(const std::string& path, Error* other) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return false;
  if (errno == ENOENT) return true;
  if (other) *other = errors::Newf("stat {}: {}", path, std::strerror(errno));
  return false;
}

// The executable's base name, which names the reader's environment.
errors::Result<std::string> executableBaseName() {
  std::error_code ec;
  // The link resolves to the real binary, so a program started through a symlink takes the name of
  // the target: /usr/bin/appd gives "appd".
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return errors::Fail(errors::Newf("readlink /proc/self/exe: {}", ec.message()));
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Every flag a command sees, its own set first, then each ancestor's
// persistent ones.
std::vector<cli::Flag*> allFlags(cli::Command& cmd) {
  std::vector<cli::Flag*> all;
  std::set<std::string> seen;
  auto add = [&](cli::FlagSet& set) {
    for (cli::Flag* f : set.Sorted()) {
      // The first flag with a name wins, so a command's own flag hides an ancestor's flag of the
      // same name.
      if (seen.insert(f->Name).second) all.push_back(f);
    }
  };
  add(cmd.Flags());
  // The walk starts at the command itself, because its own persistent flags count too.
  for (cli::Command* c = &cmd; c != nullptr; c = c->Parent()) add(c->PersistentFlags());
  return all;
}

// Ties each flag to its variable and then copies configured values into the flags, so that code
// reading a flag directly sees what the environment or the files say. It must run after both files
// are loaded, or their values would not reach the flags.
Error bindFlags(const std::string& base, cli::Command& cmd, cli::Settings& reader) {
  std::vector<cli::Flag*> flags = allFlags(cmd);
  // allFlags is sorted only within each set; sorting the whole list makes the flag whose failure
  // is reported first independent of where it was declared.
  std::sort(flags.begin(), flags.end(), [](const cli::Flag* a, const cli::Flag* b) { return a->Name < b->Name; });
  for (cli::Flag* f : flags) {
    std::string env = base + "_";
    // With base "appd", the flag "log_level" gives "appd_LOG_LEVEL" and "dry-run" gives
    // "appd_DRY_RUN"; the base keeps its case. The unsigned cast matters because toupper is
    // undefined for negative char values.
    for (char c : f->Name) env += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    reader.BindEnv(f->Name, env);
    reader.BindFlag(f->Name, f);
    // A flag already marked as changed keeps its value, which is how the command line beats the
    // environment and the files.
    if (f->Changed) continue;
    auto v = reader.GetUnlessFlagDefault(f->Name);
    if (!v) continue;
    if (auto err = f->Value->Set(*v)) return errors::Newf("bindFlags failed: {}", err.Message());
    // From here on the flag counts as given, so a check of Changed does not mistake a configured
    // value for the default.
    f->Changed = true;
  }
  return {};
}

// The home with its config and data folders (0700), and a default
// config.toml when there is none; a folder that cannot be made panics.
void ensureRoot(const std::string& home) {
  if (Error err = engine::config::TryEnsureRoot(home)) throw errors::Panic(err);
}

// Loads config.toml, then app.toml, creating whichever is missing, and returns `conf` with the
// reader's values over it. The reader must already hold "home" and the bound flags.
errors::Result<engine::config::Config> interceptConfigs(cli::Settings& reader,
                                                        const config::ConfigTemplate& app_template,
                                                        const config::Config& app_config,
                                                        engine::config::Config conf) {
  const std::string home = reader.GetString("home");
  const std::string dir = home + "/config";
  const std::string engine_file = dir + "/config.toml";
  Error stat_err;
  if (missing(engine_file, &stat_err)) {
    // Creates the config folder that both file writes below depend on. The config.toml it may
    // leave there is replaced by the one written at the end of this branch.
    ensureRoot(home);
    if (auto err = conf.ValidateBasic()) return errors::Fail(errors::Wrap(err, "error in config file"));
    const engine::config::Config defaults;
    // Equality with the default is the test for "not chosen by the caller". A caller passing
    // another timeout keeps it, but one that deliberately passes the default value still gets 5
    // seconds.
    if (conf.Consensus.TimeoutCommit == defaults.Consensus.TimeoutCommit) {
      conf.Consensus.TimeoutCommit = std::chrono::seconds(5);
    }
    if (conf.RPC.PprofListenAddress == defaults.RPC.PprofListenAddress) conf.RPC.PprofListenAddress = "localhost:6060";
    // The copy is written before the reader is decoded into `conf`, so a flag or variable given on
    // this first run affects the run but is not stored in config.toml. The app.toml below differs:
    // the reader's values are decoded first and end up in the file.
    engine::config::Config written = conf;
    written.SetRoot(home);
    engine::config::WriteConfigFile(engine_file, written);
  } else if (stat_err) {
    return errors::Fail(stat_err);
  } else {
    reader.ClearConfigPaths();
    reader.SetConfigName("config");
    reader.AddConfigPath(dir);
    if (auto err = reader.ReadInConfig()) {
      return errors::Fail(errors::Newf("failed to read in {}: {}", engine_file, err.Message()));
    }
  }
  // Runs on both paths. After a fresh write the reader has no file loaded yet, so just the
  // settings from its other sources are applied.
  if (auto err = DecodeEngineConfig(reader, conf)) return errors::Fail(err);
  // Set after decoding, so the root is the resolved home whatever the decoded values contained.
  conf.SetRoot(home);

  const std::string app_file = dir + "/app.toml";
  // With no error pointer, a stat failure other than absence is not reported here and control goes
  // on to the merge below.
  if (missing(app_file, nullptr)) {
    // A chain's own template renders its record with the reader's values
    // over it; the built-in one renders the defaults with them.
    config::Config rec = app_template ? app_config : config::DefaultConfig();
    if (auto err = config::DecodeConfig(reader, rec)) {
      return errors::Fail(errors::Newf("failed to parse {}: {}", app_file, err.Message()));
    }
    // A failed write throws instead of returning an error, so checking the Result does not catch
    // it.
    if (auto err = config::WriteConfigFile(app_file, rec, app_template)) throw errors::Panic(err);
  }
  reader.ClearConfigPaths();
  reader.SetConfigName("app");
  reader.AddConfigPath(dir);
  // Merging keeps the keys already read from config.toml; where both files hold a key, app.toml
  // wins.
  if (auto err = reader.MergeInConfig()) {
    return errors::Fail(errors::Newf("failed to merge configuration: {}", err.Message()));
  }
  return conf;
}

// ---- the logger ----

const std::vector<std::string>& levelNames() {
  static const std::vector<std::string> names = {"trace", "debug", "info", "warn", "error", "fatal", "panic", "disabled"};
  return names;
}

// The match is exact and case-sensitive: "warn" gives 3, "WARN" gives -1.
int levelIndex(std::string_view name) {
  const auto& n = levelNames();
  auto it = std::find(n.begin(), n.end(), name);
  return it == n.end() ? -1 : static_cast<int>(it - n.begin());
}

// Messages range from 0 to 4. A threshold of "fatal" (5), "panic" (6) or "disabled" (7) therefore
// lies above every message and silences the logger.
int levelOf(core::LogLevel l) {
  switch (l) {
    case core::LogLevel::kTrace: return 0;
    case core::LogLevel::kDebug: return 1;
    case core::LogLevel::kInfo: return 2;
    case core::LogLevel::kWarn: return 3;
    case core::LogLevel::kError: return 4;
  }
  return 4;
}

// Filled in before the first logger is made from it; after that `verbose` is the one field that
// changes, which is why it alone is atomic.
struct LoggerSettings {
  bool json = false;
  bool color = true;
  bool trace = false;  // a stack trace with every error line
  // An index into levelNames; 0 keeps everything. It stays 0 when a module filter is used, leaving
  // the decision to `modules`.
  int level = 0;
  std::map<std::string, int> modules;  // the module filter, empty when none
  int verbose_level = -1;  // -1: none, the switch changes nothing
  // Shared by every logger made from one CreateSDKLogger call.
  std::atomic<bool> verbose{false};
};

// The frames of the calling thread, innermost first, one per line.
std::string stackTrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string out;
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    if (!out.empty()) out += '\n';
    out += names != nullptr ? names[i] : fmt::format("{}", frames[i]);
  }
  // backtrace_symbols returns one allocated block, so the array is freed and the strings in it are
  // not. When it returned null, the raw addresses were printed and this call does nothing.
  std::free(names);
  return out;
}

std::string jsonString(std::string_view s) {
  std::string o = "\"";
  for (char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\t': o += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          o += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          o += c;
        }
    }
  }
  return o + "\"";
}

// Loggers made by With share settings, stream and mutex and differ in their fields. The stream is
// held as a raw pointer, so it must outlive every logger in the family.
class SDKLogger final : public VerboseModeLogger, public std::enable_shared_from_this<SDKLogger> {
 public:
  SDKLogger(std::shared_ptr<LoggerSettings> s, std::ostream* out, std::shared_ptr<std::mutex> mu,
            std::vector<core::LogField> fields)
      : s_(std::move(s)), out_(out), mu_(std::move(mu)), fields_(std::move(fields)) {
    // The module's threshold is looked up once here, sparing Log and Enabled a map search for
    // lines that name no module of their own.
    std::string module;  // the last one given
    for (const auto& f : fields_) {
      if (f.key == "module") module = f.value;
    }
    moduleLevel_ = moduleLevelOf(module);
  }

  void Log(core::LogLevel level, std::string_view msg, std::span<const core::LogField> fields) override {
    const int lv = levelOf(level);
    // Verbose mode: its own level, and no module filter.
    const bool verbose = s_->verbose_level >= 0 && s_->verbose.load(std::memory_order_relaxed);
    // With level "info" (2) and verbose level "debug" (1), a debug line is dropped in normal mode
    // and kept once verbose mode is on.
    if (lv < (verbose ? s_->verbose_level : s_->level)) return;
    if (!verbose) {
      const std::string* module = nullptr;
      // A module named on the line itself overrides the logger's own, and the last one given wins,
      // as in the constructor.
      for (const auto& f : fields) if (f.key == "module") module = &f.value;
      if (lv < (module != nullptr ? moduleLevelOf(*module) : moduleLevel_)) return;
    }
    static const char* kShort[] = {"TRC", "DBG", "INF", "WRN", "ERR"};
    std::optional<std::string> stack;
    if (s_->trace && level == core::LogLevel::kError) stack = stackTrace();
    std::string line;
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    if (s_->json) {
      char t[40];
      std::strftime(t, sizeof t, "%Y-%m-%dT%H:%M:%S%z", &tm);
      std::string ts(t);
      // strftime writes the offset as +0200; the colon goes in two characters from the end, giving
      // +02:00.
      if (ts.size() > 5) ts.insert(ts.size() - 2, ":");
      line = "{\"level\":" + jsonString(levelNames()[lv]) + ",\"time\":" + jsonString(ts);
      auto add = [&line](const core::LogField& f) { line += "," + jsonString(f.key) + ":" + jsonString(f.value); };
      for (const auto& f : fields_) add(f);
      for (const auto& f : fields) add(f);
      if (stack) add({"stack", *stack});
      line += ",\"message\":" + jsonString(msg) + "}\n";
    } else {
      char t[16];
      std::strftime(t, sizeof t, "%I:%M%p", &tm);
      // Drops the leading zero of the hour: "03:04PM" becomes "3:04PM", while "12:30AM" stays as
      // it is.
      std::string ts = t[0] == '0' ? std::string(t + 1) : std::string(t);
      line = ts + " " + kShort[lv] + " " + std::string(msg);
      auto add = [&line](const core::LogField& f) { line += " " + f.key + "=" + f.value; };
      for (const auto& f : fields_) add(f);
      for (const auto& f : fields) add(f);
      if (stack) line += "\n" + *stack;
      line += "\n";
    }
    // The line is complete before the lock is taken and goes out in one write, so lines from
    // threads sharing this mutex do not mix and formatting does not hold others up.
    std::lock_guard lk(*mu_);
    *out_ << line;
    out_->flush();
  }

  std::shared_ptr<core::Logger> With(std::vector<core::LogField> fields) override {
    std::vector<core::LogField> all = fields_;
    // New fields go after the inherited ones, so a "module" given here replaces the inherited one
    // in the constructor's lookup.
    for (auto& f : fields) all.push_back(std::move(f));
    return std::make_shared<SDKLogger>(s_, out_, mu_, std::move(all));
  }

  void SetVerboseMode(bool on) override { s_->verbose.store(on, std::memory_order_relaxed); }

  // Answers for the logger's own module, since the fields of a particular line are unknown here. A
  // line that names another module may be decided differently by Log.
  bool Enabled(core::LogLevel level) const override {
    const int lv = levelOf(level);
    const bool verbose = s_->verbose_level >= 0 && s_->verbose.load(std::memory_order_relaxed);
    if (verbose) return lv >= s_->verbose_level;
    return lv >= s_->level && lv >= moduleLevel_;
  }

 private:
  // The least level the module filter keeps for the module (0 without a
  // filter or a rule for it).
  int moduleLevelOf(const std::string& module) const {
    if (s_->modules.empty()) return 0;
    auto it = s_->modules.find(module);
    // With "consensus:debug,*:error", consensus gets 1 and other modules, as well as loggers
    // without a module, get 4. With "consensus:error" alone there is no "*" rule, so the others
    // get 0 and keep everything.
    if (it == s_->modules.end()) it = s_->modules.find("*");
    return it != s_->modules.end() ? it->second : 0;
  }

  std::shared_ptr<LoggerSettings> s_;
  std::ostream* out_;
  std::shared_ptr<std::mutex> mu_;
  std::vector<core::LogField> fields_;
  int moduleLevel_ = 0;  // of the module the fields name
};

// Joins with spaces for error messages: "a:info" and "b:error" become [a:info b:error].
std::string bracketed(const std::vector<std::string>& items) {
  std::string o = "[";
  for (size_t i = 0; i < items.size(); ++i) o += (i ? " " : "") + items[i];
  return o + "]";
}

}  // namespace

namespace {

std::string valueText(const engine::libs::log::Value& v) {
  using Kind = engine::libs::log::Value::Kind;
  switch (v.kind()) {
    case Kind::kNull: return "<nil>";
    case Kind::kString:
    case Kind::kComposite: return std::string(v.text());
    case Kind::kBytes:
    case Kind::kHexBytes: {
      std::string hex;
      // Two uppercase digits per byte, so 0x0A prints as "0A". The unsigned loop variable keeps
      // high bytes from being formatted as negative numbers.
      for (unsigned char c : v.text()) hex += fmt::format("{:02X}", c);
      return hex;
    }
    case Kind::kInt: return std::to_string(v.AsInt());
    case Kind::kUint: return std::to_string(v.AsUint());
    case Kind::kFloat: return fmt::format("{}", v.AsFloat());
    case Kind::kBool: return v.AsBool() ? "true" : "false";
    case Kind::kError: return v.AsError() ? v.AsError().Message() : "<nil>";
    case Kind::kStringer: return v.StringerText();
    case Kind::kLevel: return std::string(engine::libs::log::LevelName(v.AsLevel()));
  }
  return {};
}

// Alternating keys and values as pairs; a key without a value gets
// "<missing>", so no value is silently dropped.
std::vector<core::LogField> pairsOf(std::span<const engine::libs::log::Value> keyvals) {
  std::vector<core::LogField> out;
  // Rounds up for a trailing key: three values make two pairs.
  out.reserve((keyvals.size() + 1) / 2);
  for (size_t i = 0; i < keyvals.size(); i += 2) {
    out.push_back({valueText(keyvals[i]), i + 1 < keyvals.size() ? valueText(keyvals[i + 1]) : "<missing>"});
  }
  return out;
}

}  // namespace

namespace {
core::LogLevel frameworkLevel(engine::libs::log::Level level) {
  switch (level) {
    case engine::libs::log::Level::kDebug: return core::LogLevel::kDebug;
    case engine::libs::log::Level::kInfo: return core::LogLevel::kInfo;
    case engine::libs::log::Level::kWarn: return core::LogLevel::kWarn;
    case engine::libs::log::Level::kError: return core::LogLevel::kError;
  }
  return core::LogLevel::kInfo;
}

// Looks at even positions only, where the keys are, so a value that happens to be "module" does
// not count.
bool namesModule(std::span<const engine::libs::log::Value> keyvals) {
  for (size_t i = 0; i < keyvals.size(); i += 2) {
    if (keyvals[i].kind() == engine::libs::log::Value::Kind::kString && keyvals[i].text() == "module") return true;
  }
  return false;
}
}  // namespace

bool ZarvLoggerWrapper::Enabled(engine::libs::log::Level level) const {
  return Logger->Enabled(frameworkLevel(level));
}

// With the filter "*:error,p2p:debug", a logger without a module answers no for debug, yet a debug
// line carrying module=p2p must be kept. Such lines are therefore converted and passed on for the
// logger to decide.
void ZarvLoggerWrapper::Log(engine::libs::log::Level level, std::string_view msg,
                            std::span<const engine::libs::log::Value> keyvals) {
  const core::LogLevel l = frameworkLevel(level);
  // The values become text only for a line that is kept (a line naming its
  // own module is left to the filter, which reads that module).
  if (!Logger->Enabled(l) && !namesModule(keyvals)) return;
  const auto fields = pairsOf(keyvals);
  Logger->Log(l, msg, fields);
}

// Wraps the derived logger in a new object; this wrapper keeps its own fields.
engine::libs::log::LoggerRef ZarvLoggerWrapper::With(std::span<const engine::libs::log::Value> keyvals) {
  return std::make_shared<ZarvLoggerWrapper>(Logger->With(pairsOf(keyvals)));
}

std::any ViperAppOptions::Get(std::string_view key) const {
  auto v = reader_->Get(key);
  // An unset key gives an empty any, so callers should test has_value before a cast, which would
  // throw.
  if (!v) return {};
  return *v;
}

Error DecodeEngineConfig(const cli::Settings& reader, engine::config::Config& config) {
  return engine::config::DecodeConfig(engine::config::ReaderSource<cli::Settings>(reader), config);
}

Error DecodeAppConfig(const cli::Settings& reader, config::Config& config) {
  return config::DecodeConfig(reader, config);
}

std::shared_ptr<Context> NewDefaultContext() {
  auto ctx = std::make_shared<Context>();
  ctx->Viper = std::make_shared<cli::Settings>();
  ctx->Config = engine::config::DefaultConfig();
  // Untouched settings mean level 0, no module filter and no verbose level: every line is printed,
  // and switching verbose mode has no effect.
  auto s = std::make_shared<LoggerSettings>();
  ctx->Logger = std::make_shared<SDKLogger>(s, &std::cout, std::make_shared<std::mutex>(), std::vector<core::LogField>{});
  return ctx;
}

void CreateExecuteContext(cli::Command& root) {
  framework::client::SetCmdClientContext(root, framework::client::Context{});
  // The stored type must remain std::shared_ptr<Context>, the type that the two lookups below ask
  // for.
  root.Context().Set<ServerContextKey>(NewDefaultContext());
}

std::shared_ptr<Context> GetServerContextFromCmd(cli::Command& cmd) {
  if (const auto* c = cmd.Context().Get<ServerContextKey, std::shared_ptr<Context>>()) return *c;
  // Each such call makes a new Context, so changes made to it are not seen by the next caller.
  return NewDefaultContext();
}

// Writes through the stored pointer instead of replacing it, so code that already holds the shared
// Context sees the new members.
Error SetCmdServerContext(cli::Command& cmd, const Context& ctx) {
  if (const auto* c = cmd.Context().Get<ServerContextKey, std::shared_ptr<Context>>()) {
    (*c)->Viper = ctx.Viper;
    (*c)->Config = ctx.Config;
    (*c)->Logger = ctx.Logger;
  }
  return {};
}

// Builds the Context without storing it in the command. The order matters: flags, home and prefix
// are set before the files are handled because decoding consults them, and bindFlags comes last
// because it needs the merged files.
errors::Result<std::shared_ptr<Context>> InterceptConfigsAndCreateContext(cli::Command& cmd,
                                                                          const config::ConfigTemplate& app_template,
                                                                          const config::Config& app_config,
                                                                          engine::config::Config engine_config) {
  auto ctx = NewDefaultContext();
  auto base = executableBaseName();
  if (!base) return errors::Fail(base.error());
  cli::Settings& reader = *ctx->Viper;
  reader.SetEmptyEnvUnset(true);
  for (cli::Flag* f : allFlags(cmd)) reader.BindFlag(f->Name, f);
  // The home the root resolved (flag, environment, default) is the one
  // home of the run: a second variable naming another must not split the
  // files of one command between two directories.
  const std::string home = cli::Settings::Global().GetString("home");
  if (!home.empty()) reader.Set("home", home);
  reader.SetEnvPrefix(*base);
  auto conf = interceptConfigs(reader, app_template, app_config, std::move(engine_config));
  if (!conf) return errors::Fail(conf.error());
  ctx->Config = std::move(*conf);
  if (auto err = bindFlags(*base, cmd, reader)) return errors::Fail(err);
  return ctx;
}

errors::Result<std::shared_ptr<core::Logger>> CreateSDKLogger(const Context& ctx, std::ostream& out) {
  const cli::Settings& r = *ctx.Viper;
  auto s = std::make_shared<LoggerSettings>();
  s->json = r.GetString("log_format") == "json";
  s->color = !r.GetBool("log_no_color");
  s->trace = r.GetBool("trace");
  const std::string verbose = r.GetString("verbose_log_level");
  // An empty value or "none" leaves the level at -1, which turns the verbose switch off for good.
  if (!verbose.empty() && verbose != "none") {
    s->verbose_level = levelIndex(verbose);
    if (s->verbose_level < 0) {
      return errors::Fail(errors::Newf(
          "invalid verbose log level: {}: Unknown Level String: '{}', defaulting to NoLevel", verbose, verbose));
    }
  }
  const std::string level = r.GetString("log_level");
  if (!level.empty()) {
    // A bare level name such as "debug" sets the threshold to 1 and leaves the module map empty.
    // An empty log_level skips this whole block and keeps every line.
    if (int i = levelIndex(level); i >= 0) {
      s->level = i;
    } else {
      // Text without a colon is treated as a rule for all modules, so "loud" becomes "*:loud" and
      // fails below as an invalid level "loud" in [*:loud].
      std::string text = level.find(':') == std::string::npos ? "*:" + level : level;
      std::vector<std::string> items;
      size_t start = 0;
      while (true) {
        size_t comma = text.find(',', start);
        // Empty pieces are kept, so a trailing comma as in "p2p:info," yields an empty item that
        // is rejected below.
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      const std::string list = bracketed(items);
      for (const auto& item : items) {
        size_t colon = item.find(':');
        // Exactly one colon is required: "debug,info" becomes "*:debug" and "info", and the second
        // item fails here.
        if (colon == std::string::npos || item.find(':', colon + 1) != std::string::npos) {
          return errors::Fail(errors::Newf("expected list in a form of \"module:level\" pairs, given pair {}, list {}",
                                           item, list));
        }
        std::string module = item.substr(0, colon), lv = item.substr(colon + 1);
        if (s->modules.contains(module)) {
          return errors::Fail(errors::Newf("duplicate module {} in log level list {}", module, list));
        }
        int i = levelIndex(lv);
        if (i < 0) return errors::Fail(errors::Newf("invalid log level {} in log level list {}", lv, list));
        s->modules[module] = i;
      }
    }
  }
  return std::shared_ptr<core::Logger>(
      std::make_shared<SDKLogger>(s, &out, std::make_shared<std::mutex>(), std::vector<core::LogField>{}));
}

// Both failure returns come before the store step, so the Context already in the command keeps its
// previous members when configuration or logger setup fails.
Error InterceptConfigsPreRunHandler(cli::Command& cmd, const config::ConfigTemplate& app_template,
                                    const config::Config& app_config, engine::config::Config engine_config) {
  auto ctx = InterceptConfigsAndCreateContext(cmd, app_template, app_config, std::move(engine_config));
  if (!ctx) return ctx.error();
  auto logger = CreateSDKLogger(**ctx, cmd.OutOrStdout());
  if (!logger) return logger.error();
  (*ctx)->Logger = (*logger)->With({{"module", "server"}});
  return SetCmdServerContext(cmd, **ctx);
}

cli::Executor PrepareRootCmd(cli::Command& root, const std::string& env_prefix, const std::string& default_home) {
  auto& f = root.PersistentFlags();
  f.String("log_level", "", "info", "The logging level (trace|debug|info|warn|error|fatal|panic|disabled or '*:<level>,<key>:<level>')");
  f.String("log_format", "", "plain", "The logging format (json|plain)");
  f.Bool("log_no_color", "", false, "Disable colored logs");
  f.String("verbose_log_level", "", "debug",
           "The logging level (trace|debug|info|warn|error|fatal|panic|disabled|none) to use when performing "
           "operations which require extra verbosity (such as upgrades). When enabled, verbose mode disables any "
           "custom log filters. Set this to none to make verbose mode equivalent to normal logging.");
  cli::Executor executor = cli::PrepareBaseCmd(root, env_prefix, default_home);
  // Must happen before the tree runs: without a stored Context, SetCmdServerContext would have
  // nowhere to copy the pre-run's results.
  CreateExecuteContext(root);
  return executor;
}

Error Execute(cli::Command& root, const std::string& env_prefix, const std::string& default_home,
              const std::vector<std::string>& args, std::function<void(int)> exit) {
  cli::Executor executor = PrepareRootCmd(root, env_prefix, default_home);
  // The exit callback has to be in place before Execute starts the run.
  executor.Exit = std::move(exit);
  return executor.Execute(args);
}

}  // namespace framework::server
