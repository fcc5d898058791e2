// AppReactor: the gossip reactor of the application-side mempool on
// channel 0x30. It inserts every transaction of each batch a peer sends
// (a bad batch is logged and dropped; the peer stays), and broadcasts what
// the application's pool hands out, in batches bounded by a byte budget
// (max_batch_bytes, or max_tx_bytes when that is below 1) to every peer.
// Its channel takes a message of one transaction of the larger of the
// budget and max_tx_bytes: a transaction over a smaller budget travels
// alone, and must not get its sender disconnected.
// Until EnableInOutTxs (when built waiting for sync) it drops what peers
// send and broadcasts nothing.
//
// Threads: one broadcast routine (with the mempool's reap loop under it)
// from OnStart to OnStop, which joins it.
#ifndef ENGINE_MEMPOOL_APP_REACTOR_H_
#define ENGINE_MEMPOOL_APP_REACTOR_H_

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/config/config.h"
#include "engine/mempool/app_mempool.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/p2p.h"
#include "framework/core/notification.h"
#include "framework/core/request_context.h"

namespace engine::mempool {

// Splits `txs` in order into batches whose encoded entries (length + 1 +
// the varint of the length) stay within `budget`; a transaction whose own
// cost exceeds it travels alone.
std::vector<std::vector<std::string>> chunkTxs(const std::vector<std::string>& txs, int64_t budget);

class AppReactor final : public p2p::BaseReactor, public p2p::MsgBytesFilter {
 public:
  AppReactor(const config::MempoolConfig& cfg, std::shared_ptr<AppMempool> mempool, bool wait_for_sync);
  ~AppReactor() override;

  framework::errors::Error OnStart() override;
  void OnStop() override;
  std::vector<p2p::ChannelDescriptor> GetChannels() override;
  void Receive(const p2p::Envelope& e) override;
  framework::errors::Error FilterMsgBytes(uint8_t chID, const p2p::PeerPtr& peer, std::string_view msgBytes) override;

  bool WaitSync() const { return !switchedOn_.load(); }
  void EnableInOutTxs();

 private:
  int64_t budget() const;
  void broadcastRoutine();
  void broadcast(const std::vector<std::string>& batch);

  const config::MempoolConfig config_;
  std::shared_ptr<AppMempool> mempool_;
  framework::core::RequestContextRef ctx_;
  framework::core::CancelFunc cancelCtx_;
  std::atomic<bool> switchedOn_;
  framework::core::NotificationRef waitForSwitchingOnCh_;  // only when built switched off
  std::thread routine_;
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_APP_REACTOR_H_
