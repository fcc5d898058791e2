// The state provider a node uses: app hash, commit and engine state at a
// snapshot height from a light client that verifies headers fetched from
// other nodes' RPC servers, starting from the operator's trusted height and
// hash. The servers are reached over plain HTTP: what they send is trusted
// only through light-client verification.
#ifndef ENGINE_STATESYNC_LIGHT_PROVIDER_H_
#define ENGINE_STATESYNC_LIGHT_PROVIDER_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/state/state.h"
#include "engine/statesync/light_client.h"
#include "engine/statesync/stateprovider.h"

namespace engine::statesync {

struct TrustOptions {
  std::chrono::nanoseconds Period{0};
  int64_t Height = 0;
  std::string Hash;
};

// What the light client package builds from the RPC servers: the client
// (the first server's provider primary, the others witnesses, in order, a
// fresh in-memory trusted store, at most 5 tries per request), the
// providers in the order of `addresses`, and its verified parameters call.
// The context bounds the construction, during which the client obtains and
// checks the trusted block.
struct LightClientParts {
  LightClientPtr Client;
  std::vector<LightBlockProviderPtr> Providers;
  ConsensusParamsSourcePtr Params;
};
using LightClientFactory = std::function<framework::errors::Result<LightClientParts>(
    const RequestContextRef& ctx, const std::string& chainID, const TrustOptions& trust,
    const std::vector<std::string>& addresses, libs::log::LoggerRef logger)>;

// An address without "://" with "http://" in front.
std::string rpcAddress(const std::string& address);

// At least two servers ("at least 2 RPC servers are required, got %v");
// the factory's failure is returned unchanged.
framework::errors::Result<StateProviderPtr> NewLightClientStateProvider(
    const RequestContextRef& ctx, const std::string& chainID, const state::Version& version, int64_t initialHeight,
    const std::vector<std::string>& servers, const TrustOptions& trust, libs::log::LoggerRef logger,
    const LightClientFactory& factory);

// Over a built light client; `providers` maps each provider to its server.
class lightClientStateProvider final : public StateProvider {
 public:
  lightClientStateProvider(LightClientPtr lc, ConsensusParamsSourcePtr params, state::Version version,
                           int64_t initialHeight, std::map<LightBlockProviderPtr, std::string> providers);

  // Needs the blocks at H+1 (whose header carries the hash) and H+2.
  framework::errors::Result<std::string> AppHash(const RequestContextRef& ctx, uint64_t height) override;
  framework::errors::Result<std::shared_ptr<types::Commit>> Commit(const RequestContextRef& ctx,
                                                                  uint64_t height) override;
  // From the blocks at H, H+1 and H+2 and the parameters of H+1.
  framework::errors::Result<state::State> State(const RequestContextRef& ctx, uint64_t height) override;

 private:
  framework::errors::Result<types::LightBlockPtr> verified(const RequestContextRef& ctx, uint64_t height);

  std::mutex mu_;  // the three operations run one at a time
  LightClientPtr lc_;
  ConsensusParamsSourcePtr params_;
  const state::Version version_;
  const int64_t initialHeight_;
  const std::map<LightBlockProviderPtr, std::string> providers_;
};

}  // namespace engine::statesync

#endif  // ENGINE_STATESYNC_LIGHT_PROVIDER_H_
