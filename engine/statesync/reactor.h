// The state sync reactor: channels 0x60 (snapshots) and 0x61 (chunks).
// Every node serves its application's recent snapshots and their chunks to
// peers that ask; while a run started by Sync is in progress, snapshots and
// chunks that peers send feed the run's syncer. Outside a run they are only
// logged.
//
// Chunk directories are made under the directory given to the reactor (the
// node passes the resolved [statesync] temp_dir, the home's data directory
// by default), not in the system's temporary directory, which is often
// memory-backed and too small for a large snapshot.
//
// Locks: `mu_` guards only the run's syncer; the response paths, AddPeer,
// RemovePeer and the over-limit rejection hold it shared while they use the
// syncer, so Sync's final exclusive lock waits for them. Serving requests
// takes no lock.
#ifndef ENGINE_STATESYNC_REACTOR_H_
#define ENGINE_STATESYNC_REACTOR_H_

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/config/config.h"
#include "engine/p2p/conn/clock.h"
#include "engine/p2p/p2p.h"
#include "engine/proxy/app_conn.h"
#include "engine/statesync/messages.h"
#include "engine/statesync/metrics.h"
#include "engine/statesync/syncer.h"

namespace engine::statesync {

class Reactor final : public p2p::BaseReactor {
 public:
  Reactor(config::StateSyncConfig cfg, std::shared_ptr<proxy::AppConnSnapshot> conn,
          std::shared_ptr<proxy::AppConnQuery> connQuery, MetricsPtr metrics, std::string tempDir,
          p2p::conn::Clock* clock = p2p::conn::SystemClock());

  std::vector<p2p::ChannelDescriptor> GetChannels() override;
  Error OnStart() override { return {}; }
  // Ends a sync in progress (and any started later) with errStopped.
  void OnStop() override;
  void AddPeer(const p2p::PeerPtr& peer) override;
  void RemovePeer(const p2p::PeerPtr& peer, const std::any& reason) override;
  void Receive(const p2p::Envelope& e) override;

  // Runs one state sync; fails at once while another is in progress.
  Result<Restored> Sync(StateProviderPtr provider, Duration discoveryTime);

  // At most `count` of the application's snapshots, highest first.
  Result<std::vector<snapshot>> recentSnapshots(uint32_t count);

 private:
  void receiveSnapshot(const p2p::Envelope& e, const google::protobuf::Message* msg);
  void receiveChunk(const p2p::Envelope& e, const google::protobuf::Message* msg);

  config::StateSyncConfig cfg_;
  std::shared_ptr<proxy::AppConnSnapshot> conn_;
  std::shared_ptr<proxy::AppConnQuery> connQuery_;
  MetricsPtr metrics_;
  const std::string tempDir_;
  p2p::conn::Clock* clock_;

  std::shared_mutex mu_;
  std::shared_ptr<syncer> syncer_;
  bool stopped_ = false;  // under mu_
};

}  // namespace engine::statesync

#endif  // ENGINE_STATESYNC_REACTOR_H_
