/*
 * Gossips the application's transactions to peers and feeds what peers send into the mempool. With
 * broadcasting on, one thread waits for the switch-on, reads the mempool's stream, splits each
 * list into batches and sends them; Receive handles the inbound side on its caller's thread. Both
 * directions stay shut until switchedOn_ is true, set by the constructor or by EnableInOutTxs. The
 * stream is bound to ctx_, so OnStop cancels that first, which ends the reap loop and closes the
 * stream, and only then joins the thread.
 */
#include "engine/mempool/app_reactor.h"

#include <algorithm>
#include <array>

#include "engine/mempool/filter.h"
#include "olvenar/mempool/types.pb.h"

namespace engine::mempool {

namespace mp = ::olvenar::mempool;
namespace fc = framework::core;

std::vector<std::vector<std::string>> chunkTxs(const std::vector<std::string>& txs, int64_t budget) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> cur;
  int64_t size = 0;
  for (const std::string& tx : txs) {
    const int64_t cost = txEncodedSize(tx.size());
    // A batch still empty takes whatever comes, so a transaction over the budget travels alone and
    // no empty batch is put out. Costs of 5, 22 and 5 against a budget of 10 give three batches of
    // one, in order.
    if (size + cost > budget && !cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from vector holds unspecified contents until it is cleared.
      cur.clear();
      size = 0;
    }
    cur.push_back(tx);
    size += cost;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

AppReactor::AppReactor(const config::MempoolConfig& cfg, std::shared_ptr<AppMempool> mempool, bool wait_for_sync)
    : BaseReactor("Mempool", this), config_(cfg), mempool_(std::move(mempool)), switchedOn_(!wait_for_sync) {
  std::tie(ctx_, cancelCtx_) = fc::WithCancel(fc::Background());
  // Made only when there is something to wait for. broadcastRoutine uses it only while switchedOn_
  // is false, which implies that it exists.
  if (wait_for_sync) waitForSwitchingOnCh_ = std::make_shared<fc::Notification>();
}

AppReactor::~AppReactor() {
  if (IsRunning()) (void)Stop();
  // Covers a reactor that was never started. After a Stop it is a repeat, and the joinable test
  // skips the second join.
  OnStop();
}

// A batch budget below 1 counts as unset, and max_tx_bytes takes its place.
int64_t AppReactor::budget() const { return config_.MaxBatchBytes < 1 ? config_.MaxTxBytes : config_.MaxBatchBytes; }

framework::errors::Error AppReactor::OnStart() {
  if (!switchedOn_.load()) Logger->Info("Waiting for mempool reactor to be switched on");
  if (config_.Broadcast) {
    routine_ = std::thread([this] { broadcastRoutine(); });
  } else {
    Logger->Info("Tx broadcasting is disabled");
  }
  return {};
}

void AppReactor::OnStop() {
  cancelCtx_();
  // Not joinable when broadcasting is off or the thread was joined before. A std::thread destroyed
  // while joinable would end the process.
  if (routine_.joinable()) routine_.join();
}

std::vector<p2p::ChannelDescriptor> AppReactor::GetChannels() {
  p2p::ChannelDescriptor d;
  d.ID = MempoolChannel;
  d.Priority = 5;
  // A transaction larger than the batch budget travels alone, so the
  // channel takes one of max_tx_bytes even when the budget is smaller.
  d.RecvMessageCapacity = static_cast<int>(maxMsgSizeForTx(std::max(budget(), config_.MaxTxBytes)));
  d.MessageType = std::make_shared<mp::Message>();
  return {d.FillDefaults()};
}

framework::errors::Error AppReactor::FilterMsgBytes(uint8_t chID, const p2p::PeerPtr&, std::string_view msgBytes) {
  if (chID != MempoolChannel || msgBytes.empty()) return {};
  return filterMempoolMsgBytes(msgBytes, config_.MaxTxBytes, config_.MaxBatchBytes);
}

void AppReactor::EnableInOutTxs() {
  bool expected = false;
  // Only the first call gets past this exchange, so the message and the wake-up happen once; a
  // reactor built without waiting returns here too.
  if (!switchedOn_.compare_exchange_strong(expected, true)) return;
  Logger->Info("Enabled inbound and outbound transactions");
  if (waitForSwitchingOnCh_) waitForSwitchingOnCh_->Notify();
}

void AppReactor::broadcastRoutine() {
  try {
    if (!switchedOn_.load()) {
      // The context's end is seen through its own signal, polled at the
      // wake-ups of the switch-on wait.
      while (!waitForSwitchingOnCh_->WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
        // Without this check, stopping a reactor that was never switched on would hang in the
        // join; the 50 ms step bounds the delay.
        if (ctx_->Err()) return;
      }
    }
    auto stream = mempool_->TxStream(ctx_);
    // Receive gives nullopt once the reap loop has closed the stream, which is how this loop ends
    // after a stop.
    while (auto txs = stream->Receive()) {
      for (const auto& batch : chunkTxs(*txs, budget())) broadcast(batch);
    }
    Logger->Info("Broadcast routine stopped");
  } catch (const std::exception& e) {
    Logger->Error("Panic in broadcast routine", {"panic", std::string(e.what())});
  }
}

void AppReactor::broadcast(const std::vector<std::string>& batch) {
  mempool_->metrics()->BatchSize->With({"dir", "outbound"})->Observe(static_cast<double>(batch.size()));
  auto msg = std::make_shared<mp::Txs>();
  for (const auto& tx : batch) msg->add_txs(tx);
  // Without a switch there are no peers: the batch is counted above but goes nowhere.
  if (Switch) Switch->BroadcastAsync(p2p::Envelope{nullptr, std::move(msg), MempoolChannel});
}

void AppReactor::Receive(const p2p::Envelope& e) {
  if (!switchedOn_.load()) {
    Logger->Debug("Ignored mempool message received while syncing");
    return;
  }
  const std::string peer = e.Src ? e.Src->ID() : std::string();
  // The cast gives null both for another message type and for an absent message; the error text
  // tells them apart with "<nil>".
  const auto* txs = dynamic_cast<const mp::Txs*>(e.Message.get());
  framework::errors::Error perr;
  if (!txs) {
    perr = framework::errors::Newf("not a mempool.Txs message type: {}",
                                   e.Message ? e.Message->GetTypeName() : std::string("<nil>"));
  } else if (txs->txs_size() == 0) {
    perr = framework::errors::New("received empty txs list");
  }
  if (perr) {
    Logger->Error("Failed to parse txs from envelope", {"err", perr, "peer", peer});
    return;
  }
  mempool_->metrics()->BatchSize->With({"dir", "inbound"})->Observe(static_cast<double>(txs->txs_size()));
  for (const std::string& raw : txs->txs()) {
    types::Tx tx(raw);
    framework::errors::Error err = mempool_->InsertTx(tx);
    // Each transaction is judged alone: a refused one is logged and the rest of the batch still
    // goes in.
    if (!err) continue;
    // Repeats are normal in gossip, as the same transaction can come from several peers, so they
    // stay at debug level, as oversized ones do. Other refusals and failed calls are logged at
    // info.
    if (framework::errors::Is(err, ErrSeenTx)) {
      Logger->Debug("Tx already seen", {"tx", txHash(tx), "peer", peer});
    } else if (framework::errors::As<ErrTxTooLarge>(err)) {
      Logger->Debug("Tx too large", {"err", err, "tx", txHash(tx), "peer", peer});
    } else {
      Logger->Info("Failed to insert tx", {"err", err, "tx", txHash(tx), "peer", peer});
    }
  }
}

}  // namespace engine::mempool
