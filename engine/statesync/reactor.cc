/*
 * Serves the local application's snapshots and chunks to peers, and feeds peers' answers into a
 * running sync. Receive validates and unwraps a message, then dispatches it by channel; requests
 * are answered whether or not a sync is running, while responses need the syncer that Sync
 * installs. The mutex guards that pointer and the stop flag: handlers take it shared, Sync and
 * OnStop exclusively. Sync releases it during the run itself, as otherwise no response could reach
 * the syncer.
 */
#include "engine/statesync/reactor.h"

#include <algorithm>

#include "olvenar/aci/types.pb.h"
#include "olvenar/statesync/types.pb.h"

namespace engine::statesync {

namespace errors = framework::errors;
namespace fc = framework::core;
namespace ss = ::olvenar::statesync;
namespace pb = ::olvenar::aci;

inline constexpr uint32_t kRecentSnapshots = 10;

// A null `metrics` is replaced by the no-op set, so Sync can set the gauge without a check.
Reactor::Reactor(config::StateSyncConfig cfg, std::shared_ptr<proxy::AppConnSnapshot> conn,
                 std::shared_ptr<proxy::AppConnQuery> connQuery, MetricsPtr metrics, std::string tempDir,
                 p2p::conn::Clock* clock)
    : BaseReactor("StateSync", this),
      cfg_(std::move(cfg)),
      conn_(std::move(conn)),
      connQuery_(std::move(connQuery)),
      metrics_(metrics ? std::move(metrics) : NopMetrics()),
      tempDir_(std::move(tempDir)),
      clock_(clock) {}

std::vector<p2p::ChannelDescriptor> Reactor::GetChannels() {
  // Both channels share one envelope type, so the channel does not fix which message arrives; the
  // two receive functions test the type themselves.
  auto type = std::make_shared<ss::Message>();
  p2p::ChannelDescriptor snap;
  snap.ID = SnapshotChannel;
  snap.Priority = 5;
  snap.SendQueueCapacity = 10;
  snap.RecvMessageCapacity = kSnapshotMsgSize;
  snap.MessageType = type;
  p2p::ChannelDescriptor chunks;
  chunks.ID = ChunkChannel;
  chunks.Priority = 3;
  chunks.SendQueueCapacity = 10;
  chunks.RecvMessageCapacity = kChunkMsgSize;
  chunks.MessageType = type;
  return {snap, chunks};
}

// Tells a running sync about a peer that connects midway; peers connected earlier are asked by the
// broadcast in Sync.
void Reactor::AddPeer(const p2p::PeerPtr& peer) {
  std::shared_lock lk(mu_);
  if (syncer_) syncer_->AddPeer(peer);
}

void Reactor::RemovePeer(const p2p::PeerPtr& peer, const std::any&) {
  std::shared_lock lk(mu_);
  if (syncer_) syncer_->RemovePeer(peer);
}

void Reactor::Receive(const p2p::Envelope& e) {
  if (!IsRunning()) return;
  if (Error err = validateMsg(e.Message.get(), cfg_.MaxSnapshotChunks)) {
    // Too many chunks also makes a running sync reject the peer, on top of the disconnect that
    // follows for every invalid message. The inner block drops the lock before the switch is
    // called, since RemovePeer takes the same mutex and a thread must not lock it twice.
    if (errors::Is(err, ErrExceedsMaxSnapshotChunks)) {
      std::shared_lock lk(mu_);
      if (syncer_) syncer_->RejectPeer(e.Src);
    }
    Logger->Error("Invalid message", {"peer", e.Src->ID(), "msg", e.Message ? e.Message->ShortDebugString() : std::string(), "err", err});
    if (Switch) Switch->StopPeerForError(e.Src, err);
    return;
  }
  const google::protobuf::Message* msg = unwrapMsg(e.Message.get());
  switch (e.ChannelID) {
    case SnapshotChannel: receiveSnapshot(e, msg); break;
    case ChunkChannel: receiveChunk(e, msg); break;
    default: Logger->Error("Received message on invalid channel %x", {static_cast<int>(e.ChannelID)});
  }
}

void Reactor::receiveSnapshot(const p2p::Envelope& e, const google::protobuf::Message* msg) {
  if (dynamic_cast<const ss::SnapshotsRequest*>(msg)) {
    // Each snapshot goes out as its own response, newest first.
    auto snaps = recentSnapshots(kRecentSnapshots);
    if (!snaps) {
      Logger->Error("Failed to fetch snapshots", {"err", snaps.error()});
      return;
    }
    for (const snapshot& s : *snaps) {
      Logger->Debug("Advertising snapshot", {"height", s.Height, "format", s.Format, "peer", e.Src->ID()});
      ss::SnapshotsResponse r;
      r.set_height(s.Height);
      r.set_format(s.Format);
      r.set_chunks(s.Chunks);
      r.set_hash(s.Hash);
      r.set_metadata(s.Metadata);
      e.Src->Send(wrapMsg(r, e.ChannelID));
    }
    return;
  }
  if (const auto* m = dynamic_cast<const ss::SnapshotsResponse*>(msg)) {
    // Held through AddSnapshot, so Sync cannot clear the pointer between the check and the call.
    std::shared_lock lk(mu_);
    if (!syncer_) {
      Logger->Debug("Received unexpected snapshot, no state sync in progress");
      return;
    }
    Logger->Debug("Received snapshot", {"height", m->height(), "format", m->format(), "peer", e.Src->ID()});
    snapshot s{m->height(), m->format(), m->chunks(), m->hash(), m->metadata(), {}};
    if (auto added = syncer_->AddSnapshot(e.Src, s); !added)
      Logger->Error("Failed to add snapshot",
                    {"height", m->height(), "format", m->format(), "peer", e.Src->ID(), "err", added.error()});
    return;
  }
  Logger->Error("Received unknown message %T", {msg->GetDescriptor()->full_name()});
}

void Reactor::receiveChunk(const p2p::Envelope& e, const google::protobuf::Message* msg) {
  if (const auto* m = dynamic_cast<const ss::ChunkRequest*>(msg)) {
    Logger->Debug("Received chunk request",
                  {"height", m->height(), "format", m->format(), "chunk", m->index(), "peer", e.Src->ID()});
    pb::RequestLoadSnapshotChunk req;
    req.set_height(m->height());
    req.set_format(m->format());
    req.set_chunk(m->index());
    // Called without the mutex, so a slow application does not hold up Sync or OnStop.
    auto resp = conn_->LoadSnapshotChunk(fc::Background(), req);
    if (!resp) {
      Logger->Error("Failed to load chunk",
                    {"height", m->height(), "format", m->format(), "chunk", m->index(), "err", resp.error()});
      return;
    }
    Logger->Debug("Sending chunk", {"height", m->height(), "format", m->format(), "chunk", m->index(), "peer", e.Src->ID()});
    ss::ChunkResponse r;
    r.set_height(m->height());
    r.set_format(m->format());
    r.set_index(m->index());
    // The application's answer cannot tell an empty chunk from none.
    if (resp->chunk().empty()) r.set_missing(true);
    else r.set_chunk(resp->chunk());
    e.Src->Send(wrapMsg(r, ChunkChannel));
    return;
  }
  if (const auto* m = dynamic_cast<const ss::ChunkResponse*>(msg)) {
    std::shared_lock lk(mu_);
    if (!syncer_) {
      Logger->Debug("Received unexpected chunk, no state sync in progress", {"peer", e.Src->ID()});
      return;
    }
    Logger->Debug("Received chunk, adding to sync",
                  {"height", m->height(), "format", m->format(), "chunk", m->index(), "peer", e.Src->ID()});
    chunk c;
    c.Height = m->height();
    c.Format = m->format();
    c.Index = m->index();
    // A response marked missing may carry no chunk field; the contents then stay at their default.
    if (m->has_chunk()) c.Chunk = m->chunk();
    c.Sender = e.Src->ID();
    if (auto added = syncer_->AddChunk(c); !added)
      Logger->Error("Failed to add chunk",
                    {"height", m->height(), "format", m->format(), "chunk", m->index(), "err", added.error()});
    return;
  }
  Logger->Error("Received unknown message %T", {msg->GetDescriptor()->full_name()});
}

Result<std::vector<snapshot>> Reactor::recentSnapshots(uint32_t count) {
  auto resp = conn_->ListSnapshots(fc::Background(), pb::RequestListSnapshots());
  if (!resp) return errors::Fail(resp.error());
  std::vector<snapshot> out;
  out.reserve(static_cast<size_t>(resp->snapshots_size()));
  for (const auto& s : resp->snapshots()) out.push_back({s.height(), s.format(), s.chunks(), s.hash(), s.metadata(), {}});
  // Sorted before the cut, so the result does not depend on the application's order. With a count
  // of 2, height/format pairs 5/1, 7/1 and 7/2 give 7/2 and 7/1.
  std::sort(out.begin(), out.end(), [](const snapshot& a, const snapshot& b) {
    if (a.Height != b.Height) return a.Height > b.Height;
    return a.Format > b.Format;
  });
  if (out.size() > count) out.resize(count);
  return out;
}

void Reactor::OnStop() {
  std::unique_lock lk(mu_);
  // Remembered because a sync may be started later; Sync then stops its new syncer at once.
  stopped_ = true;
  if (syncer_) syncer_->Stop();
}

Result<Restored> Reactor::Sync(StateProviderPtr provider, Duration discoveryTime) {
  std::shared_ptr<syncer> run;
  {
    std::unique_lock lk(mu_);
    // Returns before the gauge is touched, so the run already in progress keeps its 1.
    if (syncer_) return errors::Fail(errors::New("a state sync is already in progress"));
    metrics_->Syncing->Set(1);
    syncer_ = std::make_shared<syncer>(cfg_, Logger, conn_, connQuery_, std::move(provider), tempDir_, clock_);
    // A reference of its own lets the run go on without the lock.
    run = syncer_;
    // A stop that came before this point found no syncer to act on, so it is applied now.
    if (stopped_) run->Stop();
  }
  auto hook = [this] {
    Logger->Debug("Requesting snapshots from known peers");
    if (Switch) Switch->BroadcastAsync(wrapMsg(ss::SnapshotsRequest(), SnapshotChannel));
  };
  // Sent only once the syncer is installed, because answers arriving earlier would be dropped as
  // unexpected. The same hook is passed to SyncAny.
  hook();
  auto res = run->SyncAny(discoveryTime, hook);
  {
    std::unique_lock lk(mu_);
    // Reached on success and failure alike, so another Sync can start; responses that arrive from
    // now on are logged and dropped.
    syncer_.reset();
    metrics_->Syncing->Set(0);
  }
  return res;
}

}  // namespace engine::statesync
