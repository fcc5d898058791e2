// MConnection: many message channels over one byte stream.
//
// Messages queued per channel (Send, TrySend) are cut into packets of at
// most MaxPacketMsgPayloadSize data bytes and interleaved on the wire, the
// channel that sent least for its priority first. The receive side
// reassembles each channel's message and hands it to the receive callback.
// Pings and pongs keep the link alive; a write to a network connection
// that has not finished within the pong timeout fails the connection (a
// peer that reads nothing cannot hold the send routine); two flow-rate
// monitors bound the rates; the first fatal error goes to the error
// callback, once.
//
// Two threads per connection: the send routine (the only writer of the
// stream) and the receive routine (the only reader, and the caller of the
// receive callback). Send, TrySend, CanSend and Status may be called from
// any thread. Timers and rate waits run on the connection's Clock; the
// flush throttle is a deadline of the send routine's own wait (set at most
// once per period, as a throttle timer is), so that one wait serves every
// event and tests can drive it in virtual time.
#ifndef ENGINE_P2P_CONN_CONNECTION_H_
#define ENGINE_P2P_CONN_CONNECTION_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/libs/flowrate/flowrate.h"
#include "engine/libs/service/service.h"
#include "engine/p2p/conn/clock.h"
#include "engine/p2p/conn/stream.h"
#include "engine/p2p/p2p.h"
#include "olvenar/p2p/conn.pb.h"

namespace engine::p2p {

struct ChannelStatus {
  uint8_t ID = 0;
  int SendQueueCapacity = 0;
  int SendQueueSize = 0;
  int Priority = 0;
  int64_t RecentlySent = 0;
};

struct ConnectionStatus {
  std::chrono::nanoseconds Duration{0};  // since creation
  libs::flowrate::Status SendMonitor;
  libs::flowrate::Status RecvMonitor;
  std::vector<ChannelStatus> Channels;  // in channel order
};

}  // namespace engine::p2p

namespace engine::config {
struct FuzzConnConfig;
}  // namespace engine::config

namespace engine::p2p::conn {

using p2p::ChannelStatus;
using p2p::ConnectionStatus;

struct MConnConfig {
  int64_t SendRate = 512000;  // bytes per second
  int64_t RecvRate = 512000;
  int MaxPacketMsgPayloadSize = 1024;
  Duration FlushThrottle = std::chrono::milliseconds(10);
  Duration PingInterval = std::chrono::seconds(60);
  Duration PongTimeout = std::chrono::seconds(45);
  // Fuzzing of dialled connections: read by the transport, not here.
  bool TestFuzz = false;
  std::shared_ptr<const config::FuzzConnConfig> TestFuzzConfig;
};

MConnConfig DefaultMConnConfig();

// "pong timeout"
extern const Error& ErrPongTimeout;

// How long Send waits for room in a channel's queue.
inline constexpr Duration kDefaultSendTimeout = std::chrono::seconds(10);
inline constexpr Duration kUpdateStats = std::chrono::seconds(2);
inline constexpr int kNumBatchPacketMsgs = 10;
inline constexpr size_t kMinReadBufferSize = 1024;
inline constexpr size_t kMinWriteBufferSize = 65536;
// At most this many bytes of sent messages wait on each side of a
// channel's hand-back to its senders; past it the routine frees them.
inline constexpr size_t kMaxSpentBytes = 65536;

class MConnection;

namespace detail {

// One channel's queues and counters. Senders append to `queue` under
// `qmu`; the send routine takes the whole queue at once into `taken`, so
// that a burst of sends and the routine that drains it rarely meet on the
// lock. The two sides' fields lie on separate cache lines.
struct Channel {
  ChannelDescriptor desc;

  alignas(64) std::mutex qmu;
  std::condition_variable qcv;     // room in the queue
  std::vector<std::string> queue;  // under qmu
  // Messages queued and not yet being sent (in `queue` or `taken`): what
  // the capacity bounds. Raised under qmu, lowered by the send routine.
  std::atomic<int32_t> queued{0};
  // Senders waiting for room, under qmu: the routine takes the lock to
  // wake them only when there are any.
  std::atomic<int32_t> roomWaiters{0};
  std::atomic<int32_t> sendQueueSize{0};  // queued, and the one being sent
  // Sent messages handed back (under qmu) for the next sender to free: most
  // often the thread that allocated them, which costs the allocator less
  // than a free on the routine's thread.
  std::vector<std::string> spentForSenders;

  // The send routine's alone (recentlySent is read by Status as well).
  alignas(64) std::atomic<int64_t> recentlySent{0};
  std::vector<std::string> taken;
  size_t takenOff = 0;
  // Taken and finished messages not yet subtracted from `queued` and
  // `sendQueueSize`: settled once per batch and before every write to the
  // stream, so that senders and the routine do not share a cache line on
  // every message.
  int32_t takenUnsettled = 0;
  int32_t sentUnsettled = 0;
  // Sent messages kept for the next hand-back, at most kMaxSpentBytes of
  // them; the rest are freed at once.
  std::vector<std::string> spent;
  size_t spentBytes = 0;
  std::string sending;
  size_t sendingOff = 0;
  bool sendingActive = false;

