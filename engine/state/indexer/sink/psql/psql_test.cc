#include "engine/state/indexer/sink/psql/psql.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/crypto/crypto.h"
#include "engine/state/indexer/testutil_test.h"
#include "engine/types/events.h"
#include "framework/core/bytes.h"

namespace engine::state::indexer::sink::psql {
namespace {

using engine::state::indexer::testing::Ev;
using engine::state::indexer::testing::MakeEvents;
using engine::state::indexer::testing::MakeTxResult;

// The server every test of this binary uses: QV_PSQL_CONN (a key=value
// connection string), or one started here by scripts/pg_temp.sh.
class Server {
 public:
  static Server& Get() {
    static Server s;
    return s;
  }
  const std::string& Conn() const { return conn_; }
  const std::string& Failure() const { return failure_; }

 private:
  Server() {
    if (const char* env = getenv("QV_PSQL_CONN"); env != nullptr && *env != '\0') {
      conn_ = env;
      return;
    }
    std::string tmpl = "/tmp/qvpgtest.XXXXXX";  // short: the socket path has a length limit
    if (::mkdtemp(tmpl.data()) == nullptr) {
      failure_ = "cannot make a directory";
      return;
    }
    dir_ = tmpl;
    auto [rc, out] = Run(fmt::format("bash {} start {} 2>&1", QV_PG_TEMP_SCRIPT, dir_));
    if (rc != 0) {
      failure_ = out;
      return;
    }
    conn_ = out.substr(0, out.find('\n'));
  }
  ~Server() {
    if (dir_.empty()) return;
    if (failure_.empty()) Run(fmt::format("bash {} stop {} 2>&1", QV_PG_TEMP_SCRIPT, dir_));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static std::pair<int, std::string> Run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::array<char, 4096> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    return {pclose(p), out};
  }

