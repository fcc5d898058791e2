/*
 * Restores the application from a snapshot offered by peers. SyncAny takes the best candidate from
 * the pool, gives it a chunk queue and calls Sync, then decides from the returned error whether to
 * retry, reject something and move on, or give up. Sync gets the trusted app hash, offers the
 * snapshot, and lets fetcher threads request chunks while its own thread applies them, finally
 * checking what the app reports. Chunks come in from outside through AddChunk, which finds the
 * running attempt in chunks_ and current_; mu_ guards that pair.
 */
#include "engine/statesync/syncer.h"
#include "engine/statesync/cause.h"

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/statesync/light_client.h"
#include "engine/statesync/messages.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/statesync/types.pb.h"

namespace engine::statesync {

namespace errors = framework::errors;
namespace fc = framework::core;
namespace pb = ::olvenar::aci;
using libs::bytes::HexBytes;

// These values are compared with errors::Is, so their identity matters and not their text. SyncAny
// turns the retry and reject ones into another round, while errAbort, errStopped and
// errNoSnapshots end the run.
const Error errAbort = errors::New("state sync aborted");
const Error errStopped = errors::New("state sync stopped");
const Error errRetrySnapshot = errors::New("retry snapshot");
const Error errRejectSnapshot = errors::New("snapshot was rejected");
const Error errRejectFormat = errors::New("snapshot format was rejected");
const Error errRejectSender = errors::New("snapshot sender was rejected");
// SyncAny has no branch for this one, so a failed check of the restored app ends the run instead
// of moving on to another snapshot.
const Error errVerifyFailed = errors::New("verification failed");
const Error errNoSnapshots = errors::New("no suitable snapshots found");

namespace {

std::string durationText(Duration d) {
  // Fractions are kept: 1500 ms gives "1.5s".
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::duration<double>>(d).count());
}

std::pair<fc::RequestContextRef, fc::CancelFunc> providerContext() {
  // The deadline is on the system clock, not on clock_, so a virtual clock does not move it. The
  // caller has to call the returned cancel function on each path.
  return fc::WithDeadline(fc::Background(), std::chrono::system_clock::now() + kProviderTimeout);
}

// A provider failure: the light client's no-witnesses error passes, any
// other rejects the snapshot.
Error providerFailure(const Error& err) { return errors::Is(err, ErrNoWitnesses) ? err : errRejectSnapshot; }

}  // namespace

// The end of an attempt as the fetchers see it: a flag, and a wake-up for
// the one each fetcher waits on.
class syncer::fetchStop {
 public:
  bool Stopped() const { return stopped_.load(); }
  void Stop() {
    std::vector<waitChanPtr> watched;
    {
      std::lock_guard lk(mu_);
      // Set under mu_ although it is atomic: otherwise the stop could fall between the check in
      // Pause and its going to sleep, and the wake-up would be lost.
      stopped_ = true;
      for (auto& [id, w] : watched_) watched.push_back(w);
    }
    cv_.notify_all();
    // Poked after mu_ is released, so no waiter's own locking ever nests inside it. The copied
    // shared pointers keep the waiters alive even if a fetcher unregisters meanwhile.
    for (auto& w : watched) w->Poke();
  }
  // Each thread has at most one entry: a new waiter replaces the old one, and null removes it.
  void Watch(std::thread::id id, waitChanPtr w) {
    std::lock_guard lk(mu_);
    if (w) watched_[id] = std::move(w);
    else watched_.erase(id);
  }
  // Waits until `deadline` on `clock` or the stop; false on the stop.
  bool Pause(p2p::conn::Clock* clock, int64_t deadline) {
    std::unique_lock lk(mu_);
    while (!stopped_ && clock->Now() < deadline) clock->WaitUntil(lk, cv_, deadline);
    return !stopped_;
  }

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::thread::id, waitChanPtr> watched_;
};

