/*
 * Turns a list of RPC servers into a state provider and answers its queries from verified light
 * blocks. The factory function pairs the returned providers with the server addresses by position,
 * and State later uses that map to find where the current primary lives. Blocks are fetched
 * through verified(), which rules out null parts, so the queries dereference headers and commits
 * without checks of their own. Each query holds the mutex for its whole length, calls to the light
 * client included.
 */
#include "engine/statesync/light_provider.h"
#include "engine/statesync/cause.h"

#include <limits>

#include <fmt/format.h>

namespace engine::statesync {

namespace errors = framework::errors;
using framework::errors::Error;
using framework::errors::Result;

const Error ErrNoWitnesses = errors::New("no witnesses connected. please reset light client");

namespace {

// The engine's own software version, which a restored state carries.
constexpr const char* kSoftwareVersion = "0.39.0";

}  // namespace

std::string rpcAddress(const std::string& address) {
  // Only the presence of "://" counts, so an https address is kept as given. A second pass changes
  // nothing, which lets State apply this again to addresses already normalised here.
  return address.find("://") == std::string::npos ? "http://" + address : address;
}

Result<StateProviderPtr> NewLightClientStateProvider(const RequestContextRef& ctx, const std::string& chainID,
                                                     const state::Version& version, int64_t initialHeight,
                                                     const std::vector<std::string>& servers, const TrustOptions& trust,
                                                     libs::log::LoggerRef logger, const LightClientFactory& factory) {
  // Checked before the factory runs, so a short list fails without a client being built.
  if (servers.size() < 2) return errors::Fail(errors::Newf("at least 2 RPC servers are required, got {}", servers.size()));
  std::vector<std::string> addresses;
  addresses.reserve(servers.size());
  for (const auto& s : servers) addresses.push_back(rpcAddress(s));
  auto parts = factory(ctx, chainID, trust, addresses, std::move(logger));
  if (!parts) return errors::Fail(parts.error());
  std::map<LightBlockProviderPtr, std::string> providers;
  // Pairing is by index, so the factory must return its providers in the order of the addresses it
  // was given. The shorter list ends the loop: three addresses and two providers leave the third
  // address out. The key is the pointer itself, so only the same provider object finds its address
  // again.
  for (size_t i = 0; i < parts->Providers.size() && i < addresses.size(); ++i) providers[parts->Providers[i]] = addresses[i];
  return std::make_shared<lightClientStateProvider>(parts->Client, parts->Params, version, initialHeight,
                                                    std::move(providers));
}

lightClientStateProvider::lightClientStateProvider(LightClientPtr lc, ConsensusParamsSourcePtr params,
                                                   state::Version version, int64_t initialHeight,
                                                   std::map<LightBlockProviderPtr, std::string> providers)
    : lc_(std::move(lc)),
      params_(std::move(params)),
      version_(std::move(version)),
      initialHeight_(initialHeight),
      providers_(std::move(providers)) {}

// Succeeds only when block, signed header, header and commit are all non-null. Callers add 1 or 2
// to an unsigned height, and that sum can wrap: the largest uint64 plus 1 is 0, which the client's
// contract refuses just like the -1 used below.
Result<types::LightBlockPtr> lightClientStateProvider::verified(const RequestContextRef& ctx, uint64_t height) {
  // Heights above the engine's signed range cannot be verified; the light
  // client's own check then refuses them.
  const int64_t h = height > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? -1 : static_cast<int64_t>(height);
  auto lb = lc_->VerifyLightBlockAtHeight(ctx, h, std::chrono::system_clock::now());
  if (!lb) return lb;
  if (!*lb || !(*lb)->SignedHeader || !(*lb)->SignedHeader->Header || !(*lb)->SignedHeader->Commit)
    return errors::Fail(errors::Newf("light block at height {} is incomplete", height));
  return lb;
}

Result<std::string> lightClientStateProvider::AppHash(const RequestContextRef& ctx, uint64_t height) {
  std::lock_guard lk(mu_);
  auto header = verified(ctx, height + 1);
  if (!header) return errors::Fail(header.error());
  // The hash is in H+1's header, but H+1 is only final once H+2 commits it.
  if (auto next = verified(ctx, height + 2); !next) return errors::Fail(next.error());
  return std::string((*header)->SignedHeader->Header->AppHash.Bytes());
}

Result<std::shared_ptr<types::Commit>> lightClientStateProvider::Commit(const RequestContextRef& ctx, uint64_t height) {
  std::lock_guard lk(mu_);
  auto lb = verified(ctx, height);
  if (!lb) return errors::Fail(lb.error());
  return (*lb)->SignedHeader->Commit;
}

Result<state::State> lightClientStateProvider::State(const RequestContextRef& ctx, uint64_t height) {
  std::lock_guard lk(mu_);
  state::State st;
  st.ChainID = lc_->ChainID();
  // An initial height of 0 becomes 1; other values are kept, so 9 stays 9.
  st.InitialHeight = initialHeight_ == 0 ? 1 : initialHeight_;
  auto last = verified(ctx, height);
  if (!last) return errors::Fail(last.error());
  auto cur = verified(ctx, height + 1);
  if (!cur) return errors::Fail(cur.error());
  auto next = verified(ctx, height + 2);
  if (!next) return errors::Fail(next.error());
  // These references point into blocks owned by `last` and `cur`, which live until the function
  // returns.
  const types::Header& lastH = *(*last)->SignedHeader->Header;
  const types::Header& curH = *(*cur)->SignedHeader->Header;
  st.Version = state::Version{curH.Version, kSoftwareVersion};
  st.LastBlockHeight = lastH.Height;
  st.LastBlockTime = lastH.Time;
  st.LastBlockID = (*last)->SignedHeader->Commit->BlockID;
  // The outcome of executing block H is recorded in the header of H+1, so both hashes come from
  // `cur`, while height, time and block ID describe H itself.
  st.AppHash = std::string(curH.AppHash.Bytes());
  st.LastResultsHash = std::string(curH.LastResultsHash.Bytes());
  st.LastValidators = (*last)->ValidatorSet;
  st.Validators = (*cur)->ValidatorSet;
  st.NextValidators = (*next)->ValidatorSet;
  // For H = 5 the three validator sets come from blocks 5, 6 and 7, and this becomes 7, the height
  // of the set in NextValidators.
  st.LastHeightValidatorsChanged = (*next)->SignedHeader->Header->Height;

  // Asked after the three verifications, so the address belongs to whichever provider is primary
  // by then.
  auto it = providers_.find(lc_->Primary());
  if (it == providers_.end() || it->second.empty())
    return errors::Fail(errors::New("could not find address for primary light client provider"));
  const std::string address = rpcAddress(it->second);
  auto params = params_->ConsensusParams(ctx, address, lc_, curH.Height);
  if (!params)
    return errors::Fail(PrefixedError(fmt::format("unable to fetch consensus parameters for height {}: ", curH.Height),
                                  params.error()));
  st.ConsensusParams = std::move(*params);
  st.LastHeightConsensusParamsChanged = curH.Height;
  return st;
}

}  // namespace engine::statesync