  std::string dir_, conn_, failure_;
};

int64_t Count(DB& db, std::string_view sql) {
  auto rows = db.Query(sql);
  EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Message());
  return rows ? std::stoll(*(*rows)[0][0]) : -1;
}

// The first column of every row, sorted byte-wise (whatever the
// database's collation).
std::vector<std::string> Column(DB& db, std::string_view sql) {
  auto rows = db.Query(sql);
  EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Message());
  std::vector<std::string> out;
  if (rows) {
    for (const Row& r : *rows) out.push_back(r[0].value_or("NULL"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

engine::types::EventDataNewBlockEvents Block(int64_t height, const std::vector<Ev>& events) {
  engine::types::EventDataNewBlockEvents b;
  b.Height = height;
  b.Events = MakeEvents(events);
  return b;
}

// A fresh database with the tables, per test.
class PsqlEventSink : public ::testing::Test {
 protected:
  void SetUp() override {
    const Server& server = Server::Get();
    if (!server.Failure().empty()) GTEST_SKIP() << "PostgreSQL could not start: " << server.Failure();
    admin_ = std::move(*DB::Open(server.Conn()));
    std::mt19937_64 rng{std::random_device{}()};
    name_ = fmt::format("qv_{:016x}", rng());
    auto created = admin_->Query("CREATE DATABASE " + name_);
    ASSERT_TRUE(created) << created.error().Message();
    conn_ = server.Conn() + " dbname=" + name_;
    auto sink = NewEventSink(conn_, "test-chain");
    ASSERT_TRUE(sink);
    sink_ = *sink;
    std::ifstream in(QV_PSQL_SCHEMA);
    std::stringstream text;
    text << in.rdbuf();
    std::string schema = text.str();
    for (size_t at = 0, end; (end = schema.find(';', at)) != std::string::npos; at = end + 1) {
      auto r = sink_->DB().Query(schema.substr(at, end - at));
      ASSERT_TRUE(r) << r.error().Message();
    }
  }
  void TearDown() override {
    if (!admin_) return;
    if (sink_) (void)sink_->Stop();
    (void)admin_->Query("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }

  DB& db() { return sink_->DB(); }

  std::unique_ptr<DB> admin_;
  std::string name_, conn_;
  std::shared_ptr<EventSink> sink_;
};

TEST_F(PsqlEventSink, SameBlockTwiceGivesOneRow) {
  const auto block = Block(5, {{"mint", {{"amount", "5"}}}, {"", {{"x", "y"}}}, {"burn", {{"amount", "3", false}}}});
  ASSERT_FALSE(sink_->IndexBlockEvents(block));
  ASSERT_FALSE(sink_->IndexBlockEvents(block));
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM blocks"), 1);
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM blocks WHERE height = 5 AND chain_id = 'test-chain' AND "
                        "created_at > now() - interval '1 minute'"),
            1);
  // The height event, mint and burn; the typeless event is left out, and
  // the unindexed attribute has no row.
  EXPECT_EQ(Column(db(), "SELECT type FROM events WHERE tx_id IS NULL"),
            (std::vector<std::string>{"block", "burn", "mint"}));
  EXPECT_EQ(Column(db(), "SELECT composite_key || '=' || value || '/' || key FROM attributes"),
            (std::vector<std::string>{"block.height=5/height", "mint.amount=5/amount"}));
}

// The top block's results may have been cut off by a crash, so the sink
// answers one below it; another chain's rows do not count.
TEST_F(PsqlEventSink, IndexedHeightIsOneBelowTheChainsTopBlock) {
  auto tx = sink_->TxIndexer();
  EXPECT_EQ(tx->IndexedHeight().value(), std::nullopt);
  ASSERT_FALSE(sink_->IndexBlockEvents(Block(3, {})));
  ASSERT_FALSE(sink_->IndexBlockEvents(Block(7, {})));
  ASSERT_TRUE(db().Query("INSERT INTO blocks (height, chain_id, created_at) VALUES (90, 'other', now())"));
  EXPECT_EQ(tx->IndexedHeight().value(), std::optional<int64_t>(6));
  // Nothing to record: the rows are the record.
  ASSERT_FALSE(tx->SetIndexedHeight(50));
  EXPECT_EQ(tx->IndexedHeight().value(), std::optional<int64_t>(6));
}

TEST_F(PsqlEventSink, TransactionsBeforeTheirBlockWriteNothing) {
  ASSERT_FALSE(sink_->IndexBlockEvents(Block(1, {})));
  auto err = sink_->IndexTxEvents({MakeTxResult(1, 0, "a", {}), MakeTxResult(2, 0, "b", {})});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "getting block ids for txs: getting block ids for txs from sql: no block indexed at height 2");
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM tx_results"), 0);
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM events WHERE tx_id IS NOT NULL"), 0);
  EXPECT_FALSE(sink_->IndexTxEvents({}));
}

TEST_F(PsqlEventSink, ValuesReadBackExactly) {
  const std::vector<std::string> values = {"a\tb\nc\\.", "'); DROP TABLE blocks; --", "\\.\n", "\"quoted\"",
                                           "é \r\n\\N"};
  std::vector<Ev> events;
  for (const auto& v : values) events.push_back(Ev{"odd'type\t", {{"k'\\", v}}});
  const std::string chain = "c'); DROP TABLE blocks; --\t\\.";
  auto sink = NewEventSink(conn_, chain);
  ASSERT_TRUE(sink);
  ASSERT_FALSE((*sink)->IndexBlockEvents(Block(3, events)));
  const auto result = MakeTxResult(3, 0, std::string("tx\0\t'\\", 6), events);
  ASSERT_FALSE((*sink)->IndexTxEvents({result}));
  EXPECT_EQ(Column(db(), "SELECT chain_id FROM blocks"), (std::vector<std::string>{chain}));

  auto rows = db().Query("SELECT a.value, a.key, a.composite_key, e.type, e.tx_id IS NULL FROM attributes a "
                         "JOIN events e ON e.rowid = a.event_id WHERE a.key <> 'height' AND a.key <> 'hash' "
                         "ORDER BY e.tx_id IS NULL, convert_to(a.value, 'UTF8')");
  ASSERT_TRUE(rows) << rows.error().Message();
  std::vector<std::string> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(rows->size(), 2 * values.size());
  for (size_t i = 0; i < rows->size(); ++i) {
    const Row& r = (*rows)[i];
    EXPECT_EQ(*r[0], sorted[i % values.size()]);
    EXPECT_EQ(*r[1], "k'\\");
    EXPECT_EQ(*r[2], "odd'type\t.k'\\");
    EXPECT_EQ(*r[3], "odd'type\t");
    EXPECT_EQ(*r[4], i < values.size() ? "f" : "t");
  }
  auto tx = db().Query("SELECT tx_hash, encode(tx_result, 'hex'), \"index\" FROM tx_results");
  ASSERT_TRUE(tx);
  ASSERT_EQ(tx->size(), 1u);
  EXPECT_EQ(*(*tx)[0][0], framework::core::HexUpper(engine::crypto::Sha256(result.tx())));
  EXPECT_EQ(*(*tx)[0][1], framework::core::HexLower(result.SerializeAsString()));
  (void)(*sink)->Stop();
}

TEST_F(PsqlEventSink, EveryResultGetsItsHashAndHeight) {
  ASSERT_FALSE(sink_->IndexBlockEvents(Block(7, {})));
  const auto r0 = MakeTxResult(7, 0, "zero", {{"transfer", {{"recipient", "a"}}}});
  const auto r1 = MakeTxResult(7, 1, "one", {});
  ASSERT_FALSE(sink_->IndexTxEvents({r0}));
  // One result exists already: only the other is written.
  ASSERT_FALSE(sink_->IndexTxEvents({r0, r1}));
  EXPECT_EQ(Column(db(), "SELECT \"index\" || ':' || tx_hash FROM tx_results"),
            (std::vector<std::string>{"0:" + framework::core::HexUpper(engine::crypto::Sha256("zero")),
                                      "1:" + framework::core::HexUpper(engine::crypto::Sha256("one"))}));
  EXPECT_EQ(Column(db(), "SELECT t.\"index\" || ' ' || a.composite_key || '=' || a.value FROM attributes a "
                         "JOIN events e ON e.rowid = a.event_id JOIN tx_results t ON t.rowid = e.tx_id"),
            (std::vector<std::string>{"0 transfer.recipient=a",
                                      "0 tx.hash=" + framework::core::HexUpper(engine::crypto::Sha256("zero")),
                                      "0 tx.height=7",
                                      "1 tx.hash=" + framework::core::HexUpper(engine::crypto::Sha256("one")),
                                      "1 tx.height=7"}));
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM events e JOIN tx_results t ON t.rowid = e.tx_id "
                        "WHERE e.block_id <> t.block_id"),
            0);
}

// A failure in the last load of a call leaves nothing of that call; the
// retry writes all of it.
TEST_F(PsqlEventSink, FailedCallLeavesNoRowAndTheRetryWritesAll) {
  for (auto sql : {"CREATE TABLE refuse (x int)",
                   "CREATE FUNCTION refuse_attributes() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "IF EXISTS (SELECT 1 FROM refuse) THEN RAISE EXCEPTION 'attributes refused'; END IF; "
                   "RETURN NEW; END $$",
                   "CREATE TRIGGER refuse_attributes BEFORE INSERT ON attributes FOR EACH ROW "
                   "EXECUTE FUNCTION refuse_attributes()",
                   "INSERT INTO refuse VALUES (1)"}) {
    auto r = db().Query(sql);
    ASSERT_TRUE(r) << r.error().Message();
  }
  const auto block = Block(4, {{"mint", {{"amount", "5"}}}});
  const auto result = MakeTxResult(4, 0, "tx", {{"transfer", {{"recipient", "a"}}}});
  auto err = sink_->IndexBlockEvents(block);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed bulk insert of attributes: flushing bulk insert: attributes refused"))
      << err.Message();
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM blocks"), 0);
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM events"), 0);

  ASSERT_TRUE(db().Query("DELETE FROM refuse"));
  ASSERT_FALSE(sink_->IndexBlockEvents(block));
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM blocks"), 1);
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM attributes"), 2);

  ASSERT_TRUE(db().Query("INSERT INTO refuse VALUES (1)"));
  err = sink_->IndexTxEvents({result});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("bulk inserting attributes: flushing bulk insert: attributes refused"))
      << err.Message();
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM tx_results"), 0);
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM events WHERE tx_id IS NOT NULL"), 0);
  ASSERT_TRUE(db().Query("DELETE FROM refuse"));
  ASSERT_FALSE(sink_->IndexTxEvents({result}));
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM tx_results"), 1);
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM events WHERE tx_id IS NOT NULL"), 3);
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM attributes"), 2 + 3);
}

