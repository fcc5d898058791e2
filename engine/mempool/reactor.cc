/*
 * Moves transactions between peers and the list mempool in both directions. Inbound, Receive
 * queues a message in its sender's inbox, drain takes it out on that inbox's thread, and checkAll
 * submits its transactions one by one. Outbound, AddPeer starts a thread in gossipTask, which
 * obtains a slot where one is needed and then runs broadcastTxRoutine. InitPeer must come before
 * both paths, since they look up the ID it reserves. Inbound threads end through their inbox's
 * closed flag, outbound ones through the peer's quit signal or stopNote_.
 */
#include "engine/mempool/reactor.h"

#include <array>

#include <fmt/format.h>

#include "engine/consensus/peer_state.h"
#include "engine/mempool/filter.h"
#include "framework/errors/panic.h"
#include "olvenar/mempool/types.pb.h"

namespace engine::mempool {

namespace mp = ::olvenar::mempool;
using framework::core::NotificationRef;
using libs::clist::CElementRef;

Reactor::Reactor(const config::MempoolConfig& cfg, std::shared_ptr<CListMempool> mempool, bool wait_sync)
    : BaseReactor("Mempool", this),
      config_(cfg),
      mempool_(std::move(mempool)),
      activePersistentPeersSemaphore_(cfg.ExperimentalMaxGossipConnectionsToPersistentPeers),
      activeNonPersistentPeersSemaphore_(cfg.ExperimentalMaxGossipConnectionsToNonPersistentPeers) {
  // A limit of -1 throws, while 0 passes and later leaves gossipTask without a semaphore for that
  // group.
  if (cfg.ExperimentalMaxGossipConnectionsToPersistentPeers < 0 ||
      cfg.ExperimentalMaxGossipConnectionsToNonPersistentPeers < 0) {
    throw framework::errors::Panic("negative gossip connection limit");
  }
  if (wait_sync) {
    waitSync_.store(true);
    waitSyncCh_ = std::make_shared<framework::core::Notification>();
  }
}

// OnStop may run a second time here. It swaps both containers out under their locks, so the second
// run finds nothing left to join.
Reactor::~Reactor() {
  if (IsRunning()) (void)Stop();
  OnStop();
}

void Reactor::SetLogger(libs::log::LoggerRef logger) {
  mempool_->SetLogger(logger);
  BaseReactor::SetLogger(std::move(logger));
}

framework::errors::Error Reactor::OnStart() {
  if (WaitSync()) Logger->Info("Starting reactor in sync mode: tx propagation will start once sync completes");
  if (!config_.Broadcast) Logger->Info("Tx broadcasting is disabled");
  return {};
}

void Reactor::OnStop() {
  std::map<p2p::ID, std::shared_ptr<inbox>> inboxes;
  {
    std::lock_guard l(inboxesMu_);
    // Set under the same lock as the swap, so inboxOf cannot start a worker that this stop would
    // miss.
    inboxesClosed_ = true;
    inboxes.swap(inboxes_);
  }
  // All inboxes are closed before the first join, so the workers wind down together instead of one
  // after another.
  for (auto& [id, in] : inboxes) close(*in);
  for (auto& [id, in] : inboxes) {
    if (in->worker.joinable()) in->worker.join();
  }
  std::list<task> tasks;
  {
    std::lock_guard l(tasksMu_);
    tasks.swap(tasks_);
  }
  // Before the joins: the service's Quit comes only after OnStop, and a
  // switch may stop its reactors while the peers still run.
  stopNote_->Notify();
  for (task& t : tasks) {
    if (t.t.joinable()) t.t.join();
  }
}

std::vector<p2p::ChannelDescriptor> Reactor::GetChannels() {
  p2p::ChannelDescriptor d;
  d.ID = MempoolChannel;
  d.Priority = 5;
  // The capacity follows from the limit for a single transaction, matching broadcastTxRoutine,
  // which puts one in each message.
  d.RecvMessageCapacity = static_cast<int>(maxMsgSizeForTx(config_.MaxTxBytes));
  d.MessageType = std::make_shared<mp::Message>();
  return {d.FillDefaults()};
}

p2p::PeerPtr Reactor::InitPeer(p2p::PeerPtr peer) {
  ids_.ReserveForPeer(*peer);
  return peer;
}

void Reactor::AddPeer(const p2p::PeerPtr& peer) {
  if (!config_.Broadcast) return;
  std::lock_guard l(tasksMu_);
  // Finished tasks are joined here, so that their threads do not pile up.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // The flag is the last thing a task sets, so this join waits only for a thread that is about
    // to exit, even though tasksMu_ is held.
    if (it->done->load()) {
      it->t.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(task{std::thread([this, peer, done] {
                          gossipTask(peer);
                          done->store(true);
                        }),
                        done});
}

void Reactor::RemovePeer(const p2p::PeerPtr& peer, const std::any&) {
  std::shared_ptr<inbox> in;
  {
    std::lock_guard l(inboxesMu_);
    auto it = inboxes_.find(peer->ID());
    if (it != inboxes_.end()) {
      in = std::move(it->second);
      inboxes_.erase(it);
    }
  }
  // What the peer sent and is not checked yet goes with it.
  if (in) {
    close(*in);
    if (in->worker.joinable()) in->worker.join();
  }
  // The ID is given back only after the check thread has been joined, so no check of this peer's
  // transactions still runs under an ID that is free for reuse.
  ids_.Reclaim(*peer);
}

std::shared_ptr<Reactor::inbox> Reactor::inboxOf(const p2p::ID& id) {
  std::lock_guard l(inboxesMu_);
  if (inboxesClosed_) return nullptr;
  std::shared_ptr<inbox>& in = inboxes_[id];
  if (!in) {
    in = std::make_shared<inbox>();
    // The thread holds its own reference, so the inbox outlives its removal from the map.
    in->worker = std::thread([this, in = in] { drain(in); });
  }
  return in;
}

void Reactor::close(inbox& in) {
  {
    std::lock_guard l(in.mu);
    in.closed = true;
    in.queue.clear();
  }
  // Both sides may be waiting on this one variable: the worker for messages and Receive for room.
  in.cv.notify_all();
}

void Reactor::drain(std::shared_ptr<inbox> in) {
  std::unique_lock l(in->mu);
  for (;;) {
    in->cv.wait(l, [&] { return in->closed || !in->queue.empty(); });
    if (in->closed) return;
    auto [msg, info] = std::move(in->queue.front());
    in->queue.pop_front();
    // Checks run without the lock, so Receive can go on queueing and close can set the flag
    // meanwhile.
    l.unlock();
    checkAll(*msg, info, in.get());
    l.lock();
    // Room is given back only after the checks, so the count covers the message being checked as
    // well as those queued.
    in->txs -= static_cast<size_t>(static_cast<const mp::Txs&>(*msg).txs_size());
    in->cv.notify_all();
  }
}

bool Reactor::pause(const p2p::PeerPtr& peer, std::chrono::milliseconds d) const {
  const std::array<NotificationRef, 2> quits{peer->Quit(), stopNote_};
  // True only if the full time passed with neither signal raised and both sides are still running.
  return !framework::core::WaitAnyUntil(quits, std::chrono::steady_clock::now() + d).has_value() &&
         peer->IsRunning() && IsRunning();
}

void Reactor::gossipTask(p2p::PeerPtr peer) {
  WeightedSemaphore* sem = nullptr;
  // The semaphore stays null for an unconditional peer and for a group whose limit is 0; such a
  // peer gossips at once.
  if (!Switch || !Switch->IsPeerUnconditional(peer->ID())) {
    if (peer->IsPersistent() && activePersistentPeersSemaphore_.Size() > 0) {
      sem = &activePersistentPeersSemaphore_;
    } else if (!peer->IsPersistent() && activeNonPersistentPeersSemaphore_.Size() > 0) {
      sem = &activeNonPersistentPeersSemaphore_;
    }
  }
  bool held = false;
  if (sem) {
    // Each wait is bounded by 30 s and the task keeps trying while the peer
    // runs; short slices let a departed peer's task end at once.
    auto windowEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer->IsRunning() && IsRunning() && !held) {
      auto now = std::chrono::steady_clock::now();
      if (now >= windowEnd) windowEnd = now + std::chrono::seconds(30);
      held = sem->Acquire(1, std::min(windowEnd, now + std::chrono::milliseconds(PeerCatchupSleepIntervalMS)));
    }
  }
  const auto& metrics = mempool_->metrics();
  metrics->ActiveOutboundConnections->Add(1);
  // With a semaphore but no slot, the wait ended because the peer or the reactor stopped, so
  // nothing is sent and nothing is released.
  if (!sem || held) broadcastTxRoutine(peer);
  metrics->ActiveOutboundConnections->Add(-1);
  if (held) sem->Release(1);
}

void Reactor::broadcastTxRoutine(const p2p::PeerPtr& peer) {
  if (waitSyncCh_ && WaitSync()) {
    const std::array<NotificationRef, 3> w{waitSyncCh_, peer->Quit(), stopNote_};
    framework::core::WaitAny(w);
    // Woken by the peer or the reactor stopping, not by the end of the sync.
    if (!waitSyncCh_->IsNotified()) return;
  }
  consensus::PeerStatePtr ps;
  // The consensus state may not be attached to the peer yet; its height is needed below.
  while (!(ps = consensus::GetPeerState(*peer))) {
    if (!pause(peer, std::chrono::milliseconds(PeerCatchupSleepIntervalMS))) return;
  }
  const uint16_t peerID = ids_.GetForPeer(*peer);
  CElementRef next;
  for (;;) {
    if (!IsRunning() || !peer->IsRunning()) return;
    if (!next) {
      const std::array<NotificationRef, 3> w{mempool_->TxsWaitChan(), peer->Quit(), stopNote_};
      if (framework::core::WaitAny(w) != 0) return;
      next = mempool_->TxsFront();
      // The list can be empty again by the time the front is read, so wait once more.
      if (!next) continue;
    }
    const mempoolTx& memTx = TxOf(next);
    // For a transaction of height 10, a peer at 9 gets it now and a peer at 8 is waited for. The
    // element stays current, so the order of sending is kept.
    if (ps->GetHeight() < memTx.Height() - 1) {
      if (!pause(peer, std::chrono::milliseconds(PeerCatchupSleepIntervalMS))) return;
      continue;
    }
    if (!memTx.isSender(peerID)) {
      auto msg = std::make_shared<mp::Txs>();
      const framework::core::BytesView b = memTx.Bytes();
      msg->add_txs(b.data(), b.size());
      p2p::Envelope e;
      e.ChannelID = MempoolChannel;
      e.Message = std::move(msg);
      if (!peer->Send(e)) {
        if (!pause(peer, std::chrono::milliseconds(PeerCatchupSleepIntervalMS))) return;
        // A failed send keeps the same element, so the transaction is tried again and not skipped.
        continue;
      }
    }
    const std::array<NotificationRef, 3> w{next->NextWaitChan(), peer->Quit(), stopNote_};
    if (framework::core::WaitAny(w) != 0) return;
    // If this gives null, the loop starts over from the front of the list.
    next = next->Next();
  }
}

void Reactor::Receive(const p2p::Envelope& e) {
  if (Logger->Enabled(libs::log::Level::kDebug)) {
    Logger->Debug("Receive", {"src", e.Src ? e.Src->String() : std::string(), "chId",
                              static_cast<int64_t>(e.ChannelID), "msg",
                              e.Message ? e.Message->ShortDebugString() : std::string()});
  }
  // A null message also fails this cast and is reported as "<nil>".
  const auto* txs = dynamic_cast<const mp::Txs*>(e.Message.get());
  if (!txs) {
    const std::string type = e.Message ? e.Message->GetTypeName() : std::string("<nil>");
    Logger->Error("unknown message type", {"src", e.Src ? e.Src->String() : std::string(), "chId",
                                           static_cast<int64_t>(e.ChannelID), "msg", type});
    if (Switch && e.Src) {
      Switch->StopPeerForError(e.Src, framework::errors::Newf("mempool cannot handle message of type: {}", type));
    }
    return;
  }
  if (WaitSync()) {
    if (Logger->Enabled(libs::log::Level::kDebug)) {
      Logger->Debug("Ignored message received while syncing", {"msg", txs->ShortDebugString()});
    }
    return;
  }
  if (txs->txs_size() == 0) {
    Logger->Error("received empty txs from peer", {"src", e.Src ? e.Src->String() : std::string()});
    return;
  }
  TxInfo info;
  if (!e.Src) {
    // Without a source there is no inbox to use, so the checks run on the caller's thread.
    checkAll(*txs, info, nullptr);
    return;
  }
  info.SenderID = ids_.GetForPeer(*e.Src);
  info.SenderP2PID = e.Src->ID();
  std::shared_ptr<inbox> in = inboxOf(e.Src->ID());
  if (!in) return;  // the reactor has stopped
  const auto n = static_cast<size_t>(txs->txs_size());
  std::unique_lock l(in->mu);
  // With 4,000 counted, a message of 1,500 waits until the count is 3,500 or less. One larger than
  // the whole limit is let in when the count is 0, or it would wait forever. Closing the inbox
  // ends the wait too.
  in->cv.wait(l, [&] { return in->closed || in->txs == 0 || in->txs + n <= kInboxTxs; });
  if (in->closed) return;
  // This pointer shares ownership of the envelope's message, so the transactions stay alive in the
  // queue without being copied.
  in->queue.emplace_back(std::shared_ptr<const google::protobuf::Message>(e.Message, txs), info);
  in->txs += n;
  l.unlock();
  in->cv.notify_all();
}

void Reactor::checkAll(const google::protobuf::Message& msg, const TxInfo& info, const inbox* from) {
  const auto& txs = static_cast<const mp::Txs&>(msg);
  for (const std::string& raw : txs.txs()) {
    // A peer that went away takes the rest of its message with it.
    if (from != nullptr && from->closed) return;
    types::Tx tx(raw);
    framework::errors::Error err = mempool_->CheckTx(tx, nullptr, info);
    // One refused transaction does not stop the rest of the message.
    if (!err) continue;
    if (framework::errors::Is(err, ErrTxInCache)) {
      // Gossip brings most transactions more than once: the common case.
      if (Logger->Enabled(libs::log::Level::kDebug)) Logger->Debug("Tx already exists in cache", {"tx", tx.String()});
    } else if (framework::errors::As<ErrMempoolIsFull>(err)) {
      if (Logger->Enabled(libs::log::Level::kDebug)) Logger->Debug(err.Message());
    } else {
      Logger->Info("Could not check tx", {"tx", tx.String(), "err", err});
    }
  }
}

framework::errors::Error Reactor::FilterMsgBytes(uint8_t chID, const p2p::PeerPtr&, std::string_view msgBytes) {
  // Other channels and empty messages pass unfiltered.
  if (chID != MempoolChannel || msgBytes.empty()) return {};
  return filterMempoolMsgBytes(msgBytes, config_.MaxTxBytes, config_.MaxBatchBytes);
}

void Reactor::EnableInOutTxs() {
  Logger->Info("enabling inbound and outbound transactions");
  bool expected = true;
  // The exchange succeeds for one call only, so repeated calls do not notify again. The flag is
  // cleared before the notice, so gossip tasks starting later skip the wait. With broadcasting
  // off, AddPeer starts no tasks that could be waiting.
  if (waitSync_.compare_exchange_strong(expected, false) && config_.Broadcast && waitSyncCh_) waitSyncCh_->Notify();
}

}  // namespace engine::mempool
