/*
 * Turns a block, its part set and its commit into a candidate and checks it in two stages.
 * Building one runs the structural checks and hands back the candidate even when they fail, so the
 * returned error decides whether it is usable. Verify then checks it against an engine state, and
 * only a full pass records the commit's round and vote set and sets verified.
 */
#include "engine/consensus/ingest.h"

#include <fmt/format.h>

#include "engine/types/validation.h"
#include "framework/errors/panic.h"

namespace engine::consensus {

namespace et = ::engine::types;
namespace fe = ::framework::errors;

const Error ErrValidation = fe::New("validation error");
const Error ErrAlreadyIncluded = fe::New("block already included");
const Error ErrHeightGap = fe::New("height gap invariant violated");

namespace {
// Puts the detail before the sentinel's text, as in "block is nil: validation error", and keeps
// ErrValidation as the cause so that fe::Is still matches.
Error invalid(const std::string& text) { return fe::WithCause(text + ": " + ErrValidation.Message(), ErrValidation); }
}  // namespace

std::pair<IngestCandidatePtr, Error> NewIngestCandidate(et::BlockPtr block, std::shared_ptr<et::PartSet> parts,
                                                        std::shared_ptr<et::Commit> commit,
                                                        std::shared_ptr<et::ExtendedCommit> ext_commit,
                                                        BlockValidator validator) {
  auto c = std::make_shared<IngestCandidate>();
  c->block = std::move(block);
  c->blockParts = std::move(parts);
  c->commit = std::move(commit);
  c->extCommit = std::move(ext_commit);
  c->blockValidator = std::move(validator);
  Error err = c->ValidateBasic();
  return {c, err};
}

int64_t IngestCandidate::Height() const { return block ? block->Header.Height : 0; }

// The ID is computed while the cached one is still zero. Once filled it stays, so replacing block
// or blockParts later does not change the result.
et::BlockID IngestCandidate::BlockID() {
  if (cachedBlockID.Hash.empty() && cachedBlockID.PartSetHeader.IsZero()) {
    cachedBlockID.Hash = block ? block->Hash() : et::HexBytes();
    cachedBlockID.PartSetHeader = blockParts ? blockParts->Header() : et::PartSetHeader{};
  }
  return cachedBlockID;
}

Error IngestCandidate::ValidateBasic() {
  // These null checks come first because the comparisons below dereference the commits and derive
  // the ID from block and parts.
  if (!block) return invalid("block is nil");
  if (!blockParts) return invalid("part set is nil");
  if (!commit) return invalid("commit is nil");
  if (!blockValidator) return invalid("block validator is nil");
  // An extended commit takes the plain commit's place in the height and ID comparisons; the plain
  // one is then checked by VerifyCommit in Verify.
  if (extCommit) {
    if (extCommit->Height != Height())
      return invalid(fmt::format("extCommit height mismatch: got {}, want {}", extCommit->Height, Height()));
    if (!extCommit->BlockID.Equals(BlockID())) return invalid("extended commit blockID mismatch");
    return extCommit->ValidateBasic();
  }
  if (commit->Height != Height())
    return invalid(fmt::format("commit height mismatch: got {}, want {}", commit->Height, Height()));
  if (!commit->BlockID.Equals(BlockID())) return invalid("commit blockID mismatch");
  return commit->ValidateBasic();
}

Error IngestCandidate::Verify(const engine::state::State& st) {
  // Presence must match the parameters in both directions: a missing extended commit fails where
  // extensions are enabled, and a supplied one fails where they are not.
  const bool enabled = st.ConsensusParams.ACI.VoteExtensionsEnabled(Height());
  const bool present = extCommit != nullptr;
  if (enabled != present)
    return fe::Newf("invalid ext commit state: height {}: extensionsPresent={}, extensionsEnabled={}", Height(),
                    present, enabled);
  const et::BlockID id = BlockID();
  if (Error err = et::VerifyCommit(st.ChainID, st.Validators.get(), id, Height(), commit.get()))
    return fe::WithCause("verify commit: " + err.Message(), err);
  if (Error err = blockValidator(st, block)) return fe::WithCause("validate block: " + err.Message(), err);
  if (extCommit) {
    if (Error err = et::VerifyCommitExtended(st.ChainID, st.Validators.get(), id, Height(), extCommit.get()))
      return fe::WithCause("verify extended commit: " + err.Message(), err);
  }
  // Starts as an error and is overwritten by a branch below or by the handler.
  fe::Result<et::VoteSetPtr> votes = std::unexpected(fe::New("no vote set"));
  int32_t round = 0;
  try {
    if (extCommit) {
      votes = et::ExtendedCommitToExtendedVoteSet(st.ChainID, *extCommit, st.Validators);
      round = extCommit->Round;
    } else {
      votes = et::CommitToVoteSet(st.ChainID, *commit, st.Validators);
      round = commit->Round;
    }
  } catch (const fe::Panic& p) {
    // A panic while the votes are rebuilt becomes an ordinary error for the caller.
    votes = std::unexpected(fe::Newf("panic in vote set: {}", p.what()));
  }
  if (!votes) return fe::WithCause("commit voting: " + votes.error().Message(), votes.error());
  // Written only after the last check, so a failing call leaves these three fields as they were.
  commitRound = round;
  commitVoteSet = *votes;
  verified = true;
  return {};
}

}  // namespace engine::consensus
