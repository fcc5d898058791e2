#include "engine/p2p/conn/connection.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/protoio/io.h"
#include "framework/errors/panic.h"
#include "framework/errors/stack.h"

namespace engine::p2p::conn {

namespace fe = framework::errors;
namespace protoio = libs::protoio;
using libs::log::Level;
using olvenar::p2p::Packet;

const Error& ErrPongTimeout = fe::Immortal(fe::New("pong timeout"));

MConnConfig DefaultMConnConfig() { return MConnConfig{}; }

namespace detail {

int64_t MaxPacketMsgSize(int payload) {
  Packet p;
  auto* m = p.mutable_packet_msg();
  m->set_channel_id(1);
  m->set_eof(true);
  m->set_data(std::string(static_cast<size_t>(std::max(payload, 0)), '\0'));
  return static_cast<int64_t>(p.ByteSizeLong());
}

namespace {

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

char* PutVarint(char* p, uint64_t v) {
  for (; v >= 0x80; v >>= 7) *p++ = static_cast<char>(v | 0x80);
  *p++ = static_cast<char>(v);
  return p;
}

// A varint of at most ten bytes, as the generated parser reads one.
bool GetLongVarint(const unsigned char** p, const unsigned char* end, uint64_t* v) {
  uint64_t r = 0;
  for (int i = 0; i < 10 && *p != end; ++i) {
    const unsigned char b = *(*p)++;
    if (i == 9 && b > 1) return false;
    r |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) {
      *v = r;
      return true;
    }
  }
  return false;
}

// Tags, small numbers and short lengths are one byte.
inline bool GetVarint(const unsigned char** p, const unsigned char* end, uint64_t* v) {
  if (*p != end && **p < 0x80) {
    *v = *(*p)++;
    return true;
  }
  return GetLongVarint(p, end, v);
}

}  // namespace

size_t AppendPacketMsg(std::string* out, int32_t channel, bool eof, std::string_view data) {
  // int32 fields are sign-extended on the wire.
  const uint64_t ch = static_cast<uint64_t>(static_cast<int64_t>(channel));
  const size_t msg = (ch != 0 ? 1 + VarintSize(ch) : 0) + (eof ? 2 : 0) +
                     (data.empty() ? 0 : 1 + VarintSize(data.size()) + data.size());
  const size_t packet = 1 + VarintSize(msg) + msg;
  const size_t total = VarintSize(packet) + packet;
  // Written in place: no zero fill of bytes about to be overwritten. The
  // size offered to the writer may exceed the one asked for (libstdc++ 12
  // offers the grown capacity), so the old size fixes the place and the
  // result.
  const size_t start = out->size();
  out->resize_and_overwrite(start + total, [&](char* buf, size_t) {
    char* p = PutVarint(buf + start, packet);
    *p++ = 0x1A;  // Packet.packet_msg
    p = PutVarint(p, msg);
    if (ch != 0) {
      *p++ = 0x08;
      p = PutVarint(p, ch);
    }
    if (eof) {
      *p++ = 0x10;
      *p++ = 0x01;
    }
    if (!data.empty()) {
      *p++ = 0x1A;
      p = PutVarint(p, data.size());
      std::memcpy(p, data.data(), data.size());
    }
    return start + total;
  });
  return total;
}

std::optional<PacketMsgView> ViewPacketMsg(std::string_view frame) {
  const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
  const auto* end = p + frame.size();
  uint64_t len;
  if (p == end || *p++ != 0x1A || !GetVarint(&p, end, &len) || len != static_cast<uint64_t>(end - p)) {
    return std::nullopt;
  }
  PacketMsgView v;
  unsigned seen = 0;
  while (p != end) {
    const unsigned char tag = *p++;
    const unsigned field = tag >> 3;
    if (tag >= 0x80 || field < 1 || field > 3 || (seen & (1u << field)) != 0) return std::nullopt;
    seen |= 1u << field;
    uint64_t x;
    if ((tag & 7) != (field == 3 ? 2 : 0) || !GetVarint(&p, end, &x)) return std::nullopt;
    if (field == 1) {
      v.channel = static_cast<int32_t>(static_cast<uint32_t>(x));
    } else if (field == 2) {
      v.eof = x != 0;
    } else {
      if (x > static_cast<uint64_t>(end - p)) return std::nullopt;
      v.data = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(x));
      p += x;
    }
  }
  return v;
}

}  // namespace detail

