// The consensus write-ahead log (WAL): every input that drives the
// consensus state machine, in a rotating file group, so that after a crash
// the state machine returns to the same round and step and never signs a
// second, conflicting proposal or vote.
//
// Records follow each other with no header, separator or padding:
//   CRC-32C of the payload (4 bytes, big-endian) | payload length (4 bytes,
//   big-endian, at most 1048600) | payload (a TimedWALMessage protobuf).
// A record too big for the format is refused before anything is written.
// Every decoding failure is a DataCorruptionError; a clean end of the data
// (ErrEOF) is not an error.
//
// Durability. WriteSync returns only once the record is on disk: the head's
// bytes are synced, and so is the WAL directory whenever the head is a new
// file (at start, and after each rotation of the group), because a synced
// file whose directory entry is not yet on disk is lost with the power. At
// start a torn last record (left by a crash in the middle of a write) is
// cut from the head before anything is appended: the group appends at the
// end, and a record glued to the fragment would be dropped by a later
// repair.
//
// Thread safety: records are written by one task (the consensus receive
// loop; once by Start). The periodic flush task runs beside it; the group
// serialises writes, flushes and rotation. Readers (SearchForEndHeight,
// replay) use their own readers and decoders.
#ifndef ENGINE_CONSENSUS_WAL_H_
#define ENGINE_CONSENSUS_WAL_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "engine/consensus/msgs.h"
#include "engine/consensus/ticker.h"
#include "engine/libs/autofile/group.h"
#include "engine/libs/json/json.h"
#include "engine/libs/os/fs.h"
#include "engine/libs/service/service.h"
#include "engine/types/events.h"
#include "framework/core/notification.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Arena;
}  // namespace google::protobuf

namespace engine::consensus {

// The largest payload of a record: 1 MiB + 24 bytes.
inline constexpr uint32_t maxMsgSizeBytes = 1048600;

// A consensus message and the peer it came from (empty for the node's own
// proposals, parts and votes).
struct msgInfo {
  MessagePtr Msg;
  std::string PeerID;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("msg", &msgInfo::Msg), json::Field("peer_key", &msgInfo::PeerID)};
  }
};

// Written once a height is complete, before its block is applied.
struct EndHeightMessage {
  int64_t Height = 0;

  static auto JSONFields() { return std::tuple{engine::libs::json::Field("height", &EndHeightMessage::Height)}; }
};

using WALMessage = std::variant<::engine::types::EventDataRoundState, msgInfo, timeoutInfo, EndHeightMessage>;

// A short text of a record for logs.
std::string WALMessageString(const WALMessage& msg);

struct TimedWALMessage {
  framework::core::Time Time;  // canonical, taken when the record is written
  WALMessage Msg;
};

// "DataCorruptionError[<cause>]"; unwraps to the cause.
class DataCorruptionError final : public framework::errors::ErrorValue {
 public:
  explicit DataCorruptionError(Error cause) : cause_(std::move(cause)) {}
  static Error New(Error cause);
  std::string Message() const override { return "DataCorruptionError[" + cause_.Message() + "]"; }
  bool HasCause() const override { return true; }
  Error Cause() const override { return cause_; }

 private:
  Error cause_;
};
bool IsDataCorruptionError(const Error& err);

// "unexpected EOF": data that ends inside a record.
extern const Error ErrUnexpectedEOF;
// The clean end of the data: engine::libs::autofile::ErrEOF ("EOF").

struct WALSearchOptions {
  bool IgnoreDataCorruptionErrors = false;
};

// A stream of records. Read returns what it could read and, past the end
// of the data, ErrEOF.
class WALReader {
 public:
  virtual ~WALReader() = default;
  virtual std::pair<size_t, Error> Read(char* p, size_t n) = 0;
  // The next n bytes read in place, when the reader already holds all of
  // them (valid until its next call); otherwise nothing is read and the
  // caller uses Read.
  virtual std::optional<std::string_view> ReadInPlace(size_t n) {
    (void)n;
    return std::nullopt;
  }
  virtual Error Close() = 0;
};

// A sink of records: Write writes all of `data` or fails.
class WALWriter {
 public:
  virtual ~WALWriter() = default;
  virtual Error Write(std::string_view data) = 0;
};