// A null logger is replaced by one that discards everything, so the other methods log without
// checking.
syncer::syncer(const config::StateSyncConfig& cfg, libs::log::LoggerRef logger,
               std::shared_ptr<proxy::AppConnSnapshot> conn, std::shared_ptr<proxy::AppConnQuery> connQuery,
               StateProviderPtr provider, std::string tempDir, p2p::conn::Clock* clock)
    : logger_(logger ? std::move(logger) : libs::log::NewNopLogger()),
      stateProvider_(std::move(provider)),
      conn_(std::move(conn)),
      connQuery_(std::move(connQuery)),
      tempDir_(std::move(tempDir)),
      chunkFetchers_(cfg.ChunkFetchers),
      retryTimeout_(cfg.ChunkRequestTimeout),
      clock_(clock) {}

Result<bool> syncer::AddSnapshot(const p2p::PeerPtr& peer, const snapshot& s) {
  const bool added = snapshots_.Add(peer, s);
  if (added)
    logger_->Info("Discovered new snapshot", {"height", s.Height, "format", s.Format, "hash", HexBytes(s.Hash)});
  return added;
}

Result<bool> syncer::AddChunk(const chunk& c) {
  // Shared is enough, as the pair is only read here, and several peers can deliver at once. The
  // lock is held through Add so that the attempt cannot be cleared halfway. The pool's mutex is
  // taken inside this one; the pool never takes mu_, so the order cannot invert.
  std::shared_lock lk(mu_);
  if (!chunks_) return errors::Fail(errors::New("no state sync in progress"));
  // Only an advertiser of the snapshot may fill its chunks: the first copy
  // wins, so anyone else could pre-empt every honest chunk.
  if (!snapshots_.HasPeer(*current_, c.Sender))
    return errors::Fail(errors::Newf("chunk from peer {} that did not advertise the snapshot", c.Sender));
  auto added = chunks_->Add(c);
  if (!added) return added;
  if (*added) logger_->Debug("Added chunk to queue", {"height", c.Height, "format", c.Format, "chunk", c.Index});
  else logger_->Debug("Ignoring duplicate chunk in queue", {"height", c.Height, "format", c.Format, "chunk", c.Index});
  return added;
}

void syncer::AddPeer(const p2p::PeerPtr& peer) {
  logger_->Debug("Requesting snapshots from peer", {"peer", peer->ID()});
  peer->Send(wrapMsg(::olvenar::statesync::SnapshotsRequest(), SnapshotChannel));
}

// Chunks this peer sends afterwards are refused by AddChunk, because it no longer counts as an
// advertiser. It may advertise again, unlike after RejectPeer.
void syncer::RemovePeer(const p2p::PeerPtr& peer) {
  logger_->Debug("Removing peer from sync", {"peer", peer->ID()});
  snapshots_.RemovePeer(peer->ID());
}

void syncer::RejectPeer(const p2p::PeerPtr& peer) {
  logger_->Debug("Rejecting peer from sync", {"peer", peer->ID()});
  snapshots_.RejectPeer(peer->ID());
}

bool syncer::sleepUnlessStopped(Duration d) {
  // Steps short enough for a stop to be seen soon on the system clock; a
  // virtual clock's single jump still ends the whole pause.
  constexpr Duration kStep = std::chrono::milliseconds(100);
  // Absolute steps: a virtual clock moved between reading the time and
  // going to sleep must not stretch the pause.
  const int64_t until = clock_->Now() + d.count();
  while (!stopped_.load()) {
    const int64_t now = clock_->Now();
    if (now >= until) return true;
    // The last step is cut to the end of the pause: 250 ms is slept as steps ending at 100, 200
    // and 250 ms.
    clock_->SleepUntil(std::min(until, now + kStep.count()));
  }
  return false;
}

void syncer::Stop() {
  // The flag goes up before the queue is closed, so when the close makes Sync fail, SyncAny
  // already sees it and reports errStopped instead of the queue's error.
  stopped_ = true;
  std::shared_lock lk(mu_);
  if (chunks_) (void)chunks_->Close();
}