namespace {

// Flow-rate monitors' sample period and window.
constexpr auto kSampleRate = std::chrono::milliseconds(100);
constexpr auto kWindowRate = std::chrono::seconds(1);
// The buffered reader's size: a packet's varint prefix is read a byte at a
// time, so every read of the stream should fetch whole packets.
constexpr size_t kReadBufferSize = 4096;
static_assert(kReadBufferSize >= kMinReadBufferSize);

std::string StackText(const std::vector<uintptr_t>& stack) {
  std::string out;
  for (uintptr_t pc : stack) {
    fe::Frame f = fe::Symbolize(pc);
    out += fmt::format("{}\n\t{}:{}\n", f.function, fe::SourceRelativePath(f.file), f.line);
  }
  return out;
}

// The bytes as upper-case hex, formatted only when a line is written.
libs::bytes::HexBytes Hex(std::string_view b) { return libs::bytes::HexBytes(std::string(b)); }

}  // namespace

// A buffered reader over the stream, as the packet reader's input: the end
// of the stream reads as 0 bytes, other failures as errors (kept, so every
// later read repeats them).
//
// It also holds the bytes the receive routine has counted but not yet
// reported to the monitor: without a rate to keep, the packets of one read
// of the stream are reported at once, before the next read (which may
// wait), so that the monitor's lock and clock are not taken per packet.
class MConnection::BufReader final : public protoio::InStream {
 public:
  BufReader(Stream* s, libs::flowrate::Monitor* monitor) : s_(s), monitor_(monitor), buf_(kReadBufferSize, '\0') {}

  void Count(int64_t n) { unreported_ += n; }
  void Report() {
    if (unreported_ == 0) return;
    monitor_->Update(static_cast<int>(unreported_));
    unreported_ = 0;
  }

  // The next frame when it lies whole in the buffer with a short, valid
  // length prefix within `maxSize`: a view into the buffer (valid until the
  // next read) and the bytes it took. Anything else is left to the packet
  // reader, which reads the same bytes and reports what is wrong with them.
  bool BufferedFrame(int64_t maxSize, std::string_view* frame, int64_t* n) {
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
    uint64_t len = 0;
    size_t i = r_;
    for (unsigned shift = 0; shift < 35; shift += 7) {
      if (i == w_) return false;
      const unsigned char c = b[i++];
      len |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (c >= 0x80) continue;
      if (len > static_cast<uint64_t>(maxSize) || len > w_ - i) return false;
      *frame = std::string_view(buf_.data() + i, static_cast<size_t>(len));
      *n = static_cast<int64_t>(i - r_ + len);
      r_ = i + static_cast<size_t>(len);
      return true;
    }
    return false;
  }

  framework::errors::Result<size_t> Read(char* out, size_t n) override {
    if (r_ == w_) {
      Report();
      if (err_) return Failed();
      r_ = w_ = 0;
      IOResult res = s_->Read(buf_.data(), buf_.size());
      w_ = res.n;
      err_ = res.err;
      if (w_ == 0) return err_ ? Failed() : framework::errors::Result<size_t>(size_t{0});
    }
    const size_t k = std::min(n, w_ - r_);
    std::memcpy(out, buf_.data() + r_, k);
    r_ += k;
    return k;
  }

 private:
  framework::errors::Result<size_t> Failed() {
    if (fe::Is(err_, protoio::ErrEOF)) return size_t{0};
    return fe::Fail(err_);
  }

  Stream* s_;
  libs::flowrate::Monitor* monitor_;
  std::string buf_;
  size_t r_ = 0, w_ = 0;
  Error err_;
  int64_t unreported_ = 0;  // about one read of the stream
};