// Records read from a byte string, for tests and decoders fed in memory.
class StringReader final : public WALReader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  std::pair<size_t, Error> Read(char* p, size_t n) override;
  Error Close() override { return {}; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// One record per Encode, each written with one Write call. The buffer is
// reused (grown to the largest record seen); not safe from two tasks.
class WALEncoder {
 public:
  explicit WALEncoder(WALWriter* wr) : wr_(wr) {}
  // WALToProto's error unchanged; "msg is too big: %d bytes, max: %d bytes"
  // (nothing written); the writer's error.
  Error Encode(const TimedWALMessage& msg);
  // The bytes of one record, without writing them.
  framework::errors::Result<std::string_view> EncodeToBuffer(const TimedWALMessage& msg);

 private:
  WALWriter* wr_;
  std::string buf_;
};

// One record per Decode, read from the reader with exact reads. The
// buffers are reused; not safe from two tasks.
class WALDecoder {
 public:
  explicit WALDecoder(WALReader* rd);
  ~WALDecoder();
  // The next record; ErrEOF at a clean end; DataCorruptionError otherwise.
  framework::errors::Result<TimedWALMessage> Decode();
  // Bytes consumed by the records decoded so far (up to the end of the last
  // whole record read, valid or not).
  uint64_t Offset() const { return offset_; }

 private:
  Error readFull(char* p, size_t n, size_t* got);

  WALReader* rd_;
  char header_[8];
  std::string buf_;
  // The records' protobufs live in this arena until it is reset, after a
  // few records: its first block is reused, so most records allocate no
  // message at all.
  std::unique_ptr<char[]> arenaBlock_;
  std::unique_ptr<google::protobuf::Arena> arena_;
  size_t arenaBytes_ = 0;  // payload bytes parsed since the last reset
  uint64_t offset_ = 0;
};

// The consensus state's log: BaseWAL, or nilWAL before the state starts.
class WAL {
 public:
  virtual ~WAL() = default;
  virtual Error FlushAndSync() = 0;
  struct SearchResult {
    std::unique_ptr<WALReader> reader;  // to be closed by the caller; null when not found
    bool found = false;
  };
  virtual framework::errors::Result<SearchResult> SearchForEndHeight(int64_t height, WALSearchOptions options) = 0;
  virtual Error Start() = 0;
  virtual Error Stop() = 0;
  virtual void Wait() = 0;
  virtual Error Write(const WALMessage& msg) = 0;
  virtual Error WriteSync(const WALMessage& msg) = 0;
};

class BaseWAL final : public engine::libs::service::BaseService, public WAL {
 public:
  ~BaseWAL() override;

  void SetFlushInterval(std::chrono::nanoseconds d) { flushInterval_ = d; }
  engine::libs::autofile::Group& Group() { return *group_; }
  void SetLogger(engine::libs::log::LoggerRef logger) override;

  // Stamps the current time, encodes and appends to the group's buffer; a
  // failure is logged and returned.
  Error Write(const WALMessage& msg) override;
  // Write, then FlushAndSync.
  Error WriteSync(const WALMessage& msg) override;
  // Writes out the group's buffer, syncs the head and, when the head is a
  // file created since the directory was last synced, the directory.
  Error FlushAndSync() override;
  framework::errors::Result<SearchResult> SearchForEndHeight(int64_t height, WALSearchOptions options) override;
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }
  // Until the group's check task has ended.
  void Wait() override;

  Error OnStart() override;
  void OnStop() override;

 private:
  friend framework::errors::Result<std::unique_ptr<BaseWAL>> NewWAL(const std::string&,
                                                                    std::vector<engine::libs::autofile::GroupOption>,
                                                                    engine::libs::os::FileSystem*);
  explicit BaseWAL(std::unique_ptr<engine::libs::autofile::Group> group);
  Error cutTornTail();
  Error syncDir();
  void flushRoutine();

  class GroupWriter final : public WALWriter {
   public:
    explicit GroupWriter(engine::libs::autofile::Group* g) : g_(g) {}
    Error Write(std::string_view data) override { return g_->Write(data).second; }

   private:
    engine::libs::autofile::Group* g_;
  };

  std::unique_ptr<engine::libs::autofile::Group> group_;
  GroupWriter writer_;
  WALEncoder enc_;
  std::chrono::nanoseconds flushInterval_ = std::chrono::seconds(2);
  std::thread flusher_;
  framework::core::NotificationRef flushStop_ = std::make_shared<framework::core::Notification>();
  std::mutex syncMu_;
  int syncedMaxIndex_ = 0;  // the group's head index when the directory was last synced
};

// Creates the head's directory (0700, made durable in its parent) and opens
// the group on `head_path` with `options` (the consensus state passes
// none); the flush interval is 2 s. Every file operation goes through `fs`
// (the kernel's when null), which must outlive the log.
framework::errors::Result<std::unique_ptr<BaseWAL>> NewWAL(const std::string& head_path,
                                                           std::vector<engine::libs::autofile::GroupOption> options = {},
                                                           engine::libs::os::FileSystem* fs = nullptr);

// A log that does nothing: every operation succeeds.
class nilWAL final : public WAL {
 public:
  Error FlushAndSync() override { return {}; }
  framework::errors::Result<SearchResult> SearchForEndHeight(int64_t, WALSearchOptions) override {
    return SearchResult{};
  }
  Error Start() override { return {}; }
  Error Stop() override { return {}; }
  void Wait() override {}
  Error Write(const WALMessage&) override { return {}; }
  Error WriteSync(const WALMessage&) override { return {}; }
};

// Copies the valid prefix of the log file `src` into `dst` (created or
// truncated, 0666): records are decoded one after the other and each is
// encoded again with its own time; the first decoding failure of any kind,
// the end of the file included, ends the copy with success. "failed to
// encode msg: %w" on an encoding failure. `dst` is synced before success
// is returned.
Error repairWalFile(engine::libs::os::FileSystem& fs, const std::string& src, const std::string& dst);

// The repair of a damaged head (the WAL stopped): copies the head to
// "<head>.CORRUPTED", then replaces the head with the valid prefix of that
// copy, built beside it in "<head>.repair" and renamed over it. The copy,
// the new head and the directory are synced before success is returned, so
// a power loss at any point leaves either the damaged head (and the repair
// is done again) or the repaired one, and the backup whole. Rotated files
// are not touched; everything after the first damaged record is dropped.
Error RepairWALHead(engine::libs::os::FileSystem& fs, const std::string& head_path,
                    const engine::libs::log::LoggerRef& logger);

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_WAL_H_