TEST_F(PsqlEventSink, ReadsAreRefused) {
  const engine::libs::pubsub::query::Query q;
  auto ctx = framework::core::Background();
  EXPECT_EQ(sink_->SearchBlockEvents(ctx, q).Message(), "block search is not supported via the postgres event sink");
  EXPECT_EQ(sink_->SearchTxEvents(ctx, q).Message(), "tx search is not supported via the postgres event sink");
  EXPECT_EQ(sink_->GetTxByHash("h").Message(), "getTxByHash is not supported via the postgres event sink");
  EXPECT_EQ(sink_->HasBlock(1).Message(), "hasBlock is not supported via the postgres event sink");
  auto txIdx = sink_->TxIndexer();
  auto blockIdx = sink_->BlockIndexer();
  EXPECT_EQ(txIdx->Get("h").error().Message(), "the TxIndexer.Get method is not supported");
  EXPECT_EQ(txIdx->Search(ctx, q).error().Message(), "the TxIndexer.Search method is not supported");
  EXPECT_EQ(blockIdx->Has(1).error().Message(), "the BlockIndexer.Has method is not supported");
  EXPECT_EQ(blockIdx->Search(ctx, q).error().Message(), "the BlockIndexer.Search method is not supported");
  // Writes go through.
  ASSERT_FALSE(blockIdx->Index(Block(2, {})));
  engine::state::txindex::Batch b(1);
  (void)b.Add(MakeTxResult(2, 0, "x", {}));
  ASSERT_FALSE(txIdx->AddBatch(b));
  ASSERT_FALSE(txIdx->Index(MakeTxResult(2, 1, "y", {})));
  EXPECT_EQ(Count(db(), "SELECT count(*) FROM tx_results"), 2);
}

