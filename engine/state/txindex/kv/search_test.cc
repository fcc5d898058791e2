/*
 * Runs queries against an index of nine small transactions and checks which of them come back.
 * SetUp stores them one batch at a time and then clears the spy's record, so that the scans seen
 * later come from searches. Find parses a query, runs Search and turns the outcome into one
 * string, which lets the tables state results and errors alike. Further tests look at the prefixes
 * scanned, at what a cancelled search returns and at what is logged for entries that can't be
 * used.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "engine/crypto/crypto.h"
#include "engine/db/memdb.h"
#include "engine/db/spy_db_test.h"
#include "engine/libs/pubsub/query/query.h"
#include "engine/state/indexer/testutil_test.h"
#include "engine/state/txindex/kv/kv.h"
#include "framework/core/bytes.h"

namespace engine::state::txindex::kv {
namespace {

using engine::db::testing::SpyDB;
using engine::state::indexer::testing::EndsAfter;
using engine::state::indexer::testing::Ev;
using engine::state::indexer::testing::MakeTxResult;
using engine::state::indexer::testing::Recorder;
namespace query = engine::libs::pubsub::query;

// Transactions are named by their bytes.
class TxSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    idx_.SetLogger(log_);
    struct Tx {
      std::string name;
      int64_t height;
      uint32_t index;
      std::vector<Ev> events;
    };
    // t2 and t3 share height 5. t7's height 12 sorts before 3 as key text, so height ranges have
    // to compare numbers. t6 carries two transfer events, t4's amount has spaces around it, t8's
    // secret is not indexed, and t9 holds a number too large for 64 bits.
    const std::vector<Tx> txs = {
        {"t1", 3, 0, {{"transfer", {{"recipient", "a"}, {"amount", "50"}}}}},
        {"t2", 5, 0, {{"transfer", {{"recipient", "a"}, {"amount", "150"}}}}},
        {"t3", 5, 1, {{"transfer", {{"recipient", "b"}, {"amount", "200"}}}, {"message", {{"sender", "a"}}}}},
        {"t4", 6, 0, {{"transfer", {{"recipient", "c"}, {"amount", " 7 "}}}}},
        {"t5", 7, 0, {{"memo", {{"text", "a/b"}}}}},
        {"t6", 8, 0, {{"transfer", {{"recipient", "a"}, {"amount", "1000"}}}, {"transfer", {{"recipient", "z"}, {"amount", "5"}}}}},
        {"t7", 12, 0, {{"transfer", {{"recipient", "a"}, {"amount", "101"}}}}},
        {"t8", 9, 0, {{"secret", {{"key", "value", false}}}, {"transfer", {{"recipient", "d"}, {"amount", "2.5"}}}}},
        {"t9", 4, 0, {{"big", {{"n", "100000000000000000000000"}}}, {"neg", {{"n", "-5"}}}}},
    };
    for (const Tx& t : txs) {
      Batch b = NewBatch(1);
      (void)b.Add(MakeTxResult(t.height, t.index, t.name, t.events));
      ASSERT_FALSE(idx_.AddBatch(b));
    }
    spy_->Clear();
  }

  // The names of what the query finds, sorted; or "error: ...".
  std::string Find(std::string_view text, const RequestContextRef& ctx = framework::core::Background()) {
    // A gtest ASSERT needs a function returning void, so EXPECT is used here and prints the query
    // text.
    auto q = query::New(text);
    EXPECT_TRUE(q) << text;
    auto got = idx_.Search(ctx, *q);
    if (!got) return "error: " + got.error().Message();
    std::vector<std::string> names;
    for (const auto& r : *got) names.push_back(r.tx());
    // The tables compare which transactions are found, not the order Search gives them in.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
  }

  // Must stay declared before idx_: members are initialised in the order of declaration, and idx_
  // is built from spy_.
  std::shared_ptr<SpyDB> spy_ = std::make_shared<SpyDB>();
  std::shared_ptr<Recorder> log_ = std::make_shared<Recorder>();
  TxIndex idx_{spy_};
};

std::string Hex(std::string_view tx) { return framework::core::HexUpper(engine::crypto::Sha256(tx)); }

// Some rows traced: "transfer.amount > 100 AND tx.height < 10" finds t2 (150), t3 (200) and t6
// (1000), while t7 (101) drops out at height 12. Recipient 'a' with amount '5' finds nothing
// although t6 has both, since they sit in different events. Of two height equalities the first one
// counts, so 5 and 6 give the transactions of height 5. For big.n, t9 passes a bound just below
// its value and fails one equal to it, so large numbers are compared without rounding.
TEST_F(TxSearch, QueryTable) {
  struct Case {
    std::string query;
    std::string found;
  } cases[] = {
      {"tx.height = 5", "t2 t3"},
      {"tx.height = 5 AND transfer.recipient = 'a'", "t2"},
      {"tx.height = 5 AND tx.height = 6", "t2 t3"},
      // A height range drops the equality.
      {"tx.height = 5 AND tx.height > 7", "t6 t7 t8"},
      {"tx.height > 5 AND tx.height <= 8", "t4 t5 t6"},
      {"tx.height >= 12", "t7"},
      {"tx.height > 100", ""},
      {"transfer.amount > 100 AND tx.height < 10", "t2 t3 t6"},
      {"tx.height < 10 AND transfer.recipient = 'a'", "t1 t2 t6"},
      {"transfer.recipient = 'a'", "t1 t2 t6 t7"},
      {"transfer.recipient = 'q'", ""},
      // Conditions meet only within one event.
      {"transfer.recipient = 'a' AND transfer.amount = '5'", ""},
      {"transfer.recipient = 'z' AND transfer.amount = '5'", "t6"},
      {"message.sender = 'a' AND transfer.recipient = 'b'", ""},
      {"transfer.recipient = 'a' AND transfer.amount > 500", "t6"},
      {"secret.key = 'value'", ""},
      {"secret.key EXISTS", ""},
      // Equality spells a value exactly as stored; CONTAINS and ranges see
      // it trimmed.
      {"transfer.amount = '7'", ""},
      {"transfer.amount = ' 7 '", "t4"},
      {"transfer.amount CONTAINS '7'", "t4"},
      {"transfer.amount > 6 AND transfer.amount < 8", "t4"},
      // An equality is the value exactly, not a prefix of it.
      {"memo.text = 'a'", ""},
      {"memo.text = 'a/b'", "t5"},
      {"memo.text CONTAINS '/'", "t5"},
      {"transfer.amount > 2 AND transfer.amount < 3", "t8"},
      {"big.n > 99999999999999999999999", "t9"},
      {"big.n > 100000000000000000000000", ""},
      {"neg.n < 0", "t9"},
      // Points in time are no numbers.
      {"transfer.amount > TIME 2024-01-01T00:00:00Z", ""},
      {"transfer.amount <= DATE 2024-01-01", ""},
      {"transfer.recipient EXISTS", "t1 t2 t3 t4 t6 t7 t8"},
      {"tx.height EXISTS", "t1 t2 t3 t4 t5 t6 t7 t8 t9"},
      // Height entries carry the sequence 0, which no event has.
      {"tx.height EXISTS AND transfer.recipient = 'a'", ""},
      // A height equality that is no number is dropped, leaving nothing.
      {"tx.height = '5'", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.query), c.found) << c.query;
}

// A tx.hash condition decides alone: t3 is found although the query also asks for height 1, and of
// two hashes the first is looked up. Upper and lower case hex both work. EXISTS brings no operand,
// so the lookup runs with an empty hash and its error comes back wrapped.
TEST_F(TxSearch, HashShortcut) {
  struct Case {
    std::string query;
    std::string found;
  } cases[] = {
      {"tx.hash = '" + Hex("t3") + "'", "t3"},
      {"tx.hash = '" + framework::core::HexLower(engine::crypto::Sha256("t3")) + "' AND tx.height = 1", "t3"},
      {"transfer.recipient = 'zz' AND tx.hash = '" + Hex("t2") + "' AND tx.hash = '" + Hex("t1") + "'", "t2"},
      {"tx.hash = '" + Hex("unknown") + "'", ""},
      {"tx.hash EXISTS", "error: error while retrieving the result: transaction hash cannot be empty"},
      {"tx.hash = 'abc'", "error: error during searching for a hash in the query: odd length hex string"},
      {"tx.hash = 'zz'",
       "error: error during searching for a hash in the query: invalid hex byte 0x7A at position 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.query), c.found) << c.query;
}

// A height equality is not scanned by itself when another condition is there; it lengthens that
// condition's prefix instead, giving "transfer.recipient/a/5/". In the third row it does so for
// the conditions on both sides of it. CONTAINS can't narrow the value, so it reads all of
// "transfer.amount/".
TEST_F(TxSearch, EqualityScansExactlyItsPrefix) {
  struct Case {
    std::string query;
    std::vector<Bytes> scans;
  } cases[] = {
      {"tx.height = 5", {"tx.height/5/5/"}},
      {"tx.height = 5 AND transfer.recipient = 'a'", {"transfer.recipient/a/5/"}},
      {"transfer.recipient = 'a' AND tx.height = 5 AND transfer.amount = '150'",
       {"transfer.recipient/a/5/", "transfer.amount/150/5/"}},
      // The first condition without matches ends the search.
      {"transfer.recipient = 'q' AND transfer.amount = '150'", {"transfer.recipient/q/"}},
      {"transfer.amount CONTAINS '5'", {"transfer.amount/"}},
  };
  for (const auto& c : cases) {
    // Drops the scans of the row before; the answer itself is of no interest here.
    spy_->Clear();
    (void)Find(c.query);
    EXPECT_EQ(spy_->Iterations(), c.scans) << c.query;
  }
}

// An ended context is not reported as an error: the search returns the matches it has so far.
TEST_F(TxSearch, CancelledSearchReturnsWhatItHas) {
  auto [ctx, cancel] = framework::core::WithCancel(framework::core::Background());
  // Cancelled before the search starts, so not even one scan may be opened.
  cancel();
  EXPECT_EQ(Find("transfer.recipient EXISTS", ctx), "");
  EXPECT_TRUE(spy_->Iterations().empty());
  // The first check passes; the scan stops after its first match, and the
  // answer holds just that one.
  auto q = query::New("transfer.recipient EXISTS");
  auto got = idx_.Search(std::make_shared<EndsAfter>(2), *q);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1u);
}

TEST_F(TxSearch, AbsentQueryFindsNothing) {
  // A default-built query, not one parsed from text, gives an empty list and no error.
  auto got = idx_.Search(framework::core::Background(), query::Query());
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

TEST_F(TxSearch, UnreadableEntriesAreLoggedAndSkipped) {
  // Both entries are set directly, past AddBatch. This one points to a hash that has no record.
  ASSERT_FALSE(spy_->Set("orphan.k/v/1/0$es$1", Bytes(32, 'o')));
  // The hash is t1's, which does have a record, so the unreadable height "x1" is the sole reason
  // to skip this entry.
  ASSERT_FALSE(spy_->Set("weird.k/v/x1/0$es$1", engine::crypto::Sha256("t1")));
  // Take also empties the log, so a row sees just the messages of its own query.
  log_->Take();
  struct Case {
    std::string query;
    std::string found;
    // A logged line is level, message and key=value pairs joined by "|".
    std::vector<std::string> logged;
  } cases[] = {
      {"orphan.k = 'v'", "", {"error|indexed transaction without its result record|hash=" + std::string(Bytes(32, 'o'))}},
      {"weird.k EXISTS", "", {"error|failure to parse height from key:|err=parsing height \"x1\": invalid syntax"}},
      {"transfer.amount > 100 AND transfer.amount < DATE 2024-01-01",
       "",
       // 150, 200, 101 and 1000 pass the lower bound and fail on the upper.
       std::vector<std::string>(4, "error|failed to parse bounds:|err=unable to parse arguments, unexpected type: int64")},
      {"tx.height >= TIME 2024-01-01T00:00:00Z AND memo.text = 'a/b'",
       "",
       {"error|failure checking for height bounds:|err=unable to parse arguments, unexpected type: Time"}},
  };
  // Trouble with an entry or a bound never fails the search; the match is dropped and logged. In
  // the last row t5 has the text 'a/b', but its height can't be compared with a point in time, so
  // it is left out.
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.query), c.found) << c.query;
    EXPECT_EQ(log_->Take(), c.logged) << c.query;
  }
}

}  // namespace
}  // namespace engine::state::txindex::kv
