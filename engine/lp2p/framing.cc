/*
 * Carries one reactor message per stream as a varint length and a payload. marshalProto makes the
 * payload that StreamWrite can frame; StreamReadSized takes a frame back apart, and unmarshalProto
 * turns its payload into a message again. The length is checked against the limit before any
 * payload is collected. The two functions ending in Close also finish our side of the stream, and
 * go to Reset instead of a close when the transfer itself failed.
 */
#include "engine/lp2p/framing.h"

#include <google/protobuf/message.h>

#include <algorithm>

#include <fmt/format.h>

#include "engine/lp2p/varint.h"
#include "engine/p2p/errors.h"
#include "engine/proto/olvenar/envelope.h"

namespace engine::lp2p {

namespace fe = framework::errors;
namespace env = engine::proto::olvenar;

namespace {

constexpr size_t kReadBuffer = 4096;

// Reads through a buffer of kReadBuffer bytes, as a reader of the varint
// and then of the payload.
class BufferedReader {
 public:
  explicit BufferedReader(host::Stream& s) : s_(s) {}

  // One byte; ErrEOF at the end.
  fe::Result<uint8_t> Byte() {
    // Equal positions mean the buffer is used up. They also start out equal, so the first call
    // fills it.
    if (pos_ == len_) {
      if (auto err = Fill()) return fe::Fail(err);
      if (len_ == 0) return fe::Fail(ErrEOF());
    }
    return static_cast<uint8_t>(buf_[pos_++]);
  }

