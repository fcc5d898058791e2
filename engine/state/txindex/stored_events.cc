/*
 * Rebuilds a stored block's events by pairing its transactions with the response's results by
 * position, after checking that both lists are equally long.
 */
#include "engine/state/txindex/stored_events.h"

namespace engine::state::txindex {

namespace fe = framework::errors;

Result<StoredEvents> EventsOfStoredBlock(int64_t height, const engine::types::Block& block,
                                         const olvenar::aci::ResponseFinalizeBlock& resp) {
  const auto& txs = block.Data.Txs;
  const auto& results = resp.tx_results();
  if (txs.size() != static_cast<size_t>(results.size())) {
    return fe::Fail(fe::Newf("block at height {} holds {} transactions but its response {} results", height,
                             txs.size(), results.size()));
  }
  StoredEvents out;
  out.Block.Height = height;
  out.Block.Events.assign(resp.events().begin(), resp.events().end());
  out.Block.NumTxs = static_cast<int64_t>(txs.size());
  out.Txs = Batch(txs.size());
  // Position i ties a transaction to its result and becomes the index of the entry; the equal
  // lengths checked above keep txs[i] in range.
  for (int i = 0; i < results.size(); ++i) {
    TxResult tr;
    tr.set_height(height);
    tr.set_index(static_cast<uint32_t>(i));
    tr.set_tx(txs[static_cast<size_t>(i)].Bytes());
    *tr.mutable_result() = results[i];
    (void)out.Txs.Add(tr);
  }
  return out;
}

}  // namespace engine::state::txindex
