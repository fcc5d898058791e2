/*
 * Checks the order in which the home is chosen, first over made-up arguments, environments and
 * user homes, then through the overload that reads the real process. Both tests set the global
 * EnvPrefix and clear it at the end; the second also changes real environment variables and puts
 * HOME back.
 */
#include "framework/autocli/helpers/home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace framework::autocli::helpers {
namespace {

TEST(NodeHomeDirectory, ArgumentsThenEnvironmentThenUserHome) {
  // One row per rule; args starts with the program's own name, and what labels the row in a
  // failure message.
  struct Case {
    const char* what;
    std::string prefix;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> user_home;
    std::string want;  // empty: an error
  } cases[] = {
      {"user home", "Quorvane", {"Quorvaned", "status"}, {}, "/home/u", "/home/u/.Quorvane"},
      {"flag and value", "Quorvane", {"Quorvaned", "--home", "/a//b/./c/"}, {}, "/home/u", "/a/b/c"},
      {"relative path stays relative", "Quorvane", {"Quorvaned", "--home", "x/../y/z"}, {}, "/home/u", "y/z"},
      {"flag with =", "Quorvane", {"Quorvaned", "--home=/p/q/../r"}, {}, "/home/u", "/p/r"},
      {"the first flag wins", "Quorvane", {"Quorvaned", "--home", "/one", "--home=/two"}, {}, "/home/u", "/one"},
      {"a last --home falls through", "Quorvane", {"Quorvaned", "--home"}, {{"Quorvane_HOME", "/env/h/"}}, "/home/u",
       "/env/h"},
      {"environment beats the user home", "Quorvane", {"Quorvaned"}, {{"Quorvane_HOME", "/env"}}, "/home/u", "/env"},
      // The prefix's case is kept: the upper-case variable is some other one.
      {"upper-case variable ignored", "Quorvane", {"Quorvaned"}, {{"QUORVANE_HOME", "/upper"}}, "/home/u",
       "/home/u/.Quorvane"},
      {"empty variable ignored", "Quorvane", {"Quorvaned"}, {{"Quorvane_HOME", ""}}, "/home/u", "/home/u/.Quorvane"},
      {"no prefix: NODE_HOME", "", {"Quorvaned"}, {{"NODE_HOME", "/node"}, {"_HOME", "/bare"}}, "/home/u", "/node"},
      {"flag beats environment", "Quorvane", {"Quorvaned", "--home", "/flag"}, {{"Quorvane_HOME", "/env"}}, "/home/u",
       "/flag"},
      {"no user home", "Quorvane", {"Quorvaned"}, {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The prefix is a global and not a parameter, so each row has to set it before the call.
    EnvPrefix = c.prefix;
    auto got = GetNodeHomeDirectory(
        ".Quorvane", c.args,
        [&c](const std::string& var) -> std::optional<std::string> {
          // A variable missing from the map reads as absent, one mapped to "" as set but empty;
          // the code under test must pass over both.
          auto it = c.env.find(var);
          return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        c.user_home);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
  EnvPrefix.clear();
}

// The process's own arguments (a test binary's, with no --home), its
// environment and its user's home.
TEST(NodeHomeDirectory, ThisProcess) {
  const char* old_home = std::getenv("HOME");
  // Copied because setenv may replace the storage old_home points to; afterwards old_home serves
  // only to tell an unset HOME from an empty one.
  const std::string saved_home = old_home ? old_home : "";
  EnvPrefix = "Quorvane";
  ::setenv("HOME", "/users/me", 1);
  ::setenv("Quorvane_HOME", "/data/./q//", 1);
  auto got = GetNodeHomeDirectory(".Quorvane");
  ASSERT_TRUE(got) << got.error().Message();
  // The variable wins over HOME, and "/data/./q//" loses its dot part and its trailing slashes.
  EXPECT_EQ(*got, "/data/q");
  ::unsetenv("Quorvane_HOME");
  got = GetNodeHomeDirectory(".Quorvane");
  ASSERT_TRUE(got) << got.error().Message();
  // With the variable gone, the choice falls to HOME joined with the name.
  EXPECT_EQ(*got, "/users/me/.Quorvane");
  EXPECT_EQ(UserHomeDirectory(), std::optional<std::string>("/users/me"));
  if (old_home != nullptr) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  EnvPrefix.clear();
}

}  // namespace
}  // namespace framework::autocli::helpers
