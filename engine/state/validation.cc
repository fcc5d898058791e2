/*
 * Checks a block against the state it is meant to extend and returns at the first check that
 * fails. The options are first applied to a local set of settings; then the block checks itself,
 * its header is compared with the state, and the last commit, the proposer, the block time and the
 * evidence size follow. The order decides which error a block with several faults gets, so moving
 * a check changes what callers see.
 */
#include "engine/state/validation.h"

#include <fmt/format.h>

#include "engine/types/evidence.h"
#include "engine/types/params.h"
#include "engine/types/time/time.h"
#include "engine/types/validation.h"

namespace engine::state {

namespace errors = framework::errors;
using engine::libs::bytes::HexBytes;

// Options run in the order given on default settings, so when two set the same field the last one
// wins.
blockValidationOption withSkipLastCommit() {
  return [](blockValidationOptions& o) { o.skipLastCommitVerification = true; };
}

blockValidationOption withBlockTimeTolerance(std::chrono::nanoseconds tolerance) {
  return [tolerance](blockValidationOptions& o) { o.blockTimeTolerance = tolerance; };
}

blockValidationOption withClock(std::function<Time()> now) {
  // The option keeps its own clock and hands out a copy when applied, so it can be used for
  // several validations.
  return [now = std::move(now)](blockValidationOptions& o) { o.now = now; };
}

namespace {

// Doubled braces are literal in fmt: block version 11 and app version 0 print as "{11 0}".
std::string versionText(const types::Consensus& v) { return fmt::format("{{{} {}}}", v.Block, v.App); }

// Adds to the nanosecond part and leaves the carry into seconds to Time::Unix; a tolerance of 60 s
// arrives here as 60000000000.
Time addNanos(Time t, int64_t ns) {
  return Time::Unix(t.UnixSeconds(), static_cast<int64_t>(t.Nanosecond()) + ns);
}

}  // namespace

Error validateBlock(const State& state, types::Block& block, const std::vector<blockValidationOption>& opts) {
  blockValidationOptions o;
  for (const auto& opt : opts) opt(o);

  // Runs first so that the comparisons below work on a block that is consistent in itself.
  if (Error err = block.ValidateBasic()) return err;
  const types::Header& h = block.Header;

  if (!(h.Version == state.Version.Consensus)) {
    return errors::Newf("wrong Block.Header.Version. Expected {}, got {}", versionText(state.Version.Consensus),
                        versionText(h.Version));
  }
  if (h.ChainID != state.ChainID) {
    return errors::Newf("wrong Block.Header.ChainID. Expected {}, got {}", state.ChainID, h.ChainID);
  }
  // A LastBlockHeight of 0 means that no block exists yet, so the block must carry InitialHeight.
  // After that heights rise by one: with last height 2, only 3 passes.
  if (state.LastBlockHeight == 0 && h.Height != state.InitialHeight) {
    return errors::Newf("wrong Block.Header.Height. Expected {} for initial block, got {}", state.InitialHeight,
                        h.Height);
  }
  if (state.LastBlockHeight > 0 && h.Height != state.LastBlockHeight + 1) {
    return errors::Newf("wrong Block.Header.Height. Expected {}, got {}", state.LastBlockHeight + 1, h.Height);
  }
  if (!h.LastBlockID.Equals(state.LastBlockID)) {
    return errors::Newf("wrong Block.Header.LastBlockID.  Expected {}, got {}", state.LastBlockID.String(),
                        h.LastBlockID.String());
  }
  if (h.AppHash.Bytes() != state.AppHash) {
    return errors::Newf("wrong Block.Header.AppHash.  Expected {}, got {}", HexBytes(state.AppHash), h.AppHash);
  }
  const HexBytes params_hash = state.ConsensusParams.Hash();
  if (h.ConsensusHash != params_hash) {
    return errors::Newf("wrong Block.Header.ConsensusHash.  Expected {}, got {}", params_hash, h.ConsensusHash);
  }
  if (h.LastResultsHash.Bytes() != state.LastResultsHash) {
    return errors::Newf("wrong Block.Header.LastResultsHash.  Expected {}, got {}", HexBytes(state.LastResultsHash),
                        h.LastResultsHash);
  }
  // A missing validator set is not dereferenced; the expected hash is then empty.
  const HexBytes vals_hash(state.Validators ? state.Validators->Hash() : std::string());
  if (h.ValidatorsHash != vals_hash) {
    return errors::Newf("wrong Block.Header.ValidatorsHash.  Expected {}, got {}", vals_hash, h.ValidatorsHash);
  }
  const HexBytes next_hash(state.NextValidators ? state.NextValidators->Hash() : std::string());
  if (h.NextValidatorsHash != next_hash) {
    return errors::Newf("wrong Block.Header.NextValidatorsHash.  Expected {}, got {}", next_hash,
                        h.NextValidatorsHash);
  }

  // Last commit.
  if (h.Height == state.InitialHeight) {
    // The first block has no predecessor to sign, so its commit may be absent or empty but may
    // hold no signature.
    if (block.LastCommit && !block.LastCommit->Signatures.empty()) {
      return errors::New("initial block can't have LastCommit signatures");
    }
  } else if (!o.skipLastCommitVerification) {
    // The commit in block h signs block h-1, so it is checked against LastValidators and
    // LastBlockID and not against the current set.
    if (Error err = types::VerifyCommit(state.ChainID, state.LastValidators.get(), state.LastBlockID, h.Height - 1,
                                        block.LastCommit.get())) {
      return err;
    }
  }

  if (h.ProposerAddress.size() != 20) {
    return errors::Newf("expected ProposerAddress size {}, got {}", 20, h.ProposerAddress.size());
  }
  // Tests membership in the current set, not whose turn it was to propose.
  if (!state.Validators || !state.Validators->HasAddress(h.ProposerAddress.Bytes())) {
    return errors::Newf("block.Header.ProposerAddress {} is not a validator", h.ProposerAddress);
  }

  if (o.blockTimeTolerance.count() > 0) {
    auto now = [&] { return o.now ? o.now() : types::time::Now(); };
    if (!(h.Time < addNanos(now(), o.blockTimeTolerance.count()))) {
      return errors::Newf("block time {} is too far in the future (wall clock {} + tolerance {})", h.Time.String(),
                          now().String(), types::FormatDuration(o.blockTimeTolerance.count()));
    }
  }

  if (h.Height > state.InitialHeight) {
    if (!(h.Time > state.LastBlockTime)) {
      return errors::Newf("block time {} not greater than last block time {}", h.Time.String(),
                          state.LastBlockTime.String());
    }
    // Computed also when the commit's signatures were skipped: a signer
    // outside the last set still fails here.
    static const types::Commit kNoCommit;
    // A null commit or validator set is replaced by an empty one, as both pointers are
    // dereferenced to make the arguments.
    auto median = MedianTime(block.LastCommit ? *block.LastCommit : kNoCommit,
                             state.LastValidators ? *state.LastValidators : types::ValidatorSet());
    if (!median) {
      return errors::WithCause(
          fmt::format("error validating block while calculating median time: {}", median.error().Message()),
          median.error());
    }
    // The proposer has no freedom in the time: it must equal the median exactly, on top of being
    // later than the last block.
    if (!(h.Time == *median)) {
      return errors::Newf("invalid block time. Expected {}, got {}", median->String(), h.Time.String());
    }
  } else if (h.Height == state.InitialHeight) {
    if (!(h.Time == state.LastBlockTime)) {
      return errors::Newf("block time {} is not equal to genesis time {}", h.Time.String(),
                          state.LastBlockTime.String());
    }
  } else {
    // Reached when the state already has blocks but the height is still below InitialHeight, for
    // example block 3 after height 2 with InitialHeight 100. The height checks above let that
    // through.
    return errors::Newf("block height {} lower than initial height {}", h.Height, state.InitialHeight);
  }

  const int64_t ev_size = block.Evidence.ByteSize();
  // Evidence of exactly MaxBytes still passes.
  if (ev_size > state.ConsensusParams.Evidence.MaxBytes) {
    return types::NewErrEvidenceOverflow(state.ConsensusParams.Evidence.MaxBytes, ev_size);
  }
  return {};
}

Error ValidateBlock(const State& state, types::Block& block) { return validateBlock(state, block); }

}  // namespace engine::state