MConnection::MConnection(std::shared_ptr<Stream> conn, const std::vector<ChannelDescriptor>& chDescs,
                         ReceiveCbFunc onReceive, ErrorCbFunc onError, MConnConfig config, Clock* clock)
    : BaseService(nullptr, "MConnection", this),
      conn_(std::move(conn)),
      clock_(clock),
      sendMonitor_(kSampleRate, kWindowRate, clock),
      recvMonitor_(kSampleRate, kWindowRate, clock),
      onReceive_(std::move(onReceive)),
      onError_(std::move(onError)),
      config_(std::move(config)),
      created_(clock->Now()),
      maxPacketMsgSize_(detail::MaxPacketMsgSize(config_.MaxPacketMsgPayloadSize)) {
  if (!(config_.PongTimeout < config_.PingInterval)) {
    throw fe::Panic("pongTimeout must be less than pingInterval (otherwise, next ping will reset pong timer)");
  }
  for (const ChannelDescriptor& d : chDescs) {
    auto ch = std::make_unique<detail::Channel>();
    ch->desc = d.FillDefaults();
    if (ch->desc.Priority <= 0) throw fe::Panic("Channel default priority must be a positive integer");
    ch->recving.reserve(static_cast<size_t>(std::max(ch->desc.RecvBufferCapacity, 0)));
    channelsIdx_[ch->desc.ID] = ch.get();
    channels_.push_back(std::move(ch));
  }
  net_ = dynamic_cast<NetConn*>(conn_.get());
  desc_ = fmt::format("MConn{{{}}}", net_ != nullptr ? net_->RemoteAddr() : std::string());
  bufConnReader_ = std::make_unique<BufReader>(conn_.get(), &recvMonitor_);
  bufConnWriter_.reserve(kMinWriteBufferSize + static_cast<size_t>(maxPacketMsgSize_) + 16);
  pingPacket_.mutable_packet_ping();
  pongPacket_.mutable_packet_pong();
}

MConnection::~MConnection() {
  stopServices();
  closeConn();
  if (sendThread_.joinable()) sendThread_.join();
  if (recvThread_.joinable()) recvThread_.join();
}

void MConnection::SetLogger(libs::log::LoggerRef logger) { BaseService::SetLogger(std::move(logger)); }

std::string MConnection::String() const { return desc_; }

Error MConnection::OnStart() {
  {
    std::lock_guard lk(mu_);
    const int64_t now = clock_->Now();
    nextPing_ = now + config_.PingInterval.count();
    nextStats_ = now + kUpdateStats.count();
  }
  sendThread_ = std::thread([this] { sendRoutine(); });
  recvThread_ = std::thread([this] { recvRoutine(); });
  return {};
}

void MConnection::OnStop() {
  if (stopServices()) return;
  closeConn();
}

void MConnection::closeConn() {
  if (!connClosed_.exchange(true)) (void)conn_->Close();
}

bool MConnection::stopServices() {
  std::lock_guard stop(stopMtx_);
  {
    std::lock_guard lk(mu_);
    if (quitSend_ || quitRecv_) return true;
    flushAt_ = 0;
    quitRecv_ = true;
    quitSend_ = true;
  }
  cv_.notify_all();
  stopping_.store(true);
  for (auto& ch : channels_) {
    std::lock_guard q(ch->qmu);
    ch->qcv.notify_all();
  }
  return false;
}

void MConnection::stopForError(const Error& err) {
  if (Error e = Stop()) Logger->Error("Error stopping connection", {"err", e});
  uint32_t expected = 0;
  if (errored_.compare_exchange_strong(expected, 1) && onError_) onError_(err);
}

void MConnection::FlushStop() {
  if (stopServices()) return;
  if (sendThread_.joinable()) {
    std::unique_lock lk(mu_);
    doneSendCv_.wait(lk, [&] { return doneSend_; });
  }
  // The send routine has left: this thread owns the writer now.
  while (!sendSomePacketMsgs()) {
  }
  flush();
  closeConn();
}

// ---- sending ----

