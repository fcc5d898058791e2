/*
 * Keeps the consensus write-ahead log: messages are stamped with a time, framed as checksummed
 * records, appended to a group of files and read back for replay. BaseWAL sends each write through
 * WALEncoder into the group, and a background thread flushes the group at intervals. Reading goes
 * from a buffered WALReader into WALDecoder, which tries a hand-written parser for vote records
 * and falls back to protobuf for the rest. Startup cuts a half-written last record, while other
 * damage is left to RepairWALHead, which rebuilds the head from its valid prefix. A record counts
 * as durable only after FlushAndSync has succeeded.
 */
#include "engine/consensus/wal.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>

#include <fmt/format.h>
#include <google/protobuf/arena.h>

#include "engine/consensus/crc32c.h"
#include "engine/consensus/msgs_proto.h"
#include "engine/consensus/wal_proto.h"
#include "engine/libs/math/fraction.h"
#include "engine/proto/olvenar/envelope.h"
#include "engine/types/errors/errors.h"
#include "engine/types/proto_take.h"
#include "engine/types/proto_time.h"
#include "engine/types/time/time.h"
#include "framework/errors/panic.h"

namespace engine::consensus {

namespace af = engine::libs::autofile;
namespace ee = ::engine::types::errors;
namespace fe = framework::errors;
namespace os = engine::libs::os;
namespace pb = ::olvenar::consensus;

// Marks a record cut short by the end of its source, as opposed to a clean end between records.
// Decode puts it inside a DataCorruptionError, and cutTornTail looks for it there.
const Error ErrUnexpectedEOF = fe::New("unexpected EOF");

Error DataCorruptionError::New(Error cause) { return Error(std::make_shared<DataCorruptionError>(std::move(cause))); }

// Searches the whole chain of causes, so an error that was wrapped on its way up is still
// recognised.
bool IsDataCorruptionError(const Error& err) { return fe::As<DataCorruptionError>(err) != nullptr; }

// Text for log lines, such as the one in BaseWAL::Write. The visitor needs an overload for each
// alternative of the variant, so a new message kind does not compile until it has one here.
std::string WALMessageString(const WALMessage& msg) {
  struct {
    std::string operator()(const ::engine::types::EventDataRoundState& e) const {
      return fmt::format("EventDataRoundState{{{}/{} {}}}", e.Height, e.Round, e.Step);
    }
    std::string operator()(const msgInfo& m) const {
      return fmt::format("msgInfo{{{} {}}}", m.Msg ? m.Msg->String() : "<nil>", m.PeerID);
    }
    std::string operator()(const timeoutInfo& t) const { return t.String(); }
    std::string operator()(const EndHeightMessage& e) const { return fmt::format("EndHeightMessage{{{}}}", e.Height); }
  } visitor;
  return std::visit(visitor, msg);
}

// ---- protobuf forms ----------------------------------------------------------

namespace {

// Nanoseconds as a protobuf Duration: seconds and nanos of the same sign.
void DurationToProto(int64_t ns, google::protobuf::Duration* out) {
  // Division and remainder both truncate toward zero, which gives the two parts the same sign:
  // -1500000000 ns becomes -1 s and -500000000 ns.
  out->set_seconds(ns / 1000000000);
  out->set_nanos(static_cast<int32_t>(ns % 1000000000));
}

fe::Result<int64_t> DurationFromProto(const google::protobuf::Duration& d) {
  const int64_t s = d.seconds();
  const int32_t n = d.nanos();
  // Mixed signs are refused as well as a nanos part of a whole second or more, so each duration
  // has a single accepted form. A zero in either part goes with any sign.
  if (n <= -1000000000 || n >= 1000000000 || (s > 0 && n < 0) || (s < 0 && n > 0)) {
    return fe::Fail(fe::Newf("invalid duration: {}s {}ns", s, n));
  }
  int64_t ns;
  // The largest value that fits is 9223372036 s with 854775807 ns; one nanosecond more overflows
  // int64 and is reported instead of wrapping.
  if (__builtin_mul_overflow(s, int64_t{1000000000}, &ns) || __builtin_add_overflow(ns, int64_t{n}, &ns)) {
    return fe::Fail(fe::Newf("duration out of range: {}s {}ns", s, n));
  }
  return ns;
}

}  // namespace

// The inverse of WALFromProto. Only the msgInfo branch can fail, when its inner message has no
// protobuf form.
fe::Result<pb::WALMessage> WALToProto(const WALMessage& msg) {
  pb::WALMessage out;
  if (const auto* e = std::get_if<::engine::types::EventDataRoundState>(&msg)) {
    auto* p = out.mutable_event_data_round_state();
    p->set_height(e->Height);
    p->set_round(e->Round);
    p->set_step(e->Step);
  } else if (const auto* m = std::get_if<msgInfo>(&msg)) {
    auto inner = MsgToProto(m->Msg.get());
    if (!inner) return fe::Fail(inner.error());
    auto env = engine::proto::olvenar::WrapAny(std::move(*inner));
    auto* mi = out.mutable_msg_info();
    // release() gives up the envelope and set_allocated_msg takes it over, so it has one owner
    // throughout and is not copied. The cast relies on WrapAny having built a consensus Message.
    mi->set_allocated_msg(static_cast<pb::Message*>(env.release()));
    mi->set_peer_id(m->PeerID);
  } else if (const auto* t = std::get_if<timeoutInfo>(&msg)) {
    auto* p = out.mutable_timeout_info();
    DurationToProto(t->Duration, p->mutable_duration());
    p->set_height(t->Height);
    p->set_round(t->Round);
    p->set_step(t->Step.value);
  } else {
    // Only EndHeightMessage is left at this point. An alternative added to the variant without a
    // branch above would make std::get throw here.
    out.mutable_end_height()->set_height(std::get<EndHeightMessage>(msg).Height);
  }
  return out;
}

// Consumes its argument: strings and the inner message are moved out where possible, so the caller
// must not read msg afterwards.
fe::Result<WALMessage> WALFromProto(pb::WALMessage&& msg) {
  switch (msg.sum_case()) {
    case pb::WALMessage::kEventDataRoundState: {
      auto& p = *msg.mutable_event_data_round_state();
      ::engine::types::EventDataRoundState e;
      e.Height = p.height();
      e.Round = p.round();
      e.Step = std::move(*p.mutable_step());
      return WALMessage(std::move(e));
    }
    case pb::WALMessage::kMsgInfo: {
      auto& p = *msg.mutable_msg_info();
      // An envelope with nothing set is turned down here, which gives it an error text of its own
      // before MsgFromEnvelope is asked.
      if (p.msg().sum_case() == pb::Message::SUM_NOT_SET) {
        Error e = fe::New("unknown message: <nil>");
        return fe::Fail(fe::WithCause("unwrap message: " + e.Message(), e));
      }
      auto m = MsgFromEnvelope(std::move(*p.mutable_msg()));
      if (!m) return fe::Fail(ee::ErrMsgFromProto::New("MsgInfo", m.error()));
      // The node's own messages have no peer.
      std::string peer = ::engine::types::TakeString(p.peer_id(), [&] { return p.mutable_peer_id(); });
      return WALMessage(msgInfo{std::move(*m), std::move(peer)});
    }
    case pb::WALMessage::kTimeoutInfo: {
      const auto& p = msg.timeout_info();
      // The step is narrowed to eight bits below; without this check 260 would turn into 4 and
      // pass for a prevote.
      if (p.step() > 255) return fe::Fail(ErrDenyMessageOverflow::New(engine::libs::math::ErrOverflowUint8));
      auto d = DurationFromProto(p.duration());
      if (!d) return fe::Fail(d.error());
      return WALMessage(timeoutInfo{*d, p.height(), p.round(), RoundStepType{static_cast<uint8_t>(p.step())}});
    }
    case pb::WALMessage::kEndHeight:
      return WALMessage(EndHeightMessage{msg.end_height().height()});
    default:
      return fe::Fail(fe::New("from proto: wal message not recognized: <nil>"));
  }
}

// For callers that must keep their message: the other overload empties what it is given, so it is
// handed a copy. Null is an error, not a crash.
fe::Result<WALMessage> WALFromProto(const pb::WALMessage* msg) {
  if (msg == nullptr) return fe::Fail(ErrNilMessage);
  pb::WALMessage copy(*msg);
  return WALFromProto(std::move(copy));
}

// ---- the direct path for vote records ---------------------------------------

namespace {

// A reader of wire fields for the direct path. Every failure means "not for
// this path": the generated parser then decides, with its own results and
// errors.
class DirectFields {
 public:
  // Holds pointers into b and copies nothing, so the bytes must outlive the reader and every view
  // it hands out. After a false result the position may lie in the middle of a field, so callers
  // give up instead of reading on.
  explicit DirectFields(std::string_view b)
      : p_(reinterpret_cast<const uint8_t*>(b.data())), end_(p_ + b.size()) {}
  bool done() const { return p_ == end_; }

