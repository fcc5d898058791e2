#include "engine/state/rollback.h"

#include <fmt/format.h>

namespace engine::state {

namespace errors = framework::errors;
using framework::errors::Fail;

namespace {

// The stored state, with the block store's height checked against it.
Result<State> loadRollbackState(BlockStore& bs, Store& ss) {
  auto loaded = ss.Load();
  if (!loaded) return Fail(loaded.error());
  if (loaded->IsEmpty()) return Fail(errors::New("no state found"));
  const int64_t height = bs.Height();
  const int64_t h = loaded->LastBlockHeight;
  if (height != h + 1 && height != h) {
    return Fail(errors::Newf("statestore height ({}) is not one below or equal to blockstore height ({})", h, height));
  }
  return loaded;
}

}  // namespace

Result<int64_t> RollbackHeight(BlockStore& bs, Store& ss) {
  auto loaded = loadRollbackState(bs, ss);
  if (!loaded) return Fail(loaded.error());
  return bs.Height() == loaded->LastBlockHeight + 1 ? loaded->LastBlockHeight : loaded->LastBlockHeight - 1;
}

Result<std::pair<int64_t, framework::core::Bytes>> Rollback(BlockStore& bs, Store& ss, bool remove_block) {
  auto loaded = loadRollbackState(bs, ss);
  if (!loaded) return Fail(loaded.error());
  const State& invalid = *loaded;

  const int64_t height = bs.Height();
  const int64_t h = invalid.LastBlockHeight;

  // A block whose state was never saved: the state is already one below.
  if (height == h + 1) {
    if (remove_block) {
      if (Error err = bs.DeleteLatestBlock()) {
        return Fail(errors::WithCause(fmt::format("failed to remove final block from blockstore: {}", err.Message()),
                                      err));
      }
    }
    return std::pair<int64_t, framework::core::Bytes>{h, invalid.AppHash};
  }

  const int64_t rollback_height = h - 1;
  auto rollback_block = bs.LoadBlockMeta(rollback_height);
  if (!rollback_block) return Fail(errors::Newf("block at height {} not found", rollback_height));
  auto latest_block = bs.LoadBlockMeta(h);
  if (!latest_block) return Fail(errors::Newf("block at height {} not found", h));

  auto prev_vals = ss.LoadValidators(rollback_height);
  if (!prev_vals) return Fail(prev_vals.error());
  auto prev_params = ss.LoadConsensusParams(rollback_height + 1);
  if (!prev_params) return Fail(prev_params.error());

  const int64_t next_height = rollback_height + 1;
  int64_t vals_changed = invalid.LastHeightValidatorsChanged;
  if (vals_changed > next_height + 1) vals_changed = next_height + 1;
  int64_t params_changed = invalid.LastHeightConsensusParamsChanged;
  if (params_changed > rollback_height) params_changed = next_height;

  State rolled;
  rolled.Version = InitStateVersion();
  // The version block h was made under, which its header carries: the
  // parameters' app version is not what the handshake set from the
  // application, and a restart re-validates block h against this state.
  rolled.Version.Consensus.App = latest_block->Header.Version.App;
  rolled.ChainID = invalid.ChainID;
  rolled.InitialHeight = invalid.InitialHeight;
  rolled.LastBlockHeight = rollback_block->Header.Height;
  rolled.LastBlockID = rollback_block->BlockID;
  rolled.LastBlockTime = rollback_block->Header.Time;
  rolled.NextValidators = invalid.Validators;
  rolled.Validators = invalid.LastValidators;
  rolled.LastValidators = *prev_vals;
  rolled.LastHeightValidatorsChanged = vals_changed;
  rolled.ConsensusParams = *prev_params;
  rolled.LastHeightConsensusParamsChanged = params_changed;
  rolled.LastResultsHash = latest_block->Header.LastResultsHash.Bytes();
  rolled.AppHash = latest_block->Header.AppHash.Bytes();

  if (Error err = ss.Save(rolled)) {
    return Fail(errors::WithCause(fmt::format("failed to save rolled back state: {}", err.Message()), err));
  }
  // Only after the state is saved: a failure here leaves the block one
  // ahead of the state, which a second run handles.
  if (remove_block) {
    if (Error err = bs.DeleteLatestBlock()) {
      return Fail(errors::WithCause(fmt::format("failed to remove final block from blockstore: {}", err.Message()),
                                    err));
    }
  }
  return std::pair<int64_t, framework::core::Bytes>{rolled.LastBlockHeight, rolled.AppHash};
}

}  // namespace engine::state
