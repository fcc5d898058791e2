/*
 * Runs the byte filter over messages built by protobuf and over hand-written bytes, and compares
 * the exact error text or its absence. The protobuf messages show that the filter agrees with the
 * real encoder; the raw strings reach shapes that encoder does not produce, such as truncated
 * lengths. A second test holds the computed receive capacity against real encoded sizes.
 */
#include "engine/mempool/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/internal/protowire/wire_cursor.h"
#include "engine/mempool/reactor.h"
#include "olvenar/mempool/types.pb.h"

namespace engine::mempool {
namespace {

namespace mp = ::olvenar::mempool;
using namespace std::string_literals;

std::string Msg(const std::vector<std::string>& txs) {
  mp::Message m;
  // The Txs field is created by the first add, so an empty list gives empty bytes; joining two
  // results gives a message with two Txs fields.
  for (const auto& tx : txs) m.mutable_txs()->add_txs(tx);
  return m.SerializeAsString();
}

TEST(MempoolBytesFilter, Cases) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t maxTx, maxBatch;
    std::string want;  // empty: passes
  };
  const int64_t MiB = 1 << 20;
  // The s suffix keeps the zero bytes inside a literal, and "ab" is joined separately because
  // \x05ab would read as one escape. With limits 4 and 5 the budget is 5, so "abc" and "def" fail
  // at a total of 6. The tag 8a 00 is field 1, wire type 2 in two bytes; like a three-byte length,
  // it leaves the fast path for the cursor.
  const Case cases[] = {
      {"one transaction", Msg({"a=1"}), 4194304, 0, ""},
      {"exactly max_tx_bytes", Msg({"abcd"}), 4, 0, ""},
      {"one byte more", Msg({"abcde"}), 4, 0, "transaction size 5 exceeds max_tx_bytes 4"},
      {"an empty Txs", "\x0a\x00"s, 4194304, 0, "mempool message contains no transactions"},
      {"other fields only", "\x10\x05\x1a\x01x"s, 4194304, 0, "mempool message contains no transactions"},
      {"empty bytes", "", 4194304, 0, "mempool message contains no transactions"},
      {"an empty entry", "\x0a\x02\x0a\x00"s, 4194304, 0, "mempool batch contains an empty transaction"},
      {"other fields inside Txs pass", "\x0a\x06\x10\x01\x0a\x02hi"s, 4194304, 0, ""},
      {"two 3 MiB with budget max_tx_bytes", Msg({std::string(3 * MiB, 'a'), std::string(3 * MiB, 'b')}), 4194304,
       0, "mempool batch exceeds 4194304 byte budget"},
      {"max_batch_bytes larger wins", Msg({std::string(3 * MiB, 'a'), std::string(3 * MiB, 'b')}), 4194304,
       8 * MiB, ""},
      {"two Txs fields share one tally", Msg({"abc"}) + Msg({"def"}), 4, 5, "mempool batch exceeds 5 byte budget"},
      {"no limits", Msg({std::string(100, 'x')}), 0, 0, ""},
      {"truncated varint", "\x0a\x80"s, 4194304, 0, "truncated varint"},
      {"length out of bounds", "\x0a\x05\x0a"s, 4194304, 0, "length out of bounds"},
      {"illegal field number", "\x00"s, 4194304, 0, "illegal field number: 0"},
      {"unsupported wire type", "\x0b"s, 4194304, 0, "unsupported wire type: 3"},
      // Entries of every length encoding, and malformed ones, inside Txs.
      {"an entry past the end", "\x0a\x04\x0a\x05"s + "ab", 4194304, 0, "length out of bounds"},
      {"a two-byte entry length past the end", "\x0a\x04\x0a\x80\x01"s + "a", 4194304, 0, "length out of bounds"},
      {"a truncated entry length", "\x0a\x02\x0a\x80"s, 4194304, 0, "truncated varint"},
      {"an entry tag in two bytes", "\x0a\x05\x8a\x00\x02hi"s, 4194304, 0, ""},
      {"a two-byte entry length over max_tx_bytes", Msg({std::string(200, 'x')}), 199, 0,
       "transaction size 200 exceeds max_tx_bytes 199"},
      {"a three-byte entry length", Msg({std::string(20000, 'x')}), 20000, 0, ""},
      {"a three-byte entry length over max_tx_bytes", Msg({std::string(20000, 'x')}), 19999, 0,
       "transaction size 20000 exceeds max_tx_bytes 19999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    framework::errors::Error err = filterMempoolMsgBytes(c.bytes, c.maxTx, c.maxBatch);
    // A pass turns into empty text, so one comparison covers both outcomes; rewording an error
    // breaks its case.
    EXPECT_EQ(err ? err.Message() : "", c.want);
  }
}

TEST(MempoolBytesFilter, ChannelCapacityFitsOneMaximalTx) {
  // The length 4194304 takes four varint bytes: the entry is 1 + 4 + 4194304 = 4194309, and the
  // message around it 1 + 4 + 4194309 = 4194314.
  EXPECT_EQ(maxMsgSizeForTx(4194304), 4194314);
  EXPECT_EQ(static_cast<int64_t>(Msg({std::string(4194304, 'x')}).size()), 4194314);
  // Here both lengths fit in one byte: 1 + 1 + 100 = 102, then 1 + 1 + 102 = 104.
  EXPECT_EQ(maxMsgSizeForTx(100), static_cast<int64_t>(Msg({std::string(100, 'x')}).size()));
}

}  // namespace
}  // namespace engine::mempool
