/*
 * Turns the build settings into the version report. NewInfo copies the settings into an Info and
 * works out the framework's own version from the dependency list; the Info then renders itself as
 * plain text or JSON. YAML is made from that JSON, so a key added to the JSON shows up in both.
 */
#include "framework/version/version.h"

#include <fmt/format.h>

#include "framework/codec/yaml.h"
#include "framework/core/json.h"

namespace framework::version {

std::string BuildDep::String() const {
  if (!Module) return "";
  if (Module->HasReplace) {
    return fmt::format("{}@{} => {}@{}", Module->Path, Module->Version, Module->ReplacePath, Module->ReplaceVersion);
  }
  return fmt::format("{}@{}", Module->Path, Module->Version);
}

std::string GetSDKVersion(const BuildSettings& s) {
  if (!s.HasBuildInfo) return "unable to read deps";
  std::string v;
  for (const auto& d : s.Deps) {
    // The loop runs on after a match, so the last listed entry for the framework wins. A
    // replacement at 1.0.1 gives 1.0.1, while one at "(devel)" falls back to the entry's own
    // version.
    if (d.Path != kFrameworkModulePath) continue;
    v = d.HasReplace && d.ReplaceVersion != "(devel)" ? d.ReplaceVersion : d.Version;
  }
  return v;
}

Info NewInfo(const BuildSettings& s) {
  Info info;
  info.Name = s.Name;
  info.AppName = s.AppName;
  info.Version = s.Version;
  info.GitCommit = s.Commit;
  info.BuildTags = s.BuildTags;
  info.ToolchainName = s.ToolchainName;
  info.ToolchainVersion = s.ToolchainLine;
  if (s.HasBuildInfo) {
    // Engaged even when Deps is empty, which keeps an empty list ([]) apart from no build
    // information (null).
    info.BuildDeps.emplace();
    for (const auto& d : s.Deps) info.BuildDeps->push_back(BuildDep{std::make_shared<const Module>(d)});
  }
  info.HalvoroSdkVersion = GetSDKVersion(s);
  return info;
}

std::string Info::String() const {
  return fmt::format("{}: {}\ngit commit: {}\nbuild tags: {}\n{}", Name, Version, GitCommit, BuildTags,
                     ToolchainVersion);
}

std::string Info::MarshalJSON() const {
  std::string out = "{";
  auto member = [&](std::string_view key, std::string_view value) {
    // Size 1 means just the opening brace, so the first member gets no comma.
    if (out.size() > 1) out += ',';
    core::AppendJSONString(out, key);
    out += ':';
    core::AppendJSONString(out, value);
  };
  member("name", Name);
  member("server_name", AppName);
  member("version", Version);
  member("commit", GitCommit);
  member("build_tags", BuildTags);
  member(ToolchainName, ToolchainVersion);
  out += ",\"build_deps\":";
  if (!BuildDeps) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < BuildDeps->size(); ++i) {
      if (i) out += ',';
      core::AppendJSONString(out, (*BuildDeps)[i].String());
    }
    out += ']';
  }
  member("halvoro_sdk_version", HalvoroSdkVersion);
  if (!ExtraInfo.empty()) {
    out += ",\"extra_info\":{";
    bool first = true;
    for (const auto& [k, v] : ExtraInfo) {
      if (!first) out += ',';
      first = false;
      core::AppendJSONString(out, k);
      out += ':';
      core::AppendJSONString(out, v);
    }
    out += '}';
  }
  return out + "}";
}

errors::Result<std::string> Info::MarshalYAML() const { return codec::JSONToYAML(MarshalJSON()); }

}  // namespace framework::version