  // The receive routine's alone.
  alignas(64) std::string recving;
};

// The encoded size of a message packet on channel 1 carrying `payload` data
// bytes with eof set: the receiver's limit for one packet.
int64_t MaxPacketMsgSize(int payload);

// A message packet, delimited, appended to `out` with the generated
// encoder's bytes (fields in number order, zero values left out), without
// building the protobuf record: its size.
size_t AppendPacketMsg(std::string* out, int32_t channel, bool eof, std::string_view data);

// A frame that holds exactly one message packet in the plain form, read in
// place (the data views the frame); nothing for any other frame (a ping, a
// repeated or unknown field, bytes after the packet), which the generated
// parser then reads with the same result.
struct PacketMsgView {
  int32_t channel = 0;
  bool eof = false;
  std::string_view data;
};
std::optional<PacketMsgView> ViewPacketMsg(std::string_view frame);

}  // namespace detail

class MConnection final : public libs::service::BaseService {
 public:
  // The message bytes are valid until the callback returns.
  using ReceiveCbFunc = std::function<void(uint8_t chID, std::string_view msgBytes)>;
  using ErrorCbFunc = std::function<void(const Error& err)>;

  // Not started. Panics (framework::errors::Panic) when PongTimeout is not
  // below PingInterval, or a channel's priority is below 1 after defaults.
  MConnection(std::shared_ptr<Stream> conn, const std::vector<ChannelDescriptor>& chDescs, ReceiveCbFunc onReceive,
              ErrorCbFunc onError, MConnConfig config, Clock* clock = SystemClock());
  // Stops the routines and waits for them; so never from a callback.
  ~MConnection() override;
  MConnection(const MConnection&) = delete;
  MConnection& operator=(const MConnection&) = delete;

  Error OnStart() override;
  void OnStop() override;
  void SetLogger(libs::log::LoggerRef logger) override;
  // "MConn{<remote address>}"
  std::string String() const override;

  // Queues a message, waiting up to 10 s for room; true when queued.
  bool Send(uint8_t chID, std::string msgBytes);
  // Queues a message only if there is room now.
  bool TrySend(uint8_t chID, std::string msgBytes);
  // True while nothing is queued or being sent on the channel.
  bool CanSend(uint8_t chID);
  // Sends everything queued, flushes and closes the stream; the service is
  // left marked running.
  void FlushStop();
  ConnectionStatus Status();

  int64_t maxPacketMsgSize() const { return maxPacketMsgSize_; }

 private:
  enum class SendEvent { kNone, kQuit, kPong, kPongTimeout, kPongArrived, kPing, kStats, kFlush, kSend };

  class BufReader;

  void sendRoutine();
  // A routine's panic: logged, then the connection stops for it.
  void recoverPanic(std::exception_ptr e);
  void recvRoutine();
  SendEvent nextSendEvent();
  Error handleSendEvent(SendEvent ev);
  bool sendSomePacketMsgs();
  bool sendBatchPacketMsgs(int batchSize);
  detail::Channel* selectChannelToGossipOn();
  // Applies the channels' unsettled counts, waking senders waiting for room.
  void settleQueueCounts();
  Error writePacketMsgTo(detail::Channel* ch, int64_t* n);
  Error writePacket(const olvenar::p2p::Packet& p, int64_t* n);
  Error flushBuffer();
  void flush();
  // The completed message, or nothing while more pieces are due.
  framework::errors::Result<std::optional<std::string_view>> recvPacketMsg(detail::Channel* ch,
                                                                          const detail::PacketMsgView& packet);
  void updateStats();
  bool stopServices();
  void stopForError(const Error& err);
  void wakeSend();
  void setFlushTimer();
  bool enqueue(uint8_t chID, std::string msgBytes, bool wait, std::string_view what);
  void closeConn();

  std::shared_ptr<Stream> conn_;
  NetConn* net_ = nullptr;  // conn_ when it takes deadlines
  std::string desc_;  // String()
  std::unique_ptr<BufReader> bufConnReader_;
  std::string bufConnWriter_;  // encoded packets not yet written
  Error writeErr_;             // sticky, as a buffered writer's
  Clock* clock_;
  libs::flowrate::Monitor sendMonitor_;
  libs::flowrate::Monitor recvMonitor_;
  std::vector<std::unique_ptr<detail::Channel>> channels_;
  std::array<detail::Channel*, 256> channelsIdx_{};  // by ID; null: no such channel
  ReceiveCbFunc onReceive_;
  ErrorCbFunc onError_;
  std::atomic<uint32_t> errored_{0};
  const MConnConfig config_;
  const int64_t created_;
  const int64_t maxPacketMsgSize_;
  olvenar::p2p::Packet pingPacket_, pongPacket_;

  // The send routine's events and timers, under mu_; cv_ wakes it.
  std::mutex mu_;
  std::condition_variable cv_;
  // The wake-up signal, capacity 1: set without the lock, cleared under it.
  std::atomic<bool> sendPending_{false};
  std::atomic<bool> sendWaiting_{false};  // the routine is in, or entering, its wait
  bool pongOwed_ = false;      // capacity 1
  bool pongClosed_ = false;
  std::optional<bool> pongTimeoutCh_;  // capacity 1
  bool quitSend_ = false;
  bool quitRecv_ = false;
  bool doneSend_ = false;
  std::condition_variable doneSendCv_;
  int64_t nextPing_ = 0;
  int64_t nextStats_ = 0;
  int64_t flushAt_ = 0;   // 0: the flush timer is not set
  // The send routine's own: the flush timer is set (so that a batch need
  // not take mu_ to find so), and bytes buffered while no send rate is
  // kept, counted by the monitor before the next write to the stream.
  bool flushTimerSet_ = false;
  int64_t sendUnreported_ = 0;
  int64_t pongAt_ = 0;    // 0: no pong timer
  std::atomic<bool> stopping_{false};  // wakes Sends that wait for room

  std::mutex stopMtx_;
  std::atomic<bool> connClosed_{false};
  std::thread sendThread_, recvThread_;
};

}  // namespace engine::p2p::conn

#endif  // ENGINE_P2P_CONN_CONNECTION_H_