Result<Restored> syncer::SyncAny(Duration discoveryTime, const std::function<void()>& retryHook) {
  // Zero means a single look at the pool without waiting. Any other value below the minimum
  // becomes five times the minimum, so from here on the time is either zero or at least the
  // minimum.
  if (discoveryTime != Duration::zero() && discoveryTime < kMinimumDiscoveryTime)
    discoveryTime = 5 * Duration(kMinimumDiscoveryTime);
  if (discoveryTime > Duration::zero()) {
    logger_->Info("Discovering snapshots", {"discoverTime", durationText(discoveryTime)});
    if (!sleepUnlessStopped(discoveryTime)) return errors::Fail(errStopped);
  }
  std::vector<chunkQueuePtr> made;
  // Closes every queue made in this run on whichever path leaves the function, success included.
  // Queues of rejected snapshots were closed in the loop already, so Close has to accept a second
  // call.
  struct closeAll {
    std::vector<chunkQueuePtr>& q;
    ~closeAll() {
      for (auto& c : q) c->Close();
    }
  } closer{made};

  // Both survive a continue, which is how a retry reuses the same snapshot and queue. Resetting
  // them makes the next round choose again.
  snapshotPtr snap;
  chunkQueuePtr queue;
  for (;;) {
    if (!snap) {
      snap = snapshots_.Best();
      queue.reset();
    }
    if (!snap) {
      // Without a discovery time there is nothing to wait for, so an empty pool ends the run here;
      // otherwise the loop calls the hook, sleeps and looks again.
      if (discoveryTime == Duration::zero()) return errors::Fail(errNoSnapshots);
      if (retryHook) retryHook();
      logger_->Info("sync any", {"msg", fmt::format("Discovering snapshots for {}", durationText(discoveryTime))});
      if (!sleepUnlessStopped(discoveryTime)) return errors::Fail(errStopped);
      continue;
    }
    if (!queue) {
      auto q = chunkQueue::New(*snap, tempDir_, clock_);
      if (!q) return errors::Fail(PrefixedError("failed to create chunk queue: ", q.error()));
      queue = *q;
      made.push_back(queue);
    }
    if (stopped_.load()) return errors::Fail(errStopped);
    auto res = Sync(snap, queue);
    if (res) return res;
    // Checked before the error is sorted, since a stop can surface as nearly any failure and must
    // not get the snapshot rejected.
    if (stopped_.load()) return errors::Fail(errStopped);
    const Error err = res.error();
    const HexBytes hash(snap->Hash);
    if (errors::Is(err, errAbort)) return errors::Fail(err);
    if (errors::Is(err, errRetrySnapshot)) {
      // The snapshot stays in the pool and is offered again from the start; only the queue is told
      // to go over its chunks once more.
      queue->RetryAll();
      logger_->Info("Retrying snapshot", {"height", snap->Height, "format", snap->Format, "hash", hash});
      continue;
    }
    if (errors::Is(err, errTimeout)) {
      snapshots_.Reject(*snap);
      logger_->Error("Timed out waiting for snapshot chunks, rejected snapshot",
                     {"height", snap->Height, "format", snap->Format, "hash", hash});
    } else if (errors::Is(err, errRejectSnapshot)) {
      snapshots_.Reject(*snap);
      logger_->Info("Snapshot rejected", {"height", snap->Height, "format", snap->Format, "hash", hash});
    } else if (errors::Is(err, errRejectFormat)) {
      snapshots_.RejectFormat(snap->Format);
      logger_->Info("Snapshot format rejected", {"format", snap->Format});
    } else if (errors::Is(err, errRejectSender)) {
      logger_->Info("Snapshot senders rejected", {"height", snap->Height, "format", snap->Format, "hash", hash});
      // GetPeers returns a copy, so rejecting peers inside the loop is fine. Once the last
      // advertiser is gone the pool drops the snapshot as well, but does not list it as rejected:
      // a different peer may still bring it back.
      for (const auto& peer : snapshots_.GetPeers(*snap)) {
        snapshots_.RejectPeer(peer->ID());
        logger_->Info("Snapshot sender rejected", {"peer", peer->ID()});
      }
    } else if (errors::Is(err, fc::ErrDeadlineExceeded)) {
      logger_->Info("Timed out validating snapshot, rejecting", {"height", snap->Height, "err", err});
      snapshots_.Reject(*snap);
    } else {
      // Errors not sorted above, such as a failed call to the app or an unknown result code, say
      // nothing about this snapshot in particular, so no other one is tried.
      return errors::Fail(PrefixedError("snapshot restoration failed: ", err));
    }
    if (Error cerr = queue->Close()) logger_->Error("Failed to clean up chunk queue", {"err", cerr});
    snap.reset();
    queue.reset();
  }
}

