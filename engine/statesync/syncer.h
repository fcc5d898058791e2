// One state-sync run: waits for advertised snapshots, picks the best,
// obtains its trusted app hash, offers it to the application, fetches its
// chunks with parallel fetchers, applies them in order, acts on every
// verdict of the application, and checks the restored application against
// the trusted app hash. The reactor feeds it what arrives from the network.
//
// Application calls have no time limit: a restore may legitimately take
// long, and the application is local. State provider calls are limited to
// 30 s each. Waits (discovery, chunk re-requests, idle fetchers) run on the
// given clock.
//
// Locks: `mu_` guards only the current chunk queue; AddChunk holds it
// shared while it calls the queue. The pool and the queue lock themselves.
#ifndef ENGINE_STATESYNC_SYNCER_H_
#define ENGINE_STATESYNC_SYNCER_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "engine/config/config.h"
#include "engine/libs/log/logger.h"
#include "engine/p2p/conn/clock.h"
#include "engine/proxy/app_conn.h"
#include "engine/statesync/chunks.h"
#include "engine/statesync/snapshots.h"
#include "engine/statesync/stateprovider.h"

namespace engine::statesync {

using Duration = std::chrono::nanoseconds;

extern const Error errAbort;           // "state sync aborted"
extern const Error errStopped;         // "state sync stopped"
extern const Error errRetrySnapshot;   // "retry snapshot"
extern const Error errRejectSnapshot;  // "snapshot was rejected"
extern const Error errRejectFormat;    // "snapshot format was rejected"
extern const Error errRejectSender;    // "snapshot sender was rejected"
extern const Error errVerifyFailed;    // "verification failed"
extern const Error errNoSnapshots;     // "no suitable snapshots found"

inline constexpr std::chrono::seconds kMinimumDiscoveryTime{5};
inline constexpr std::chrono::seconds kProviderTimeout{30};
inline constexpr std::chrono::seconds kIdleFetcherPause{2};

// What a successful run hands the node: the state and the commit of the
// snapshot height.
struct Restored {
  state::State State;
  std::shared_ptr<types::Commit> Commit;
};

class syncer {
 public:
  syncer(const config::StateSyncConfig& cfg, libs::log::LoggerRef logger,
         std::shared_ptr<proxy::AppConnSnapshot> conn, std::shared_ptr<proxy::AppConnQuery> connQuery,
         StateProviderPtr provider, std::string tempDir, p2p::conn::Clock* clock = p2p::conn::SystemClock());

  Result<bool> AddSnapshot(const p2p::PeerPtr& peer, const snapshot& s);
  // Refuses chunks outside an attempt and chunks from peers that did not
  // advertise the snapshot being restored.
  Result<bool> AddChunk(const chunk& c);
  void AddPeer(const p2p::PeerPtr& peer);
  void RemovePeer(const p2p::PeerPtr& peer);
  void RejectPeer(const p2p::PeerPtr& peer);

  Result<Restored> SyncAny(Duration discoveryTime, const std::function<void()>& retryHook);
  // Ends the run at its next wait with errStopped: the discovery pauses end
  // and the chunk queue closes. For the node's stop, which waits for it.
  void Stop();
  Result<Restored> Sync(const snapshotPtr& s, const chunkQueuePtr& queue);

  snapshotPool& Snapshots() { return snapshots_; }

 private:
  class fetchStop;
  Error offerSnapshot(const snapshot& s);
  Error applyChunks(const chunkQueuePtr& queue);
  void fetchChunks(const std::shared_ptr<fetchStop>& stop, const snapshotPtr& s, const chunkQueuePtr& queue);
  void requestChunk(const snapshot& s, uint32_t index);
  Error verifyApp(const snapshot& s, uint64_t appVersion);
  // Sleeps `d` on the clock in short steps; false once stopped.
  bool sleepUnlessStopped(Duration d);

  libs::log::LoggerRef logger_;
  StateProviderPtr stateProvider_;
  std::shared_ptr<proxy::AppConnSnapshot> conn_;
  std::shared_ptr<proxy::AppConnQuery> connQuery_;
  snapshotPool snapshots_;
  const std::string tempDir_;
  const int32_t chunkFetchers_;
  const Duration retryTimeout_;
  p2p::conn::Clock* clock_;
  std::atomic<bool> stopped_{false};

  std::shared_mutex mu_;
  chunkQueuePtr chunks_;
  snapshotPtr current_;  // the snapshot of `chunks_`
};

}  // namespace engine::statesync

#endif  // ENGINE_STATESYNC_SYNCER_H_
