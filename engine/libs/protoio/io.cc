/*
 * Encodes and decodes protobuf messages as frames of a varint length and a body. Writing goes
 * through AppendDelimited, which builds prefix and body in one buffer that WriteDelimited hands to
 * the stream in a single call. Reading goes through ReadFrame, which checks the length before it
 * takes any of the body, and ReadMsg then parses the view it returns. The streams are borrowed
 * pointers and must outlive the writers and readers made on them.
 */
#include "engine/libs/protoio/io.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <google/protobuf/message_lite.h>

namespace engine::libs::protoio {

namespace fe = framework::errors;

const Error& ErrEOF = fe::Immortal(fe::New("EOF"));
const Error& ErrUnexpectedEOF = fe::Immortal(fe::New("unexpected EOF"));
const Error& ErrVarintOverflow = fe::Immortal(fe::New("varint overflow"));

namespace {

constexpr size_t kMaxVarintLen = 10;

// Seven bits per byte, lowest first, the top bit set on all but the last: 300 becomes AC 02. `p`
// needs room for kMaxVarintLen bytes.
size_t PutUvarint(char* p, uint64_t v) {
  size_t i = 0;
  while (v >= 0x80) {
    p[i++] = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  p[i++] = static_cast<char>(v);
  return i;
}

class DelimitedWriter final : public WriteCloser {
 public:
  explicit DelimitedWriter(OutStream* w) : w_(w) {}

  WriteResult WriteMsg(const google::protobuf::MessageLite& msg) override { return WriteDelimited(w_, msg, &buffer_); }

  Error Close() override { return w_->Closable() ? w_->Close() : Error(); }

 private:
  OutStream* w_;
  std::string buffer_;
};

}  // namespace

WriteResult WriteDelimited(OutStream* w, const google::protobuf::MessageLite& msg, std::string* buffer) {
  buffer->clear();
  auto n = AppendDelimited(buffer, msg);
  if (!n) return {0, n.error()};
  Error err = w->Write(*buffer);
  return {static_cast<int64_t>(*n), err};
}

fe::Result<size_t> AppendDelimited(std::string* out, const google::protobuf::MessageLite& msg) {
  const size_t size = msg.ByteSizeLong();
  // Protobuf's array parser takes an int size, so a larger body could not be read back by ReadMsg.
  if (size > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return fe::Fail(fe::Newf("message too large to encode: {} bytes", size));
  }
  const size_t start = out->size();
  // Reserves the longest prefix, since the body goes right behind a prefix of 1 to 10 bytes; the
  // resize at the end cuts off what is left over.
  out->resize(start + size + kMaxVarintLen);
  char* p = out->data() + start;
  const size_t prefix = PutUvarint(p, size);
  // Relies on the sizes that ByteSizeLong cached above, so the message must not be modified in
  // between.
  auto* end = msg.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(p + prefix));
  if (reinterpret_cast<char*>(end) != p + prefix + size) {
    out->resize(start);
    return fe::Fail(fe::New("message changed size while it was encoded"));
  }
  out->resize(start + prefix + size);
  return prefix + size;
}

fe::Result<size_t> StringInStream::Read(char* buf, size_t n) {
  const size_t k = std::min(n, s_.size());
  std::memcpy(buf, s_.data(), k);
  s_.remove_prefix(k);
  return k;
}

std::unique_ptr<WriteCloser> NewDelimitedWriter(OutStream* w) { return std::make_unique<DelimitedWriter>(w); }

std::unique_ptr<Reader> NewDelimitedReader(InStream* r, int64_t max_size) {
  return std::make_unique<Reader>(r, max_size);
}

WriteResult Reader::ReadFrame(std::string_view* body) {
  // The length, one byte per read so that nothing past the frame is taken.
  uint64_t len = 0;
  int64_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    char b;
    auto got = r_->Read(&b, 1);
    if (!got) return {n, got.error()};
    if (*got == 0) return {n, n == 0 ? ErrEOF : ErrUnexpectedEOF};
    ++n;
    const auto c = static_cast<uint8_t>(b);
    // Nine bytes carry 63 bits, so the tenth may add only bit 63: 0 or 1 fits, anything larger
    // overflows 64 bits.
    if (n == static_cast<int64_t>(kMaxVarintLen) && c > 1) return {n, ErrVarintOverflow};
    len |= static_cast<uint64_t>(c & 0x7f) << shift;
    if (c < 0x80) break;
    if (n == static_cast<int64_t>(kMaxVarintLen)) return {n, ErrVarintOverflow};
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The first test keeps the sum in the second from wrapping, and both together keep the returned
  // count within int64_t.
  if (len >= kMax || static_cast<uint64_t>(n) + len > kMax) {
    return {n, fe::Newf("invalid out-of-range message length {}", len)};
  }
  // The limit covers the body without its prefix and is inclusive: with a limit of 10, a length of
  // 10 passes and 11 fails after one byte consumed.
  if (static_cast<int64_t>(len) > max_size_) {
    return {n, fe::Newf("message exceeds max size ({} > {})", len, max_size_)};
  }
  // The length is the peer's word: the buffer doubles as bytes arrive, from
  // a first step that small frames fill at once.
  constexpr size_t kFirstStep = 64 << 10;
  size_t have = 0;
  while (have < len) {
    // With an empty buffer, a 200 KiB body grows it to 64, 128, then 200 KiB. A buffer kept from
    // an earlier frame is filled first and grows only if the body is longer.
    if (have == buf_.size()) buf_.resize(std::min<uint64_t>(len, std::max(kFirstStep, 2 * have)));
    const size_t room = std::min<uint64_t>(buf_.size(), len) - have;
    auto got = r_->Read(buf_.data() + have, room);
    if (!got) return {n + static_cast<int64_t>(have), got.error()};
    // A stream that ends right behind the prefix also gives ErrEOF, but with n above 0; n is 0
    // only when it ended before the frame.
    if (*got == 0) return {n + static_cast<int64_t>(have), have == 0 ? ErrEOF : ErrUnexpectedEOF};
    have += *got;
  }
  *body = std::string_view(buf_.data(), len);
  return {n + static_cast<int64_t>(len), Error()};
}

WriteResult Reader::ReadMsg(google::protobuf::MessageLite& msg) {
  std::string_view body;
  WriteResult r = ReadFrame(&body);
  if (r.err) return r;
  // ParseFromArray clears the message first and copies what it keeps.
  if (!msg.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    return {r.n, fe::New("proto: cannot parse invalid wire-format data")};
  }
  return r;
}

fe::Result<std::string> MarshalDelimited(const google::protobuf::MessageLite& msg) {
  StringOutStream out;
  std::string buffer;
  auto r = WriteDelimited(&out, msg, &buffer);
  if (r.err) return fe::Fail(r.err);
  return std::move(out.str());
}

Error UnmarshalDelimited(std::string_view data, google::protobuf::MessageLite& msg) {
  StringInStream in(data);
  // The limit is the whole input, prefix included, so a length beyond it is refused before the
  // body is read. A length that passes can still meet the end: 02 0A announces 2 bytes, has 1, and
  // gives ErrUnexpectedEOF.
  Reader r(&in, static_cast<int64_t>(data.size()));
  return r.ReadMsg(msg).err;
}

}  // namespace engine::libs::protoio
