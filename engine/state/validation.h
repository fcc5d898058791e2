// Whether a block may follow a given state: well formed, its header what the
// state says the next header must carry, its last commit signed by two
// thirds of the previous set, a current validator as proposer, its time the
// one the state and its last commit fix, and its evidence within the byte
// limit. Validation reads the state and the block and changes nothing.
#ifndef ENGINE_STATE_VALIDATION_H_
#define ENGINE_STATE_VALIDATION_H_

#include <chrono>
#include <functional>

#include "engine/state/state.h"
#include "engine/types/block.h"

namespace engine::state {

struct blockValidationOptions {
  // > 0: a block whose time is not earlier than the wall clock plus this is
  // refused; 0 or less turns the check off.
  std::chrono::nanoseconds blockTimeTolerance{0};
  // The last commit's signatures are not verified (block sync verified them).
  bool skipLastCommitVerification = false;
  // The wall clock of the future-time check; the canonical clock when empty
  // (tests pin it).
  std::function<Time()> now;
};

using blockValidationOption = std::function<void(blockValidationOptions&)>;

blockValidationOption withSkipLastCommit();
blockValidationOption withBlockTimeTolerance(std::chrono::nanoseconds tolerance);
blockValidationOption withClock(std::function<Time()> now);

// Nothing on success, else the error of the first failed check, in the
// fixed order of checks. The median time of the last commit is computed
// even when its signatures are skipped.
Error validateBlock(const State& state, types::Block& block, const std::vector<blockValidationOption>& opts = {});

// validateBlock without options: no future-time check, last commit verified.
Error ValidateBlock(const State& state, types::Block& block);

}  // namespace engine::state

#endif  // ENGINE_STATE_VALIDATION_H_
