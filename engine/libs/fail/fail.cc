#include "engine/libs/fail/fail.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace engine::libs::fail {

namespace {
long long callIndex = 0;
}  // namespace

void Fail() {
  // Read on every call, so a test can set it after start-up.
  const char* env = std::getenv("FAIL_TEST_INDEX");
  if (env == nullptr || *env == '\0') return;
  std::string_view s(env);
  long long want = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), want);
  if (ec != std::errc() || end != s.data() + s.size() || want < 0) return;
  if (want == callIndex) {
    std::printf("*** fail-test %lld ***\n", callIndex);
    // Ended at once, as a crash would end it: exit() would run the static
    // destructors under the node's other threads, which still use them.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  ++callIndex;
}

void FailPoint(std::string_view name) {
  const char* env = std::getenv("FAIL_TEST_POINT");
  if (env == nullptr || name != env) return;
  std::printf("*** fail-point %.*s ***\n", static_cast<int>(name.size()), name.data());
  std::fflush(stdout);
  ::kill(::getpid(), SIGKILL);
}

}  // namespace engine::libs::fail