bool MConnection::enqueue(uint8_t chID, std::string msgBytes, bool wait, std::string_view what) {
  if (!IsRunning()) return false;
  const bool debug = Logger->Enabled(Level::kDebug);
  if (debug) Logger->Debug(what, {"channel", chID, "conn", desc_, "msgBytes", Hex(msgBytes)});
  detail::Channel* ch = channelsIdx_[chID];
  if (ch == nullptr) {
    Logger->Error(fmt::format("Cannot send bytes, unknown channel {:X}", static_cast<unsigned>(chID)));
    return false;
  }
  const int32_t cap = std::max(ch->desc.SendQueueCapacity, 0);
  std::vector<std::string> spent;  // freed after the lock is released
  {
    std::unique_lock q(ch->qmu);
    spent.swap(ch->spentForSenders);
    if (ch->queued.load() >= cap) {
      if (!wait) return false;
      const int64_t deadline = clock_->Now() + kDefaultSendTimeout.count();
      // Counted before the last look at the count: the routine lowers the
      // count before it looks for waiters, so one of the two sees the other.
      ch->roomWaiters.fetch_add(1);
      while (ch->queued.load() >= cap && !stopping_.load() && clock_->Now() < deadline) {
        clock_->WaitUntil(q, ch->qcv, deadline);
      }
      ch->roomWaiters.fetch_sub(1);
      if (ch->queued.load() >= cap) {
        q.unlock();
        if (debug) Logger->Debug("Send failed", {"channel", chID, "conn", desc_, "msgBytes", Hex(msgBytes)});
        return false;
      }
    }
    ch->queue.push_back(std::move(msgBytes));
    ch->queued.fetch_add(1);
    ch->sendQueueSize.fetch_add(1);
  }
  wakeSend();
  return true;
}

bool MConnection::Send(uint8_t chID, std::string msgBytes) { return enqueue(chID, std::move(msgBytes), true, "Send"); }

bool MConnection::TrySend(uint8_t chID, std::string msgBytes) {
  return enqueue(chID, std::move(msgBytes), false, "TrySend");
}

bool MConnection::CanSend(uint8_t chID) {
  if (!IsRunning()) return false;
  detail::Channel* ch = channelsIdx_[chID];
  if (ch == nullptr) {
    Logger->Error(fmt::format("Unknown channel {:X}", static_cast<unsigned>(chID)));
    return false;
  }
  return ch->sendQueueSize.load() < 1;
}

void MConnection::wakeSend() {
  // A pending wake-up has been signalled already. Otherwise the routine is
  // woken only when it has said it is going to wait: it raises
  // sendWaiting_ before its last look at the flag, and this raised the flag
  // before looking at sendWaiting_ (both sequentially consistent), so at
  // least one of the two sees the other. A busy routine is left alone: a
  // sender does not contend for mu_ with it on every message.
  if (sendPending_.exchange(true)) return;
  if (!sendWaiting_.load()) return;
  // The lock orders this against the routine's check before it waits: it
  // either sees the flag or is waiting and is woken.
  { std::lock_guard lk(mu_); }
  cv_.notify_all();
}

void MConnection::setFlushTimer() {
  if (flushTimerSet_) return;
  std::lock_guard lk(mu_);
  if (flushAt_ == 0 && !quitSend_) {
    flushAt_ = clock_->Now() + config_.FlushThrottle.count();
    // The wait in progress may end later than this.
    cv_.notify_all();
  }
  flushTimerSet_ = flushAt_ != 0;
}

