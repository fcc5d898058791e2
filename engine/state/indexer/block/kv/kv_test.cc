/*
 * Checks the indexer at two levels: the exact keys and bytes it writes and reads, and the heights
 * its searches return. The fixture indexes eight small blocks through a prefix view over SpyDB,
 * which records writes and iterations, and a Recorder takes the log lines. SetUp empties both
 * records at its end, so a test sees just what its own calls caused. Tests that look at writes
 * build a separate store and indexer of their own.
 */
#include "engine/state/indexer/block/kv/kv.h"

#include <gtest/gtest.h>

#include "engine/db/prefix_db.h"
#include "engine/db/spy_db_test.h"
#include "engine/libs/orderedcode/orderedcode.h"
#include "engine/libs/pubsub/query/query.h"
#include "engine/state/indexer/testutil_test.h"
#include "engine/types/events.h"
#include "framework/core/bytes.h"

namespace engine::state::indexer::block::kv {
namespace {

using engine::db::testing::SpyDB;
using engine::state::indexer::testing::Ev;
using engine::state::indexer::testing::MakeEvents;
using engine::state::indexer::testing::Recorder;
using engine::state::indexer::testing::Vectors;
using framework::core::HexDecode;
namespace query = engine::libs::pubsub::query;

using Ops = std::vector<std::pair<Bytes, framework::core::OptBytes>>;

const Bytes kPrefix = "block_events";

engine::types::EventDataNewBlockEvents Block(int64_t height, const std::vector<Ev>& events) {
  engine::types::EventDataNewBlockEvents b;
  b.Height = height;
  b.Events = MakeEvents(events);
  return b;
}

// Expected keys come from named test vectors and not from the encoder under test. An unknown name
// fails the test and yields an empty key, so the remaining checks still run.
Bytes Tuple(const std::string& name) {
  for (const auto& v : Vectors("tuple")) {
    if (v[0] == name) return *HexDecode(v[1]);
  }
  ADD_FAILURE() << "no vector " << name;
  return {};
}

// Eight indexed blocks; the searches below run on them.
class BlockIndexer : public ::testing::Test {
 protected:
  void SetUp() override {
    idx_.SetLogger(log_);
    const std::vector<std::pair<int64_t, std::vector<Ev>>> blocks = {
        {1, {{"mint", {{"amount", "5"}}}, {"transfer", {{"to", "a"}}}}},
        {2, {{"mint", {{"amount", "20"}}}}},
        {3, {{"mint", {{"amount", "15"}}}, {"burn", {{"amount", "5"}}}}},
        {4, {{"mint", {{"amount", "40"}}}}},
        {5, {{"mint", {{"amount", "50"}}}}},
        {6, {{"mint", {{"amount", "60"}}}}},
        {7, {{"mint", {{"amount", "5"}}}, {"burn", {{"amount", "7"}}}}},
        {8, {}},
    };
    // Blocks go in by ascending height, so the events get sequences 1 and 2 in block 1, 4 and 5 in
    // block 3, and 9 and 10 in block 7.
    for (const auto& [h, events] : blocks) ASSERT_FALSE(idx_.Index(Block(h, events)));
    // Attribute entries of a block whose height entry is missing.
    ASSERT_FALSE(view_->Set(eventKey("mint.amount", "5", 9, 100), int64ToBytes(9)));
    spy_->Clear();
    log_->Take();
  }

  // Gives the heights as text joined by spaces, so a table row can state them in one string; a
  // failed search gives "error: " and its message, which no expected height list equals.
  std::string Find(std::string_view text, const RequestContextRef& ctx = framework::core::Background()) {
    auto q = query::New(text);
    EXPECT_TRUE(q) << text;
    auto got = idx_.Search(ctx, *q);
    if (!got) return "error: " + got.error().Message();
    std::string out;
    for (int64_t h : *got) out += (out.empty() ? "" : " ") + std::to_string(h);
    return out;
  }

  // Members are initialised in this order, and the order matters: the view wraps the spy and the
  // indexer uses the view.
  std::shared_ptr<SpyDB> spy_ = std::make_shared<SpyDB>();
  std::shared_ptr<engine::db::DB> view_ = engine::db::NewPrefixDB(spy_, kPrefix);
  std::shared_ptr<Recorder> log_ = std::make_shared<Recorder>();
  kv::BlockerIndexer idx_{view_};
};

TEST_F(BlockIndexer, IndexWritesExactEntriesInOneSyncedBatch) {
  auto spy = std::make_shared<SpyDB>();
  BlockerIndexer idx(engine::db::NewPrefixDB(spy, kPrefix));
  // Sequences count every event, typeless and unindexed ones included: the
  // mint event is the third.
  ASSERT_FALSE(idx.Index(Block(7, {{"", {{"x", "y"}}}, {"burn", {{"amount", "3", false}, {"", "v"}}},
                                   {"mint", {{"amount", "5"}}}})));
  auto writes = spy->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].kind, "batchsync");
  // Two entries are expected from three events: the typeless event, the attribute with its index
  // flag off and the one with an empty key write nothing. The height entry comes first, as Index
  // sets it before the events.
  EXPECT_EQ(writes[0].ops, (Ops{{kPrefix + Tuple("height_7"), Bytes("\x0E")},
                                {kPrefix + Tuple("event_mint_amount_5_h7_s3"), Bytes("\x0E")}}));
  EXPECT_EQ(heightKey(7), Tuple("height_7"));
  EXPECT_TRUE(*idx.Has(7));
  EXPECT_FALSE(*idx.Has(8));
}

