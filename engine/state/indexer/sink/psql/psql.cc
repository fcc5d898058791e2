#include "engine/state/indexer/sink/psql/psql.h"

#include <chrono>
#include <random>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/state/indexer/query_range.h"
#include "engine/types/events.h"
#include "framework/core/bytes.h"

namespace engine::state::indexer::sink::psql {

namespace fe = framework::errors;
using olvenar::aci::Event;

namespace {

constexpr std::string_view kTxResultColumns = "rowid, block_id, \"index\", created_at, tx_hash, tx_result";
constexpr std::string_view kEventColumns = "rowid, block_id, tx_id, type";
constexpr std::string_view kAttributeColumns = "event_id, key, composite_key, value";

Error Wrapped(std::string_view context, const Error& cause) {
  return fe::WithCause(fmt::format("{}: {}", context, cause.Message()), cause);
}

framework::core::Time NowUTC() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return framework::core::Time::Unix(0, ns);
}

// A random row id in [1, 2^63 - 1]: never 0, which would read as "no
// transaction" in events.tx_id.
int64_t randomBigserial() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  for (;;) {
    const auto v = static_cast<int64_t>(gen() >> 1);
    if (v != 0) return v;
  }
}

// An event of the type before the first "." of the composite key, with one
// indexed attribute (the rest of the key, the value); a key without "." is
// a type without attributes.
Event makeIndexedEvent(std::string_view compositeKey, std::string_view value) {
  Event e;
  const size_t dot = compositeKey.find('.');
  if (dot == std::string_view::npos) {
    e.set_type(std::string(compositeKey));
    return e;
  }
  e.set_type(std::string(compositeKey.substr(0, dot)));
  auto* a = e.add_attributes();
  a->set_key(std::string(compositeKey.substr(dot + 1)));
  a->set_value(std::string(value));
  a->set_index(true);
  return e;
}

// Appends the rows of `events` (those with a type) and of their indexed
// attributes; txID 0 writes NULL.
template <typename Events>
void bulkInsertEvents(int64_t blockID, int64_t txID, const Events& events, CopyRows& eventRows,
                      CopyRows& attrRows) {
  for (const Event& e : events) {
    if (e.type().empty()) continue;
    const int64_t rowid = randomBigserial();
    eventRows.BeginRow(4);
    eventRows.Int64(rowid);
    eventRows.Int64(blockID);
    if (txID > 0) {
      eventRows.Int64(txID);
    } else {
      eventRows.Null();
    }
    eventRows.Text(e.type());
    for (const auto& a : e.attributes()) {
      if (!a.index()) continue;
      attrRows.BeginRow(4);
      attrRows.Int64(rowid);
      attrRows.Text(a.key());
      attrRows.Text(e.type() + "." + a.key());
      attrRows.Text(a.value());
    }
  }
}

template <typename T, typename F>
std::string ArrayText(const std::vector<T>& items, F&& text) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(text(items[i]));
  }
  out.push_back('}');
  return out;
}

Result<int64_t> ReadInt64(const std::optional<std::string>& v) {
  if (!v) return fe::Fail(fe::New("NULL where an integer was expected"));
  try {
    size_t used = 0;
    int64_t x = std::stoll(*v, &used);
    if (used == v->size()) return x;
  } catch (const std::exception&) {
  }
  return fe::Fail(fe::Newf("unexpected integer text \"{}\"", *v));
}

}  // namespace

EventSink::EventSink(std::unique_ptr<psql::DB> store, std::string chainID)
    : store_(std::move(store)), chainID_(std::move(chainID)) {}

Result<std::shared_ptr<EventSink>> NewEventSink(const std::string& connStr, const std::string& chainID) {
  auto db = DB::Open(connStr);
  if (!db) return fe::Fail(db.error());
  return std::make_shared<EventSink>(std::move(*db), chainID);
}