MConnection::SendEvent MConnection::nextSendEvent() {
  std::unique_lock lk(mu_);
  // A ticker that fell behind fires once and skips the missed periods.
  auto tick = [](int64_t* next, int64_t period, int64_t now) {
    if (now < *next) return false;
    *next += ((now - *next) / period + 1) * period;
    return true;
  };
  for (;;) {
    const int64_t now = clock_->Now();
    if (quitSend_) return SendEvent::kQuit;
    if (pongOwed_) {
      pongOwed_ = false;
      return SendEvent::kPong;
    }
    if (pongAt_ != 0 && now >= pongAt_) {
      pongAt_ = 0;
      if (!pongTimeoutCh_) pongTimeoutCh_ = true;
    }
    if (pongTimeoutCh_) {
      const bool timedOut = *pongTimeoutCh_;
      pongTimeoutCh_.reset();
      return timedOut ? SendEvent::kPongTimeout : SendEvent::kPongArrived;
    }
    if (tick(&nextPing_, config_.PingInterval.count(), now)) return SendEvent::kPing;
    if (tick(&nextStats_, kUpdateStats.count(), now)) return SendEvent::kStats;
    // More packets before a due flush: the buffer writes itself out when
    // full, so a burst leaves in large writes, and the flush comes once the
    // queues are drained.
    if (sendPending_.exchange(false)) {
      return SendEvent::kSend;
    }
    if (flushAt_ != 0 && now >= flushAt_) {
      flushAt_ = 0;
      flushTimerSet_ = false;
      return SendEvent::kFlush;
    }
    int64_t deadline = std::min(nextPing_, nextStats_);
    if (flushAt_ != 0) deadline = std::min(deadline, flushAt_);
    if (pongAt_ != 0) deadline = std::min(deadline, pongAt_);
    sendWaiting_.store(true);
    if (!sendPending_.load()) clock_->WaitUntil(lk, cv_, deadline);
    sendWaiting_.store(false);
  }
}

Error MConnection::handleSendEvent(SendEvent ev) {
  int64_t n = 0;
  switch (ev) {
    case SendEvent::kSend:
      if (!sendSomePacketMsgs()) wakeSend();
      return {};
    case SendEvent::kPong: {
      Logger->Debug("Send Pong");
      if (Error err = writePacket(pongPacket_, &n)) {
        Logger->Error("Failed to send PacketPong", {"err", err});
        return err;
      }
      sendMonitor_.Update(static_cast<int>(n));
      flush();
      return {};
    }
    case SendEvent::kPongTimeout:
      Logger->Debug("Pong timeout");
      return ErrPongTimeout;
    case SendEvent::kPongArrived: {
      std::lock_guard lk(mu_);
      pongAt_ = 0;
      return {};
    }
    case SendEvent::kPing: {
      Logger->Debug("Send Ping");
      if (Error err = writePacket(pingPacket_, &n)) {
        Logger->Error("Failed to send PacketPing", {"err", err});
        return err;
      }
      sendMonitor_.Update(static_cast<int>(n));
      Logger->Debug("Starting pong timer", {"dur", std::chrono::duration<double>(config_.PongTimeout).count()});
      {
        std::lock_guard lk(mu_);
        pongAt_ = clock_->Now() + config_.PongTimeout.count();
      }
      flush();
      return {};
    }
    case SendEvent::kStats:
      updateStats();
      return {};
    case SendEvent::kFlush:
      flush();
      return {};
    case SendEvent::kQuit:
    case SendEvent::kNone:
      return {};
  }
  return {};
}

void MConnection::recoverPanic(std::exception_ptr e) {
  std::string what = "unknown panic";
  std::vector<uintptr_t> stack;
  try {
    std::rethrow_exception(std::move(e));
  } catch (const fe::Panic& p) {
    what = p.text();
    stack = p.stack();
  } catch (const std::exception& ex) {
    what = ex.what();
    stack = fe::CaptureStack(0);
  } catch (...) {
    stack = fe::CaptureStack(0);
  }
  Logger->Error("MConnection panicked", {"err", what, "stack", StackText(stack)});
  stopForError(fe::Newf("recovered from panic: {}", what));
}

void MConnection::sendRoutine() {
  try {
    for (;;) {
      const SendEvent ev = nextSendEvent();
      if (ev == SendEvent::kQuit) break;
      Error err = handleSendEvent(ev);
      if (!IsRunning()) break;
      if (err) {
        Logger->Error("Connection failed @ sendRoutine", {"conn", desc_, "err", err});
        stopForError(err);
        break;
      }
    }
  } catch (...) {
    recoverPanic(std::current_exception());
  }
  {
    std::lock_guard lk(mu_);
    pongAt_ = 0;
    doneSend_ = true;
  }
  doneSendCv_.notify_all();
}

