// The light client's trusted store: the light blocks it has verified, by
// height, with a 16-bit count of stored blocks that pruning goes by.
//
// A height below 1 is a caller's bug: every operation taking a height
// throws framework::errors::Panic("negative or zero height") for it.
#ifndef ENGINE_LIGHT_STORE_STORE_H_
#define ENGINE_LIGHT_STORE_STORE_H_

#include <cstdint>
#include <memory>

#include "engine/types/light_block.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::light::store {

using framework::errors::Error;
using framework::errors::Result;

// "light block not found": no block at (or, for LightBlockBefore, below)
// the height. This package's own value, not the provider's.
extern const Error ErrLightBlockNotFound;

class Store {
 public:
  virtual ~Store() = default;
  // Removes the block at `height`.
  virtual Error DeleteLightBlock(int64_t height) = 0;
  // The lowest stored height, -1 when none is stored.
  virtual Result<int64_t> FirstLightBlockHeight() = 0;
  // The highest stored height, -1 when none is stored.
  virtual Result<int64_t> LastLightBlockHeight() = 0;
  // The block at `height` or ErrLightBlockNotFound.
  virtual Result<engine::types::LightBlockPtr> LightBlock(int64_t height) = 0;
  // The stored block with the greatest height strictly below `height`, or
  // ErrLightBlockNotFound.
  virtual Result<engine::types::LightBlockPtr> LightBlockBefore(int64_t height) = 0;
  // Removes the oldest blocks until at most `size` remain (0 removes all).
  virtual Error Prune(uint16_t size) = 0;
  // Stores the block under its header's height.
  virtual Error SaveLightBlock(const engine::types::LightBlockPtr& lb) = 0;
  // The number of stored blocks.
  virtual uint16_t Size() = 0;
};
using StorePtr = std::shared_ptr<Store>;

}  // namespace engine::light::store

#endif  // ENGINE_LIGHT_STORE_STORE_H_
