// EventSink: writes blocks, transaction results and their events into
// PostgreSQL tables for readers outside the node; the node never reads them
// back, so searches and lookups through the sink are refused.
//
// Tables (schema.sql beside this file; the node creates none):
//   blocks      rowid (from the database), height, chain_id, created_at;
//               one row per (height, chain_id)
//   tx_results  rowid, block_id, index, created_at, tx_hash (upper-case
//               hex SHA-256 of the transaction), tx_result (the protobuf
//               olvenar.aci.TxResult); one row per (block_id, index)
//   events      rowid, block_id, tx_id (NULL for block events), type
//   attributes  event_id, key, composite_key (type "." key), value
// Row ids of results and events are random non-negative 63-bit integers
// chosen here, so that all rows are built before anything is sent; rows go
// in by binary COPY, one load per table.
//
// Besides the application's events, every block gets the event
// "block.height" and every result the events "tx.hash" and "tx.height",
// each with one indexed attribute. Only indexed attributes are written;
// events with an empty type are left out.
//
// Each IndexBlockEvents and each IndexTxEvents call is one transaction: a
// failure anywhere leaves nothing of that call behind, and the retry writes
// all of it. A block indexed again, or a result indexed again, is skipped.
// Results can be indexed only after their block.
#ifndef ENGINE_STATE_INDEXER_SINK_PSQL_PSQL_H_
#define ENGINE_STATE_INDEXER_SINK_PSQL_PSQL_H_

#include <memory>
#include <string>
#include <vector>

#include "engine/state/indexer/block.h"
#include "engine/state/indexer/sink/psql/db.h"
#include "engine/state/txindex/indexer.h"

namespace engine::state::indexer::sink::psql {

using engine::state::txindex::TxResult;

class EventSink : public std::enable_shared_from_this<EventSink> {
 public:
  EventSink(std::unique_ptr<psql::DB> store, std::string chainID);

  psql::DB& DB() { return *store_; }

  // Writes the block row and its events; a block written before is
  // skipped with success. Failures: "indexing block header: <cause>",
  // "failed bulk insert of events: <cause>", "failed bulk insert of
  // attributes: <cause>".
  Error IndexBlockEvents(const engine::types::EventDataNewBlockEvents& events);
  // Writes the results that are not written yet, with their events.
  // Failures: "getting block ids for txs: <cause>" (also when a result's
  // block is not indexed), "failed to prefetch which txrs were already
  // indexed: <cause>", "marshaling tx_result: <cause>", "bulk inserting
  // txrs: <cause>", "bulk inserting events: <cause>", "bulk inserting
  // attributes: <cause>".
  Error IndexTxEvents(const std::vector<TxResult>& results);

  Error SearchBlockEvents(const RequestContextRef& ctx, const engine::libs::pubsub::query::Query& q);
  Error SearchTxEvents(const RequestContextRef& ctx, const engine::libs::pubsub::query::Query& q);
  Error GetTxByHash(framework::core::BytesView hash);
  Error HasBlock(int64_t height);

  // The tables are the record of what was indexed: one below the chain's
  // highest block row (none without a row), since the top block's results
  // go in a call of their own that a crash may have cut off; indexing it
  // again skips whatever is there. Failure: "reading the indexed height:
  // <cause>".
  Result<std::optional<int64_t>> IndexedHeight();

  // Closes the handle.
  Error Stop();

  // The sink seen as the two indexers.
  engine::state::txindex::TxIndexerPtr TxIndexer();
  engine::state::indexer::BlockIndexerPtr BlockIndexer();

 private:
  std::unique_ptr<psql::DB> store_;
  const std::string chainID_;
};

// Reads the connection settings (nothing is connected yet) and makes the
// sink; a failure of that is returned unchanged.
Result<std::shared_ptr<EventSink>> NewEventSink(const std::string& connStr, const std::string& chainID);

// The sink as a TxIndexer: AddBatch and Index write through IndexTxEvents;
// Get and Search fail ("the TxIndexer.Get method is not supported", "the
// TxIndexer.Search method is not supported"). IndexedHeight is the sink's;
// SetIndexedHeight has nothing to write (the block rows record it).
class BackportTxIndexer final : public engine::state::txindex::TxIndexer {
 public:
  explicit BackportTxIndexer(std::shared_ptr<EventSink> sink) : psql_(std::move(sink)) {}
  Error AddBatch(const engine::state::txindex::Batch& b) override;
  Result<std::optional<TxResult>> Get(framework::core::BytesView hash) override;
  Error Index(const TxResult& result) override;
  Result<std::vector<TxResult>> Search(const RequestContextRef& ctx,
                                       const engine::libs::pubsub::query::Query& q) override;
  void SetLogger(engine::libs::log::LoggerRef) override {}
  Result<std::optional<int64_t>> IndexedHeight() override { return psql_->IndexedHeight(); }

 private:
  std::shared_ptr<EventSink> psql_;
};

// The sink as a BlockIndexer: Index writes through IndexBlockEvents; Has
// and Search fail ("the BlockIndexer.Has method is not supported", "the
// BlockIndexer.Search method is not supported").
class BackportBlockIndexer final : public engine::state::indexer::BlockIndexer {
 public:
  explicit BackportBlockIndexer(std::shared_ptr<EventSink> sink) : psql_(std::move(sink)) {}
  Result<bool> Has(int64_t height) override;
  Error Index(const engine::types::EventDataNewBlockEvents& events) override;
  Result<std::vector<int64_t>> Search(const RequestContextRef& ctx,
                                      const engine::libs::pubsub::query::Query& q) override;
  void SetLogger(engine::libs::log::LoggerRef) override {}

 private:
  std::shared_ptr<EventSink> psql_;
};

}  // namespace engine::state::indexer::sink::psql

#endif  // ENGINE_STATE_INDEXER_SINK_PSQL_PSQL_H_