bool MConnection::sendSomePacketMsgs() {
  const int want = static_cast<int>(maxPacketMsgSize_);
  // What is buffered goes out before the rate limit holds the routine, so
  // that no packet waits a sample in the buffer.
  if (!bufConnWriter_.empty() && sendMonitor_.Limit(want, config_.SendRate, false) == 0) flush();
  sendMonitor_.Limit(want, config_.SendRate, true);
  return sendBatchPacketMsgs(kNumBatchPacketMsgs);
}

bool MConnection::sendBatchPacketMsgs(int batchSize) {
  int64_t total = 0;
  bool result = false;
  for (int i = 0; i < batchSize; ++i) {
    detail::Channel* ch = selectChannelToGossipOn();
    if (ch == nullptr) {
      result = true;
      break;
    }
    int64_t n = 0;
    if (Error err = writePacketMsgTo(ch, &n)) {
      Logger->Error("Failed to write PacketMsg", {"err", err});
      stopForError(err);
      result = true;
      break;
    }
    total += n;
  }
  settleQueueCounts();
  // Once per batch: the timer is only set when it is not pending anyway.
  if (total > 0) {
    setFlushTimer();
    // A rate to keep needs every batch counted before the next limit.
    if (config_.SendRate > 0) {
      sendMonitor_.Update(static_cast<int>(total));
    } else {
      sendUnreported_ += total;
    }
  }
  return result;
}

detail::Channel* MConnection::selectChannelToGossipOn() {
  float leastRatio = std::numeric_limits<float>::max();
  detail::Channel* least = nullptr;
  for (auto& up : channels_) {
    detail::Channel* ch = up.get();
    if (!ch->sendingActive) {
      if (ch->takenOff == ch->taken.size()) {
        // Both vectors keep their storage: a steady stream allocates none.
        ch->taken.clear();
        ch->takenOff = 0;
        std::lock_guard q(ch->qmu);
        if (ch->spentForSenders.empty() && !ch->spent.empty()) {
          ch->spentForSenders.swap(ch->spent);
          ch->spentBytes = 0;
        }
        if (ch->queue.empty()) continue;
        ch->taken.swap(ch->queue);
      }
      ch->sending = std::move(ch->taken[ch->takenOff++]);
      ch->sendingOff = 0;
      ch->sendingActive = true;
      ++ch->takenUnsettled;
    }
    const float ratio = static_cast<float>(ch->recentlySent.load()) / static_cast<float>(ch->desc.Priority);
    if (ratio < leastRatio) {
      leastRatio = ratio;
      least = ch;
    }
  }
  return least;
}

void MConnection::settleQueueCounts() {
  for (auto& up : channels_) {
    detail::Channel* ch = up.get();
    if (ch->sentUnsettled != 0) {
      ch->sendQueueSize.fetch_sub(ch->sentUnsettled);
      ch->sentUnsettled = 0;
    }
    if (ch->takenUnsettled == 0) continue;
    ch->queued.fetch_sub(ch->takenUnsettled);
    ch->takenUnsettled = 0;
    if (ch->roomWaiters.load() > 0) {
      // The lock orders this against a waiter's look at the count: it
      // either sees the room or is waiting and is woken.
      { std::lock_guard q(ch->qmu); }
      ch->qcv.notify_all();
    }
  }
}

