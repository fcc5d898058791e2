// What the light-client state provider needs of a light client: verified
// light blocks, the current primary, the chain ID and the consensus
// parameters checked against a trusted header. The light client package
// implements this interface and uses ErrNoWitnesses as its own error value.
#ifndef ENGINE_STATESYNC_LIGHT_CLIENT_H_
#define ENGINE_STATESYNC_LIGHT_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/types/light_block.h"
#include "engine/types/params.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace engine::statesync {

// "no witnesses connected. please reset light client"
extern const framework::errors::Error ErrNoWitnesses;

// A source of light blocks; the provider map keys its address by identity.
class LightBlockProvider {
 public:
  virtual ~LightBlockProvider() = default;
};
using LightBlockProviderPtr = std::shared_ptr<LightBlockProvider>;

class LightClient {
 public:
  virtual ~LightClient() = default;
  // The trusted light block at `height`, fetched from the primary and
  // verified when not yet trusted; below 1: "negative or zero height".
  virtual framework::errors::Result<types::LightBlockPtr> VerifyLightBlockAtHeight(
      const framework::core::RequestContextRef& ctx, int64_t height, std::chrono::system_clock::time_point now) = 0;
  // The current primary, read under the client's lock.
  virtual LightBlockProviderPtr Primary() const = 0;
  virtual std::string ChainID() const = 0;
};
using LightClientPtr = std::shared_ptr<LightClient>;

// The verifying RPC client's parameters call over the RPC server at
// `address` (already with its scheme): the parameters at `height`, checked
// against the trusted header's consensus hash.
class ConsensusParamsSource {
 public:
  virtual ~ConsensusParamsSource() = default;
  virtual framework::errors::Result<types::ConsensusParams> ConsensusParams(
      const framework::core::RequestContextRef& ctx, const std::string& address, const LightClientPtr& lc,
      int64_t height) = 0;
};
using ConsensusParamsSourcePtr = std::shared_ptr<ConsensusParamsSource>;

}  // namespace engine::statesync

#endif  // ENGINE_STATESYNC_LIGHT_CLIENT_H_
