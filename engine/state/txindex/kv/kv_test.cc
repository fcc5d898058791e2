/*
 * Tests the kv transaction index on in-memory databases: the exact keys and values a batch writes,
 * the input refused before anything is stored, the treatment of a second result for the same
 * transaction, and the reading of key strings. Results go in through AddBatch or Index and are
 * checked through Get or against the raw entries. A spy database records writes and can be told to
 * fail them; a plain in-memory one serves where the content alone matters.
 */
#include "engine/state/txindex/kv/kv.h"

#include <gtest/gtest.h>

#include "engine/crypto/crypto.h"
#include "engine/db/memdb.h"
#include "engine/db/prefix_db.h"
#include "engine/db/spy_db_test.h"
#include "engine/state/indexer/testutil_test.h"
#include "framework/core/bytes.h"

namespace engine::state::txindex::kv {
namespace {

using engine::db::testing::SpyDB;
using engine::state::indexer::testing::Attr;
using engine::state::indexer::testing::Ev;
using engine::state::indexer::testing::MakeTxResult;
using engine::state::indexer::testing::Vectors;
using framework::core::HexDecode;
using framework::core::HexUpper;

using Ops = std::vector<std::pair<Bytes, framework::core::OptBytes>>;

// Every entry of the database, in key order.
Ops Entries(engine::db::DB& db) {
  Ops out;
  // The empty prefix matches every key, so the walk covers the whole database. A pair is copied
  // into owned Bytes before Next moves the iterator.
  auto it = engine::db::IteratePrefix(db, "");
  for (; (*it)->Valid(); (*it)->Next()) out.emplace_back(Bytes((*it)->Key()), Bytes((*it)->Value()));
  return out;
}

// The oracle's record: height 5, index 1, tx "tx-a", a transfer event with
// an indexed recipient "a" and an unindexed amount, and an event without
// a type.
TxResult OracleSample() {
  // The third value of an attribute is its index flag. Amount carries false, so it stays in the
  // record but gets no key of its own; the typeless event's x gets none either.
  return MakeTxResult(5, 1, "tx-a",
                      {{"transfer", {{"recipient", "a"}, {"amount", "100", false}}}, {"", {{"x", "y"}}}});
}

TEST(TxIndex, AddBatchWritesExactEntriesInOneSyncedBatch) {
  // Column 1 of the row is the transaction in hex, column 2 its SHA-256 in upper-case hex, and
  // column 3 the serialized record expected under that digest.
  auto vec = Vectors("txresult");
  ASSERT_EQ(vec.size(), 1u);
  const Bytes digest = *HexDecode(vec[0][2]);
  const Bytes record = *HexDecode(vec[0][3]);
  ASSERT_EQ(HexUpper(engine::crypto::Sha256(*HexDecode(vec[0][1]))), vec[0][2]);

  auto spy = std::make_shared<SpyDB>();
  TxIndex idx(spy);
  Batch b = NewBatch(2);
  // The attribute with the empty key must survive in the stored record, yet no entry is written
  // for it.
  ASSERT_FALSE(b.Add(MakeTxResult(5, 0, "tx-b", {{"transfer", {{"recipient", "b"}, {"", "no key"}}}})));
  ASSERT_FALSE(b.Add(OracleSample()));
  ASSERT_EQ(b.Size(), 2u);
  ASSERT_FALSE(idx.AddBatch(b));

  const Bytes digestB = engine::crypto::Sha256("tx-b");
  // A key such as "transfer.recipient/a/5/1$es$2" reads as type.key, value, height 5, index 1 and
  // event sequence 2. The height entry has 5 both as value and as height and ends in sequence 0.
  auto writes = spy->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].kind, "batchsync");
  // Sequences count every event in order, typeless ones included: tx-b's
  // event is 1, the sample's events 2 and 3.
  EXPECT_EQ(writes[0].ops, (Ops{
                               {"transfer.recipient/b/5/0$es$1", digestB},
                               {"tx.height/5/5/0$es$0", digestB},
                               {digestB, MakeTxResult(5, 0, "tx-b", {{"transfer", {{"recipient", "b"}, {"", "no key"}}}})
                                             .SerializeAsString()},
                               {"transfer.recipient/a/5/1$es$2", digest},
                               {"tx.height/5/5/1$es$0", digest},
                               {digest, record},
                           }));
  auto got = idx.Get(digest);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->SerializeAsString(), record);
}

// Both tx.hash and tx.height are refused, whether or not the attribute asks to be indexed.
TEST(TxIndex, ReservedKeysRefuseTheWholeCall) {
  struct Case {
    std::string type, key;
    bool index;
  } cases[] = {{"tx", "hash", true}, {"tx", "height", false}, {"tx", "height", true}, {"tx", "hash", false}};
  for (const auto& c : cases) {
    auto spy = std::make_shared<SpyDB>();
    TxIndex idx(spy);
    // The good result goes in first, so an index that wrote as it went would leave its entries
    // behind. The empty write log shows that one bad event stops the whole batch.
    Batch b = NewBatch(2);
    (void)b.Add(MakeTxResult(1, 0, "fine", {{"transfer", {{"recipient", "a"}}}}));
    (void)b.Add(MakeTxResult(1, 1, "bad", {{c.type, {{c.key, "x", c.index}}}}));
    auto err = idx.AddBatch(b);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "event type and attribute key \"" + c.type + "." + c.key +
                                 "\" is reserved; please use a different key");
    // Index must refuse the bad result alone with the same text; the two checks below then cover
    // both calls.
    EXPECT_EQ(idx.Index(b.Ops[1]).Message(), err.Message());
    EXPECT_TRUE(spy->Writes().empty());
    EXPECT_TRUE(Entries(*spy).empty());
  }
}