Error MConnection::writePacketMsgTo(detail::Channel* ch, int64_t* n) {
  *n = 0;
  if (writeErr_) return writeErr_;
  const size_t max = static_cast<size_t>(config_.MaxPacketMsgPayloadSize);
  const size_t rest = ch->sending.size() - ch->sendingOff;
  const bool eof = rest <= max;
  const std::string_view piece(ch->sending.data() + ch->sendingOff, eof ? rest : max);
  // Encoded straight into the write buffer: one copy of the data.
  *n = static_cast<int64_t>(detail::AppendPacketMsg(&bufConnWriter_, ch->desc.ID, eof, piece));
  if (eof) {
    const size_t bytes = ch->sending.capacity();
    if (ch->spentBytes + bytes <= kMaxSpentBytes) {
      ch->spent.push_back(std::move(ch->sending));
      ch->spentBytes += bytes;
    }
    ch->sending = std::string();
    ch->sendingOff = 0;
    ch->sendingActive = false;
    ++ch->sentUnsettled;
  } else {
    ch->sendingOff += max;
  }
  // The routine is the only writer: no read-modify-write needed.
  ch->recentlySent.store(ch->recentlySent.load(std::memory_order_relaxed) + *n, std::memory_order_relaxed);
  if (bufConnWriter_.size() >= kMinWriteBufferSize) return flushBuffer();
  return {};
}

Error MConnection::writePacket(const Packet& p, int64_t* n) {
  *n = 0;
  if (writeErr_) return writeErr_;
  auto put = protoio::AppendDelimited(&bufConnWriter_, p);
  if (!put) return put.error();
  *n = static_cast<int64_t>(*put);
  if (bufConnWriter_.size() >= kMinWriteBufferSize) return flushBuffer();
  return {};
}

Error MConnection::flushBuffer() {
  // A write may block: what has left the queues is counted before it.
  settleQueueCounts();
  if (sendUnreported_ != 0) {
    sendMonitor_.Update(static_cast<int>(sendUnreported_));
    sendUnreported_ = 0;
  }
  if (writeErr_) return writeErr_;
  if (bufConnWriter_.empty()) return {};
  // A peer that stops reading would hold the routine in this write for
  // good, where no pong timer can fire: the write gets the pong timeout
  // (on the socket's real clock).
  if (net_ != nullptr) (void)net_->SetWriteDeadline(std::chrono::steady_clock::now() + config_.PongTimeout);
  IOResult r = conn_->Write(bufConnWriter_);
  if (r.err) {
    writeErr_ = r.err;
    return r.err;
  }
  bufConnWriter_.clear();
  return {};
}

void MConnection::flush() {
  Logger->Debug("Flush", {"conn", desc_});
  if (Error err = flushBuffer()) Logger->Debug("MConnection flush failed", {"err", err});
}

void MConnection::updateStats() {
  for (auto& ch : channels_) {
    const auto v = static_cast<double>(ch->recentlySent.load());
    ch->recentlySent.store(static_cast<int64_t>(v * 0.8));
  }
}

// ---- receiving ----

fe::Result<std::optional<std::string_view>> MConnection::recvPacketMsg(detail::Channel* ch,
                                                                       const detail::PacketMsgView& packet) {
  if (Logger->Enabled(Level::kDebug)) {
    olvenar::p2p::PacketMsg pm;
    pm.set_channel_id(packet.channel);
    pm.set_eof(packet.eof);
    pm.set_data(std::string(packet.data));
    Logger->Debug("Read PacketMsg", {"conn", desc_, "packet", pm.ShortDebugString()});
  }
  const int64_t total = static_cast<int64_t>(ch->recving.size()) + static_cast<int64_t>(packet.data.size());
  if (static_cast<int64_t>(ch->desc.RecvMessageCapacity) < total) {
    return fe::Fail(
        fe::Newf("received message exceeds available capacity: {} < {}", ch->desc.RecvMessageCapacity, total));
  }
  // A message of one packet is handed over where it lies in the frame.
  if (packet.eof && ch->recving.empty()) return std::optional<std::string_view>(packet.data);
  ch->recving.append(packet.data);
  if (packet.eof) return std::optional<std::string_view>(ch->recving);
  return std::optional<std::string_view>();
}

