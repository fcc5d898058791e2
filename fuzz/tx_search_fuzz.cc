// Event query texts from RPC clients, searched over a fixed transaction and
// block index: any text is a parse error or a search that answers (results
// or an error) without aborting; block heights come back ascending, and
// every transaction found can be fetched by its hash.
#include <algorithm>
#include <memory>
#include <string>

#include "engine/crypto/crypto.h"
#include "engine/db/memdb.h"
#include "engine/db/prefix_db.h"
#include "engine/libs/pubsub/query/query.h"
#include "engine/state/indexer/block/kv/kv.h"
#include "engine/state/txindex/kv/kv.h"
#include "engine/types/events.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace query = engine::libs::pubsub::query;
using engine::state::txindex::Batch;

// Builds one test event whose attributes all share the same index flag. With index false, as for
// "secret" below, the attributes are marked as not to be indexed.
olvenar::aci::Event Event(const std::string& type, std::initializer_list<std::pair<std::string, std::string>> attrs,
                          bool index = true) {
  olvenar::aci::Event e;
  e.set_type(type);
  for (const auto& [k, v] : attrs) {
    auto* a = e.add_attributes();
    a->set_key(k);
    a->set_value(v);
    a->set_index(index);
  }
  return e;
}

// The seeded data: both indexers share one in-memory database. The constructor fills it with
// heights 1 to 12, one block event record and three transactions each.
struct Index {
  std::shared_ptr<engine::state::txindex::kv::TxIndex> tx;
  std::shared_ptr<engine::state::indexer::block::kv::BlockerIndexer> block;

  Index() {
    std::shared_ptr<engine::db::DB> db(engine::db::NewMemDB());
    tx = engine::state::txindex::kv::NewTxIndex(db);
    // The prefix gives block event keys a range of their own, so they cannot mix with the
    // transaction keys in the same database.
    block = engine::state::indexer::block::kv::New(engine::db::NewPrefixDB(db, "block_events"));
    // Attribute values of differing shape: integers, text, a slash, padded and inner spaces, a
    // fraction, a negative, a number too large for 64 bits and an empty string. The modulo picks
    // below wrap around this list of ten: the mint amount is "150" at height 1, "5" at height 10
    // and "150" again at height 11.
    const char* values[] = {"5", "150", "a", "a/b", " 7 ", "2.5", "-3", "100000000000000000000000", "", "x y"};
    for (int64_t h = 1; h <= 12; ++h) {
      engine::types::EventDataNewBlockEvents b;
      b.Height = h;
      b.Events = {Event("mint", {{"amount", values[h % 10]}}), Event("", {{"x", "y"}}),
                  Event("burn", {{"amount", values[(h + 3) % 10]}, {"by", values[h % 4]}})};
      b.NumTxs = 3;
      FUZZ_CHECK(!block->Index(b));
      Batch batch(3);
      for (uint32_t i = 0; i < 3; ++i) {
        olvenar::aci::TxResult r;
        r.set_height(h);
        r.set_index(i);
        // Height and index make each text distinct, for example "tx-12-2", so each transaction has
        // its own hash. The lookup by hash in the fuzz target relies on this.
        r.set_tx("tx-" + std::to_string(h) + "-" + std::to_string(i));
        r.mutable_result()->set_code(i == 2 ? 5 : 0);
        *r.mutable_result()->add_events() = Event("transfer", {{"recipient", values[(h + i) % 10]}, {"amount", values[i]}});
        *r.mutable_result()->add_events() = Event("message", {{"sender", values[(h * i) % 10]}});
        *r.mutable_result()->add_events() = Event("secret", {{"k", "v"}}, false);
        (void)batch.Add(r);
      }
      FUZZ_CHECK(!tx->AddBatch(batch));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the whole process; later inputs only search it.
  static Index* idx = new Index();
  auto q = query::New(fuzz::AsView(data, size));
  if (!q) return 0;
  auto ctx = framework::core::Background();
  auto txs = idx->tx->Search(ctx, *q);
  if (txs) {
    for (const auto& r : *txs) {
      auto again = idx->tx->Get(engine::crypto::Sha256(r.tx()));
      // Three steps: the lookup gave no error, it found a record, and that record serializes to
      // the same bytes as the search result.
      FUZZ_CHECK(again && *again && (*again)->SerializeAsString() == r.SerializeAsString());
    }
  } else {
    FUZZ_CHECK(!txs.error().Message().empty());
  }
  auto heights = idx->block->Search(ctx, *q);
  if (heights) {
    // Looks for a neighbouring pair that does not strictly rise, so a repeated height such as 3, 3
    // fails too. An empty result passes.
    FUZZ_CHECK(std::adjacent_find(heights->begin(), heights->end(), [](int64_t a, int64_t b) { return a >= b; }) ==
               heights->end());
    for (int64_t h : *heights) FUZZ_CHECK(h >= 1 && h <= 12);
  } else {
    FUZZ_CHECK(!heights.error().Message().empty());
  }
  return 0;
}