TEST(TxIndex, IndexNeverReplacesASuccessByAFailure) {
  auto db = std::shared_ptr<engine::db::DB>(engine::db::NewMemDB());
  TxIndex idx(db);
  // The record is found by the hash of the transaction's bytes, so the calls below address one
  // record although their heights differ.
  const Bytes hash = engine::crypto::Sha256("tx");
  auto code = [&] { return (*idx.Get(hash))->result().code(); };

  // The last argument is the result code; left out, it is 0, which means success.
  ASSERT_FALSE(idx.Index(MakeTxResult(1, 0, "tx", {}, 7)));
  EXPECT_EQ(code(), 7u);  // nothing stored: the failure is kept
  ASSERT_FALSE(idx.Index(MakeTxResult(1, 0, "tx", {}, 8)));
  EXPECT_EQ(code(), 8u);  // a failure replaces a failure
  ASSERT_FALSE(idx.Index(MakeTxResult(2, 0, "tx", {})));
  EXPECT_EQ(code(), 0u);
  // Taken after the success. Comparing all entries shows that the refused failure left neither a
  // new record nor the transfer entry its event would have given, although Index reports no error.
  const auto entries = Entries(*db);
  ASSERT_FALSE(idx.Index(MakeTxResult(3, 0, "tx", {{"transfer", {{"recipient", "a"}}}}, 9)));
  EXPECT_EQ(code(), 0u);
  EXPECT_EQ(Entries(*db), entries);  // not a byte written
  // AddBatch makes no such check.
  Batch b = NewBatch(1);
  (void)b.Add(MakeTxResult(3, 0, "tx", {}, 9));
  ASSERT_FALSE(idx.AddBatch(b));
  EXPECT_EQ(code(), 9u);
}

// Three outcomes are told apart: an empty hash is an error, an unknown hash is a success without a
// value, and a record that can't be parsed is an error.
TEST(TxIndex, GetAnswers) {
  auto db = std::shared_ptr<engine::db::DB>(engine::db::NewMemDB());
  TxIndex idx(db);
  auto empty = idx.Get("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(framework::errors::Is(empty.error(), ErrorEmptyHash));
  EXPECT_EQ(empty.error().Message(), "transaction hash cannot be empty");
  auto missing = idx.Get(Bytes(32, 'x'));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // Three 0xff bytes are a varint cut off before its last byte, which protobuf can't parse.
  ASSERT_FALSE(db->Set(Bytes(32, 'y'), "\xff\xff\xff"));
  auto bad = idx.Get(Bytes(32, 'y'));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("error reading TxResult: ")) << bad.error().Message();
}

TEST(TxIndex, FailedWriteWritesNothing) {
  auto spy = std::make_shared<SpyDB>();
  // With 0 writes let through, the first batch write already fails.
  spy->FailBatchWritesAfter(0);
  TxIndex idx(spy);
  Batch b = NewBatch(1);
  (void)b.Add(MakeTxResult(1, 0, "tx", {{"transfer", {{"recipient", "a"}}}}));
  EXPECT_EQ(idx.AddBatch(b).Message(), "injected write failure");
  EXPECT_TRUE(Entries(*spy).empty());
}

TEST(TxIndex, KeyReaders) {
  EXPECT_EQ(keyForHeight(12, 3), "tx.height/12/12/3$es$0");
  EXPECT_EQ(keyForEvent("a.b", "x/y z", 7, 0, 42), "a.b/x/y z/7/0$es$42");
  // The closing slash keeps a scan for height 7 from matching height 70 as well.
  EXPECT_EQ(startKey({"a.b", "v", "7"}), "a.b/v/7/");
  // The height is the segment between the last two slashes, so "a.b/x/y/7/3" gives height 7 and
  // leaves "x/y" as the value. "a.b/v/7" has just two slashes: it is no tag key, and its "v" is
  // read as the height. Without "$es$" the sequence reads as 0.
  struct Case {
    std::string key;
    bool tag;
    std::string value;
    std::string height;  // the height, or the error
    std::string seq;
  } cases[] = {
      {"a.b/v/7/0$es$42", true, "v", "7", "42"},
      {"a.b/ x y /7/0$es$1", true, "x y", "7", "1"},
      {"a.b/x/y/7/3", true, "x/y", "7", "0"},  // written without a sequence
      {"a.b/v/7", false, "", "parsing height \"v\": invalid syntax", "0"},
      {"a.b/v/x7/0$es$1", true, "v", "parsing height \"x7\": invalid syntax", "1"},
      {"a.b/v/99999999999999999999/0$es$1", true, "v", "parsing height \"99999999999999999999\": value out of range",
       "1"},
      // The second-to-last "/" is looked for from two bytes before the last.
      {"a.b/v//0$es$1", true, "v", "parsing height \"v/\": invalid syntax", "1"},
      {"novalue", false, "", "separator not found", "0"},
      {"a/0", false, "", "second last separator not found", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTagKey(c.key), c.tag) << c.key;
    EXPECT_EQ(extractValueFromKey(c.key), c.value) << c.key;
    auto h = extractHeightFromKey(c.key);
    EXPECT_EQ(h ? std::to_string(*h) : h.error().Message(), c.height) << c.key;
    EXPECT_EQ(extractEventSeqFromKey(c.key), c.seq) << c.key;
  }
}

}  // namespace
}  // namespace engine::state::txindex::kv