Result<Restored> syncer::Sync(const snapshotPtr& s, const chunkQueuePtr& queue) {
  {
    std::unique_lock lk(mu_);
    // A set chunks_ doubles as the mark of a running attempt. This return comes before the guard
    // exists, so it leaves the other attempt's fields alone.
    if (chunks_) return errors::Fail(errors::New("a state sync is already in progress"));
    chunks_ = queue;
    current_ = s;
  }
  auto stop = std::make_shared<fetchStop>();
  std::vector<std::thread> fetchers;
  // Ends the attempt on each return below. The order matters: fetchers loop until they see the
  // stop, so joining first could hang, and the fields are cleared only when no fetcher is left.
  // Being declared before the threads start, it also joins them on early errors.
  struct endAttempt {
    syncer* self;
    std::shared_ptr<fetchStop>& stop;
    std::vector<std::thread>& fetchers;
    ~endAttempt() {
      stop->Stop();
      for (auto& t : fetchers) t.join();
      std::unique_lock lk(self->mu_);
      self->chunks_.reset();
      self->current_.reset();
    }
  } guard{this, stop, fetchers};

  {
    // The hash has to be known before the offer, which carries it to the app; verifyApp compares
    // against it at the end. A failure here costs no chunk traffic.
    auto [ctx, cancel] = providerContext();
    auto appHash = stateProvider_->AppHash(ctx, s->Height);
    cancel();
    if (!appHash) {
      logger_->Info("failed to fetch and verify app hash", {"err", appHash.error()});
      return errors::Fail(providerFailure(appHash.error()));
    }
    s->trustedAppHash = *appHash;
  }
  if (Error err = offerSnapshot(*s)) return errors::Fail(err);

  // Started only after the app accepts, so a refused snapshot causes no chunk requests. The
  // captured pointers keep the stop, snapshot and queue alive, and the guard's join keeps this
  // object valid for the threads.
  for (int32_t i = 0; i < chunkFetchers_; ++i)
    fetchers.emplace_back([this, stop, s, queue] { fetchChunks(stop, s, queue); });

  Restored out;
  {
    // One limit for both calls, which run while the chunks download.
    auto [ctx, cancel] = providerContext();
    auto st = stateProvider_->State(ctx, s->Height);
    if (!st) {
      cancel();
      logger_->Info("failed to fetch and verify Zarvik state", {"err", st.error()});
      return errors::Fail(providerFailure(st.error()));
    }
    auto commit = stateProvider_->Commit(ctx, s->Height);
    cancel();
    if (!commit) {
      logger_->Info("failed to fetch and verify commit", {"err", commit.error()});
      return errors::Fail(providerFailure(commit.error()));
    }
    out.State = std::move(*st);
    out.Commit = std::move(*commit);
  }
  // Runs on this thread, so the app gets one chunk at a time, however many fetchers there are.
  if (Error err = applyChunks(queue)) return errors::Fail(err);
  if (Error err = verifyApp(*s, out.State.Version.Consensus.App)) return errors::Fail(err);
  logger_->Info("Snapshot restored", {"height", s->Height, "format", s->Format, "hash", HexBytes(s->Hash)});
  return out;
}