Error EventSink::IndexBlockEvents(const engine::types::EventDataNewBlockEvents& h) {
  const framework::core::Time now = NowUTC();
  return store_->RunInTransaction([&](Tx& tx) -> Error {
    const Param params[] = {std::to_string(h.Height), chainID_, now.FormatRFC3339Nano()};
    auto rows = tx.Query(
        "INSERT INTO blocks (height, chain_id, created_at) VALUES ($1::bigint, $2, $3::timestamptz) "
        "ON CONFLICT DO NOTHING RETURNING rowid",
        params);
    if (!rows) return Wrapped("indexing block header", rows.error());
    if (rows->empty()) return {};  // indexed before
    auto blockID = ReadInt64((*rows)[0][0]);
    if (!blockID) return Wrapped("indexing block header", blockID.error());

    CopyRows eventRows, attrRows;
    const Event heightEvent = makeIndexedEvent(BlockHeightKey, std::to_string(h.Height));
    bulkInsertEvents(*blockID, 0, std::vector<Event>{heightEvent}, eventRows, attrRows);
    bulkInsertEvents(*blockID, 0, h.Events, eventRows, attrRows);
    if (auto err = tx.CopyIn("events", kEventColumns, eventRows)) return Wrapped("failed bulk insert of events", err);
    if (auto err = tx.CopyIn("attributes", kAttributeColumns, attrRows)) {
      return Wrapped("failed bulk insert of attributes", err);
    }
    return {};
  });
}

Error EventSink::IndexTxEvents(const std::vector<TxResult>& results) {
  const framework::core::Time now = NowUTC();
  return store_->RunInTransaction([&](Tx& tx) -> Error {
    // The block row of each result's height, in list order.
    std::vector<int64_t> blockIDs;
    {
      const Param params[] = {
          chainID_, ArrayText(results, [](const TxResult& r) { return std::to_string(r.height()); })};
      auto rows = tx.Query(
          "SELECT q.height, b.rowid FROM unnest($2::bigint[]) WITH ORDINALITY AS q(height, ord) "
          "LEFT JOIN blocks b ON b.height = q.height AND b.chain_id = $1 ORDER BY q.ord",
          params);
      Error err = rows ? Error() : rows.error();
      if (!err) {
        for (const Row& row : *rows) {
          if (!row[1]) {
            err = fe::Newf("no block indexed at height {}", row[0].value_or("?"));
            break;
          }
          auto id = ReadInt64(row[1]);
          if (!id) {
            err = id.error();
            break;
          }
          blockIDs.push_back(*id);
        }
      }
      if (err) return Wrapped("getting block ids for txs", Wrapped("getting block ids for txs from sql", err));
    }

    // Which results are there already.
    std::vector<bool> exists;
    {
      const Param params[] = {ArrayText(blockIDs, [](int64_t id) { return std::to_string(id); }),
                              ArrayText(results, [](const TxResult& r) { return std::to_string(r.index()); })};
      auto rows = tx.Query(
          "SELECT EXISTS (SELECT 1 FROM tx_results t WHERE t.block_id = q.block_id AND t.\"index\" = q.idx) "
          "FROM unnest($1::bigint[], $2::integer[]) WITH ORDINALITY AS q(block_id, idx, ord) ORDER BY q.ord",
          params);
      if (!rows) {
        return Wrapped("failed to prefetch which txrs were already indexed",
                       Wrapped("fetching already indexed txrs", rows.error()));
      }
      for (const Row& row : *rows) exists.push_back(row[0] && *row[0] == "t");
    }

    CopyRows txRows, eventRows, attrRows;
    for (size_t i = 0; i < results.size(); ++i) {
      if (exists[i]) continue;
      const TxResult& r = results[i];
      std::string encoded;
      if (!r.SerializeToString(&encoded)) {
        return Wrapped("marshaling tx_result", fe::New("the result cannot be encoded"));
      }
      const std::string digest = framework::core::HexUpper(engine::crypto::Sha256(r.tx()));
      const int64_t rowid = randomBigserial();
      txRows.BeginRow(6);
      txRows.Int64(rowid);
      txRows.Int64(blockIDs[i]);
      txRows.Int32(static_cast<int32_t>(r.index()));
      txRows.Timestamp(now);
      txRows.Text(digest);
      txRows.Text(encoded);
      const std::vector<Event> synthetic = {makeIndexedEvent("tx.hash", digest),
                                            makeIndexedEvent("tx.height", std::to_string(r.height()))};
      bulkInsertEvents(blockIDs[i], rowid, synthetic, eventRows, attrRows);
      bulkInsertEvents(blockIDs[i], rowid, r.result().events(), eventRows, attrRows);
    }
    if (auto err = tx.CopyIn("tx_results", kTxResultColumns, txRows)) return Wrapped("bulk inserting txrs", err);
    if (auto err = tx.CopyIn("events", kEventColumns, eventRows)) return Wrapped("bulk inserting events", err);
    if (auto err = tx.CopyIn("attributes", kAttributeColumns, attrRows)) {
      return Wrapped("bulk inserting attributes", err);
    }
    return {};
  });
}

