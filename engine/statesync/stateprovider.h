// Where the syncer gets what it trusts: the app hash, the engine state and
// the commit at a snapshot height. The light-client implementation is in
// light_provider.h.
#ifndef ENGINE_STATESYNC_STATEPROVIDER_H_
#define ENGINE_STATESYNC_STATEPROVIDER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/state/state.h"
#include "engine/types/commit.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace engine::statesync {

using framework::core::RequestContextRef;

class StateProvider {
 public:
  virtual ~StateProvider() = default;
  // The app hash after the block at `height` has been applied.
  virtual framework::errors::Result<std::string> AppHash(const RequestContextRef& ctx, uint64_t height) = 0;
  // The commit of the block at `height`.
  virtual framework::errors::Result<std::shared_ptr<types::Commit>> Commit(const RequestContextRef& ctx,
                                                                          uint64_t height) = 0;
  // The engine state right after the block at `height`.
  virtual framework::errors::Result<state::State> State(const RequestContextRef& ctx, uint64_t height) = 0;
};
using StateProviderPtr = std::shared_ptr<StateProvider>;

}  // namespace engine::statesync

#endif  // ENGINE_STATESYNC_STATEPROVIDER_H_
