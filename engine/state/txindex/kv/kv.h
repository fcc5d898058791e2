// TxIndex: the key-value transaction indexer, kept in the engine database
// "tx_index". Four kinds of entries, all numbers in plain decimal:
//
//   result record    SHA-256(tx), 32 raw bytes -> olvenar.aci.TxResult
//   height entry     "tx.height/H/H/I$es$0"     -> SHA-256(tx)
//   attribute entry  "T.K/V/H/I$es$S"           -> SHA-256(tx)
//   indexed height   "indexed_height"           -> H
//
// (the indexed height has no "/", so no tag scan meets it, and is not 32
// bytes long, so no record is under its key);
// for the block height H, the transaction's index I, an event of type T
// with an indexed attribute K = V (V as emitted, "/" and spaces included),
// and S the event's sequence number (eventSeq, counted per indexer object
// from 1 and never stored; keys stay unique through H and I). The height
// entry has the shape of an attribute entry of "tx.height", with the
// sequence 0.
//
// A search answers a compiled query: the first "tx.hash" condition decides
// alone; otherwise each condition is a prefix scan (an equality scans
// exactly its tag and value, narrowed by a height equality), range
// conditions on one tag merge into one numeric range, and the height
// conditions filter every other condition. Matches are kept per event, so a
// transaction matches when one of its events satisfies every attribute
// condition. What a search does not do, on purpose:
//   - "tx.height EXISTS" combined with other conditions matches nothing:
//     height entries carry the sequence 0, which no event has;
//   - there is no limit on the results (the RPC layer pages them);
//   - a cancelled search returns what it has gathered, without error.
//
// Thread safety: AddBatch and Index are called from one task (eventSeq is a
// plain counter); Get and Search only read and may run beside them.
#ifndef ENGINE_STATE_TXINDEX_KV_KV_H_
#define ENGINE_STATE_TXINDEX_KV_KV_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/db/db.h"
#include "engine/internal/indexer/indexer_utils.h"
#include "engine/state/indexer/query_range.h"
#include "engine/state/txindex/indexer.h"

namespace engine::state::txindex::kv {

using engine::internal::indexer::HeightInfo;
using engine::internal::indexer::Matches;
using engine::libs::pubsub::query::syntax::Condition;
using engine::state::indexer::QueryRange;

// "transaction hash cannot be empty"; compared by identity.
extern const Error ErrorEmptyHash;

class TxIndex final : public TxIndexer {
 public:
  // The database is shared with the block event indexer's prefix view.
  explicit TxIndex(std::shared_ptr<engine::db::DB> store);

  // One synced batch for the whole block; the first error (a reserved
  // attribute key, an encoding or database error) is returned and nothing
  // is written.
  Error AddBatch(const Batch& b) override;
  // ErrorEmptyHash for an empty hash; "error reading TxResult: <cause>" for
  // a record that does not decode. A database read failure throws
  // framework::errors::Panic.
  Result<std::optional<TxResult>> Get(BytesView hash) override;
  // As AddBatch for one result, except that a failed result (Code not 0)
  // never replaces a stored successful one: that call succeeds and writes
  // nothing.
  Error Index(const TxResult& result) override;
  Result<std::vector<TxResult>> Search(const RequestContextRef& ctx,
                                       const engine::libs::pubsub::query::Query& q) override;
  void SetLogger(engine::libs::log::LoggerRef logger) override { log_ = std::move(logger); }
  // None before the first SetIndexedHeight; "invalid indexed height
  // record" for a value that is not a non-negative decimal.
  Result<std::optional<int64_t>> IndexedHeight() override;
  // An unsynced write: the next synced batch, or the system, keeps it.
  Error SetIndexedHeight(int64_t height) override;
  // The matches of Search as keys: the scan keeps one digest per match,
  // and each record is read once for its height and index, then dropped.
  Result<std::vector<TxSearchKey>> SearchKeys(const RequestContextRef& ctx,
                                              const engine::libs::pubsub::query::Query& q) override;

 private:
  // Buffers a batch reuses from one result to the next.
  struct scratch {
    std::string key, value;
  };
  Error indexResult(const TxResult& result, engine::db::Batch& batch, scratch& s);
  Error indexEvents(const TxResult& result, BytesView hash, engine::db::Batch& batch, std::string& key);
  // The scan of every condition but a hash: matches to digests.
  Matches scan(const RequestContextRef& ctx, const std::vector<Condition>& conditions);
  Matches match(const RequestContextRef& ctx, const Condition& c, std::string_view startKey, Matches filtered,
                bool firstRun, const HeightInfo& hi);
  Matches matchRange(const RequestContextRef& ctx, const QueryRange& r, std::string_view startKey, Matches filtered,
                     bool firstRun, const HeightInfo& hi);
  // The height steps of a scan: false when the key is to be skipped
  // (errors are logged).
  bool heightAccepts(std::string_view key, const HeightInfo& hi);

  std::shared_ptr<engine::db::DB> store_;
  int64_t eventSeq_ = 0;
  engine::libs::log::LoggerRef log_;
};

std::shared_ptr<TxIndex> NewTxIndex(std::shared_ptr<engine::db::DB> store);

// ---- keys ---------------------------------------------------------------

std::string keyForHeight(int64_t height, uint32_t index);
std::string keyForEvent(std::string_view compositeKey, std::string_view value, int64_t height, uint32_t index,
                        int64_t eventSeq);
// The fields, each followed by "/".
std::string startKey(std::initializer_list<std::string_view> fields);
// tag/arg/H/ when height > 0, else tag/arg/ (arg as written in the query).
std::string startKeyForCondition(const Condition& c, int64_t height);

// At least three "/".
bool isTagKey(std::string_view key);
// Between the first "/" and the second-to-last, white space trimmed; empty
// when the key holds fewer than two "/".
std::string_view extractValueFromKey(std::string_view key);
// The decimal between the second-to-last "/" and the last.
Result<int64_t> extractHeightFromKey(std::string_view key);
// The text after "$es$" behind the last "/"; "0" without one.
std::string_view extractEventSeqFromKey(std::string_view key);

}  // namespace engine::state::txindex::kv

#endif  // ENGINE_STATE_TXINDEX_KV_KV_H_
