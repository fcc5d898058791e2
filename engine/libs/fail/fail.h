// Crash points for failure tests.
//
// With the environment variable FAIL_TEST_INDEX set to n (a non-negative
// decimal integer), the n-th call of Fail counted from 0 prints
// "*** fail-test <n> ***" and ends the process with exit code 1. Unset, empty
// or malformed: nothing happens and nothing is counted. Only used from the
// consensus and block-execution thread.
#ifndef ENGINE_LIBS_FAIL_FAIL_H_
#define ENGINE_LIBS_FAIL_FAIL_H_

namespace engine::libs::fail {

void Fail();

}  // namespace engine::libs::fail

#endif  // ENGINE_LIBS_FAIL_FAIL_H_
