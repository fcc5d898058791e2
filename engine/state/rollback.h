// Moves the saved engine state back by one height, for an application whose
// state transition was wrong: the application rolls back to the same
// height and the last block's transactions run again on restart. Called
// with the node stopped.
#ifndef ENGINE_STATE_ROLLBACK_H_
#define ENGINE_STATE_ROLLBACK_H_

#include <cstdint>
#include <utility>

#include "engine/state/services.h"
#include "engine/state/store.h"

namespace engine::state {

// The height and application hash the application must roll back to; on
// error (-1, empty). With `remove_block` the latest block leaves the block
// store too, but only after the rolled-back state was saved.
Result<std::pair<int64_t, framework::core::Bytes>> Rollback(BlockStore& bs, Store& ss, bool remove_block);

// The height Rollback would return, or its refusal, with nothing written:
// so that the application can be checked to hold that height first.
Result<int64_t> RollbackHeight(BlockStore& bs, Store& ss);

}  // namespace engine::state

#endif  // ENGINE_STATE_ROLLBACK_H_
