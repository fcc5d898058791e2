// Envelopes and frames against bytes written field by field by
// tests/oracles/aci_framing_vectors.py (its output, aci_framing_vectors.txt,
// copied here).
#include "engine/aci/types/messages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/core/bytes.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::types {
namespace {

namespace pb = ::olvenar::aci;
namespace protoio = ::engine::libs::protoio;
using framework::core::HexDecode;
using framework::core::HexLower;

// Expects well-formed hex, since the decoded result is dereferenced without a look at its error.
std::string Unhex(std::string_view h) { return *HexDecode(h); }

// An Error tests true when it holds a failure, hence EXPECT_FALSE on success. No scratch buffer is
// lent, so this takes the path with a local one.
std::string Frame(const google::protobuf::Message& m) {
  protoio::StringOutStream out;
  EXPECT_FALSE(WriteMessage(m, out));
  return out.str();
}

TEST(ACIMessages, EnvelopesMatchTheHandWrittenBytes) {
  pb::Request flush;
  // Touching the alternative is enough to select it. It is then written even though it is empty:
  // 0x12 is field 2 with wire type 2, and 00 is its length.
  flush.mutable_flush();
  pb::Request commit;
  commit.mutable_commit();
  pb::Response commit5;
  commit5.mutable_commit()->set_retain_height(5);
  pb::Request echo;
  echo.mutable_echo()->set_message("hi");
  pb::Request check;
  // On the wire this is 42 (field 8, wire type 2), length 5, then 0a (field 1), length 3 and the
  // three bytes of "a=b".
  check.mutable_check_tx()->set_tx("a=b");
  pb::Response exception;
  exception.mutable_exception()->set_error("boom");
  struct Case {
    std::string name;
    const google::protobuf::Message* msg;
    std::string hex;
  } cases[] = {
      {"flush", &flush, "1200"},
      {"commit", &commit, "5a00"},
      {"commit answer, retain height 5", &commit5, "62021805"},
      {"echo", &echo, "0a040a026869"},
      {"check_tx", &check, "42050a03613d62"},
      {"exception", &exception, "0a060a04626f6f6d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexLower(c.msg->SerializeAsString()), c.hex);
    // New() makes an empty message of the same concrete type, so one loop serves both requests and
    // responses through the base class.
    std::unique_ptr<google::protobuf::Message> back(c.msg->New());
    ASSERT_TRUE(back->ParseFromString(Unhex(c.hex)));
    EXPECT_EQ(back->SerializeAsString(), c.msg->SerializeAsString());
  }
}

TEST(ACIMessages, ReservedNumbersAndPackedLists) {
  // A request carrying only reserved field 4 has no alternative.
  pb::Request req;
  // 0x20 is field 4 with wire type 0, and 01 its value. The parse succeeds because an unknown
  // field is no error.
  ASSERT_TRUE(req.ParseFromString(Unhex("2001")));
  EXPECT_EQ(req.value_case(), pb::Request::VALUE_NOT_SET);

  // refetch_chunks is written packed and read in both forms.
  pb::ResponseApplySnapshotChunk chunk;
  chunk.add_refetch_chunks(1);
  chunk.add_refetch_chunks(300);
  // Packed: 12 is field 2 with wire type 2, 03 the length, then 01 and ac 02 (44 + 2 * 128 = 300).
  // The unpacked form below repeats the tag 10, field 2 with wire type 0, before each number.
  EXPECT_EQ(HexLower(chunk.SerializeAsString()), "120301ac02");
  for (const char* hex : {"120301ac02", "100110ac02"}) {
    SCOPED_TRACE(hex);
    pb::ResponseApplySnapshotChunk got;
    ASSERT_TRUE(got.ParseFromString(Unhex(hex)));
    EXPECT_EQ(std::vector<uint32_t>(got.refetch_chunks().begin(), got.refetch_chunks().end()),
              (std::vector<uint32_t>{1, 300}));
  }
}

// Pins the declaration order of the service's eighteen methods and the naming rule of their
// request and response types. Echo and Flush are the two that QV_ACI_CALLS does not list.
TEST(ACIMessages, ServiceMethodsInOrder) {
  const auto* svc = pb::Request::descriptor()->file()->FindServiceByName("ACI");
  // Fatal on purpose, as the lines below dereference the descriptor.
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->full_name(), "olvenar.aci.ACI");
  std::vector<std::string> names;
  for (int i = 0; i < svc->method_count(); ++i) {
    names.push_back(svc->method(i)->name());
    EXPECT_EQ(svc->method(i)->input_type()->name(), "Request" + names.back());
    EXPECT_EQ(svc->method(i)->output_type()->name(), "Response" + names.back());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Echo", "Flush", "Info", "CheckTx", "InsertTx", "ReapTxs", "Query",
                                             "Commit", "InitChain", "ListSnapshots", "OfferSnapshot",
                                             "LoadSnapshotChunk", "ApplySnapshotChunk", "PrepareProposal",
                                             "ProcessProposal", "ExtendVote", "VerifyVoteExtension",
                                             "FinalizeBlock"}));
}