void MConnection::recvRoutine() {
  try {
    protoio::Reader reader(bufConnReader_.get(), maxPacketMsgSize_);
    Packet packet;
    for (;;) {
      recvMonitor_.Limit(static_cast<int>(maxPacketMsgSize_), config_.RecvRate, true);
      std::string_view frame;
      protoio::WriteResult r;
      // Most frames are read where they lie in the buffer, without a copy.
      if (!bufConnReader_->BufferedFrame(maxPacketMsgSize_, &frame, &r.n)) r = reader.ReadFrame(&frame);
      // Message packets are read in place; anything else by the generated
      // parser, with the reader's error for what it refuses.
      std::optional<detail::PacketMsgView> view;
      if (!r.err) {
        view = detail::ViewPacketMsg(frame);
        if (!view) {
          if (!packet.ParseFromArray(frame.data(), static_cast<int>(frame.size()))) {
            r.err = fe::New("proto: cannot parse invalid wire-format data");
          } else if (packet.has_packet_msg()) {
            const auto& pm = packet.packet_msg();
            view = detail::PacketMsgView{pm.channel_id(), pm.eof(), pm.data()};
          }
        }
      }
      bufConnReader_->Count(r.n);
      // A rate to keep needs every packet counted before the next limit.
      if (r.err || config_.RecvRate > 0) bufConnReader_->Report();
      if (r.err) {
        {
          std::lock_guard lk(mu_);
          if (quitRecv_) break;
        }
        if (IsRunning()) {
          if (fe::Is(r.err, protoio::ErrEOF)) {
            Logger->Info("Connection is closed @ recvRoutine (likely by the other side)", {"conn", desc_});
          } else {
            Logger->Debug("Connection failed @ recvRoutine (reading byte)", {"conn", desc_, "err", r.err});
          }
          stopForError(r.err);
        }
        break;
      }
      if (view) {
        const int32_t id = view->channel;
        detail::Channel* ch = static_cast<uint32_t>(id) > 255 ? nullptr : channelsIdx_[static_cast<uint8_t>(id)];
        if (ch == nullptr) {
          Error err = fe::Newf("unknown channel {:X}", id);
          Logger->Debug("Connection failed @ recvRoutine", {"conn", desc_, "err", err});
          stopForError(err);
          break;
        }
        auto got = recvPacketMsg(ch, *view);
        if (!got) {
          if (IsRunning()) {
            Logger->Debug("Connection failed @ recvRoutine", {"conn", desc_, "err", got.error()});
            stopForError(got.error());
          }
          break;
        }
        if (*got) {
          if (Logger->Enabled(Level::kDebug)) {
            Logger->Debug("Received bytes", {"chID", static_cast<uint8_t>(id), "msgBytes", Hex(**got)});
          }
          if (onReceive_) onReceive_(static_cast<uint8_t>(id), **got);
          ch->recving.clear();
        }
      } else if (packet.has_packet_ping()) {
        Logger->Debug("Receive Ping");
        {
          std::lock_guard lk(mu_);
          if (!pongClosed_) pongOwed_ = true;
        }
        cv_.notify_all();
      } else if (packet.has_packet_pong()) {
        Logger->Debug("Receive Pong");
        {
          std::lock_guard lk(mu_);
          if (!pongTimeoutCh_) pongTimeoutCh_ = false;
        }
        cv_.notify_all();
      } else {
        Error err = fe::New("unknown message type p2p.Packet");
        Logger->Error("Connection failed @ recvRoutine", {"conn", desc_, "err", err});
        stopForError(err);
        break;
      }
    }
  } catch (...) {
    recoverPanic(std::current_exception());
  }
  std::lock_guard lk(mu_);
  pongClosed_ = true;
  pongOwed_ = false;
}

ConnectionStatus MConnection::Status() {
  ConnectionStatus st;
  st.Duration = std::chrono::nanoseconds(clock_->Now() - created_);
  st.SendMonitor = sendMonitor_.GetStatus();
  st.RecvMonitor = recvMonitor_.GetStatus();
  st.Channels.reserve(channels_.size());
  for (const auto& ch : channels_) {
    st.Channels.push_back(ChannelStatus{ch->desc.ID, ch->desc.SendQueueCapacity, ch->sendQueueSize.load(),
                                        ch->desc.Priority, ch->recentlySent.load()});
  }
  return st;
}

}  // namespace engine::p2p::conn