Error EventSink::SearchBlockEvents(const RequestContextRef&, const engine::libs::pubsub::query::Query&) {
  return fe::New("block search is not supported via the postgres event sink");
}

Error EventSink::SearchTxEvents(const RequestContextRef&, const engine::libs::pubsub::query::Query&) {
  return fe::New("tx search is not supported via the postgres event sink");
}

Error EventSink::GetTxByHash(framework::core::BytesView) {
  return fe::New("getTxByHash is not supported via the postgres event sink");
}

Error EventSink::HasBlock(int64_t) { return fe::New("hasBlock is not supported via the postgres event sink"); }

Error EventSink::Stop() { return store_->Close(); }

Result<std::optional<int64_t>> EventSink::IndexedHeight() {
  const Param params[] = {chainID_};
  auto rows = store_->Query("SELECT max(height) FROM blocks WHERE chain_id = $1", params);
  if (!rows) return fe::Fail(Wrapped("reading the indexed height", rows.error()));
  if (rows->empty() || !(*rows)[0][0]) return std::optional<int64_t>();
  auto top = ReadInt64((*rows)[0][0]);
  if (!top) return fe::Fail(Wrapped("reading the indexed height", top.error()));
  return std::optional<int64_t>(*top - 1);
}

engine::state::txindex::TxIndexerPtr EventSink::TxIndexer() {
  return std::make_shared<BackportTxIndexer>(shared_from_this());
}

engine::state::indexer::BlockIndexerPtr EventSink::BlockIndexer() {
  return std::make_shared<BackportBlockIndexer>(shared_from_this());
}

// ---- adapters -----------------------------------------------------------------

Error BackportTxIndexer::AddBatch(const engine::state::txindex::Batch& b) { return psql_->IndexTxEvents(b.Ops); }

Result<std::optional<TxResult>> BackportTxIndexer::Get(framework::core::BytesView) {
  return fe::Fail(fe::New("the TxIndexer.Get method is not supported"));
}

Error BackportTxIndexer::Index(const TxResult& result) { return psql_->IndexTxEvents({result}); }

Result<std::vector<TxResult>> BackportTxIndexer::Search(const RequestContextRef&,
                                                        const engine::libs::pubsub::query::Query&) {
  return fe::Fail(fe::New("the TxIndexer.Search method is not supported"));
}

Result<bool> BackportBlockIndexer::Has(int64_t) {
  return fe::Fail(fe::New("the BlockIndexer.Has method is not supported"));
}

Error BackportBlockIndexer::Index(const engine::types::EventDataNewBlockEvents& events) {
  return psql_->IndexBlockEvents(events);
}

Result<std::vector<int64_t>> BackportBlockIndexer::Search(const RequestContextRef&,
                                                          const engine::libs::pubsub::query::Query&) {
  return fe::Fail(fe::New("the BlockIndexer.Search method is not supported"));
}

}  // namespace engine::state::indexer::sink::psql