TEST(ACIFraming, WritesOneFramePerMessage) {
  pb::Request flush;
  flush.mutable_flush();
  EXPECT_EQ(HexLower(Frame(flush)), "021200");
  // The bare record has no envelope around it, so its body is empty and the frame is just the zero
  // length.
  EXPECT_EQ(HexLower(Frame(pb::RequestFlush())), "00");

  pb::Request fb;
  fb.mutable_finalize_block()->add_txs("a=1");
  fb.mutable_finalize_block()->add_txs("b=2");
  fb.mutable_finalize_block()->set_height(7);
  // 0f is the frame length, 15. a2 01 is the tag 162, field 20 with wire type 2, and takes two
  // bytes; 0c says that 12 bytes follow: two transactions of 5 bytes and 28 07, the height in
  // field 5.
  EXPECT_EQ(HexLower(Frame(fb)), "0fa2010c0a03613d310a03623d322807");

  // Frames read back in order from one stream.
  const std::string stream = Frame(flush) + Frame(fb);
  protoio::StringInStream in(stream);
  pb::Request got;
  ASSERT_FALSE(ReadMessage(in, got));
  EXPECT_TRUE(got.has_flush());
  // The same record is reused, so this also shows that the second frame replaces the flush left by
  // the first.
  ASSERT_FALSE(ReadMessage(in, got));
  EXPECT_EQ(got.finalize_block().height(), 7);
  EXPECT_EQ(ReadMessage(in, got), protoio::ErrEOF);
}

// A stream that yields its bytes in reads of at most `chunk` and records the
// largest read asked of it.
class Trickle final : public protoio::InStream {
 public:
  Trickle(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  framework::errors::Result<size_t> Read(char* buf, size_t n) override {
    // Recorded before the clamp below, so it holds what the reader asked for and not what it was
    // given.
    largest = std::max(largest, n);
    // Once the data is used up this is 0, and a read of zero bytes is how the stream signals its
    // end.
    const size_t k = std::min({n, chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  size_t largest = 0;

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// The early cases fail on the prefix or on missing bytes; those from the body varint on, except
// where the length itself is wrong, arrive as whole frames and are explained by the walk in
// ReadMessage. The limit is met exactly: ff ff ff ff 07 is 2^31 - 1, while 80 80 80 80 08 is 8 <<
// 28 = 2^31, one too many.
TEST(ACIFraming, ReadErrors) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"empty stream", "", "EOF"},
      {"end inside the prefix", Unhex("80"), "unexpected EOF"},
      {"end inside the body", Unhex("05") + "ab", "unexpected EOF"},
      {"prefix past 64 bits", Unhex("ffffffffffffffffff02"), "varint overflow"},
      {"length 2^63 - 1", Unhex("ffffffffffffffff7f"), "invalid out-of-range message length 9223372036854775807"},
      // The size check passes at 2147483647 (the body is then missing).
      {"largest allowed length", Unhex("ffffffff07") + "0123456789", "unexpected EOF"},
      {"one past the largest", Unhex("8080808008"), "message exceeds max size (2147483648 > 2147483647)"},
      // Eleven bytes; ten are read whatever the tenth holds.
      {"body varint past ten bytes", Unhex("0c") + Unhex("08ffffffffffffffffffff01"), "proto: integer overflow"},
      {"length past its message", Unhex("03") + Unhex("0a0568"), "proto: negative length found during unmarshaling"},
      {"nested length past its message", Unhex("04") + Unhex("42020a05"),
       "proto: negative length found during unmarshaling"},
      {"stray end of group", Unhex("01") + Unhex("0c"), "proto: unexpected end of group"},
      {"field cut short", Unhex("02") + Unhex("0980"), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protoio::StringInStream in(c.bytes);
    pb::Request got;
    const framework::errors::Error err = ReadMessage(in, got);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
  }
  // The stream conditions are the reader's own values.
  protoio::StringInStream empty("");
  pb::Request got;
  // Compared with the error value itself, where the table above checks just the text.
  EXPECT_EQ(ReadMessage(empty, got), protoio::ErrEOF);
  const std::string cut_bytes = Unhex("80");
  protoio::StringInStream cut(cut_bytes);
  EXPECT_EQ(ReadMessage(cut, got), protoio::ErrUnexpectedEOF);
}

TEST(ACIFraming, BodyBufferGrowsWithTheBytesReceived) {
  // The largest prefix allowed, then ten bytes and the end: no read may ask
  // for room the peer has not sent towards (a 2 GiB reservation).
  Trickle hostile(Unhex("ffffffff07") + "0123456789", 4096);
  pb::Request got;
  EXPECT_EQ(ReadMessage(hostile, got), protoio::ErrUnexpectedEOF);
  // 64 << 10 is 65536 bytes, far below the 2147483647 that the prefix announces.
  EXPECT_LE(hostile.largest, size_t{64} << 10);

  // A valid large frame that arrives in small pieces still reads whole.
  pb::Request big;
  big.mutable_check_tx()->set_tx(std::string(300000, 'x'));
  // The frame is longer than 300000 bytes, so reads of at most 1000 need more than 300 rounds to
  // fill the body.
  Trickle slow(Frame(big), 1000);
  ASSERT_FALSE(ReadMessage(slow, got));
  EXPECT_EQ(got.check_tx().tx().size(), 300000u);
}

}  // namespace
}  // namespace engine::aci::types
