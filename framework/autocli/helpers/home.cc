/*
 * Works out a program's home directory from the raw argument list, one environment variable and
 * the user's home, in that order. The short overload collects these from the running process and
 * hands them to the long one, which holds the order of precedence and reads no process state but
 * EnvPrefix.
 */
#include "framework/autocli/helpers/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace framework::autocli::helpers {

std::string EnvPrefix;

namespace {

// Works on the text alone, so symbolic links are not followed and a relative path stays relative.
// "/a//b/./c/" becomes "/a/b/c/" and then loses its last slash; the size test keeps the root "/"
// from becoming empty.
std::string Clean(const std::string& p) {
  std::string s = std::filesystem::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::vector<std::string> ProcessArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends in a NUL. Empty arguments are kept, so a value stays right after its flag.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

std::optional<std::string> UserHomeDirectory() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::string(h);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // The call returns 0 with found left null when the user has no entry, so both are tested. pw_dir
  // points into buf and has to be copied before returning.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

errors::Result<std::string> GetNodeHomeDirectory(std::string_view name, const std::vector<std::string>& args,
                                                 const Getenv& getenv,
                                                 const std::optional<std::string>& user_home) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--home" && i + 1 < args.size()) return Clean(args[i + 1]);
    if (args[i].starts_with("--home=")) return Clean(args[i].substr(7));
  }
  const std::string var = EnvPrefix.empty() ? "NODE_HOME" : EnvPrefix + "_HOME";
  if (auto v = getenv(var); v && !v->empty()) return Clean(*v);
  if (!user_home || user_home->empty()) return errors::Fail(errors::New("$HOME is not defined"));
  // Joined without Clean; an absolute name would replace the user's home.
  return (std::filesystem::path(*user_home) / std::string(name)).string();
}

errors::Result<std::string> GetNodeHomeDirectory(std::string_view name) {
  return GetNodeHomeDirectory(
      name, ProcessArgs(),
      [](const std::string& var) -> std::optional<std::string> {
        const char* v = std::getenv(var.c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
      },
      UserHomeDirectory());
}

}  // namespace framework::autocli::helpers
