// The process-wide settings registry: one place where a setting named by a
// key ("home", "log_level", "p2p.laddr") is resolved from, in order,
//   1. a value fixed with Set,
//   2. a bound command-line flag that was given,
//   3. the environment variable PREFIX_KEY (upper case, "." and "-" as "_"),
//   4. the configuration file read by ReadInConfig,
//   5. a default set with SetDefault,
//   6. a bound flag's own default.
// Keys are case-insensitive. Configuration files are found by name in the
// added directories, first directory first, by extension: ".json" and
// ".toml" (tables become dotted keys, core::ParseTOMLSettings). Safe for use
// from several threads.
#ifndef FRAMEWORK_CLI_SETTINGS_H_
#define FRAMEWORK_CLI_SETTINGS_H_

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/cli/flags.h"
#include "framework/core/toml_settings.h"
#include "framework/errors/result.h"

namespace framework::cli {

// ReadInConfig found no file of the name in any directory.
extern const errors::Error ErrConfigFileNotFound;

class Settings {
 public:
  static Settings& Global();

  void SetEnvPrefix(std::string prefix);
  // The environment variable of a key.
  std::string EnvName(std::string_view key) const;

  // The flag's value answers for the key; the flag must outlive the binding.
  void BindFlag(std::string_view key, Flag* flag);
  void BindFlags(const std::vector<Flag*>& flags);

  void Set(std::string_view key, std::string value);
  void SetDefault(std::string_view key, std::string value);
  // Drops a value fixed with Set.
  void Unset(std::string_view key);
  // Also answers for the key from the environment variable `name` (taken as
  // it is, after PREFIX_KEY), for variables named in another case.
  void BindEnv(std::string_view key, std::string name);
  // A variable that is set but empty counts as unset (off by default).
  void SetEmptyEnvUnset(bool on);

  std::optional<std::string> Get(std::string_view key) const;
  // The value from any source but a bound flag's own default: what a
  // command that reads its flags directly should see in place of that
  // default.
  std::optional<std::string> GetUnlessFlagDefault(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  // A list setting: the items of a TOML array when the file answers for the
  // key, else the text split at each "," (an empty text is no item).
  std::optional<std::vector<std::string>> GetList(std::string_view key) const;
  // The element count of a TOML array of tables (or of an empty array) in
  // the file, whose members read as "<key>.<index>.<member>".
  std::optional<size_t> Count(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  bool IsSet(std::string_view key) const;

  void SetConfigName(std::string name);
  void AddConfigPath(std::string dir);
  void ClearConfigPaths();
  // Reads the first file found; ErrConfigFileNotFound when there is none,
  // the parse error (naming the file) when it does not parse.
  errors::Error ReadInConfig();
  std::string ConfigFileUsed() const;
  // Reads the file found as ReadInConfig does and adds its keys over the
  // ones read before; the same errors.
  errors::Error MergeInConfig();

  // Forgets everything (tests).
  void Reset();

 private:
  // Keyed by the lower-cased key; looked up by view, without a copy.
  template <class V>
  using KeyMap = std::map<std::string, V, std::less<>>;

  mutable std::mutex mu_;
  std::string prefix_;
  KeyMap<Flag*> flags_;
  KeyMap<std::string> overrides_;
  KeyMap<std::string> defaults_;
  // The file's settings, each with every form it was read in.
  core::TOMLSettings config_;
  std::string config_name_ = "config";
  std::vector<std::string> config_paths_;
  std::string config_used_;
  KeyMap<std::vector<std::string>> env_binds_;
  bool empty_env_unset_ = false;

  std::optional<std::string> lookup(std::string_view key, bool flag_default, bool* from_file = nullptr) const;
  errors::Error readConfig(bool merge);
};

// The flat keys of a configuration text ("a.b" for member b of table a):
// JSON arrays as their items joined with ",", TOML values as
// core::ParseTOMLSettings gives their text (arrays as items joined with blanks).
errors::Result<std::map<std::string, std::string>> ParseConfigJSON(std::string_view text);
errors::Result<std::map<std::string, std::string>> ParseConfigTOML(std::string_view text);

}  // namespace framework::cli

#endif  // FRAMEWORK_CLI_SETTINGS_H_