// A first write through settings that cannot connect fails with an error
// that starts with `prefix` and never holds the password "s3cr3t-pw".
void ExpectConnectErrorWithoutPassword(const std::string& conninfo, const std::string& prefix) {
  auto sink = NewEventSink(conninfo, "c");
  ASSERT_TRUE(sink);
  auto err = (*sink)->IndexBlockEvents(Block(1, {}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with(prefix)) << err.Message();
  EXPECT_EQ(err.Message().find("s3cr3t-pw"), std::string::npos) << err.Message();
}

// Connection failures name the host and the database, never the password.
TEST_F(PsqlEventSink, ErrorsKeepThePasswordOut) {
  ExpectConnectErrorWithoutPassword("host=/nonexistent/qv dbname=ledger user=indexer password=s3cr3t-pw",
                                    "cannot connect to PostgreSQL (host \"/nonexistent/qv\", database \"ledger\"): ");
  // Settings that do not parse are refused without quoting them.
  auto bad = NewEventSink("host=x password='s3cr3t-pw", "c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "the psql connection settings cannot be parsed");
  // A URI works too.
  EXPECT_TRUE(NewEventSink("postgresql://indexer:s3cr3t-pw@localhost/ledger", "c"));
}

// The host is quoted by this code, not only by libpq: a password that also
// names the socket's directory is hidden there too. No server is needed.
TEST(PsqlErrors, APasswordInTheSocketPathIsHiddenInTheHostToo) {
  ExpectConnectErrorWithoutPassword(
      "host=/nonexistent/s3cr3t-pw dbname=ledger user=indexer password=s3cr3t-pw",
      "cannot connect to PostgreSQL (host \"/nonexistent/xxxxx\", database \"ledger\"): ");
}

}  // namespace
}  // namespace engine::state::indexer::sink::psql
