// Registration of state-streaming listeners from the node's settings.
#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/streaming.h"
#include "framework/store/streaming/streaming.h"

namespace framework::baseapp {

namespace {

// any_cast matches the exact type only, so each form of text is tried in turn. An unset value, a
// null char pointer or a number gives empty text, which the callers take as not set.
std::string TextOf(const std::any& v) {
  if (const auto* s = std::any_cast<std::string>(&v)) return *s;
  if (const auto* s = std::any_cast<const char*>(&v)) return *s ? *s : "";
  if (const auto* s = std::any_cast<std::string_view>(&v)) return std::string(*s);
  return "";
}

// Besides a real bool, only the exact texts "true" and "1" count: "True" is false, and so is an
// integer 1, because TextOf gives no text for it.
bool FlagOf(const std::any& v) {
  if (const auto* b = std::any_cast<bool>(&v)) return *b;
  const std::string s = TextOf(v);
  return s == "true" || s == "1";
}

std::string Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A list of texts: a list setting, or one text split at white space and
// commas.
std::vector<std::string> TextsOf(const std::any& v) {
  // A ready list is returned as it stands: an entry "a,b" remains one name and is not split.
  if (const auto* l = std::any_cast<std::vector<std::string>>(&v)) return *l;
  std::vector<std::string> out;
  if (const auto* l = std::any_cast<std::vector<std::any>>(&v)) {
    for (const std::any& e : *l) out.push_back(TextOf(e));
    return out;
  }
  std::string cur;
  for (char c : TextOf(v)) {
    if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
      // Empty pieces are dropped, so "bank, acc" gives "bank" and "acc" although two separators
      // follow each other.
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value; clear makes it a known empty one before the
      // next piece.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The entry names of a table setting, in name order (a table read from a
// file has no order of its own).
std::vector<std::string> TableNames(const std::any& v) {
  std::vector<std::string> names;
  // An unset value or another table type matches none of the casts and gives no names, which means
  // no services to register.
  if (const auto* m = std::any_cast<std::map<std::string, std::any>>(&v)) {
    for (const auto& [k, _] : *m) names.push_back(k);
  } else if (const auto* m = std::any_cast<std::unordered_map<std::string, std::any>>(&v)) {
    for (const auto& [k, _] : *m) names.push_back(k);
  } else if (const auto* m = std::any_cast<std::map<std::string, std::string>>(&v)) {
    for (const auto& [k, _] : *m) names.push_back(k);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The readable name of a type, or its mangled name when demangling fails. The buffer comes from
// malloc, so it is copied first and then released with free, which accepts null too.
std::string TypeName(const std::type_info& t) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && demangled != nullptr ? demangled : t.name();
  std::free(demangled);
  return out;
}

}  // namespace

// Picks the keys to listen to, in name order whatever the order of the settings. With keys a, b
// and c, the names {"b", "x", "a"} give a, then b; the unknown x is passed over without an error.
// A "*" anywhere in the list selects every key and overrides the other names.
std::vector<store::types::StoreKeyRef> ExposeStoreKeys(const std::vector<std::string>& names,
                                                       const std::map<std::string, store::types::StoreKeyRef>& keys) {
  std::vector<std::pair<std::string, store::types::StoreKeyRef>> chosen;
  if (std::find(names.begin(), names.end(), "*") != names.end()) {
    chosen.assign(keys.begin(), keys.end());
  } else {
    for (const std::string& name : names) {
      auto it = keys.find(name);
      if (it != keys.end()) chosen.emplace_back(*it);
    }
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<store::types::StoreKeyRef> out;
  out.reserve(chosen.size());
  for (auto& [_, key] : chosen) out.push_back(std::move(key));
  return out;
}

StreamingPluginLoader DefaultStreamingPluginLoader() {
  return [](std::string_view name, std::string_view log_level) -> errors::Result<StreamingPlugin> {
    auto listener = store::streaming::NewStreamingPlugin(name, log_level);
    if (!listener) return errors::Fail(listener.error());
    // The listener travels inside a std::any, so its type is checked only later, in
    // RegisterStreamingListener.
    return StreamingPlugin(std::in_place, std::any(std::move(*listener)));
  };
}

// Loads and registers the configured services one by one in name order and stops at the first
// error. Services registered before that one stay registered; nothing is rolled back.
errors::Error BaseApp::RegisterStreamingServices(const SettingReader& opts,
                                                 const std::map<std::string, store::types::StoreKeyRef>& keys) {
  // A loader set on the application takes the place of the default one.
  const StreamingPluginLoader load = streamingPluginLoader_ ? streamingPluginLoader_ : DefaultStreamingPluginLoader();
  for (const std::string& service : TableNames(opts("streaming"))) {
    // For a service named "aci" the key read is "streaming.aci.plugin". A missing or blank value
    // skips the service instead of failing.
    const std::string plugin_name = Trim(TextOf(opts(fmt::format("{}.{}.{}", "streaming", service, "plugin"))));
    if (plugin_name.empty()) continue;
    auto plugin = load(plugin_name, TextOf(opts("log_level")));
    if (!plugin) {
      return errors::WithCause("failed to load streaming plugin: " + plugin.error().Message(), plugin.error());
    }
    if (errors::Error err = RegisterStreamingListener(opts, std::move(plugin->Object), keys)) {
      return errors::WithCause("failed to register streaming plugin " + err.Message(), err);
    }
  }
  return {};
}

errors::Error BaseApp::RegisterStreamingListener(const SettingReader& opts, std::any plugin,
                                                 const std::map<std::string, store::types::StoreKeyRef>& keys) {
  // The pointer form of any_cast returns null on a mismatch instead of throwing. The held type
  // must be exactly this shared_ptr: one to a derived class is refused, and so is a null pointer
  // of the right type. The result points into the local plugin, so it is valid only during this
  // call.
  auto* listener = std::any_cast<std::shared_ptr<store::types::ACIListener>>(&plugin);
  if (listener == nullptr || !*listener) {
    return errors::Newf("unexpected plugin type {}", plugin.has_value() ? TypeName(plugin.type()) : "<nil>");
  }
  const bool stop_on_err = FlagOf(opts("streaming.aci.stop-node-on-err"));
  const std::vector<store::types::StoreKeyRef> exposed = ExposeStoreKeys(TextsOf(opts("streaming.aci.keys")), keys);
  // Without configured keys the exposed list is empty, yet the listener is still installed below.
  cms_->AddListeners(exposed);
  streamingManager_ = store::types::StreamingManager{{*listener}, stop_on_err};
  return {};
}

errors::Error RegisterStreamingServices(BaseApp& app, const server::types::AppOptions& opts,
                                        const std::map<std::string, store::types::StoreKeyRef>& keys) {
  // The reader holds opts by reference, which suffices because it is used only during this call
  // and not stored.
  return app.RegisterStreamingServices([&opts](std::string_view key) { return opts.Get(key); }, keys);
}

errors::Error RegisterStreamingListener(BaseApp& app, const server::types::AppOptions& opts, std::any plugin,
                                        const std::map<std::string, store::types::StoreKeyRef>& keys) {
  return app.RegisterStreamingListener([&opts](std::string_view key) { return opts.Get(key); }, std::move(plugin),
                                       keys);
}

}  // namespace framework::baseapp