  // A one-byte tag, field numbers 1 to 15 (all this path reads); a field
  // seen before is refused, since the parser would merge or replace it.
  bool tag(uint32_t* seen, uint32_t* field, uint32_t* type) {
    // The low three bits are the wire type and the rest is the field number: 0x12 is field 2 with
    // type 2. A set top bit means a longer tag, hence a field above 15, and is refused.
    if (p_ == end_ || *p_ >= 0x80) return false;
    *field = *p_ >> 3;
    *type = *p_ & 7;
    ++p_;
    // seen keeps one bit per field number, so callers can also ask it afterwards which fields were
    // present. It has to start at 0 for each message.
    if (*field == 0 || (*seen & (1u << *field)) != 0) return false;
    *seen |= 1u << *field;
    return true;
  }
  // Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. Input that ends
  // before a byte without the top bit is refused.
  bool varint(uint64_t* v) {
    uint64_t r = 0;
    for (int i = 0; i < 10 && p_ != end_; ++i) {
      const uint8_t b = *p_++;
      // A tenth byte above 1 holds bits beyond 64.
      if (i == 9 && b > 1) return false;
      r |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (b < 0x80) {
        *v = r;
        return true;
      }
    }
    return false;
  }
  bool bytes(std::string_view* out) {
    uint64_t n;
    // The length is compared with what is left before any pointer moves, so a huge value cannot
    // carry p_ past end_.
    if (!varint(&n) || n > static_cast<uint64_t>(end_ - p_)) return false;
    *out = std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

constexpr uint32_t kVarint = 0, kBytes = 2;

// google.protobuf.Timestamp, with the checks of TimeFromProto.
bool directTime(std::string_view b, framework::core::Time* out) {
  DirectFields f(b);
  uint32_t seen = 0, field, type;
  ::engine::types::time::Timestamp ts;
  while (!f.done()) {
    uint64_t v;
    // The order of the tests matters: tag() must succeed before field and type hold values, and
    // the varint is read only once its type is known.
    if (!f.tag(&seen, &field, &type) || field > 2 || type != kVarint || !f.varint(&v)) return false;
    if (field == 1) {
      ts.seconds = static_cast<int64_t>(v);
    } else {
      // An int32 field keeps the low 32 bits of its varint, as the protobuf parser does: -1
      // arrives as ten bytes and comes out as -1.
      ts.nanos = static_cast<int32_t>(static_cast<uint32_t>(v));
    }
  }
  auto t = ::engine::types::time::FromTimestamp(ts);
  // A timestamp out of range is not reported from here; the generic path meets it again and words
  // the error.
  if (!t) return false;
  *out = *t;
  return true;
}

// olvenar.types.BlockID with the checks of BlockIDFromProto.
bool directBlockID(std::string_view b, ::engine::types::BlockID* out) {
  DirectFields f(b);
  uint32_t seen = 0, field, type;
  std::string_view hash, psh_body, psh_hash;
  uint64_t total = 0;
  while (!f.done()) {
    if (!f.tag(&seen, &field, &type) || field > 2 || type != kBytes) return false;
    if (!f.bytes(field == 1 ? &hash : &psh_body)) return false;
  }
  // A missing part set header leaves psh_body empty. The loop then does not run, and the header
  // keeps total 0 and an empty hash.
  DirectFields psh(psh_body);
  seen = 0;
  while (!psh.done()) {
    if (!psh.tag(&seen, &field, &type) || field > 2) return false;
    // Field 1 has to be a varint and field 2 bytes; the conditional picks the check by field
    // number, and a mismatch refuses the whole record.
    if (field == 1 ? type != kVarint || !psh.varint(&total) : type != kBytes || !psh.bytes(&psh_hash)) return false;
  }
  out->PartSetHeader.Total = static_cast<uint32_t>(total);
  out->PartSetHeader.Hash = engine::libs::bytes::HexBytes(std::string(psh_hash));
  // ValidateBasic returns an Error that tests true when validation failed, hence the plain test
  // here and the negation in the last line.
  if (out->PartSetHeader.ValidateBasic()) return false;
  out->Hash = engine::libs::bytes::HexBytes(std::string(hash));
  return !out->ValidateBasic();
}

// olvenar.types.Vote with the checks of VoteFromProto.
::engine::types::VotePtr directVote(std::string_view b) {
  // Fills a new Vote field by field in whatever order they come. Null means the record is left to
  // the generic parser, even where the vote itself is invalid.
  DirectFields f(b);
  uint32_t seen = 0, field, type;
  auto v = std::make_shared<::engine::types::Vote>();
  while (!f.done()) {
    if (!f.tag(&seen, &field, &type) || field > 10) return nullptr;
    const bool scalar = field == 1 || field == 2 || field == 3 || field == 7;
    if (type != (scalar ? kVarint : kBytes)) return nullptr;
    uint64_t n = 0;
    std::string_view body;
    if (scalar ? !f.varint(&n) : !f.bytes(&body)) return nullptr;
    switch (field) {
      case 1: v->Type = static_cast<int32_t>(static_cast<uint32_t>(n)); break;
      case 2: v->Height = static_cast<int64_t>(n); break;
      case 3: v->Round = static_cast<int32_t>(static_cast<uint32_t>(n)); break;
      case 4:
        if (!directBlockID(body, &v->BlockID)) return nullptr;
        break;
      case 5:
        if (!directTime(body, &v->Timestamp)) return nullptr;
        break;
      case 6: v->ValidatorAddress = engine::libs::bytes::HexBytes(std::string(body)); break;
      case 7: v->ValidatorIndex = static_cast<int32_t>(static_cast<uint32_t>(n)); break;
      // The body is a view into the record, which may lie in a read buffer that the next refill
      // overwrites, so the vote takes copies.
      case 8: v->Signature.assign(body); break;
      case 9: v->Extension.assign(body); break;
      case 10: v->ExtensionSignature.assign(body); break;
    }
  }
  // Absent fields read as the generic path reads them.
  if ((seen & (1u << 4)) == 0 && !directBlockID({}, &v->BlockID)) return nullptr;
  // Set outright, so that a vote without a timestamp does not depend on what the Vote constructor
  // puts there.
  if ((seen & (1u << 5)) == 0) v->Timestamp = framework::core::Time();
  return v;
}

// A message of exactly one field, `want`, of bytes: its body.
bool onlyField(std::string_view b, uint32_t want, std::string_view* body) {
  DirectFields f(b);
  uint32_t seen = 0, field, type;
  // The closing done() refuses trailing fields; without it an additional field would be dropped
  // silently instead of reaching the generic parser.
  return f.tag(&seen, &field, &type) && field == want && type == kBytes && f.bytes(body) && f.done();
}

}  // namespace

// Unwraps the nested messages down to the vote without building protobuf objects. It never reports
// an error: an empty result covers both other message kinds and bad votes, and Decode then runs
// DecodeWALPayloadGeneric on the same payload.
std::optional<TimedWALMessage> DecodeWALPayloadDirect(std::string_view payload) {
  DirectFields rec(payload);
  uint32_t seen = 0, field, type;
  std::string_view time_body, msg_body;
  while (!rec.done()) {
    if (!rec.tag(&seen, &field, &type) || field > 2 || type != kBytes) return std::nullopt;
    if (!rec.bytes(field == 1 ? &time_body : &msg_body)) return std::nullopt;
  }
  // Saved now because seen is cleared and reused for the inner message below.
  const bool has_time = (seen & (1u << 1)) != 0;
  // WALMessage.msg_info → MsgInfo{msg, peer_id}.
  std::string_view info;
  // Bit 2 stands for the record's message, without which there is nothing to decode. Within that
  // message, field 2 is msg_info; the other kinds fail onlyField and take the generic path.
  if ((seen & (1u << 2)) == 0 || !onlyField(msg_body, 2, &info)) return std::nullopt;
  DirectFields fi(info);
  seen = 0;
  std::string_view env, peer;
  while (!fi.done()) {
    if (!fi.tag(&seen, &field, &type) || field > 2 || type != kBytes) return std::nullopt;
    if (!fi.bytes(field == 1 ? &env : &peer)) return std::nullopt;
  }
  // The parser checks UTF-8 in the peer's string; peer IDs are ASCII.
  for (const char c : peer) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  // Message.vote (6) → consensus Vote{vote (1)}.
  std::string_view vote_msg, vote_body;
  // seen now describes MsgInfo, so bit 1 is its message. The peer may be absent, which leaves an
  // empty ID, as for the node's own messages.
  if ((seen & (1u << 1)) == 0 || !onlyField(env, 6, &vote_msg) || !onlyField(vote_msg, 1, &vote_body)) {
    return std::nullopt;
  }
  auto vote = directVote(vote_body);
  if (!vote) return std::nullopt;
  auto m = std::make_shared<VoteMessage>();
  m->Vote = std::move(vote);
  // The vote message's own check runs here too, so a vote that fails it cannot get through by the
  // faster path.
  if (m->ValidateBasic()) return std::nullopt;
  TimedWALMessage out;
  if (has_time && !directTime(time_body, &out.Time)) return std::nullopt;
  out.Msg = msgInfo{std::move(m), std::string(peer)};
  return out;
}

// ---- readers -----------------------------------------------------------------

std::pair<size_t, Error> StringReader::Read(char* p, size_t n) {
  // A read that is filled completely returns no error, even when it takes the last byte; the next
  // one returns 0 bytes and ErrEOF. With 5 bytes left, asking for 8 gives 5 bytes together with
  // ErrEOF.
  if (pos_ >= data_.size()) return {0, af::ErrEOF};
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(p, data_.data() + pos_, k);
  pos_ += k;
  return {k, k < n ? af::ErrEOF : Error()};
}

namespace {

// A source behind a read-ahead buffer: decoding reads a few bytes at a
// time, and a system call for each would dominate.
class BufferedReader : public WALReader {
 public:
  // Not zeroed: only what Fill wrote is ever read.
  BufferedReader() : buf_(new char[kSize]) {}
  // Serves from the buffer and refills it as often as needed, so fewer than n bytes come back only
  // together with an error.
  std::pair<size_t, Error> Read(char* p, size_t n) override {
    size_t done = 0;
    while (done < n) {
      if (pos_ < len_) {
        size_t k = std::min(n - done, len_ - pos_);
        std::memcpy(p + done, buf_.get() + pos_, k);
        pos_ += k;
        done += k;
        continue;
      }
      // Looked at only when the buffer is empty, so bytes that arrived along with an error are
      // delivered first. The error stays set, and later reads get it again without another Fill.
      if (err_) return {done, err_};
      auto [got, err] = Fill(buf_.get(), kSize);
      pos_ = 0;
      len_ = got;
      // A Fill with neither bytes nor an error is taken as the end; otherwise this loop would spin
      // without progress.
      err_ = got == 0 && !err ? af::ErrEOF : err;
    }
    return {done, Error()};
  }
  // Never refills: if fewer than n bytes are buffered, nothing is consumed and the caller can Read
  // the same bytes instead. The view lasts only until a later Read refills the buffer.
  std::optional<std::string_view> ReadInPlace(size_t n) override {
    if (len_ - pos_ < n) return std::nullopt;
    std::string_view v(buf_.get() + pos_, n);
    pos_ += n;
    return v;
  }