  // Up to `n` bytes appended to `out`; 0 at the end.
  fe::Result<size_t> Read(std::string& out, size_t n) {
    if (pos_ == len_) {
      if (auto err = Fill()) return fe::Fail(err);
    }
    // After a Fill that met the end both positions are 0, so `take` is 0, which is how the caller
    // sees the end.
    const size_t take = std::min(n, len_ - pos_);
    out.append(buf_ + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  fe::Error Fill() {
    // Cleared before the read, so a failed read leaves an empty buffer and not stale bytes.
    pos_ = 0;
    len_ = 0;
    auto n = s_.Read(buf_, sizeof buf_);
    if (!n) return n.error();
    len_ = *n;
    return {};
  }

  host::Stream& s_;
  char buf_[kReadBuffer];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// Seven bits a byte, lowest group first, the high bit meaning that more follow. The bytes ac 02
// give 0x2c + (2 << 7) = 44 + 256 = 300.
fe::Result<uint64_t> ReadLength(BufferedReader& r) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    auto b = r.Byte();
    if (!b) return fe::Fail(b.error());
    // Nine bytes supply 63 bits, so the tenth may add only bit 63: a value above 1 is either too
    // large or announces an eleventh byte.
    if (i == 9 && *b > 1) break;
    v |= static_cast<uint64_t>(*b & 0x7f) << (7 * i);
    if (*b < 0x80) return v;
  }
  return fe::Fail(fe::New("varint overflows a 64-bit integer"));
}

}  // namespace

std::string ProtocolID(uint8_t channel) { return fmt::format("{}/channel/0x{:02x}", kProtocolPrefix, channel); }

const fe::Error& ErrEOF() {
  static const fe::Error err = fe::New("EOF");
  return err;
}

fe::Result<size_t> StreamWrite(host::Stream& s, std::string_view data) {
  // Tested before the connection, so empty data succeeds even on a closed one.
  if (data.empty()) return size_t{0};
  if (s.ConnClosed()) return fe::Fail(fe::New("stream is closed"));
  std::string frame;
  // Ten bytes are the longest varint of a 64-bit length.
  frame.reserve(data.size() + 10);
  AppendUvarint(frame, data.size());
  frame.append(data);
  if (auto err = s.Write(frame))
    return fe::Fail(fe::Wrapf(err, "failed to write payload ({}/{} sent)", 0, frame.size()));
  // Counts the length prefix too: 300 bytes of data return 302.
  return frame.size();
}

fe::Error closeStream(host::Stream& s) {
  fe::Error err = s.CloseWrite();
  // The cancelled case is known by its error value or, failing that, by its text, so an error that
  // only carries the words also counts as done.
  if (!err || fe::Is(err, host::ErrStreamCanceled()) ||
      err.Message().find("close called for canceled stream") != std::string::npos)
    return {};
  return fe::Wrap(err, "failed to close stream");
}

fe::Error StreamWriteClose(host::Stream& s, std::string_view data) {
  fe::Error err;
  // The close is tried only after a successful write. Empty data counts as one: nothing is sent,
  // but our side is still closed.
  if (auto n = StreamWrite(s, data); !n) {
    err = fe::Wrap(n.error(), "send failed");
  } else if (auto cerr = closeStream(s)) {
    err = fe::Wrap(cerr, "closeStream");
  }
  if (err) s.Reset();
  return err;
}

fe::Result<std::string> StreamReadSized(host::Stream& s, size_t maxSize) {
  if (s.ConnClosed()) return fe::Fail(fe::New("stream is closed"));
  // May pull in bytes beyond the frame; they are dropped with this local reader, so a second call
  // on the stream would not see them.
  BufferedReader r(s);
  auto length = ReadLength(r);
  if (!length) return fe::Fail(fe::Wrap(length.error(), "failed to read payload size"));
  if (maxSize == 0) maxSize = kDefaultMaxPayload;
  // Must come before the cast below: a length within `maxSize` is sure to fit a size_t.
  if (*length > maxSize) return fe::Fail(fe::Newf("payload is too large (got {}, max {})", *length, maxSize));
  const size_t want = static_cast<size_t>(*length);
  std::string payload;
  // Grown by what arrives, never reserved from the peer's number.
  payload.reserve(std::min(want, kReadBuffer));
  // Runs once even when `want` is 0; the read then takes 0 bytes and the empty payload is
  // returned.
  do {
    auto n = r.Read(payload, want - payload.size());
    if (!n) return fe::Fail(fe::Wrapf(n.error(), "failed to read payload (read {}/{} bytes)", payload.size(), want));
    if (*n == 0 && payload.size() < want)
      return fe::Fail(fe::Wrapf(ErrEOF(), "eof partial read ({}/{} bytes)", payload.size(), want));
  } while (payload.size() < want);
  return payload;
}

fe::Result<std::string> StreamReadSizedClose(host::Stream& s, size_t maxSize) {
  auto payload = StreamReadSized(s, maxSize);
  fe::Error err;
  if (!payload) {
    err = fe::Wrap(payload.error(), "failed to read payload");
  } else if (auto cerr = closeStream(s)) {
    // A failed close discards a payload that was read in full.
    err = fe::Wrap(cerr, "closeStream");
  }
  if (err) {
    s.Reset();
    return fe::Fail(err);
  }
  return payload;
}

fe::Result<std::string> marshalProto(const google::protobuf::Message& msg) {
  std::string out;
  bool encoded;
  // The message's own Wrap takes precedence over the generic envelope lookup.
  if (const auto* w = dynamic_cast<const engine::p2p::Wrapper*>(&msg)) {
    auto outer = w->Wrap();
    encoded = outer && outer->SerializeToString(&out);
  } else if (env::IsEnvelope(msg)) {
    encoded = msg.SerializeToString(&out);
  } else {
    // WrapAny takes ownership of its argument, and `msg` is only borrowed and const, so a copy is
    // handed over.
    std::unique_ptr<google::protobuf::Message> inner(msg.New());
    inner->CopyFrom(msg);
    encoded = env::WrapAny(std::move(inner))->SerializeToString(&out);
  }
  if (!encoded) return fe::Fail(fe::Newf("failed to marshal proto: cannot encode {}", msg.GetTypeName()));
  // An envelope with no field set encodes to zero bytes, which StreamWrite would not send at all.
  if (out.empty()) return fe::Fail(fe::New("payload is empty"));
  return out;
}

fe::Result<std::shared_ptr<const google::protobuf::Message>> unmarshalProto(const engine::p2p::ChannelDescriptor& ch,
                                                                            std::string_view payload) {
  if (!ch.MessageType) return fe::Fail(fe::Newf("failed to unmarshal message: channel {:#x} has no type", ch.ID));
  // The channel's MessageType serves only as a prototype; parsing into a new object leaves it
  // unchanged for the next call.
  std::shared_ptr<google::protobuf::Message> outer(ch.MessageType->New());
  if (!outer->ParseFromArray(payload.data(), static_cast<int>(payload.size())))
    return fe::Fail(fe::Newf("failed to unmarshal message: cannot parse {}", outer->GetTypeName()));
  if (const auto* u = dynamic_cast<const engine::p2p::Unwrapper*>(outer.get())) {
    auto inner = u->Unwrap();
    if (!inner) return fe::Fail(fe::Wrap(inner.error(), "failed to unwrap message"));
    return *inner;
  }
  // A type that is neither an Unwrapper nor an envelope is itself the reactor's message.
  if (!env::IsEnvelope(*outer)) return std::shared_ptr<const google::protobuf::Message>(outer);
  auto inner = env::UnwrapAny(*outer);
  if (!inner) return fe::Fail(fe::Wrap(inner.error(), "failed to unwrap message"));
  // A view into the envelope, which it keeps alive.
  return std::shared_ptr<const google::protobuf::Message>(outer, *inner);
}

std::string protoTypeName(const google::protobuf::Message& msg) { return msg.GetDescriptor()->name(); }

}  // namespace engine::lp2p
