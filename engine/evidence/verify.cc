/*
 * Decides whether evidence proves misbehaviour, using nothing but its arguments; an empty Error
 * means the proof holds. Each verifier runs its checks in a fixed order and returns at the first
 * failure, so the order decides which text a caller sees. The duplicate vote path compares plain
 * fields first and verifies the two signatures last. The light-client path verifies the commits
 * first, then compares power, time and hash, and hands over to validateACIEvidence for the list of
 * accused validators.
 */
#include "engine/evidence/verify.h"

#include "engine/types/canonical.h"
#include "engine/types/validation.h"
#include "engine/types/vote.h"
#include "framework/core/bytes.h"
#include "olvenar/types/types.pb.h"

namespace engine::evidence {

namespace fe = framework::errors;
using framework::core::HexUpper;

// The time age is whole seconds scaled to nanoseconds plus the difference of the nanosecond parts,
// which may be negative: from 9.9 s to 10.1 s it is 1000000000 + (100000000 - 900000000) =
// 200000000.
bool IsEvidenceExpired(int64_t height_now, framework::core::Time time_now, int64_t height_ev,
                       framework::core::Time time_ev, const types::EvidenceParams& params) {
  // The differences in 128 bits: times years apart overflow int64
  // nanoseconds, and heights come from outside.
  const __int128 age_ns = (static_cast<__int128>(time_now.UnixSeconds()) - time_ev.UnixSeconds()) * 1000000000 +
                          (time_now.Nanosecond() - time_ev.Nanosecond());
  // Widening one operand is enough, since the other is converted before the subtraction. INT64_MAX
  // - (INT64_MIN + 1) is 2^64 - 2, which would not fit in 64 bits.
  const __int128 age_blocks = static_cast<__int128>(height_now) - height_ev;
  return age_ns > params.MaxAgeDuration && age_blocks > params.MaxAgeNumBlocks;
}

namespace {

// The signed bytes are rebuilt from the vote and the chain ID, so a signature made for another
// chain does not verify. The sentinel error is kept as the cause, which lets callers test for it
// with fe::Is and not by text.
Error verifySignature(const engine::crypto::PubKey& key, const types::Vote& v, std::string_view chain_id,
                      std::string_view which) {
  if (key.VerifySignature(types::VoteSignBytes(chain_id, v.ToProto()), v.Signature)) return {};
  return fe::WithCause(fmt::format("verifying {}: {}", which, types::ErrVoteInvalidSignature.Message()),
                       types::ErrVoteInvalidSignature);
}

}  // namespace

Error VerifyDuplicateVote(const types::DuplicateVoteEvidence& e, std::string_view chain_id, types::ValidatorSet& vals) {
  if (!e.VoteA || !e.VoteB) return fe::New("missing vote");
  const types::Vote& a = *e.VoteA;
  const types::Vote& b = *e.VoteB;
  // The lookup uses vote A's address only. The address comparison further down is what makes this
  // validator, its key and its power valid for vote B too.
  auto [idx, val] = vals.GetByAddress(a.ValidatorAddress.Bytes());
  (void)idx;
  if (!val) return fe::Newf("address {} was not a validator at height {}", a.ValidatorAddress.String(), a.Height);
  // Two votes conflict only within one height, round and type; a validator may well vote for
  // another block in a later round.
  if (a.Height != b.Height || a.Round != b.Round || a.Type != b.Type) {
    return fe::Newf("h/r/s does not match: {}/{}/{} vs {}/{}/{}", a.Height, a.Round, types::SignedMsgTypeString(a.Type),
                    b.Height, b.Round, types::SignedMsgTypeString(b.Type));
  }
  if (a.ValidatorAddress != b.ValidatorAddress) {
    return fe::Newf("validator addresses do not match: {} vs {}", a.ValidatorAddress.String(),
                    b.ValidatorAddress.String());
  }
  if (a.BlockID.Equals(b.BlockID)) {
    return fe::Newf("block IDs are the same ({}) - not a real duplicate vote", a.BlockID.String());
  }
  const auto& key = *val->PubKey;
  // The entry was found by its stored address, while the signatures are verified with its stored
  // key. This ties the two together, so the blame falls on the owner of the key.
  if (const auto addr = key.Address(); addr != a.ValidatorAddress) {
    return fe::Newf("address ({}) doesn't match pubkey ({} - {})", a.ValidatorAddress.String(), key.String(),
                    addr.String());
  }
  // Both powers are claims of the evidence that the vote signatures do not cover, so they are
  // compared with the set.
  if (e.ValidatorPower != val->VotingPower) {
    return fe::Newf("validator power from evidence and our validator set does not match ({} != {})", e.ValidatorPower,
                    val->VotingPower);
  }
  if (const int64_t total = vals.TotalVotingPower(); e.TotalVotingPower != total) {
    return fe::Newf("total voting power from the evidence and our validator set does not match ({} != {})",
                    e.TotalVotingPower, total);
  }
  if (Error err = verifySignature(key, a, chain_id, "VoteA")) return err;
  return verifySignature(key, b, chain_id, "VoteB");
}

namespace {

Error totalPowerMatches(const types::LightClientAttackEvidence& e, types::ValidatorSet& common_vals) {
  if (const int64_t total = common_vals.TotalVotingPower(); e.TotalVotingPower != total) {
    return fe::Newf("total voting power from the evidence and our validator set does not match ({} != {})",
                    e.TotalVotingPower, total);
  }
  return {};
}

}  // namespace

// The conflicting block, its signed header, header and commit are dereferenced at once, so the
// caller must pass evidence that has them all.
Error VerifyLightClientAttack(const types::LightClientAttackEvidence& e, const types::SignedHeader& common_header,
                              const types::SignedHeader& trusted, types::ValidatorSet& common_vals) {
  const types::LightBlock& c = *e.ConflictingBlock;
  const types::Header& ch = *c.SignedHeader->Header;
  const types::Commit& commit = *c.SignedHeader->Commit;
  // The chain ID comes from the trusted header and not from the evidence, so the signatures must
  // have been made for this chain.
  const std::string chain_id = trusted.ChainID();
  // At different heights the common validators must vouch for the block: with a total power of 10,
  // signers holding 4 exceed a third and signers holding 3 do not. At equal heights that test is
  // skipped, and the header must instead agree with the trusted one in its derived fields.
  if (common_header.Height() != c.Height()) {
    if (Error err = types::VerifyCommitLightTrustingAllSignatures(chain_id, &common_vals, &commit, DefaultTrustLevel)) {
      return fe::WithCause("skipping verification of conflicting block failed: " + err.Message(), err);
    }
  } else if (e.ConflictingHeaderIsInvalid(*trusted.Header)) {
    return fe::New(
        "common height is the same as conflicting block height so expected the conflicting block to be correctly "
        "derived yet it wasn't");
  }
  // Needed in both cases: the check above, where it runs, only weighs signers from the common set,
  // while this one holds the commit against the validators the block itself names.
  if (Error err =
          types::VerifyCommitLightAllSignatures(chain_id, c.ValidatorSet.get(), commit.BlockID, c.Height(), &commit)) {
    return fe::WithCause("invalid commit from conflicting block: " + err.Message(), err);
  }
  if (Error err = totalPowerMatches(e, common_vals)) return err;
  // A later block with a later time is ordinary progress. With the trusted header at height 10, a
  // block at height 12 is accepted as an attack only if its time is not after that header's.
  if (c.Height() > trusted.Height() && ch.Time > trusted.Header->Time) {
    return fe::Newf("conflicting block doesn't violate monotonically increasing time ({} is after {})",
                    ch.Time.String(), trusted.Header->Time.String());
  }
  if (const auto hash = trusted.Hash(); hash == c.Hash()) {
    return fe::Newf("trusted header hash matches the evidence's conflicting header hash: {}", hash.String());
  }
  return validateACIEvidence(e, common_vals, trusted);
}

Error validateACIEvidence(const types::LightClientAttackEvidence& e, types::ValidatorSet& common_vals,
                          const types::SignedHeader& trusted) {
  // Repeated from VerifyLightClientAttack because this function is also declared for calls on its
  // own.
  if (Error err = totalPowerMatches(e, common_vals)) return err;
  const auto expected = e.GetByzantineValidators(&common_vals, &trusted);
  // Must come before the size comparison: an empty claimed list would otherwise match an empty
  // expected one, 0 == 0, and pass.
  if (expected.empty()) {
    return fe::Newf("expected nil validators from an amnesia light client attack but got {}",
                    e.ByzantineValidators.size());
  }
  if (expected.size() != e.ByzantineValidators.size()) {
    return fe::Newf("expected {} byzantine validators from evidence but got {}", expected.size(),
                    e.ByzantineValidators.size());
  }
  // Entries are compared index by index, so the right validators in another order fail. The equal
  // sizes checked above keep the index in range for both lists.
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& want = *expected[i];
    const auto* got = e.ByzantineValidators[i].get();
    // A null entry stands in as an empty address, which differs from a real one and returns below,
    // before got is dereferenced.
    const types::HexBytes got_addr = got ? got->Address : types::HexBytes();
    if (want.Address != got_addr) {
      return fe::Newf("evidence contained an unexpected byzantine validator address; expected: {}, got: {}",
                      want.Address.String(), got_addr.String());
    }
    if (want.VotingPower != got->VotingPower) {
      return fe::Newf("evidence contained unexpected byzantine validator power; expected {}, got {}", want.VotingPower,
                      got->VotingPower);
    }
    if (!got->PubKey) return fe::Newf("byzantine validator at index {} has nil pubkey", i);
    // The address matched the expected one, but the key is a separate claim of the evidence and
    // must derive that same address.
    if (const auto addr = got->PubKey->Address(); addr != got->Address) {
      return fe::Newf("byzantine validator at index {} has address {} that does not match pubkey address {}", i,
                      got->Address.String(), addr.String());
    }
  }
  return {};
}

}  // namespace engine::evidence
