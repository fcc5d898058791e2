// The events a committed block published, rebuilt from what the commit
// stored: the block (block store) and its FinalizeBlock response (state
// store). The indexer service catches up with them at start after a crash
// between a commit and its indexing; the event re-index command feeds them
// to a new indexer backend.
#ifndef ENGINE_STATE_TXINDEX_STORED_EVENTS_H_
#define ENGINE_STATE_TXINDEX_STORED_EVENTS_H_

#include <cstdint>

#include "engine/state/txindex/indexer.h"
#include "engine/types/block.h"
#include "engine/types/events.h"
#include "olvenar/aci/types.pb.h"

namespace engine::state::txindex {

struct StoredEvents {
  // As the block executor publishes it: height, the response's block
  // events and the number of transactions.
  engine::types::EventDataNewBlockEvents Block;
  // One result per transaction, at its index.
  Batch Txs;
};

// Fails with "block at height <h> holds <n> transactions but its response
// <m> results" when the two disagree.
Result<StoredEvents> EventsOfStoredBlock(int64_t height, const engine::types::Block& block,
                                         const olvenar::aci::ResponseFinalizeBlock& resp);

}  // namespace engine::state::txindex

#endif  // ENGINE_STATE_TXINDEX_STORED_EVENTS_H_