TEST_F(BlockIndexer, ReservedHeightKeyRefusesTheBlock) {
  for (bool index : {true, false}) {
    auto spy = std::make_shared<SpyDB>();
    BlockerIndexer idx(engine::db::NewPrefixDB(spy, kPrefix));
    // The mint entry is already in the batch when the second event is refused, so the empty write
    // list below shows that the whole batch is dropped.
    auto err = idx.Index(Block(3, {{"mint", {{"amount", "5"}}}, {"block", {{"height", "9", index}}}}));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(),
              "failed to index FinalizeBlock events: event type and attribute key \"block.height\" is reserved; "
              "please use a different key");
    EXPECT_TRUE(spy->Writes().empty());
    EXPECT_FALSE(*idx.Has(3));
  }
}

TEST_F(BlockIndexer, HeightValues) {
  for (const auto& v : Vectors("varint")) {
    const int64_t x = std::stoll(v[0]);
    // Both directions are checked against the same vectors, so an error shared by writer and
    // reader would still show.
    EXPECT_EQ(framework::core::HexUpper(int64ToBytes(x)), v[1]) << x;
    EXPECT_EQ(*int64FromBytes(*HexDecode(v[1])), x) << x;
  }
  // 80 announces another byte that does not come. 0E is complete, so the 00 after it is surplus.
  // After nine FF bytes one bit is left, and 02 needs two.
  struct Case {
    std::string hex, err;
  } cases[] = {{"", "varint cut short"},
               {"80", "varint cut short"},
               {"0E00", "varint followed by other bytes"},
               {"FFFFFFFFFFFFFFFFFF02", "varint overflows a 64-bit integer"}};
  for (const auto& c : cases) EXPECT_EQ(int64FromBytes(*HexDecode(c.hex)).error().Message(), c.err) << c.hex;
}

TEST_F(BlockIndexer, KeyReaders) {
  // In "rest neither", 61 reads as a one-byte integer and leaves two bytes, and as text it stops
  // at the invalid escape 00 02, so both causes are in the message. In "kind then junk" the text
  // "k" is read, and C0 then starts a two-byte integer that has one byte.
  struct Case {
    std::string name;
    Bytes key;
    std::string seq;  // the sequence, or the error
  } cases[] = {
      {"current", eventKey("a.b", "v", 2, 77), "77"},
      // 65537 encodes as E1 00 01, whose tail also reads as a one-byte text.
      {"current 65537", Tuple("event_a_b_h2_s65537"), "65537"},
      {"current 131073", eventKey("a.b", "v", 2, 131073), "131073"},
      {"older, kind only", Tuple("legacy_kind"), "0"},
      {"older, kind and sequence", Tuple("legacy_kind_seq"), "9"},
      {"height entry", heightKey(5), "failed to parse event sequence: ordered code: text without terminator"},
      {"no sequence", engine::libs::orderedcode::Append({}, "a.b", "v", int64_t{2}),
       "failed to parse event sequence, invalid event format"},
      {"rest neither", engine::libs::orderedcode::Append({}, "a.b", "v", int64_t{2}) + std::string("\x61\x00\x02", 3),
       "failed to parse event sequence: ordered code: invalid escape 00 02 in text; and unexpected remainder after "
       "the event sequence: 2 bytes"},
      {"kind then junk", engine::libs::orderedcode::Append({}, "a.b", "v", int64_t{2}, "k") + "\xC0",
       "failed to parse event sequence: ordered code: integer needs 2 bytes, 1 left"},
  };
  for (const auto& c : cases) {
    auto seq = parseEventSeqFromEventKey(c.key);
    EXPECT_EQ(seq ? std::to_string(*seq) : seq.error().Message(), c.seq) << c.name;
  }
  EXPECT_EQ(*parseValueFromPrimaryKey(heightKey(-12)), "-12");
  EXPECT_EQ(parseValueFromPrimaryKey(heightKey(5) + "x").error().Message(), "unexpected remainder in key: x");
  // Keys use no separator characters, so a slash or a space in the value comes back unchanged.
  EXPECT_EQ(*parseValueFromEventKey(eventKey("a.b", "v/ w", 2, 1)), "v/ w");
  EXPECT_EQ(*parseHeightFromEventKey(eventKey("a.b", "v", -4, 1)), -4);
  EXPECT_EQ(parseHeightFromEventKey(heightKey(5)).error().Message(),
            "failed to parse event key: ordered code: text without terminator");
}

