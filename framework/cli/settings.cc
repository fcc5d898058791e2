#include "framework/cli/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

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
    case K::kNull:
      return;
  }
}

// What one configuration file holds, in the reader's three forms.
struct FileSettings {
  std::map<std::string, std::string> text;
  std::map<std::string, std::vector<std::string>> items;
  std::map<std::string, size_t> counts;
};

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
  std::string name;
  {
    std::lock_guard lk(mu_);
    if (!prefix_.empty()) name = prefix_ + "_";
  }
  name += key;
  for (char& c : name) c = (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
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
  if (from_file) {
    std::lock_guard lk(mu_);
    if (auto it = config_items_.find(lower(key)); it != config_items_.end()) return it->second;
  }
  return core::SplitCommaList(*text);
}

std::optional<size_t> Settings::Count(std::string_view key) const {
  std::lock_guard lk(mu_);
  if (auto it = config_counts_.find(lower(key)); it != config_counts_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> Settings::lookup(std::string_view key, bool flag_default, bool* from_file) const {
  const std::string k = lower(key);
  const std::string env = EnvName(k);
  std::lock_guard lk(mu_);
  if (auto it = overrides_.find(k); it != overrides_.end()) return it->second;
  auto f = flags_.find(k);
  if (f != flags_.end() && f->second->Changed) return f->second->Value->String();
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
  if (auto it = config_.find(k); it != config_.end()) {
    if (from_file) *from_file = true;
    return it->second;
  }
  if (auto it = defaults_.find(k); it != defaults_.end()) return it->second;
  if (flag_default && f != flags_.end()) return f->second->Value->String();
  return std::nullopt;
}

std::string Settings::GetString(std::string_view key) const { return Get(key).value_or(""); }

bool Settings::GetBool(std::string_view key) const {
  std::string v = lower(GetString(key));
  return v == "true" || v == "1" || v == "t" || v == "yes";
}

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
    std::lock_guard lk(mu_);
    name = config_name_;
    paths = config_paths_;
  }
  for (const auto& dir : paths) {
    for (const char* ext : {"json", "toml"}) {
      std::string path = dir + "/" + name + "." + ext;
      if (!fileExists(path)) continue;
      std::ifstream f(path, std::ios::binary);
      if (!f) return errors::Newf("open {}: cannot read", path);
      std::stringstream ss;
      ss << f.rdbuf();
      FileSettings read;
      if (std::string_view(ext) == "json") {
        auto parsed = ParseConfigJSON(ss.str());
        if (!parsed) return parseError(path, parsed.error());
        read.text = std::move(*parsed);
      } else {
        auto parsed = core::ParseTOMLSettings(ss.str());
        if (!parsed) return parseError(path, parsed.error());
        for (auto& [k, v] : *parsed) {
          if (v.Text) read.text[k] = std::move(*v.Text);
          if (v.Items) read.items[k] = std::move(*v.Items);
          if (v.Items && (v.AllTables || v.Elements == 0)) read.counts[k] = v.Elements;
        }
      }
      std::lock_guard lk(mu_);
      if (!merge) {
        config_.clear();
        config_items_.clear();
        config_counts_.clear();
      }
      // A key read anew replaces every form the earlier file gave it.
      auto forget = [this](const std::string& k) {
        config_.erase(k);
        config_items_.erase(k);
        config_counts_.erase(k);
      };
      for (const auto& kv : read.text) forget(kv.first);
      for (const auto& kv : read.items) forget(kv.first);
      for (auto& [k, v] : read.text) config_[k] = std::move(v);
      for (auto& [k, v] : read.items) config_items_[k] = std::move(v);
      for (auto& [k, v] : read.counts) config_counts_[k] = v;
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

void Settings::Reset() {
  std::lock_guard lk(mu_);
  prefix_.clear();
  flags_.clear();
  overrides_.clear();
  defaults_.clear();
  config_.clear();
  config_items_.clear();
  config_counts_.clear();
  config_name_ = "config";
  config_paths_.clear();
  config_used_.clear();
  env_binds_.clear();
  empty_env_unset_ = false;
}

}  // namespace framework::cli
