// Crash points for failure tests.
//
// With the environment variable FAIL_TEST_INDEX set to n (a non-negative
// decimal integer), the n-th call of Fail counted from 0 prints
// "*** fail-test <n> ***" and ends the process with exit code 1. Unset, empty
// or malformed: nothing happens and nothing is counted. Only used from the
// consensus and block-execution thread.
//
// Named points, for a crash at one place whatever ran before it: with
// FAIL_TEST_POINT set to a point's name, reaching that point prints
// "*** fail-point <name> ***" and the process kills itself (SIGKILL, so no
// exit handler runs, as in a crash). Any other value: nothing happens.
#ifndef ENGINE_LIBS_FAIL_FAIL_H_
#define ENGINE_LIBS_FAIL_FAIL_H_

#include <string_view>

namespace engine::libs::fail {

void Fail();

// Points in use.
// A block that holds transactions is committed (state saved) and its
// events are not yet published.
inline constexpr std::string_view kCommittedBeforeEvents = "committed-before-events";

void FailPoint(std::string_view name);

}  // namespace engine::libs::fail

#endif  // ENGINE_LIBS_FAIL_FAIL_H_
