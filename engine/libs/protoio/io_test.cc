/*
 * Checks the frame format byte for byte, then the errors and consumed counts of the reader.
 * Messages with a key of chosen length give frames of known size, and a stream that yields one
 * byte per read shows exactly how far the reader went.
 */
#include "engine/libs/protoio/io.h"

#include <gtest/gtest.h>

#include "olvenar/crypto/keys.pb.h"

namespace engine::libs::protoio {
namespace {

namespace fe = framework::errors;
using olvenar::crypto::PublicKey;

// Below 128 key bytes the body is n + 2 (tag and length) and the frame n + 3, so KeyOf(3) makes a
// frame of 6 bytes.
PublicKey KeyOf(size_t n) {
  PublicKey k;
  k.set_ed25519(std::string(n, 'k'));
  return k;
}

// Hands out one byte per Read, counting the reads.
class Trickle final : public InStream {
 public:
  explicit Trickle(std::string s) : s_(std::move(s)) {}
  // Returns less than asked for, which is not the end of the stream, so the body loop in ReadFrame
  // has to go round once per byte.
  fe::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= s_.size() || n == 0) return size_t{0};
    buf[0] = s_[pos_++];
    return size_t{1};
  }
  size_t pos_ = 0;

 private:
  std::string s_;
};

TEST(Delimited, FrameBytes) {
  // An empty message is still a frame: length 0 and no body.
  EXPECT_EQ(MarshalDelimited(PublicKey()).value(), std::string(1, '\0'));
  // 297 key bytes: tag 0A, length A9 02, body of 300 bytes; prefix AC 02.
  const std::string frame = MarshalDelimited(KeyOf(297)).value();
  ASSERT_EQ(frame.size(), 302u);
  EXPECT_EQ(frame.substr(0, 5), std::string("\xAC\x02\x0A\xA9\x02", 5));

  StringOutStream out;
  auto w = NewDelimitedWriter(&out);
  EXPECT_EQ(w->WriteMsg(KeyOf(3)).n, 6);
  EXPECT_EQ(w->WriteMsg(KeyOf(297)).n, 302);
  EXPECT_FALSE(w->Close());
  // Views the string inside `out`, so `out` must not be written to while `in` is read.
  StringInStream in(out.str());
  auto r = NewDelimitedReader(&in, 1000);
  PublicKey got;
  EXPECT_EQ(r->ReadMsg(got).n, 6);
  EXPECT_EQ(got.ed25519(), "kkk");
  EXPECT_EQ(r->ReadMsg(got).n, 302);
  EXPECT_EQ(got.ed25519().size(), 297u);
  // The third read starts exactly at the end of the second frame, hence EOF with nothing consumed.
  auto end = r->ReadMsg(got);
  EXPECT_EQ(end.n, 0);
  EXPECT_EQ(end.err, ErrEOF);
}

TEST(Delimited, ReadErrors) {
  PublicKey k;
  // 10-byte body: tag, length 8, 8 bytes.
  const std::string ten = MarshalDelimited(KeyOf(8)).value();
  // One key byte more makes a body of 11, just over the limit of 10 used below.
  const std::string eleven = MarshalDelimited(KeyOf(9)).value();
  struct Case {
    std::string in;
    int64_t max;
    // Bytes taken from the stream, prefix included, also when the read fails.
    int64_t n;
    std::string err;
  } cases[] = {
      {ten, 10, 11, ""},
      {eleven, 10, 1, "message exceeds max size (11 > 10)"},
      {"", 10, 0, "EOF"},
      {"\x80", 10, 1, "unexpected EOF"},
      {ten.substr(0, 6), 10, 6, "unexpected EOF"},
      {ten.substr(0, 1), 10, 1, "EOF"},  // the prefix alone: the body never began
      {std::string(10, '\xff') + "\x01", 10, 10, "varint overflow"},
      {std::string(9, '\xff') + "\x02", 10, 10, "varint overflow"},
      {std::string(9, '\xff') + "\x01", 10, 10, "invalid out-of-range message length 18446744073709551615"},
      {std::string("\x03\xff\xff\xff", 4), 10, 4, "proto: cannot parse invalid wire-format data"},
  };
  for (const auto& c : cases) {
    Trickle in(c.in);
    Reader r(&in, c.max);
    auto got = r.ReadMsg(k);
    EXPECT_EQ(got.n, c.n) << testing::PrintToString(c.in);
    EXPECT_EQ(got.err.Message(), c.err) << testing::PrintToString(c.in);
    // The prefix is read byte by byte: nothing past what was consumed.
    EXPECT_EQ(in.pos_, static_cast<size_t>(c.n));
  }
}

TEST(Delimited, UnmarshalDelimited) {
  PublicKey k;
  const std::string frame = MarshalDelimited(KeyOf(3)).value();
  EXPECT_FALSE(UnmarshalDelimited(frame + "trailing", k));
  EXPECT_EQ(k.ed25519(), "kkk");
  // The prefix announces 5 bytes, and the input's own size of 2 is the limit.
  EXPECT_EQ(UnmarshalDelimited(std::string("\x05\x0a", 2), k).Message(), "message exceeds max size (5 > 2)");
  EXPECT_EQ(UnmarshalDelimited("", k), ErrEOF);
}

}  // namespace
}  // namespace engine::libs::protoio