// Translates the app's answer into an error: an empty one means accepted, and the refusals map to
// the values SyncAny sorts by. A failed call gets a prefix instead and ends the run.
Error syncer::offerSnapshot(const snapshot& s) {
  const HexBytes hash(s.Hash);
  logger_->Info("Offering snapshot to ACI app", {"height", s.Height, "format", s.Format, "hash", hash});
  pb::RequestOfferSnapshot req;
  auto* ps = req.mutable_snapshot();
  ps->set_height(s.Height);
  ps->set_format(s.Format);
  ps->set_chunks(s.Chunks);
  ps->set_hash(s.Hash);
  ps->set_metadata(s.Metadata);
  req.set_app_hash(s.trustedAppHash);
  auto resp = conn_->OfferSnapshot(fc::Background(), req);
  if (!resp) return PrefixedError("failed to offer snapshot: ", resp.error());
  switch (resp->result()) {
    case pb::ResponseOfferSnapshot::ACCEPT:
      logger_->Info("Snapshot accepted, restoring", {"height", s.Height, "format", s.Format, "hash", hash});
      return {};
    case pb::ResponseOfferSnapshot::ABORT: return errAbort;
    case pb::ResponseOfferSnapshot::REJECT: return errRejectSnapshot;
    case pb::ResponseOfferSnapshot::REJECT_FORMAT: return errRejectFormat;
    case pb::ResponseOfferSnapshot::REJECT_SENDER: return errRejectSender;
    default: break;
  }
  // The generated function gives an empty name for a number the enum does not define, in which
  // case the number itself is printed, for example 42.
  const std::string& name = pb::ResponseOfferSnapshot::Result_Name(resp->result());
  return errors::Newf("unknown ResponseOfferSnapshot result {}",
                      name.empty() ? std::to_string(static_cast<int>(resp->result())) : name);
}

Error syncer::applyChunks(const chunkQueuePtr& queue) {
  for (;;) {
    auto next = queue->Next();
    if (!next) {
      // The queue reports errDone when nothing is left to hand out, which is the only successful
      // way out of this loop.
      if (errors::Is(next.error(), errDone)) return {};
      return PrefixedError("failed to fetch chunk: ", next.error());
    }
    const chunk& c = **next;
    pb::RequestApplySnapshotChunk req;
    req.set_index(c.Index);
    req.set_chunk(c.Chunk.value_or(""));
    req.set_sender(c.Sender);
    auto resp = conn_->ApplySnapshotChunk(fc::Background(), req);
    if (!resp) return PrefixedError(fmt::format("failed to apply chunk {}: ", c.Index), resp.error());
    logger_->Info("Applied snapshot chunk to ACI app",
                  {"height", c.Height, "format", c.Format, "chunk", c.Index, "total", queue->Size()});
    // Refetches and sender rejections are carried out before the result is looked at, so they also
    // count when the result ends the attempt. After RETRY_SNAPSHOT, for instance, the refused
    // senders stay refused.
    for (uint32_t index : resp->refetch_chunks())
      if (Error err = queue->Discard(index)) return PrefixedError(fmt::format("failed to discard chunk {}: ", index), err);
    for (const std::string& sender : resp->reject_senders()) {
      if (sender.empty()) continue;
      // The pool comes first: once the sender is out of it, AddChunk refuses its chunks and
      // requestChunk no longer picks it, so discarded chunks are not refilled from the same
      // source.
      snapshots_.RejectPeer(sender);
      if (Error err = queue->DiscardSender(sender)) return PrefixedError("failed to reject sender: ", err);
    }
    switch (resp->result()) {
      case pb::ResponseApplySnapshotChunk::ACCEPT: break;
      case pb::ResponseApplySnapshotChunk::ABORT: return errAbort;
      // Only this chunk is handed out again, and the loop goes on; RETRY_SNAPSHOT instead leaves
      // the loop and makes SyncAny start the whole snapshot over.
      case pb::ResponseApplySnapshotChunk::RETRY: queue->Retry(c.Index); break;
      case pb::ResponseApplySnapshotChunk::RETRY_SNAPSHOT: return errRetrySnapshot;
      case pb::ResponseApplySnapshotChunk::REJECT_SNAPSHOT: return errRejectSnapshot;
      default: {
        const std::string& name = pb::ResponseApplySnapshotChunk::Result_Name(resp->result());
        return errors::Newf("unknown ResponseApplySnapshotChunk result {}",
                            name.empty() ? std::to_string(static_cast<int>(resp->result())) : name);
      }
    }
  }
}