 protected:
  // Up to n bytes of the source; ErrEOF (with or without bytes) at its end.
  virtual std::pair<size_t, Error> Fill(char* p, size_t n) = 0;

 private:
  static constexpr size_t kSize = 65536;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, len_ = 0;
  Error err_;  // met by the last Fill, reported once the buffer is drained
};

// The files of a group from one index on. A reader handed back by
// SearchForEndHeight keeps what it read ahead, so it stands exactly after
// the record found.
class GroupWALReader final : public BufferedReader {
 public:
  explicit GroupWALReader(std::unique_ptr<af::GroupReader> r) : r_(std::move(r)) {}
  Error Close() override { return r_->Close(); }

 protected:
  std::pair<size_t, Error> Fill(char* p, size_t n) override { return r_->Read(p, n); }

 private:
  std::unique_ptr<af::GroupReader> r_;
};

// A file of the file system read from its start (the repair's source).
class FileWALReader final : public BufferedReader {
 public:
  FileWALReader(os::FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ~FileWALReader() override { Close(); }
  Error Close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    // Cleared before the close, so a second Close, such as the one from the destructor, does
    // nothing and cannot close a descriptor number that has since been reused.
    fd_ = -1;
    return fs_.Close(fd) == 0 ? Error() : os::SysError("close", "wal file", errno);
  }

