/*
 * Replays stored blocks into the configured event indexer and reports the outcome as an exit
 * status. The command's flags become a height range; the run opens the stores, loads the state for
 * its chain ID, resolves the range against the block store, opens the sinks and then walks the
 * heights in order. The range is settled before the sinks are opened, so a bad request never
 * reaches the indexer backend. Failures travel up as error values and are printed only in
 * runReindexEvent.
 */
#include "cmd/zarvik/reindex_event.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "cmd/zarvik/reset.h"
#include "cmd/zarvik/state.h"
#include "engine/libs/progressbar/progressbar.h"
#include "engine/state/indexer/sink/sink.h"
#include "engine/state/txindex/stored_events.h"

namespace cmd::zarvik {

namespace cli = framework::cli;
namespace fe = framework::errors;

namespace {

// Built once, on first use, and then shared, so every range failure has the same error as its
// cause.
const fe::Error& errInvalidRequest() {
  static const fe::Error err = fe::New("invalid request");
  return err;
}

fe::Error invalidRequest(std::string detail) {
  // The detail goes into the text while the shared error stays attached as the cause, giving for
  // example "invalid request (requested start height: 3, base height: 5)".
  return fe::WithCause(errInvalidRequest().Message() + " " + detail, errInvalidRequest());
}

}  // namespace

fe::Result<EventSinks> loadEventSinks(const engine::config::Config& config, const std::string& chainID) {
  std::string kind = config.TxIndex.Indexer;
  // The unsigned char parameter matters: tolower has undefined behavior for negative values, which
  // a plain char can hold.
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
  if (kind == "null") {
    return fe::Fail(fe::New("found null event sink, please check the tx-index section in the config.toml"));
  }
  if (kind != "kv" && kind != "psql") {
    // Reports the setting as the user wrote it, "Elastic" and not the lowered "elastic".
    return fe::Fail(fe::Newf("unsupported event sink type: {}", config.TxIndex.Indexer));
  }
  // The caller's configuration is const, so the lowered name travels in a copy; "KV" thus reaches
  // the sink factory as "kv".
  engine::config::Config chosen = config;
  chosen.TxIndex.Indexer = kind;
  auto made = engine::state::indexer::sink::IndexerFromConfigWithDisabledIndexers(
      chosen, engine::config::DefaultDBProvider, chainID);
  if (!made) return fe::Fail(made.error());
  return EventSinks{made->BlockIndexer, made->TxIndexer};
}

// Resolves the range in place, start before end. With base 5 and height 20, {0, 0} becomes {5, 20}
// and {7, 50} becomes {7, 20}, while {3, 0} fails before its end is looked at. After a failure the
// range may be partly resolved, so callers should use it only on success.
fe::Error checkValidHeight(engine::state::BlockStore& bs, HeightRange& range, std::FILE* out) {
  const int64_t base = bs.Base();
  if (range.Start == 0) {
    range.Start = base;
    fmt::print(out, "set the start block height to the base height of the blockstore {} \n", base);
  }
  if (range.Start < base) {
    return invalidRequest(fmt::format("(requested start height: {}, base height: {})", range.Start, base));
  }
  const int64_t height = bs.Height();
  // Past this check the start lies between base and height, so an end replaced by the height below
  // cannot fall before the start.
  if (height < range.Start) {
    return invalidRequest(fmt::format("(requested start height: {}, store height: {})", range.Start, height));
  }
  if (range.End == 0 || range.End > height) {
    range.End = height;
    fmt::print(out, "set the end block height to the latest height of the blockstore {} \n", height);
  }
  if (range.End < base) {
    return invalidRequest(fmt::format("(requested end height: {}, base height: {})", range.End, base));
  }
  // Only an end given by the user can get here, as in {10, 8}.
  if (range.End < range.Start) {
    return invalidRequest(
        fmt::format("(requested the end height: {} is less than the start height: {})", range.End, range.Start));
  }
  return {};
}

fe::Error eventReIndex(const framework::core::RequestContextRef& ctx, const HeightRange& range,
                       engine::state::indexer::BlockIndexer& blockIndexer, engine::state::txindex::TxIndexer& txIndexer,
                       engine::state::BlockStore& bs, engine::state::Store& ss, std::FILE* out) {
  engine::libs::progressbar::Bar bar;
  bar.SetOutput(out);
  // The bar begins one below the first height because nothing is done yet: for 2 to 4 it starts at
  // 1, and the last Play brings it to 4.
  bar.NewOption(range.Start - 1, range.End);
  fmt::print(out, "start re-indexing events:\n");
  // The destructor finishes the bar on every way out, so an error message printed afterwards does
  // not continue the bar's line.
  struct FinishBar {
    engine::libs::progressbar::Bar& bar;
    ~FinishBar() { bar.Finish(); }
  } finish{bar};
  for (int64_t h = range.Start; h <= range.End; ++h) {
    // A null context means the run cannot be cancelled. The check comes once per height, before
    // any loading, so a height already begun is not cut short by it.
    if (ctx) {
      if (fe::Error err = ctx->Err()) {
        return fe::WithCause(fmt::format("event re-index terminated at height {}: {}", h, err.Message()), err);
      }
    }
    auto block = bs.LoadBlock(h);
    if (!block) return fe::Newf("not able to load block at height {} from the blockstore", h);
    auto resp = ss.LoadFinalizeBlockResponse(h);
    if (!resp) return fe::Newf("not able to load ACI Response at height {} from the statestore", h);
    auto stored = engine::state::txindex::EventsOfStoredBlock(h, *block, **resp);
    if (!stored) return stored.error();
    // The block first, as the node's indexer service does: the PostgreSQL
    // sink files each transaction under its block's row.
    if (fe::Error err = blockIndexer.Index(stored->Block)) {
      return fe::WithCause(fmt::format("block event re-index at height {} failed: {}", h, err.Message()), err);
    }
    // A block without transactions still has its block events indexed above; only the empty batch
    // is skipped.
    if (stored->Txs.Size() > 0) {
      if (fe::Error err = txIndexer.AddBatch(stored->Txs)) {
        return fe::WithCause(fmt::format("tx event re-index at height {} failed: {}", h, err.Message()), err);
      }
    }
    // Progress moves only after both indexers accepted the height.
    bar.Play(h);
  }
  return {};
}

int runReindexEvent(const framework::core::RequestContextRef& ctx, HeightRange range, std::FILE* out) {
  const engine::config::Config& config = PackageState().Config;
  auto failed = [out](const fe::Error& err) {
    fmt::print(out, "event re-index failed:  {}\n", err.Message());
    std::fflush(out);
    return 1;
  };
  auto stores = loadStateAndBlockStore(config);
  if (!stores) return failed(stores.error());
  // Declared after the stores and before the sinks, so on every return the local sink handles are
  // destroyed first, then both stores are closed, then the stores object itself goes.
  struct CloseStores {
    Stores& s;
    ~CloseStores() {
      (void)s.BlockStore->Close();
      (void)s.StateStore->Close();
    }
  } closer{*stores};
  // The state is loaded for its chain ID, which the sinks need.
  auto state = stores->StateStore->Load();
  if (!state) return failed(state.error());
  if (fe::Error err = checkValidHeight(*stores->BlockStore, range, out)) return failed(err);
  auto sinks = loadEventSinks(config, state->ChainID);
  if (!sinks) return failed(sinks.error());
  if (fe::Error err = eventReIndex(ctx, range, *sinks->BlockIndexer, *sinks->TxIndexer, *stores->BlockStore,
                                   *stores->StateStore, out)) {
    fmt::print(out, "event re-index failed: {}\n", err.Message());
    std::fflush(out);
    return 1;
  }
  fmt::print(out, "event re-index finished\n");
  // Flushed before returning because the caller may act on the status at once.
  std::fflush(out);
  return 0;
}

std::unique_ptr<cli::Command> NewReindexEventCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "reindex-event";
  cmd->Aliases = {"reindex_event"};
  cmd->Short = "reindex events to the event store backends";
  cmd->Long =
      "reindex-event is an offline tooling to re-index block and tx events to the eventsinks,\n"
      "you can run this command when the event store backend dropped/disconnected or you want to\n"
      "replace the backend. The default start-height is 0, meaning the tooling will start\n"
      "reindex from the base block height(inclusive); and the default end-height is 0, meaning\n"
      "the tooling will reindex until the latest block height(inclusive). User can omit\n"
      "either or both arguments.\n";
  cmd->Example =
      "\tzarvik reindex-event\n\tzarvik reindex-event --start-height 2\n\tzarvik reindex-event --end-height 10\n"
      "\tzarvik reindex-event --start-height 2 --end-height 10";
  cmd->Flags().Int("start-height", "", 0, "the block height would like to start for re-index");
  cmd->Flags().Int("end-height", "", 0, "the block height would like to finish for re-index");
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>&) -> fe::Error {
    // Both flags are defined above on this same command, which is what allows the results to be
    // dereferenced without a check.
    HeightRange range{*c.Flags().GetInt("start-height"), *c.Flags().GetInt("end-height")};
    // By the time this returns, the stores are closed and the output flushed. That matters because
    // exit does not run the destructors of local objects.
    const int status = runReindexEvent(framework::core::Background(), range, stdout);
    // A failure already printed its message; the status must say so too.
    if (status != 0) std::exit(status);
    return {};
  };
  return cmd;
}

}  // namespace cmd::zarvik
