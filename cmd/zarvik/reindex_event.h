// The event re-index command: the block and transaction events of a range
// of stored blocks fed again into the configured indexer, for a stopped
// node whose indexer backend was lost or replaced. It needs the stored
// block responses (discard_aci_responses off while the blocks were kept).
#ifndef CMD_ZARVIK_REINDEX_EVENT_H_
#define CMD_ZARVIK_REINDEX_EVENT_H_

#include <cstdint>
#include <memory>
#include <cstdio>
#include <string>

#include "engine/config/config.h"
#include "engine/state/indexer/block.h"
#include "engine/state/services.h"
#include "engine/state/store.h"
#include "engine/state/txindex/indexer.h"
#include "framework/cli/command.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace cmd::zarvik {

struct EventSinks {
  engine::state::indexer::BlockIndexerPtr BlockIndexer;
  engine::state::txindex::TxIndexerPtr TxIndexer;
};

// The sinks the [tx_index] indexer setting names, compared without regard
// to case: "kv" (the "tx_index" database, the block index under the prefix
// "block_events") or "psql". "null" and anything else are errors.
framework::errors::Result<EventSinks> loadEventSinks(const engine::config::Config& config,
                                                     const std::string& chainID);

// The inclusive range to re-index; 0 stands for the store's base (start) or
// height (end), and an end past the height is lowered to it. Messages about
// a resolved end go to `out`; failures begin with "invalid request".
struct HeightRange {
  int64_t Start = 0;
  int64_t End = 0;
};
framework::errors::Error checkValidHeight(engine::state::BlockStore& bs, HeightRange& range, std::FILE* out);

// Every height of the range, in order, into the two indexers, with a
// progress bar on `out`; the first failure stops it.
framework::errors::Error eventReIndex(const framework::core::RequestContextRef& ctx, const HeightRange& range,
                                      engine::state::indexer::BlockIndexer& blockIndexer,
                                      engine::state::txindex::TxIndexer& txIndexer, engine::state::BlockStore& bs,
                                      engine::state::Store& ss, std::FILE* out);

// The command's whole run over the package configuration; a failure is
// printed as "event re-index failed:  <error>" and the result is the exit
// status (1 on failure).
int runReindexEvent(const framework::core::RequestContextRef& ctx, HeightRange range, std::FILE* out);

std::unique_ptr<framework::cli::Command> NewReindexEventCmd();

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_REINDEX_EVENT_H_
