// How a test waits for another thread, task or process: on the condition
// itself, with a deadline. A fixed sleep, or a wait on one end of a pair
// followed by a check of the other, fails once the machine is loaded.
#ifndef FRAMEWORK_CORE_WAIT_TEST_H_
#define FRAMEWORK_CORE_WAIT_TEST_H_

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace framework::core::testing {

// The deadline of a wait that a loaded machine must still meet: generous,
// because it costs time only when the test fails anyway.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

// Polls `cond` until it holds or `limit` passes; whether it held. The poll
// starts fine and backs off to 10 ms.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = kWaitLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(100);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace framework::core::testing

#endif  // FRAMEWORK_CORE_WAIT_TEST_H_
