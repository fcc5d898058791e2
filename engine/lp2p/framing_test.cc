/*
 * Tests the framing and the message codec against BytesStream, which replays fixed input and
 * counts the calls made on it. Error texts are compared whole in nearly every case, so the
 * wrapping order of the messages is part of what is tested. One test watches the process's address
 * space to show that a peer's announced length does not drive allocation. Frames are written out
 * by hand as varint bytes, independent of the encoder.
 */
#include "engine/lp2p/framing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "engine/lp2p/bytes_stream_test.h"
#include "engine/proto/olvenar/envelope.h"

namespace engine::lp2p {
namespace {

namespace fe = framework::errors;
using testing::BytesStream;

// The first number in statm is the total program size in pages. The result is 0 if the file can't
// be read.
size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(Lp2pFraming, ProtocolIDsNameTheChannel) {
  EXPECT_EQ(ProtocolID(0x20), "/p2p/zarvik/1.0.0/channel/0x20");
  EXPECT_EQ(ProtocolID(0x0a), "/p2p/zarvik/1.0.0/channel/0x0a");
  EXPECT_EQ(ProtocolID(0), "/p2p/zarvik/1.0.0/channel/0x00");
}

TEST(Lp2pFraming, WriteFramesInOneWriteAndCloses) {
  BytesStream s;
  const std::string payload(300, 'p');
  ASSERT_FALSE(StreamWriteClose(s, payload));
  // 300 is 0b10_0101100: the low seven bits with the continuation bit give 0xac, the rest 0x02.
  EXPECT_EQ(s.written, std::string("\xac\x02", 2) + payload);
  EXPECT_EQ(s.writes, 1);
  EXPECT_EQ(s.closes, 1);
  EXPECT_EQ(s.resets, 0);

  BytesStream empty;
  auto n = StreamWrite(empty, "");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(empty.writes, 0) << "not even a length";
}

TEST(Lp2pFraming, WriteErrorsResetTheStream) {
  struct Case {
    const char* name;
    std::function<void(BytesStream&)> setup;
    std::string err;
    int resets;
  };
  // The frame of "abc" is 4 bytes, one of length and three of data, hence "0/4 sent". The last
  // case builds a fresh error with the known words, so it is recognised by text, and expects
  // neither an error nor a reset.
  const Case cases[] = {
      {"connection closed", [](BytesStream& s) { s.connClosed = true; }, "send failed: stream is closed", 1},
      {"write fails", [](BytesStream& s) { s.writeErr = fe::New("stream reset"); },
       "send failed: failed to write payload (0/4 sent): stream reset", 1},
      {"close fails", [](BytesStream& s) { s.closeErr = fe::New("boom"); },
       "closeStream: failed to close stream: boom", 1},
      {"close of a cancelled stream", [](BytesStream& s) { s.closeErr = fe::New("close called for canceled stream"); },
       "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BytesStream s;
    c.setup(s);
    auto err = StreamWriteClose(s, "abc");
    EXPECT_EQ(err ? err.Message() : "", c.err);
    EXPECT_EQ(s.resets, c.resets);
  }
}

TEST(Lp2pFraming, ReadTakesOneFrameWithinItsLimit) {
  const std::string ten = "0123456789";
  struct Case {
    const char* name;
    std::string in;
    size_t max;
    std::string payload;  // when no error
    std::string err;
  };
  // 4194304 is 2 << 21, so its varint is three 0x80 bytes and then 0x02; one more byte of payload
  // turns the first into 0x81.
  const std::string four_mib(kDefaultMaxPayload, 'm');
  // "trailing" shows that bytes after the frame are left out of the payload. In the last case the
  // tenth 0xff already exceeds the single bit left, so the final 0x01 is never looked at.
  const Case cases[] = {
      {"exactly the maximum", "\x0a" + ten + "trailing", 10, ten, ""},
      {"one byte over", "\x0b" + ten + "x", 10, "", "payload is too large (got 11, max 10)"},
      {"zero length", std::string("\x00", 1), 10, "", ""},
      {"maximum 0 is 4 MiB", std::string("\x80\x80\x80\x02", 4) + four_mib, 0, four_mib, ""},
      {"maximum 0, one over", std::string("\x81\x80\x80\x02", 4), 0, "",
       "payload is too large (got 4194305, max 4194304)"},
      {"3 of 10", "\x0a" "abc", 10, "", "eof partial read (3/10 bytes): EOF"},
      {"nothing", "", 10, "", "failed to read payload size: EOF"},
      {"cut varint", "\x80", 10, "", "failed to read payload size: EOF"},
      {"varint past 64 bits", std::string(10, '\xff') + "\x01", 10, "",
       "failed to read payload size: varint overflows a 64-bit integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 3 bytes split the four-byte varints and the ten-byte payloads across reads, so
    // refilling in the middle of either is exercised.
    BytesStream s(c.in, 3);
    auto got = StreamReadSized(s, c.max);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      // A plain comparison, so a mismatch does not print 4 MiB of text.
      EXPECT_TRUE(*got == c.payload);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(Lp2pFraming, ReadCloseResetsOnFailure) {
  // The literal is in two parts because a hex escape takes every hex digit that follows, and 'a',
  // 'b' and 'c' are hex digits.
  BytesStream partial("\x0a" "abc");
  auto got = StreamReadSizedClose(partial, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "failed to read payload: eof partial read (3/10 bytes): EOF");
  // The end of the stream can still be recognised through both layers of wrapping.
  EXPECT_TRUE(fe::Is(got.error(), ErrEOF()));
  EXPECT_EQ(partial.resets, 1);
  // A failed read goes straight to the reset, with no close before it.
  EXPECT_EQ(partial.closes, 0);

  BytesStream broken("\x0a" "ab");
  // BytesStream returns this only once its bytes are used up, so "ab" arrives first and the count
  // is 2 of 10.
  broken.readErr = fe::New("stream reset");
  got = StreamReadSizedClose(broken, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "failed to read payload: failed to read payload (read 2/10 bytes): stream reset");

  BytesStream closed("\x01x");
  closed.connClosed = true;
  got = StreamReadSizedClose(closed, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "failed to read payload: stream is closed");

  BytesStream ok("\x01x");
  got = StreamReadSizedClose(ok, 10);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "x");
  EXPECT_EQ(ok.closes, 1);
  EXPECT_EQ(ok.resets, 0);
}

// A peer that announces 100 MB under the consensus channel's limit and then
// sends a few bytes must not make the reader hold 100 MB.
TEST(Lp2pFraming, AnnouncedLengthIsNotAllocatedUpFront) {
  // Above the announced 100000000, so the size check passes and the reader goes on to wait for the
  // payload.
  const size_t limit = 104857605;
  const std::string header = "\x80\xc2\xd7\x2f";  // 100000000
  // 5004 bytes in pieces of 4096 take three reads: 4096, 908, then 0 for the end. The first comes
  // before the length is known, the later two after the payload's buffer was reserved.
  BytesStream s(header + std::string(5000, 'x'), 4096);
  // The process's mapped address space: any allocator maps a block of
  // this size, and a reservation counts before a page is touched.
  const size_t before = MappedBytes();
  size_t peak = 0;
  // The min stops the unsigned difference from wrapping if the address space has shrunk since
  // `before`.
  s.onRead = [&] { peak = std::max(peak, MappedBytes() - std::min(MappedBytes(), before)); };
  auto got = StreamReadSized(s, limit);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "eof partial read (5000/100000000 bytes): EOF");
  // 32 MiB leaves room for unrelated mappings, yet is far below the 100 MB that reserving the
  // announced size would add.
  EXPECT_LT(peak, size_t{32} << 20) << "bytes mapped while waiting for the announced payload";
}

TEST(Lp2pFraming, CodecWrapsAndUnwrapsTheChannelsMessage) {
  namespace mp = ::olvenar::mempool;
  mp::Txs txs;
  txs.add_txs("tx1");
  auto payload = marshalProto(txs);
  ASSERT_TRUE(payload) << payload.error().Message();
  mp::Message outer;
  ASSERT_TRUE(outer.ParseFromString(*payload));
  EXPECT_EQ(outer.txs().txs(0), "tx1") << "the payload is the channel's envelope";
  EXPECT_EQ(protoTypeName(txs), "Txs");

  engine::p2p::ChannelDescriptor ch;
  ch.ID = 0x30;
  // Set to the envelope type, not Txs, since the envelope is what the payload encodes.
  ch.MessageType = std::make_shared<mp::Message>();
  auto back = unmarshalProto(ch, *payload);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(protoTypeName(**back), "Txs");
  // The cast to a reference throws if unwrapping gave another type.
  EXPECT_EQ(dynamic_cast<const mp::Txs&>(**back).txs(0), "tx1");

  // An envelope with nothing in it is not wrapped again; it encodes to no bytes and is refused.
  auto empty = marshalProto(mp::Message());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "payload is empty");

  // 0xff has its continuation bit set with nothing after it, so the field tag is cut short and
  // parsing fails.
  auto garbage = unmarshalProto(ch, "\xff");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().Message(), "failed to unmarshal message: cannot parse olvenar.mempool.Message");
  // No bytes are a valid encoding of a message with no fields set, so this passes the parser and
  // fails at the unwrapping.
  auto none = unmarshalProto(ch, "");
  ASSERT_FALSE(none);
  // rfind from position 0 tests for a prefix, leaving the wrapped error's text open.
  EXPECT_EQ(none.error().Message().rfind("failed to unwrap message: ", 0), 0u) << none.error().Message();
}

}  // namespace
}  // namespace engine::lp2p