TEST_F(BlockIndexer, QueryTable) {
  // Block 3 holds mint.amount 15 as event 4 and burn.amount 5 as event 5, so joining the two finds
  // nothing although both are in one block. mint.amount = '5' finds 1 and 7 but not 9, which has
  // no height entry. For mint.amount CONTAINS '0' the values 20, 40, 50 and 60 answer.
  struct Case {
    std::string query;
    std::string found;  // ascending
  } cases[] = {
      {"block.height = 7", "7"},
      {"block.height = 70", ""},
      {"block.height = 7 AND block.height = 3", "7"},
      {"block.height > 3 AND block.height <= 6", "4 5 6"},
      {"block.height >= 8", "8"},
      {"block.height = 7 AND mint.amount = '5'", "7"},
      {"block.height = 2 AND mint.amount = '5'", ""},
      {"block.height >= 5 AND mint.amount > 10", "5 6"},
      {"block.height > 3 AND block.height < 6 AND mint.amount EXISTS", "4 5"},
      {"mint.amount = '5'", "1 7"},
      {"mint.amount > 10", "2 3 4 5 6"},
      {"mint.amount > 10 AND mint.amount < 50", "2 3 4"},
      {"mint.amount EXISTS", "1 2 3 4 5 6 7"},
      {"transfer.to CONTAINS 'a'", "1"},
      {"mint.amount CONTAINS '0'", "2 4 5 6"},
      // Conditions meet only within one event.
      {"mint.amount = '5' AND burn.amount = '7'", ""},
      {"mint.amount = '15' AND burn.amount = '5'", ""},
      {"mint.amount = '5' AND transfer.to = 'a'", ""},
      {"mint.amount > TIME 2024-01-01T00:00:00Z", ""},
      {"block.height CONTAINS '1'", ""},
      {"burn.amount = '5' AND block.height > 2", "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.query), c.found) << c.query;
}

TEST_F(BlockIndexer, HeightEqualityAloneIsOneLookup) {
  EXPECT_EQ(Find("block.height = 7"), "7");
  // One Has call answers this query, so no iterator is opened.
  EXPECT_TRUE(spy_->Iterations().empty());
  spy_->Clear();
  EXPECT_EQ(Find("block.height = 7 AND mint.amount = '5'"), "7");
  EXPECT_EQ(spy_->Iterations(), (std::vector<Bytes>{kPrefix + engine::libs::orderedcode::Append({}, "mint.amount", "5")}));
}

TEST_F(BlockIndexer, HeightEntriesAreNoAttributeEntries) {
  // EXISTS reads the height of each key as if it were an attribute entry, which fails and is
  // logged. Height 9 adds no line, having no height entry.
  EXPECT_EQ(Find("block.height EXISTS"), "");
  const auto lines = log_->Take();
  ASSERT_EQ(lines.size(), 8u);  // one per height entry
  EXPECT_EQ(lines[0], "error|failure to parse height from key:|err=failed to parse event key: ordered code: text "
                      "without terminator");
}

TEST_F(BlockIndexer, CancelledSearch) {
  auto [ctx, cancel] = framework::core::WithCancel(framework::core::Background());
  cancel();
  EXPECT_EQ(Find("mint.amount EXISTS", ctx), "");
  EXPECT_TRUE(spy_->Iterations().empty());
  auto got = idx_.Search(std::make_shared<engine::state::indexer::testing::EndsAfter>(2),
                         *query::New("mint.amount EXISTS"));
  // A search cancelled during its scan still succeeds and returns the matches made so far.
  ASSERT_TRUE(got);
  // The first key in order is mint.amount = "15", of block 3.
  EXPECT_EQ(*got, (std::vector<int64_t>{3}));
}

// Past 65536 events, sequences such as 65537 (E1 00 01) and 131073
// (E2 00 01) end in the bytes of a text terminator. Read as the older key
// shape, both would be sequence 0, and two events of one block would meet.
TEST_F(BlockIndexer, SequencesPast65536StayApart) {
  auto db = std::shared_ptr<engine::db::DB>(engine::db::NewMemDB());
  BlockerIndexer idx(engine::db::NewPrefixDB(db, kPrefix));
  // Typeless events write no attribute entries but use up sequences 1 to 65536, so the next block
  // starts at 65537.
  std::vector<Ev> first(65536, Ev{"", {}});
  ASSERT_FALSE(idx.Index(Block(1, first)));
  std::vector<Ev> second(65537, Ev{"", {}});
  second.front() = Ev{"a", {{"x", "1"}}};  // sequence 65537
  second.back() = Ev{"b", {{"y", "2"}}};   // sequence 131073
  ASSERT_FALSE(idx.Index(Block(2, second)));
  auto find = [&](std::string_view text) { return *idx.Search(framework::core::Background(), *query::New(text)); };
  EXPECT_EQ(find("a.x = '1'"), (std::vector<int64_t>{2}));
  EXPECT_EQ(find("b.y = '2'"), (std::vector<int64_t>{2}));
  // Both events are in block 2, so just their sequences keep them apart.
  EXPECT_EQ(find("a.x = '1' AND b.y = '2'"), (std::vector<int64_t>{}));
}

}  // namespace
}  // namespace engine::state::indexer::block::kv