// Body of one fetcher thread. It holds one index at a time and keeps asking for it until the chunk
// arrives, then allocates the next. It ends on the stop or on an allocation error other than
// errDone.
void syncer::fetchChunks(const std::shared_ptr<fetchStop>& stop, const snapshotPtr& s, const chunkQueuePtr& queue) {
  const auto self = std::this_thread::get_id();
  uint32_t index = 0;
  bool haveIndex = false;
  for (;;) {
    if (!haveIndex) {
      auto a = queue->Allocate();
      if (!a) {
        if (!errors::Is(a.error(), errDone)) {
          logger_->Error("Failed to allocate chunk from queue", {"err", a.error()});
          return;
        }
        // Nothing to allocate does not mean finished, as the app can still ask for chunks again.
        // The thread idles and polls until the attempt is stopped.
        if (stop->Stopped()) return;
        // Chunks discarded for refetching come back to Allocate later.
        if (!stop->Pause(clock_, clock_->Now() + Duration(kIdleFetcherPause).count())) return;
        continue;
      }
      index = *a;
      haveIndex = true;
      logger_->Info("Fetching snapshot chunk",
                    {"height", s->Height, "format", s->Format, "chunk", index, "total", queue->Size()});
    }
    // The limit is counted from before the request is sent, so the time spent sending is part of
    // it.
    const int64_t tick = clock_->Now() + retryTimeout_.count();
    requestChunk(*s, index);
    waitChanPtr w = queue->WaitFor(index);
    // Registered so that Stop can poke this wait; without it the fetcher might sleep out its whole
    // timeout while the guard waits to join it.
    stop->Watch(self, w);
    const bool arrived = w->WaitUntil(clock_, tick, [&] { return stop->Stopped(); });
    stop->Watch(self, nullptr);
    // Comes before the result is used, since a wait cut short by the stop says nothing about the
    // chunk.
    if (stop->Stopped()) return;
    if (arrived) haveIndex = false;  // otherwise the ticker fired: ask again for the same index
  }
}

void syncer::requestChunk(const snapshot& s, uint32_t index) {
  // Drawn anew for each request, so asking again after a timeout can reach a different advertiser.
  p2p::PeerPtr peer = snapshots_.GetPeer(s);
  if (!peer) {
    logger_->Error("No valid peers found for snapshot", {"height", s.Height, "format", s.Format, "hash", HexBytes(s.Hash)});
    // The fetcher is not told. It waits out its timeout and asks again, by which time another peer
    // may have advertised the snapshot.
    return;
  }
  logger_->Debug("Requesting snapshot chunk", {"height", s.Height, "format", s.Format, "chunk", index, "peer", peer->ID()});
  ::olvenar::statesync::ChunkRequest req;
  req.set_height(s.Height);
  req.set_format(s.Format);
  req.set_index(index);
  peer->Send(wrapMsg(req, ChunkChannel));
}

// Asks the restored app for its own view and compares version, app hash and height with the
// trusted values. The app's version is checked against the fetched state, the other two against
// the snapshot.
Error syncer::verifyApp(const snapshot& s, uint64_t appVersion) {
  auto resp = connQuery_->Info(fc::Background(), proxy::RequestInfo());
  if (!resp) return PrefixedError("failed to query ACI app for appHash: ", resp.error());
  if (resp->app_version() != appVersion)
    return errors::Newf("app version mismatch. Expected: {}, got: {}", appVersion, resp->app_version());
  if (resp->last_block_app_hash() != s.trustedAppHash) {
    logger_->Error("appHash verification failed",
                   {"expected", HexBytes(s.trustedAppHash), "actual", HexBytes(resp->last_block_app_hash())});
    return errVerifyFailed;
  }
  // The reported height is signed, so negatives are refused before the cast: -1 would otherwise
  // turn into 18446744073709551615.
  if (resp->last_block_height() < 0 || static_cast<uint64_t>(resp->last_block_height()) != s.Height) {
    logger_->Error("ACI app reported unexpected last block height",
                   {"expected", s.Height, "actual", resp->last_block_height()});
    return errVerifyFailed;
  }
  logger_->Info("Verified ACI app", {"height", s.Height, "appHash", HexBytes(s.trustedAppHash)});
  return {};
}

}  // namespace engine::statesync
