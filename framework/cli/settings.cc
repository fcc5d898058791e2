#include "framework/cli/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "framework/core/json_value.h"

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

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool fileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A TOML value: a basic or literal string, or a bare word (number, bool);
// inline comments after a bare word are dropped.
errors::Result<std::string> tomlValue(std::string_view v, int line) {
  if (v.empty()) return errors::Fail(errors::Newf("line {}: missing value", line));
  if (v.front() == '"' || v.front() == '\'') {
    const char q = v.front();
    std::string out;
    size_t i = 1;
    for (; i < v.size() && v[i] != q; ++i) {
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) {
        char e = v[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case '\\': out += '\\'; break;
          case '"': out += '"'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            // \uXXXX, as the configuration writers escape control characters.
            if (i + 4 >= v.size()) return errors::Fail(errors::Newf("line {}: short \\u escape", line));
            unsigned cp = 0;
            for (int k = 1; k <= 4; ++k) {
              const char h = v[i + k];
              if (!std::isxdigit(static_cast<unsigned char>(h))) {
                return errors::Fail(errors::Newf("line {}: bad \\u escape", line));
              }
              cp = cp * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
            }
            i += 4;
            if (cp < 0x80) {
              out += static_cast<char>(cp);
            } else if (cp < 0x800) {
              out += static_cast<char>(0xC0 | (cp >> 6));
              out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
              out += static_cast<char>(0xE0 | (cp >> 12));
              out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
              out += static_cast<char>(0x80 | (cp & 0x3F));
            }
            break;
          }
          default: return errors::Fail(errors::Newf("line {}: unsupported escape \\{}", line, e));
        }
      } else {
        out += v[i];
      }
    }
    if (i >= v.size()) return errors::Fail(errors::Newf("line {}: unterminated string", line));
    std::string_view rest = trim(v.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return errors::Fail(errors::Newf("line {}: text after value", line));
    return out;
  }
  size_t hash = v.find('#');
  std::string_view bare = trim(v.substr(0, hash));
  if (bare.empty()) return errors::Fail(errors::Newf("line {}: missing value", line));
  for (char c : bare) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == '_' || c == ':')) {
      return errors::Fail(errors::Newf("line {}: unsupported value {}", line, bare));
    }
  }
  return std::string(bare);
}

// Whether an array's brackets, outside its strings, are balanced.
bool arrayClosed(std::string_view v) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (quote) {
      if (c == '\\' && quote == '"') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      while (i < v.size() && v[i] != '\n') ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return true;
    }
  }
  return false;
}

// An array's elements, nested arrays flattened, as one text of the values
// separated by blanks (the form a list setting is read back from).
errors::Result<std::string> tomlArray(std::string_view v, int line) {
  if (!arrayClosed(v)) return errors::Fail(errors::Newf("line {}: unterminated array", line));
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    const char c = v[i];
    if (c == '[' || c == ']' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < v.size() && v[i] != '\n') ++i;
      continue;
    }
    size_t end = i;
    if (c == '"' || c == '\'') {
      for (end = i + 1; end < v.size() && v[end] != c; ++end) {
        if (c == '"' && v[end] == '\\') ++end;
      }
      ++end;
    } else {
      while (end < v.size() && v[end] != ',' && v[end] != ']' && !std::isspace(static_cast<unsigned char>(v[end]))) ++end;
    }
    auto item = tomlValue(v.substr(i, end - i), line);
    if (!item) return errors::Fail(item.error());
    if (!out.empty()) out += ' ';
    out += *item;
    i = end;
  }
  return out;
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
  std::map<std::string, std::string> out;
  std::string table;
  std::map<std::string, int> table_counts;
  int line_no = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = trim(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.starts_with("[[")) {
        // An array of tables: each element's keys under "<name>.<index>".
        size_t close = line.find("]]");
        if (close == std::string_view::npos) {
          return errors::Fail(errors::Newf("line {}: unsupported table header", line_no));
        }
        const std::string name = lower(trim(line.substr(2, close - 2)));
        table = name + "." + std::to_string(table_counts[name]++);
        continue;
      }
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        return errors::Fail(errors::Newf("line {}: unsupported table header", line_no));
      }
      table = lower(trim(line.substr(1, close - 1)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return errors::Fail(errors::Newf("line {}: expected key = value", line_no));
    std::string key = lower(trim(line.substr(0, eq)));
    if (key.empty()) return errors::Fail(errors::Newf("line {}: empty key", line_no));
    std::string_view raw = trim(line.substr(eq + 1));
    errors::Result<std::string> value;
    if (!raw.empty() && raw.front() == '[') {
      // An array, possibly over several lines: read on until its brackets close.
      std::string whole(raw);
      while (!arrayClosed(whole) && pos <= text.size()) {
        size_t next = text.find('\n', pos);
        whole += '\n';
        whole += text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        pos = next == std::string_view::npos ? text.size() + 1 : next + 1;
        ++line_no;
      }
      value = tomlArray(whole, line_no);
    } else {
      value = tomlValue(raw, line_no);
    }
    if (!value) return errors::Fail(value.error());
    out[table.empty() ? key : table + "." + key] = std::move(*value);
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

std::optional<std::string> Settings::lookup(std::string_view key, bool flag_default) const {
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
  if (auto it = config_.find(k); it != config_.end()) return it->second;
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
      auto parsed = std::string_view(ext) == "json" ? ParseConfigJSON(ss.str()) : ParseConfigTOML(ss.str());
      if (!parsed) {
        return errors::WithCause(fmt::format("While parsing config: {}: {}", path, parsed.error().Message()),
                                 parsed.error());
      }
      std::lock_guard lk(mu_);
      if (merge) {
        for (auto& [k, v] : *parsed) config_[k] = std::move(v);
      } else {
        config_ = std::move(*parsed);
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
