// The application's declarative configuration: which modules exist with
// which settings, the block-hook and genesis orders, the auth store's key
// name, the module accounts with their permissions and the accounts that
// may not receive coins; and the process-wide start-up values (environment
// prefix, home directory, bond denomination, address prefixes).
#ifndef APP_CONFIG_H_
#define APP_CONFIG_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/result.h"
#include "framework/runtime/container/container.h"

namespace halvoro::app::v1alpha1 {
class Config;
}  // namespace halvoro::app::v1alpha1

namespace app {

inline constexpr const char* kAppName = "Quorvane";

// The module accounts, in order, with their permissions.
const std::vector<std::pair<std::string, std::vector<std::string>>>& ModuleAccountPermissions();
// The module accounts that may not receive coins.
const std::vector<std::string>& BlockedModuleAccounts();

// The whole configuration message, built once.
const std::shared_ptr<const halvoro::app::v1alpha1::Config>& AppConfigMessage();

// The registry every module of the configuration registered with, in
// module order, once per process.
const framework::runtime::container::ModuleRegistry& Registry();

// The container configuration of the application: the joiner of the
// composed configuration and a supply of the custom "genutil" basic. The
// composition fails with "container: no module registered for settings
// <name> (module <module>)" when a settings message's type is not
// registered. Each call gives a new joiner over the same configuration.
framework::runtime::container::Config AppConfig();
// The same over another configuration message.
framework::runtime::container::Config AppConfigOf(std::shared_ptr<const halvoro::app::v1alpha1::Config> config);
// A container with `config` applied over Registry(); a failure panics with
// the joiner's error (its text, a newline and the container's stack trace).
std::unique_ptr<framework::runtime::container::Container> MustApply(const framework::runtime::container::Config& config);

// The default home for these process arguments, environment and user home,
// the one the command line will then read as "home": the path after the
// last "--home" or in the last "--home=<path>" that is not empty, cleaned;
// else QUORVANE_HOME, then QUORVANEHOME, cleaned; else the client helpers'
// GetNodeHomeDirectory of ".Quorvane" (Quorvane_HOME with their EnvPrefix
// set so, cleaned, else `userHome` joined with ".Quorvane"; its error when
// there is no user home).
framework::errors::Result<std::string> NodeHome(
    const std::vector<std::string>& args, const std::function<std::optional<std::string>(const std::string&)>& getenv,
    const std::optional<std::string>& userHome);
// The prefix of the environment variables the command line reads
// ("Quorvane"); empty until SetStartupValues.
const std::string& EnvPrefix();
// The default home of this process (its arguments and environment), fixed
// by SetStartupValues.
const std::string& DefaultNodeHome();
// Start-up: the environment prefix (also the client helpers' EnvPrefix),
// the default home from `args` (NodeHome over the process's environment and
// user home), the bond denomination "stake", and the address configuration
// (coin type 118, "halvoro" prefixes), sealed. No user home directory
// panics with the lookup's error. Idempotent.
void SetStartupValues(const std::vector<std::string>& args);

}  // namespace app

#endif  // APP_CONFIG_H_
