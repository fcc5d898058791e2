// Bringing a node without state of its own to a recent height by trusting a
// state that a light client verifies against RPC servers: at start, from
// peers' snapshots (performStateSync), or offline into empty stores
// (BootstrapStateWithGenProvider).
//
// Crash safety: the seen commit is written first, then the state and the
// offline state-sync height together in one synced batch. A crash before
// that batch leaves no state (the bootstrap or sync can run again); after
// it, the state's height is the offline height over an empty block store,
// which is where block sync starts.
#ifndef ENGINE_NODE_STATESYNC_H_
#define ENGINE_NODE_STATESYNC_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/config/config.h"
#include "engine/consensus/reactor.h"
#include "engine/node/genesis.h"
#include "engine/p2p/p2p.h"
#include "engine/state/store.h"
#include "engine/statesync/light_provider.h"
#include "engine/statesync/reactor.h"
#include "engine/store/store.h"

namespace engine::node {

// The light clients the state provider is built over: one HTTP provider per
// RPC server (the first the primary), an in-memory trusted store, and the
// parameters checked against the trusted header through the verifying RPC
// client of the server asked.
statesync::LightClientFactory httpLightClientFactory();

// The node's parts the state sync start reads and hands over to.
struct StateSyncParts {
  const config::Config* config = nullptr;
  state::State stateSyncGenesis;  // the state as loaded during construction
  std::shared_ptr<statesync::Reactor> stateSyncReactor;
  p2p::ReactorPtr blockSyncReactor;  // must be a block-sync reactor (Enable)
  p2p::ReactorPtr mempoolReactor;    // absent, or one with EnableInOutTxs
  std::shared_ptr<consensus::Reactor> consensusReactor;
  std::shared_ptr<state::Store> stateStore;
  std::shared_ptr<store::BlockStore> blockStore;
  // The node's provider slot: filled here when empty, reused when not.
  statesync::StateProviderPtr* stateSyncProvider = nullptr;
  // Tests replace the light clients; absent: httpLightClientFactory().
  statesync::LightClientFactory lightClientFactory;
};

// The background state sync: restore, store, hand over to block sync (and
// with adaptive sync to consensus at once). The node keeps the handle and
// at stop, after stopping the switch and its reactors, calls Join (or
// drops the handle, which joins): a task that is told to stop no longer
// stores or hands over. Join waits for the state-sync reactor's Sync to
// return; that Sync does not yet end on the reactor's stop while it is
// still discovering snapshots.
class StateSyncTask {
 public:
  ~StateSyncTask() { Join(); }
  StateSyncTask(const StateSyncTask&) = delete;
  StateSyncTask& operator=(const StateSyncTask&) = delete;

  void Join();
  // Whether the task has ended (handed over or failed).
  bool Done() const { return done_.load(); }

 private:
  friend Result<std::unique_ptr<StateSyncTask>> performStateSync(const StateSyncParts& parts);
  StateSyncTask() = default;
  void run(StateSyncParts parts, statesync::StateProviderPtr provider);

  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Checks the reactors ("invalid block sync reactor", "invalid mempool
// reactor"), builds the light-client state provider within 10 s when the
// node has none ("failed to set up light client state provider: <cause>")
// and starts the background task.
Result<std::unique_ptr<StateSyncTask>> performStateSync(const StateSyncParts& parts);

// The offline bootstrap: with the node stopped, stores the light client's
// state and commit at `height` into empty stores and records `height` as
// the offline state-sync height. Absent arguments take the background
// context, the default configuration and the default database provider.
// `appHash`, when given, must equal the light client's.
Error BootstrapStateWithGenProvider(const framework::core::RequestContextRef& ctx, const config::Config* config,
                                    const config::DBProvider* dbProvider, const GenesisDocProvider& genProvider,
                                    uint64_t height, const std::optional<std::string>& appHash,
                                    const statesync::LightClientFactory& lightClientFactory = {},
                                    libs::log::LoggerRef logger = nullptr);

}  // namespace engine::node

#endif  // ENGINE_NODE_STATESYNC_H_
