/*
 * Resolves a setting by asking its sources in turn under one mutex. The setters fill a separate
 * map for each source, keyed by the lower-cased key; lookup() walks them and stops at the first
 * that answers, and the value getters rest on it. readConfig() finds and parses a file with the
 * lock free, then puts the result into config_. The environment and bound flags are read at each
 * lookup, so later changes to them count. The mutex is not recursive: a method holding it must not
 * call another that locks.
 */
#include "framework/cli/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "framework/core/json_value.h"
#include "framework/core/toml_settings.h"

namespace framework::cli {

const errors::Error ErrConfigFileNotFound = errors::New("config file not found");

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

// The key as the maps hold it, lower-cased into `buf` only when it needs
// to be (lookups come lower-cased almost always).
std::string_view lowered(std::string_view key, std::string& buf) {
  // The result points into key or into buf, so both must outlive it; callers declare buf before
  // the view.
  if (std::none_of(key.begin(), key.end(), asciiUpper)) return key;
  buf = lower(key);
  return buf;
}

// PREFIX_KEY, upper case, "." and "-" as "_".
std::string envName(std::string_view prefix, std::string_view key) {
  // Prefix APP and key p2p.laddr give APP_P2P_LADDR; with no prefix there is no leading
  // underscore. The mapping is not one to one: a.b and a-b share a variable.
  std::string name;
  name.reserve(prefix.size() + 1 + key.size());
  if (!prefix.empty()) {
    name += prefix;
    name += '_';
  }
  name += key;
  for (char& c : name) {
    if (c == '.' || c == '-') {
      c = '_';
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return name;
}

// {"P2P": {"LAddr": "x", "Ports": [1, 2]}} gives p2p.laddr = x and p2p.ports = 1,2.
// ParseConfigJSON insists on an object at the top because a bare value would land under the empty
// key.
void flatten(const core::JSONValue& v, const std::string& prefix, std::map<std::string, std::string>* out) {
  using K = core::JSONValue::Kind;
  switch (v.kind) {
    case K::kObject:
      for (const auto& [k, m] : v.members) flatten(m, prefix.empty() ? lower(k) : prefix + "." + lower(k), out);
      return;
    case K::kString:
    case K::kNumber:
      (*out)[prefix] = v.text;
      return;
    case K::kBool:
      (*out)[prefix] = v.boolean ? "true" : "false";
      return;
    case K::kArray: {
      // Lists as comma-separated text, the form list flags take.
      std::string joined;
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) joined += ',';
        joined += v.items[i].kind == K::kString || v.items[i].kind == K::kNumber ? v.items[i].text : v.items[i].raw;
      }
      (*out)[prefix] = joined;
      return;
    }
    // A null stores no key, so the sources after the file still answer for it.
    case K::kNull:
      return;
  }
}

// The whole file; false when it cannot be opened or read.
bool readFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Must come before the n <= 0 test, or a read interrupted by a signal would count as a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

errors::Error parseError(const std::string& path, const errors::Error& cause) {
  return errors::WithCause(fmt::format("While parsing config: {}: {}", path, cause.Message()), cause);
}

bool fileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

errors::Result<std::map<std::string, std::string>> ParseConfigJSON(std::string_view text) {
  auto v = core::ParseJSON(text);
  if (!v) return errors::Fail(v.error());
  if (!v->IsObject()) return errors::Fail(errors::New("configuration must be a JSON object"));
  std::map<std::string, std::string> out;
  flatten(*v, "", &out);
  return out;
}

errors::Result<std::map<std::string, std::string>> ParseConfigTOML(std::string_view text) {
  auto parsed = core::ParseTOMLSettings(text);
  if (!parsed) return errors::Fail(parsed.error());
  std::map<std::string, std::string> out;
  for (auto& [key, setting] : *parsed) {
    if (setting.Text) out[key] = std::move(*setting.Text);
  }
  return out;
}

Settings& Settings::Global() {
  static Settings s;
  return s;
}

void Settings::SetEnvPrefix(std::string prefix) {
  std::lock_guard lk(mu_);
  prefix_ = std::move(prefix);
}

std::string Settings::EnvName(std::string_view key) const {
  std::lock_guard lk(mu_);
  return envName(prefix_, key);
}

void Settings::BindFlag(std::string_view key, Flag* flag) {
  std::lock_guard lk(mu_);
  flags_[lower(key)] = flag;
}

void Settings::BindFlags(const std::vector<Flag*>& flags) {
  for (Flag* f : flags) BindFlag(f->Name, f);
}

void Settings::Set(std::string_view key, std::string value) {
  std::lock_guard lk(mu_);
  overrides_[lower(key)] = std::move(value);
}

void Settings::SetDefault(std::string_view key, std::string value) {
  std::lock_guard lk(mu_);
  defaults_[lower(key)] = std::move(value);
}

void Settings::Unset(std::string_view key) {
  std::lock_guard lk(mu_);
  overrides_.erase(lower(key));
}

void Settings::ClearConfigPaths() {
  std::lock_guard lk(mu_);
  config_paths_.clear();
}

std::optional<std::string> Settings::Get(std::string_view key) const { return lookup(key, true); }

std::optional<std::string> Settings::GetUnlessFlagDefault(std::string_view key) const { return lookup(key, false); }

void Settings::BindEnv(std::string_view key, std::string name) {
  std::lock_guard lk(mu_);
  env_binds_[lower(key)].push_back(std::move(name));
}

void Settings::SetEmptyEnvUnset(bool on) {
  std::lock_guard lk(mu_);
  empty_env_unset_ = on;
}

std::optional<std::vector<std::string>> Settings::GetList(std::string_view key) const {
  bool from_file = false;
  auto text = lookup(key, true, &from_file);
  if (!text) return std::nullopt;
  // Items of a TOML array are returned as they are, so one holding a comma stays whole. Entries
  // read from JSON have only Text, such as 1,2, and go on to the split. lookup has released mu_ by
  // now, so it is locked anew.
  if (from_file) {
    std::string buf;
    const std::string_view k = lowered(key, buf);
    std::lock_guard lk(mu_);
    if (auto it = config_.find(k); it != config_.end() && it->second.Items) return *it->second.Items;
  }
  return core::SplitCommaList(*text);
}

// Asks the file alone, not overrides, flags or the environment. Two [[peers]] tables give 2 and an
// empty array 0, while an array of plain values gives nullopt.
std::optional<size_t> Settings::Count(std::string_view key) const {
  std::string buf;
  const std::string_view k = lowered(key, buf);
  std::lock_guard lk(mu_);
  // An array of tables, or an empty array, read from a TOML file.
  if (auto it = config_.find(k); it != config_.end()) {
    const core::TOMLSetting& s = it->second;
    if (s.Items && (s.AllTables || s.Elements == 0)) return s.Elements;
  }
  return std::nullopt;
}

std::optional<std::string> Settings::lookup(std::string_view key, bool flag_default, bool* from_file) const {
  std::string buf;
  const std::string_view k = lowered(key, buf);
  std::lock_guard lk(mu_);
  const std::string env = envName(prefix_, k);
  if (auto it = overrides_.find(k); it != overrides_.end()) return it->second;
  auto f = flags_.find(k);
  // A flag that was not given is passed over here so that its default cannot hide the environment
  // or the file; f is kept for the last step, where that default may answer.
  if (f != flags_.end() && f->second->Changed) return f->second->Value->String();
  // With empty_env_unset_ off, a variable set to nothing answers with an empty string and ends the
  // search; with it on, the next source is asked.
  auto fromEnv = [this](const std::string& name) -> const char* {
    const char* v = std::getenv(name.c_str());
    return v != nullptr && empty_env_unset_ && *v == '\0' ? nullptr : v;
  };
  if (const char* v = fromEnv(env)) return std::string(v);
  if (auto it = env_binds_.find(k); it != env_binds_.end()) {
    for (const auto& name : it->second) {
      if (const char* v = fromEnv(name)) return std::string(v);
    }
  }
  // An entry that has Items but no Text does not answer here, and the later sources are asked.
  if (auto it = config_.find(k); it != config_.end() && it->second.Text) {
    if (from_file) *from_file = true;
    return *it->second.Text;
  }
  if (auto it = defaults_.find(k); it != defaults_.end()) return it->second;
  if (flag_default && f != flags_.end()) return f->second->Value->String();
  return std::nullopt;
}

std::string Settings::GetString(std::string_view key) const { return Get(key).value_or(""); }

bool Settings::GetBool(std::string_view key) const {
  std::string v = lower(GetString(key));
  // Case is ignored, so TRUE counts; other text, such as on, and an absent key read as false.
  return v == "true" || v == "1" || v == "t" || v == "yes";
}

// A bound flag makes this true even when it was not given, since Get falls back to the flag's
// default.
bool Settings::IsSet(std::string_view key) const { return Get(key).has_value(); }

void Settings::SetConfigName(std::string name) {
  std::lock_guard lk(mu_);
  config_name_ = std::move(name);
}

void Settings::AddConfigPath(std::string dir) {
  std::lock_guard lk(mu_);
  config_paths_.push_back(std::move(dir));
}

errors::Error Settings::ReadInConfig() { return readConfig(false); }

errors::Error Settings::MergeInConfig() { return readConfig(true); }

errors::Error Settings::readConfig(bool merge) {
  std::string name;
  std::vector<std::string> paths;
  {
    // Name and directories are copied so that the file work runs without the lock and lookups are
    // not held up.
    std::lock_guard lk(mu_);
    name = config_name_;
    paths = config_paths_;
  }
  for (const auto& dir : paths) {
    // The directory outranks the extension: config.toml in the first one wins over config.json in
    // the second, and within one directory json is tried first.
    for (const char* ext : {"json", "toml"}) {
      std::string path = dir + "/" + name + "." + ext;
      if (!fileExists(path)) continue;
      std::string text;
      // A file that exists but fails to read or parse ends the search with its error; later
      // directories are not tried.
      if (!readFile(path, text)) return errors::Newf("open {}: cannot read", path);
      core::TOMLSettings read;
      if (std::string_view(ext) == "json") {
        auto parsed = ParseConfigJSON(text);
        if (!parsed) return parseError(path, parsed.error());
        for (auto& [k, v] : *parsed) read.emplace_hint(read.end(), k, core::TOMLSetting())->second.Text = std::move(v);
      } else {
        auto parsed = core::ParseTOMLSettings(text);
        if (!parsed) return parseError(path, parsed.error());
        read = std::move(*parsed);
        // An entry with neither form would, in a merge, replace an earlier value with nothing.
        std::erase_if(read, [](const auto& kv) { return !kv.second.Text && !kv.second.Items; });
      }
      // config_ changes only from here on, so a failed read leaves the earlier settings in place.
      std::lock_guard lk(mu_);
      if (merge) {
        // A key read anew replaces every form the earlier file gave it.
        for (auto& [k, v] : read) config_.insert_or_assign(k, std::move(v));
      } else {
        // The earlier file's settings go with `read`, after the lock.
        config_.swap(read);
      }
      config_used_ = path;
      return errors::Error();
    }
  }
  return ErrConfigFileNotFound;
}

std::string Settings::ConfigFileUsed() const {
  std::lock_guard lk(mu_);
  return config_used_;
}

// Puts the fields back to their starting values, including the name config given in the class; a
// new field needs its line here too. Bound flags are forgotten, not altered.
void Settings::Reset() {
  std::lock_guard lk(mu_);
  prefix_.clear();
  flags_.clear();
  overrides_.clear();
  defaults_.clear();
  config_.clear();
  config_name_ = "config";
  config_paths_.clear();
  config_used_.clear();
  env_binds_.clear();
  empty_env_unset_ = false;
}

}  // namespace framework::cli
