// What the executable reports about itself: names, version, commit, build
// tags, toolchain and the packages it was built from, fixed when the build
// is configured.
#ifndef FRAMEWORK_VERSION_VERSION_H_
#define FRAMEWORK_VERSION_VERSION_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/result.h"

namespace framework::version {

// A recorded module: path, version and an optional replacement.
struct Module {
  std::string Path;
  std::string Version;
  std::string ReplacePath;
  std::string ReplaceVersion;
  bool HasReplace = false;
};

// The framework's own module path among the recorded dependencies.
inline constexpr const char* kFrameworkModulePath = "quorvane/framework";

// The build-time settings. `HasBuildInfo` false means no dependency list was
// recorded.
struct BuildSettings {
  std::string Name;
  std::string AppName;
  std::string Version;
  std::string Commit;
  std::string BuildTags;
  std::string ToolchainName;  // the toolchain's short name: the key of its line
  std::string ToolchainLine;  // "g++ version 12.2.0 linux/amd64"
  bool HasBuildInfo = true;
  std::vector<Module> Deps;
};

// The settings of this executable.
const BuildSettings& DefaultBuildSettings();

// One build dependency. Its text (and its JSON and YAML string) is
// "path@version", or "path@version => replacement@version".
struct BuildDep {
  std::shared_ptr<const ::framework::version::Module> Module;
  std::string String() const;
};

using ExtraInfo = std::map<std::string, std::string>;

struct Info {
  std::string Name;
  std::string AppName;
  std::string Version;
  std::string GitCommit;
  std::string BuildTags;
  std::string ToolchainName;
  std::string ToolchainVersion;
  std::optional<std::vector<BuildDep>> BuildDeps;  // none: no build information
  std::string HalvoroSdkVersion;
  ::framework::version::ExtraInfo ExtraInfo;  // left out of JSON when empty

  // "Name: Version\ngit commit: ...\nbuild tags: ...\n<toolchain line>"
  std::string String() const;
  // Keys in field order: name, server_name, version, commit, build_tags, the
  // toolchain's name, build_deps, halvoro_sdk_version, extra_info.
  std::string MarshalJSON() const;
  // The JSON converted to YAML (keys sorted).
  errors::Result<std::string> MarshalYAML() const;
};

// An Info of these settings (ExtraInfo empty).
Info NewInfo(const BuildSettings& settings = DefaultBuildSettings());

// The framework's version among the settings' dependencies: a replacement's
// version unless it is "(devel)", else the dependency's own; empty when the
// framework is not listed; "unable to read deps" without build information.
std::string GetSDKVersion(const BuildSettings& settings);

}  // namespace framework::version

#endif  // FRAMEWORK_VERSION_VERSION_H_
