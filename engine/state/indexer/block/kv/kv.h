// BlockerIndexer: the key-value block event indexer. It shares the
// "tx_index" database with the transaction indexer, seen through a prefix
// view under "block_events". Keys are ordered-code tuples
// (engine/libs/orderedcode), so that key order follows field order and a
// prefix of fields selects exactly the keys that begin with them:
//
//   height entry     ("block.height", H)  -> H
//   attribute entry  (T.K, V, H, S)       -> H
//
// for the block height H, an event of type T with an indexed attribute
// K = V, and S the event's sequence number (eventSeq, counted per indexer
// object from 1 and never stored). Values hold H as a zig-zag varint
// (int64ToBytes). Two older attribute key shapes are still read:
// (T.K, V, H, E) and (T.K, V, H, E, S) with E a text.
//
// Searches take the query language of the transaction indexer, with
// "block.height" in place of "tx.height", and answer the matching heights
// in ascending order; a height whose height entry is missing is never
// answered. Matches are kept per event: a block matches when one of its
// events satisfies every attribute condition. Searches have no limit on
// the heights they return, and a cancelled one returns what it has.
//
// Thread safety: Index is called from one task (eventSeq is a plain
// counter); Has and Search only read and may run beside it.
#ifndef ENGINE_STATE_INDEXER_BLOCK_KV_KV_H_
#define ENGINE_STATE_INDEXER_BLOCK_KV_KV_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/db.h"
#include "engine/internal/indexer/indexer_utils.h"
#include "engine/state/indexer/block.h"
#include "engine/state/indexer/query_range.h"

namespace olvenar::aci {
class Event;
}

namespace engine::state::indexer::block::kv {

using engine::internal::indexer::HeightInfo;
using engine::internal::indexer::Matches;
using framework::core::Bytes;
using framework::core::BytesView;

class BlockerIndexer final : public BlockIndexer {
 public:
  // `store` is the prefix view of the "tx_index" database.
  explicit BlockerIndexer(std::shared_ptr<engine::db::DB> store);

  Result<bool> Has(int64_t height) override;
  // One synced batch per block. A block whose events hold the attribute
  // "block.height" (indexed or not) fails with "failed to index
  // FinalizeBlock events: event type and attribute key \"block.height\" is
  // reserved; please use a different key" and nothing of it is written.
  Error Index(const engine::types::EventDataNewBlockEvents& events) override;
  // Iterator failures and unknown operators are returned as errors.
  Result<std::vector<int64_t>> Search(const RequestContextRef& ctx,
                                      const engine::libs::pubsub::query::Query& q) override;
  void SetLogger(engine::libs::log::LoggerRef logger) override { log_ = std::move(logger); }

 private:
  Error indexEvents(engine::db::Batch& batch, const std::vector<olvenar::aci::Event>& events, int64_t height);
  Result<Matches> match(const RequestContextRef& ctx, const Condition& c, std::string_view startKey, Matches filtered,
                        bool firstRun, const HeightInfo& hi);
  Result<Matches> matchRange(const RequestContextRef& ctx, const QueryRange& r, std::string_view startKey,
                             Matches filtered, bool firstRun, const HeightInfo& hi);
  // The height steps of a scan: false when the key is to be skipped
  // (errors are logged).
  bool heightAccepts(std::string_view key, const HeightInfo& hi);

  std::shared_ptr<engine::db::DB> store_;
  int64_t eventSeq_ = 0;
  engine::libs::log::LoggerRef log_;
};

std::shared_ptr<BlockerIndexer> New(std::shared_ptr<engine::db::DB> store);

// ---- keys and values ----------------------------------------------------

Bytes heightKey(int64_t height);
Bytes eventKey(std::string_view compositeKey, std::string_view value, int64_t height, int64_t eventSeq);

// Zig-zag (2x for x >= 0, -2x - 1 below), then base-128 groups, least
// significant first, the high bit set on all but the last; 1 to 10 bytes.
Bytes int64ToBytes(int64_t v);
// Reads back exactly one such value.
Result<int64_t> int64FromBytes(std::string_view b);

// The height of a height entry's key, in decimal.
Result<std::string> parseValueFromPrimaryKey(std::string_view key);
// The attribute value of an attribute entry's key.
Result<std::string> parseValueFromEventKey(std::string_view key);
// The height of an attribute entry's key.
Result<int64_t> parseHeightFromEventKey(std::string_view key);
// The event sequence of an attribute entry's key, in any of its three
// shapes (0 for the shape without one).
Result<int64_t> parseEventSeqFromEventKey(std::string_view key);

}  // namespace engine::state::indexer::block::kv

#endif  // ENGINE_STATE_INDEXER_BLOCK_KV_KV_H_
