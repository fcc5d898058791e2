// The default node home of a command-line program, found before any flag is
// parsed.
#ifndef FRAMEWORK_AUTOCLI_HELPERS_HOME_H_
#define FRAMEWORK_AUTOCLI_HELPERS_HOME_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"

namespace framework::autocli::helpers {

// The prefix of the home's environment variable; set once at start, before
// the first GetNodeHomeDirectory (the application sets "Quorvane").
extern std::string EnvPrefix;

using Getenv = std::function<std::optional<std::string>(const std::string&)>;

// The home, first of:
//  1. the argument after the first "--home" that has one, or the rest of the
//     first "--home=…" argument, cleaned as a path (a last "--home" with
//     nothing after it is passed over);
//  2. the variable <EnvPrefix>_HOME, the prefix's case kept (NODE_HOME when
//     EnvPrefix is empty), when set and not empty, cleaned;
//  3. the user's home joined with `name`; an error when there is none.
errors::Result<std::string> GetNodeHomeDirectory(std::string_view name);
// The same over given arguments (the program's path first), environment and
// user home (absent: unknown).
errors::Result<std::string> GetNodeHomeDirectory(std::string_view name, const std::vector<std::string>& args,
                                                 const Getenv& getenv,
                                                 const std::optional<std::string>& user_home);

// The user's home directory: $HOME when set and not empty, else the
// account's entry in the user database; absent when neither gives one.
std::optional<std::string> UserHomeDirectory();

}  // namespace framework::autocli::helpers

#endif  // FRAMEWORK_AUTOCLI_HELPERS_HOME_H_
