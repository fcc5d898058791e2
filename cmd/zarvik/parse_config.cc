/*
 * Builds a command's engine configuration in layers: the defaults, then the global settings
 * registry, then one flag copied by hand, then the home. The root is set after decoding, so the
 * home chosen here is the one that gets laid out, validated and returned. Validation runs last, on
 * the finished value.
 */
#include "cmd/zarvik/parse_config.h"

#include <cstdlib>

#include "cmd/zarvik/state.h"
#include "engine/config/decode.h"
#include "framework/cli/settings.h"

namespace cmd::zarvik {

namespace fe = framework::errors;
namespace cli = framework::cli;

namespace {

std::string env(const char* name) {
  // getenv gives null for an unset name. Mapping that to an empty string makes unset and
  // set-but-empty alike, so an empty ZRKHOME falls through to OVHOME.
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

fe::Result<engine::config::Config> ParseConfig(cli::Command& cmd) {
  engine::config::Config conf = engine::config::DefaultConfig();
  const cli::Settings& reader = cli::Settings::Global();
  if (fe::Error err = engine::config::DecodeConfig(engine::config::ReaderSource<cli::Settings>(reader), conf)) {
    return fe::Fail(err);
  }
  // The one node flag not named after its key.
  if (auto external = reader.GetUnlessFlagDefault("p2p.external-address")) conf.P2P.ExternalAddress = *external;

  std::string home = env("ZRKHOME");
  if (home.empty()) {
    home = env("OVHOME");
    if (!home.empty()) {
      PackageState().Logger->Error("Deprecated environment variable OVHOME identified. ZRKHOME should be used instead.");
    }
  }
  if (home.empty()) {
    const cli::Flag* flag = cmd.LookupFlag("home");
    if (flag == nullptr) return fe::Fail(fe::New("flag accessed but not defined: home"));
    home = flag->Value->String();
  }
  conf.SetRoot(home);
  engine::config::EnsureRoot(home);
  if (fe::Error err = conf.ValidateBasic()) {
    return fe::Fail(fe::WithCause("error in config file: " + err.Message(), err));
  }
  return conf;
}

}  // namespace cmd::zarvik
