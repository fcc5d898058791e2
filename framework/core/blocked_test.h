// How a test acts only once another thread waits (on a lock, a condition, a
// queue): it waits until the kernel has put that thread to sleep, instead of
// sleeping itself for long enough, which a loaded machine makes too short.
// Linux only (it reads /proc).
#ifndef FRAMEWORK_CORE_BLOCKED_TEST_H_
#define FRAMEWORK_CORE_BLOCKED_TEST_H_

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "framework/core/wait_test.h"

namespace framework::core::testing {

// The calling thread's kernel id.
inline pid_t ThreadID() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread `tid` of this process is asleep in the kernel now. Only
// meaningful for a thread whose one blocking call from here on is the wait
// in question.
inline bool Asleep(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  // "<tid> (<name>) <state> ...": the name may hold anything, even ")".
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

// A thread id published by the thread itself (0 until then).
using PublishedID = std::atomic<pid_t>;

// Waits until the thread that published `tid` is asleep, or `done` holds
// (the thread got through without waiting); whether either happened within
// `limit`.
template <typename Done>
bool WaitUntilAsleepOr(const PublishedID& tid, Done done, std::chrono::milliseconds limit = kWaitLimit) {
  return WaitFor([&] { return done() || (tid.load() != 0 && Asleep(tid.load())); }, limit);
}

// Waits until the thread that published `tid` is asleep.
inline bool WaitUntilAsleep(const PublishedID& tid, std::chrono::milliseconds limit = kWaitLimit) {
  return WaitUntilAsleepOr(tid, [] { return false; }, limit);
}

}  // namespace framework::core::testing

#endif  // FRAMEWORK_CORE_BLOCKED_TEST_H_