 protected:
  std::pair<size_t, Error> Fill(char* p, size_t n) override {
    for (;;) {
      ssize_t r = fs_.Read(fd_, p, n);
      // A read interrupted by a signal is retried, since it says nothing about the file.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return {0, os::SysError("read", "wal file", errno)};
      if (r == 0) return {0, af::ErrEOF};
      return {static_cast<size_t>(r), Error()};
    }
  }

 private:
  os::FileSystem& fs_;
  int fd_;
};

// A file written through the file system (the repair's destination).
class FileWALWriter final : public WALWriter {
 public:
  // Borrows the descriptor and does not close it; repairWalFile does, because it must sync first
  // and check the result of the close.
  FileWALWriter(os::FileSystem& fs, int fd, std::string path) : fs_(fs), fd_(fd), path_(std::move(path)) {}
  Error Write(std::string_view data) override {
    if (!os::WriteAll(fs_, fd_, data.data(), data.size())) return os::SysError("write", path_, errno);
    return {};
  }

 private:
  os::FileSystem& fs_;
  int fd_;
  std::string path_;
};

void PutBE32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

uint32_t GetBE32(const char* p) {
  // Read as unsigned, since a plain char may be signed and a byte above 0x7F would then fill the
  // upper bits with ones.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

}  // namespace

// ---- encoding and decoding ---------------------------------------------------

fe::Result<std::string_view> WALEncoder::EncodeToBuffer(const TimedWALMessage& msg) {
  auto m = WALToProto(msg.Msg);
  if (!m) return fe::Fail(m.error());
  pb::TimedWALMessage tm;
  auto ts = ::engine::types::TimeToProto(msg.Time);
  if (!ts) return fe::Fail(ts.error());
  *tm.mutable_time() = *ts;
  // The message is moved to the heap and tm becomes its owner, so it is freed with tm on each way
  // out.
  tm.set_allocated_msg(new pb::WALMessage(std::move(*m)));
  // ByteSizeLong also stores the sizes of the nested messages, which
  // SerializeWithCachedSizesToArray relies on below; tm must not change between the two calls.
  const size_t size = tm.ByteSizeLong();
  if (size > maxMsgSizeBytes) {
    return fe::Fail(fe::Newf("msg is too big: {} bytes, max: {} bytes", size, maxMsgSizeBytes));
  }
  // A record is a checksum, a length and then the payload, the first two being 4 bytes each,
  // big-endian. A 300-byte payload makes 308 bytes with length 00 00 01 2C. The buffer is reused,
  // so the returned view lasts only until the next encode.
  buf_.resize(8 + size);
  auto* payload = reinterpret_cast<uint8_t*>(buf_.data() + 8);
  if (tm.SerializeWithCachedSizesToArray(payload) != payload + size) {
    throw fe::Panic(fe::Newf("encode timed wal message failure: {}", "serialised size changed"));
  }
  // The checksum covers the payload alone, not the length, so Decode has to bound the length
  // separately.
  PutBE32(buf_.data(), crc32c::Value(std::string_view(buf_.data() + 8, size)));
  PutBE32(buf_.data() + 4, static_cast<uint32_t>(size));
  return std::string_view(buf_);
}

// The record goes out in a single Write, header and payload together. Nothing is written if
// encoding fails.
Error WALEncoder::Encode(const TimedWALMessage& msg) {
  auto rec = EncodeToBuffer(msg);
  if (!rec) return rec.error();
  return wr_->Write(*rec);
}

namespace {
// The arena's reused first block, and the payload bytes after which it is
// reset: records of a few hundred bytes share one reset instead of paying
// one each.
constexpr size_t kArenaBlockSize = 65536;
constexpr size_t kArenaResetBytes = 4096;
}  // namespace

// The arena allocates from arenaBlock_ first and does not own it, so the block must outlive the
// arena.
WALDecoder::WALDecoder(WALReader* rd) : rd_(rd), arenaBlock_(new char[kArenaBlockSize]) {
  google::protobuf::ArenaOptions opts;
  opts.initial_block = arenaBlock_.get();
  opts.initial_block_size = kArenaBlockSize;
  arena_ = std::make_unique<google::protobuf::Arena>(opts);
}
WALDecoder::~WALDecoder() = default;

// Reads until n bytes are there or the source stops, and leaves the count in got, which lets
// Decode tell a clean end from a cut record. An error that comes along with the last needed byte
// is dropped; the next read will meet it.
Error WALDecoder::readFull(char* p, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    auto [k, err] = rd_->Read(p + *got, n - *got);
    *got += k;
    if (*got == n) return {};
    if (err) return err;
    if (k == 0) return af::ErrEOF;
  }
  return {};
}

// Returns one record per call. Plain ErrEOF means the source ended exactly between two records;
// the other failures are DataCorruptionErrors, including a failed read.
fe::Result<TimedWALMessage> WALDecoder::Decode() {
  size_t got = 0;
  // A record the reader holds whole is read where it lies; one that
  // straddles its buffer is copied out, with the same results.
  const char* header = header_;
  if (auto in_place = rd_->ReadInPlace(8)) {
    header = in_place->data();
  } else if (Error e = readFull(header_, 8, &got)) {
    // No byte at all is the normal end. With 1 to 7 bytes a header was begun, and the record
    // counts as cut short.
    if (got == 0 && fe::Is(e, af::ErrEOF)) return fe::Fail(af::ErrEOF);
    Error cause = fe::Is(e, af::ErrEOF) ? ErrUnexpectedEOF : e;
    return fe::Fail(DataCorruptionError::New(fe::WithCause("failed to read header: " + cause.Message(), cause)));
  }
  offset_ += 8;
  // Both numbers are taken out before the payload is fetched, because that may refill the buffer
  // the header lies in.
  const uint32_t crc = GetBE32(header);
  const uint32_t length = GetBE32(header + 4);
  // Checked before buf_ is resized, so a damaged length cannot ask for gigabytes.
  if (length > maxMsgSizeBytes) {
    return fe::Fail(DataCorruptionError::New(
        fe::Newf("length {} exceeded maximum possible value of {} bytes", length, maxMsgSizeBytes)));
  }
  std::string_view payload;
  if (auto in_place = rd_->ReadInPlace(length)) {
    payload = *in_place;
  } else {
    // buf_ only grows and may be longer than this record, which is why the payload view below uses
    // length and not its size.
    if (buf_.size() < length) buf_.resize(length);
    if (Error e = readFull(buf_.data(), length, &got)) {
      offset_ += got;
      // Even with no payload byte read, the end is unexpected here, because a header announced the
      // data.
      Error cause = fe::Is(e, af::ErrEOF) ? ErrUnexpectedEOF : e;
      return fe::Fail(DataCorruptionError::New(fe::WithCause("failed to read data: " + cause.Message(), cause)));
    }
    payload = std::string_view(buf_.data(), length);
  }
  offset_ += length;
  const uint32_t actual = crc32c::Value(payload);
  if (actual != crc) {
    return fe::Fail(DataCorruptionError::New(fe::Newf("checksums do not match: read: {}, actual: {}", crc, actual)));
  }
  if (auto direct = DecodeWALPayloadDirect(payload)) return std::move(*direct);
  arenaBytes_ += length;
  // Reset happens before a parse, so the message about to be converted is never freed under it.
  // With 1500-byte records the third one brings the sum to 4500, above 4096: the arena is reset
  // and the count restarts at 1500.
  if (arenaBytes_ > kArenaResetBytes) {
    arena_->Reset();
    arenaBytes_ = length;
  }
  return DecodeWALPayloadGeneric(payload, arena_.get());
}

fe::Result<TimedWALMessage> DecodeWALPayloadGeneric(std::string_view payload, google::protobuf::Arena* arena) {
  // The arena owns the message, so it is not deleted here; its memory goes with a later Reset or
  // with the arena.
  auto* pb = google::protobuf::Arena::CreateMessage<pb::TimedWALMessage>(arena);
  if (!pb->ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
    // The protobuf runtime gives no reason of its own.
    return fe::Fail(DataCorruptionError::New(fe::New("failed to decode data: malformed TimedWALMessage")));
  }
  auto t = ::engine::types::TimeFromProto(pb->has_time() ? &pb->time() : nullptr);
  if (!t) {
    return fe::Fail(
        DataCorruptionError::New(fe::WithCause("failed to decode data: " + t.error().Message(), t.error())));
  }
  auto m = pb->has_msg() ? WALFromProto(std::move(*pb->mutable_msg())) : fe::Fail(ErrNilMessage);
  // Failures in this function are all wrapped as corruption. From Decode they come after the whole
  // record was consumed, so a caller that skips them goes on at the next record.
  if (!m) return fe::Fail(DataCorruptionError::New(ee::ErrMsgFromProto::New("WALMessage", m.error())));
  return TimedWALMessage{*t, std::move(*m)};
}

// ---- the file-based log ------------------------------------------------------

fe::Result<std::unique_ptr<BaseWAL>> NewWAL(const std::string& head_path, std::vector<af::GroupOption> options,
                                            os::FileSystem* fs) {
  // A null fs selects the default file system. The group is given the same one below, so the
  // directory and the log files live in one place.
  os::FileSystem& files = fs != nullptr ? *fs : os::DefaultFileSystem();
  auto abs = af::Absolute(head_path);
  if (!abs) return fe::Fail(abs.error());
  // A new directory is made durable in its parent, or a power loss could
  // take the whole log with it.
  if (Error e = os::EnsureDir(files, os::DirName(*abs), 0700, /*durable=*/true)) {
    return fe::Fail(fe::WithCause("failed to ensure WAL directory is in place: " + e.Message(), e));
  }
  options.push_back(af::GroupFileSystem(&files));
  auto g = af::Group::Open(*abs, std::move(options));
  if (!g) return fe::Fail(g.error());
  return std::unique_ptr<BaseWAL>(new BaseWAL(std::move(*g)));
}

// Records flow from enc_ through writer_ into group_. syncedMaxIndex_ starts at the present head,
// whose directory entry OnStart syncs before the group starts.
BaseWAL::BaseWAL(std::unique_ptr<af::Group> group)
    : BaseService(engine::libs::log::NewNopLogger(), "baseWAL", this),
      group_(std::move(group)),
      writer_(group_.get()),
      enc_(&writer_),
      syncedMaxIndex_(group_->MaxIndex()) {}

BaseWAL::~BaseWAL() {
  if (IsRunning()) Stop();
  // Destroying a thread that is still joinable ends the process, so it is joined here if Stop has
  // not done so.
  if (flusher_.joinable()) flusher_.join();
}

void BaseWAL::SetLogger(engine::libs::log::LoggerRef logger) {
  group_->SetLogger(logger);
  BaseService::SetLogger(std::move(logger));
}

Error BaseWAL::syncDir() { return os::SyncDir(group_->FS(), group_->Dir()); }

// Decodes the head from its start and remembers where the last whole record ended. With records of
// 100 and 80 bytes and 30 bytes of a third, good is 180 and the 210-byte file is cut there.
Error BaseWAL::cutTornTail() {
  os::FileSystem& fs = group_->FS();
  const std::string& head = group_->Head().Path;
  uint64_t good = 0;
  bool torn = false;
  {
    int fd = fs.Open(head, O_RDONLY | O_CLOEXEC, 0);
    // A head that does not exist has nothing to cut and is no error.
    if (fd < 0) return errno == ENOENT ? Error() : os::SysError("open", head, errno);
    // The reader owns the descriptor and closes it at the end of this block, before the file is
    // truncated.
    FileWALReader rd(fs, fd);
    WALDecoder dec(&rd);
    for (;;) {
      auto r = dec.Decode();
      if (r) {
        good = dec.Offset();
        continue;
      }
      // Only a record cut short by the end of the file is a torn write;
      // damage with data after it is left to the repair.
      torn = IsDataCorruptionError(r.error()) && fe::Is(r.error(), ErrUnexpectedEOF);
      break;
    }
  }
  if (!torn) return {};
  auto [size, err] = group_->Head().Size();
  if (err) return err;
  Logger->Info("Cutting a torn record from the end of the WAL", {"head", head, "size", size, "valid", good});
  return group_->Head().Truncate(static_cast<int64_t>(good));
}

Error BaseWAL::OnStart() {
  // Comes before any write: a record appended behind a partial one would be read as part of it and
  // be lost to replay.
  if (Error e = cutTornTail()) return e;
  auto [size, err] = group_->Head().Size();
  if (err) return err;
  if (size == 0) {
    // The marker that replay of the chain's first height searches for.
    if (Error e = WriteSync(EndHeightMessage{0})) return e;
  }
  // The head may have been created by the open: its entry must be on disk
  // before any record in it counts as written.
  if (Error e = syncDir()) return e;
  if (Error e = group_->Start()) return e;
  // Started last, so a failure in an earlier step leaves no thread behind.
  flusher_ = std::thread([this] { flushRoutine(); });
  return {};
}

void BaseWAL::flushRoutine() {
  auto next = std::chrono::steady_clock::now() + flushInterval_;
  while (!flushStop_->WaitUntil(next)) {
    // The deadline moves by a fixed step from the previous one, so the time a flush takes does not
    // add to the interval. A failed flush is logged and tried again at the next deadline.
    next += flushInterval_;
    if (Error e = group_->FlushAndSync()) Logger->Error("Periodic WAL flush failed", {"err", e});
  }
}

// The flusher is stopped and joined first, so the last flush and the closing of the group do not
// run beside it. Errors are logged and the remaining steps still run.
void BaseWAL::OnStop() {
  flushStop_->Notify();
  if (flusher_.joinable()) flusher_.join();
  if (Error e = FlushAndSync()) Logger->Error("error on flush data to disk", {"error", e});
  if (Error e = group_->Stop()) Logger->Error("error trying to stop wal", {"error", e});
  group_->Close();
}

void BaseWAL::Wait() { group_->Wait(); }

// Success means the group took the record, not that it is on disk; that waits for the periodic
// flush or a FlushAndSync. The time stored is that of this call.
Error BaseWAL::Write(const WALMessage& msg) {
  TimedWALMessage tm{::engine::types::time::Now(), msg};
  if (Error e = enc_.Encode(tm)) {
    Logger->Error("Error writing msg to consensus wal. WARNING: recover may not be possible for the current height",
                  {"err", e, "msg", WALMessageString(msg)});
    return e;
  }
  return {};
}

// For messages that must survive a crash before the node acts on them. If the flush fails, the
// record was already handed to the group and may still reach the disk later.
Error BaseWAL::WriteSync(const WALMessage& msg) {
  if (Error e = Write(msg)) return e;
  if (Error e = FlushAndSync()) {
    Logger->Error(
        "WriteSync failed to flush consensus wal.\n\t\tWARNING: may result in creating alternative proposals / votes "
        "for the current height iff the node restarted",
        {"err", e});
    return e;
  }
  return {};
}

// Called by the flusher thread as well as by writers, so syncMu_ guards the check and update of
// syncedMaxIndex_.
Error BaseWAL::FlushAndSync() {
  if (Error e = group_->FlushAndSync()) return e;
  // After a rotation the head is a new file: its directory entry (and the
  // rename of the old head) reach the disk only with the directory.
  std::lock_guard lk(syncMu_);
  const int head = group_->MaxIndex();
  if (head != syncedMaxIndex_) {
    if (Error e = syncDir()) return e;
    // Updated only after the directory sync worked, so a failure leaves the old index and the next
    // call tries again.
    syncedMaxIndex_ = head;
  }
  return {};
}

// Goes from the newest file back to the oldest, as the height sought is usually near the end. A
// height that is not found is no error: the result then has no reader.
fe::Result<WAL::SearchResult> BaseWAL::SearchForEndHeight(int64_t height, WALSearchOptions options) {
  const int min = group_->MinIndex(), max = group_->MaxIndex();
  Logger->Info("Searching for height", {"height", height, "min", min, "max", max});
  int64_t lastHeightFound = -1;
  for (int index = max; index >= min; --index) {
    auto gr = group_->NewReader(index);
    if (!gr) return fe::Fail(gr.error());
    auto rd = std::make_unique<GroupWALReader>(std::move(*gr));
    WALDecoder dec(rd.get());
    for (;;) {
      auto r = dec.Decode();
      if (!r) {
        if (fe::Is(r.error(), af::ErrEOF)) break;
        if (options.IgnoreDataCorruptionErrors && IsDataCorruptionError(r.error())) {
          Logger->Error("Corrupted entry. Skipping...", {"err", r.error()});
          continue;
        }
        // Without the ignore option the first damaged record ends the search with its error, which
        // lets the caller decide on a repair.
        rd->Close();
        return fe::Fail(r.error());
      }
      if (const auto* eh = std::get_if<EndHeightMessage>(&r->Msg)) {
        if (eh->Height == height) {
          Logger->Info("Found", {"height", height, "index", index});
          // The reader is handed over open, just behind the marker, so the caller's next decode
          // gives the first record after that height. The decoder is dropped here without loss,
          // since read-ahead bytes are kept in the reader.
          return SearchResult{std::move(rd), true};
        }
        lastHeightFound = eh->Height;
      }
    }
    rd->Close();
    // Older files hold lower heights, so once the last marker seen is below the target the search
    // can stop: looking for 12 after finding 10 is hopeless. The test for > 0 keeps the initial -1
    // and the starting marker 0 from ending it.
    if (lastHeightFound > 0 && lastHeightFound < height) break;
  }
  return SearchResult{};
}

// ---- repair ------------------------------------------------------------------

Error repairWalFile(os::FileSystem& fs, const std::string& src, const std::string& dst) {
  int in = fs.Open(src, O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return os::SysError("open", src, errno);
  FileWALReader rd(fs, in);
  // O_TRUNC drops what an interrupted earlier repair may have left in the file.
  int out = fs.Open(dst, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return os::SysError("open", dst, errno);
  FileWALWriter wr(fs, out, dst);
  WALDecoder dec(&rd);
  WALEncoder enc(&wr);
  Error err;
  for (;;) {
    auto r = dec.Decode();
    if (!r) break;  // the valid prefix ends at the first failure of any kind
    // Each record is encoded anew from its decoded form, with its stored time kept, so the output
    // has fresh lengths and checksums.
    if (Error e = enc.Encode(*r)) {
      err = fe::WithCause("failed to encode msg: " + e.Message(), e);
      break;
    }
  }
  // The repaired log replaces what replay would read: on disk before the
  // repair counts as done.
  if (!err && fs.Fdatasync(out) != 0) err = os::SysError("sync", dst, errno);
  // Closed on failure too, so the descriptor does not leak, but an error met earlier is the one
  // reported.
  if (fs.Close(out) != 0 && !err) err = os::SysError("close", dst, errno);
  return err;
}

// Copies the head aside, writes the valid prefix to a third file and renames that over the head.
// Until the rename the head is untouched, so a failure in an earlier step loses nothing.
Error RepairWALHead(os::FileSystem& fs, const std::string& head_path, const engine::libs::log::LoggerRef& logger) {
  const std::string backup = head_path + ".CORRUPTED";
  // Its bytes synced here, its entry with the rename's below.
  if (Error e = os::CopyFile(fs, head_path, backup, /*durable=*/true)) return e;
  logger->Debug("backed up WAL file", {"src", head_path, "dst", backup});
  const std::string repaired = head_path + ".repair";
  if (Error e = repairWalFile(fs, backup, repaired)) return e;
  // Rename replaces the head in one step, so a reader finds either the damaged file or the
  // complete repaired one.
  if (fs.Rename(repaired, head_path) != 0) return os::SysError("rename", repaired, errno);
  // The backup's entry and the new head's: until they are on disk a power
  // loss brings back the damaged head.
  return os::SyncDir(fs, os::DirName(head_path));
}

}  // namespace engine::consensus
