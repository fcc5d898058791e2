// Small helpers shared by the consensus state's source files.
#ifndef ENGINE_CONSENSUS_STATE_INTERNAL_H_
#define ENGINE_CONSENSUS_STATE_INTERNAL_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "framework/core/time.h"
#include "framework/errors/stack.h"

namespace engine::consensus::internal {

// a - b.
inline std::chrono::nanoseconds Sub(const framework::core::Time& a, const framework::core::Time& b) {
  // The two parts are subtracted separately and the nanosecond part may go negative: 5 s 100 ns
  // minus 3 s 400 ns gives 2 s plus -300 ns, which is 1,999,999,700 ns.
  return std::chrono::seconds(a.UnixSeconds() - b.UnixSeconds()) +
         std::chrono::nanoseconds(int64_t{a.Nanosecond()} - int64_t{b.Nanosecond()});
}

inline framework::core::Time Add(const framework::core::Time& t, std::chrono::nanoseconds d) {
  // The second argument may be negative or more than one second, for instance 900,000,000 ns plus
  // a `d` of 200 ms; the carry into seconds is left to Time::Unix.
  return framework::core::Time::Unix(t.UnixSeconds(), t.Nanosecond() + d.count());
}

// One "function file:line" line per frame.
inline std::string StackText(const std::vector<uintptr_t>& stack) {
  std::string out;
  for (uintptr_t pc : stack) {
    auto f = framework::errors::Symbolize(pc);
    out += fmt::format("{}\n\t{}:{}\n", f.function, framework::errors::SourceRelativePath(f.file), f.line);
  }
  return out;
}

}  // namespace engine::consensus::internal

#endif  // ENGINE_CONSENSUS_STATE_INTERNAL_H_
