// Checks of evidence against the chain's own history, free of any store:
// the expiry rule (shared with block pruning, which keeps the blocks that
// prove misbehaviour still in time), the proof of duplicate votes by their
// two signatures, and the proof of a light-client attack by the conflicting
// block's commit, the node's own header and the recomputed byzantine
// validators. Every failure is a plain error with a fixed text; nothing is
// logged. The pool (pool.h) loads what these need and calls them.
#ifndef ENGINE_EVIDENCE_VERIFY_H_
#define ENGINE_EVIDENCE_VERIFY_H_

#include <cstdint>
#include <string_view>

#include "engine/libs/math/fraction.h"
#include "engine/types/evidence.h"
#include "engine/types/light_block.h"
#include "engine/types/params.h"
#include "engine/types/validator_set.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"

namespace engine::evidence {

using framework::errors::Error;

// The light client's default trust level: a conflicting block at another
// height than the common one must be signed by more than a third of the
// common validators' power.
inline constexpr engine::libs::math::Fraction DefaultTrustLevel{1, 3};

// True only when the evidence is older than both limits, strictly: time_now
// - time_ev > MaxAgeDuration and height_now - height_ev > MaxAgeNumBlocks.
// MaxBytes is not used.
bool IsEvidenceExpired(int64_t height_now, framework::core::Time time_now, int64_t height_ev,
                       framework::core::Time time_ev, const types::EvidenceParams& params);

// The validator of vote A in `vals`, the votes' height, round, type and
// addresses, different block IDs (checked before any signature), the key's
// address, both powers, then vote A's and vote B's signatures ("verifying
// VoteA: ...", "verifying VoteB: ..."). Vote extensions play no part.
Error VerifyDuplicateVote(const types::DuplicateVoteEvidence& e, std::string_view chain_id, types::ValidatorSet& vals);

// The conflicting block's commit (trusted by a third of `common_vals` when
// its height is not the common one, else correctly derived from
// `trusted`), its own validators' commit, the total power, the time or the
// hash against `trusted`, then validateACIEvidence.
Error VerifyLightClientAttack(const types::LightClientAttackEvidence& e, const types::SignedHeader& common_header,
                              const types::SignedHeader& trusted, types::ValidatorSet& common_vals);

// The total power and the byzantine validators against those recomputed
// from `common_vals` and `trusted`, in order. Evidence always carries a
// list here (a C++ list cannot be absent, as one decoded from protobuf is
// never absent), so an attack that names nobody to blame fails.
Error validateACIEvidence(const types::LightClientAttackEvidence& e, types::ValidatorSet& common_vals,
                          const types::SignedHeader& trusted);

}  // namespace engine::evidence

#endif  // ENGINE_EVIDENCE_VERIFY_H_
