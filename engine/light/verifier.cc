/*
 * Decides whether an untrusted header can be accepted on the strength of a trusted one. Verify
 * chooses the adjacent or non-adjacent path by height; each checks presence, adjacency and expiry
 * of the trusted header, then runs verifyNewHeaderAndVals, and checks commit signatures last. The
 * adjacent path ties the new validators to the trusted header by hash, the other by the voting
 * power the trusted validators put behind the new commit. VerifyBackwards stands apart and uses no
 * signatures. The first rule that fails determines the error returned.
 */
#include "engine/light/verifier.h"

#include <fmt/format.h>

#include "engine/types/duration/duration.h"
#include "engine/types/validation.h"

namespace engine::light {

namespace fe = framework::errors;
using engine::types::SignedHeader;
using engine::types::ValidatorSet;

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// `t` moved by `d`, split so that no step can overflow: the seconds part
// of any duration is far inside the range of a time's seconds.
Time addDuration(const Time& t, Duration d) {
  // The nanosecond sum may leave the range of one second, and Time::Unix is relied on to carry it:
  // 0.7 s moved by 1.6 s passes 1 extra second and 1,300,000,000 nanoseconds.
  return Time::Unix(t.UnixSeconds() + d.count() / kNanosPerSecond, t.Nanosecond() + d.count() % kNanosPerSecond);
}

// Absent inputs are refused before any rule reads them.
Error missingHeader(const SignedHeader* sh, std::string_view which) {
  if (sh == nullptr || sh->Header == nullptr) return fe::Newf("{} has no header", which);
  return {};
}

// Holds the rules common to both forward paths, and returns plain errors that the callers wrap as
// ErrInvalidHeader. It dereferences the trusted header unchecked, so missingHeader must have
// passed first.
Error verifyNewHeaderAndVals(const SignedHeader& untrustedHeader, ValidatorSet* untrustedVals,
                             const SignedHeader& trustedHeader, Time now, Duration maxClockDrift) {
  const auto& trusted = *trustedHeader.Header;
  // Validated against the trusted header's chain ID, so the new header cannot choose the chain it
  // is judged by.
  if (auto err = untrustedHeader.ValidateBasic(trusted.ChainID))
    return fe::WithCause(fmt::format("untrustedHeader.ValidateBasic failed: {}", err.Message()), err);
  const auto& untrusted = *untrustedHeader.Header;
  // Requires only a greater height; how far above it may lie is settled by the callers.
  if (untrusted.Height <= trusted.Height)
    return fe::Newf("expected new header height {} to be greater than one of old header {}", untrusted.Height,
                    trusted.Height);
  if (!(untrusted.Time > trusted.Time))
    return fe::Newf("expected new header time {} to be after old header time {}", untrusted.Time.String(),
                    trusted.Time.String());
  // With now at 100 s and a drift of 10 s, a header time of 109 s passes and 110 s is refused.
  if (!(untrusted.Time < addDuration(now, maxClockDrift)))
    return fe::Newf("new header has a time from the future {} (now: {}; max clock drift: {})",
                    untrusted.Time.String(), now.String(), engine::types::FormatDuration(maxClockDrift.count()));
  // An absent set is compared as an empty hash instead of being dereferenced.
  HexBytes valsHash = untrustedVals ? HexBytes(untrustedVals->Hash()) : HexBytes();
  // Binds the supplied set to the header. Without this match, signatures checked later against
  // untrustedVals would say nothing about the validators the header names.
  if (untrusted.ValidatorsHash != valsHash)
    return fe::Newf("expected new header validators ({}) to match those that were supplied ({}) at height {}",
                    untrusted.ValidatorsHash.String(), valsHash.String(), untrusted.Height);
  return {};
}

}  // namespace

Error ValidateTrustLevel(Fraction lvl) {
  // The product in 128 bits: at 64 bits it wraps for numerators above a
  // third of the range, and a valid n/n would be refused.
  const unsigned __int128 tripled = static_cast<unsigned __int128>(lvl.Numerator) * 3;
  // 1/3 gives 3 against 3 and passes, while 33/100 gives 99 against 100 and is refused. For 0/0
  // both comparisons are false, so the test for a zero denominator is what rejects it.
  if (tripled < lvl.Denominator || lvl.Numerator > lvl.Denominator || lvl.Denominator == 0)
    return fe::Newf("trustLevel must be within [1/3, 1], given {}", lvl.String());
  return {};
}

bool HeaderExpired(const SignedHeader& h, Duration trustingPeriod, Time now) {
  // Without a header there is no time to measure from, so it counts as expired and cannot serve as
  // a base.
  if (h.Header == nullptr) return true;
  // A header from 100 s with a 50 s period is still usable at 149 s and expired at 150 s.
  return !(addDuration(h.Header->Time, trustingPeriod) > now);
}

Error VerifyAdjacent(const SignedHeader* trustedHeader, const SignedHeader* untrustedHeader,
                     ValidatorSet* untrustedVals, Duration trustingPeriod, Time now, Duration maxClockDrift) {
  // A missing trusted header is the caller's own input and gives a plain error; only a missing
  // untrusted header is reported as invalid.
  if (auto err = missingHeader(trustedHeader, "trusted header")) return err;
  if (auto err = missingHeader(untrustedHeader, "untrusted header")) return NewErrInvalidHeader(err);
  const auto& trusted = *trustedHeader->Header;
  const auto& untrusted = *untrustedHeader->Header;
  if (untrusted.Height != trusted.Height + 1) return fe::New("headers must be adjacent in height");
  // Expiry concerns the trusted header alone and is checked before the new one is examined, so an
  // expired base is reported even if the new header is bad too.
  if (HeaderExpired(*trustedHeader, trustingPeriod, now))
    return NewErrOldHeaderExpired(addDuration(trusted.Time, trustingPeriod), now);
  if (auto err = verifyNewHeaderAndVals(*untrustedHeader, untrustedVals, *trustedHeader, now, maxClockDrift))
    return NewErrInvalidHeader(err);
  // untrustedVals has already been matched to the new header's ValidatorsHash, so this equality
  // makes it the very set the trusted header named as next.
  if (untrusted.ValidatorsHash != trusted.NextValidatorsHash)
    return fe::Newf("expected old header next validators ({}) to match those from new header ({})",
                    trusted.NextValidatorsHash.String(), untrusted.ValidatorsHash.String());
  const auto& commit = *untrustedHeader->Commit;
  if (auto err = engine::types::VerifyCommitLight(trusted.ChainID, untrustedVals, commit.BlockID, untrusted.Height,
                                                  &commit))
    return NewErrInvalidHeader(err);
  return {};
}

Error VerifyNonAdjacent(const SignedHeader* trustedHeader, ValidatorSet* trustedVals,
                        const SignedHeader* untrustedHeader, ValidatorSet* untrustedVals, Duration trustingPeriod,
                        Time now, Duration maxClockDrift, Fraction trustLevel) {
  if (auto err = missingHeader(trustedHeader, "trusted header")) return err;
  if (auto err = missingHeader(untrustedHeader, "untrusted header")) return NewErrInvalidHeader(err);
  const auto& trusted = *trustedHeader->Header;
  const auto& untrusted = *untrustedHeader->Header;
  // Refuses only the height directly above. From a trusted height of 5, a new height of 6 stops
  // here, 7 goes on, and 5 or 4 fails the height rule in verifyNewHeaderAndVals.
  if (untrusted.Height == trusted.Height + 1) return fe::New("headers must be non adjacent in height");
  if (HeaderExpired(*trustedHeader, trustingPeriod, now))
    return NewErrOldHeaderExpired(addDuration(trusted.Time, trustingPeriod), now);
  if (auto err = verifyNewHeaderAndVals(*untrustedHeader, untrustedVals, *trustedHeader, now, maxClockDrift))
    return NewErrInvalidHeader(err);

  // One cache for both checks: a signature verified in the first is not
  // verified again in the second.
  auto cache = engine::types::NewSignatureCache();
  const auto& commit = *untrustedHeader->Commit;
  // Checked before the new set's own signatures, so a lack of trusted power is reported as such
  // even when the later check would fail as well.
  if (auto err = engine::types::VerifyCommitLightTrustingWithCache(trusted.ChainID, trustedVals, &commit, trustLevel,
                                                                   &cache)) {
    // Only a shortfall of voting power gets the special kind, which lets a caller tell it from
    // other failures of this check.
    if (const auto* short_of = fe::As<engine::types::ErrNotEnoughVotingPowerSigned>(err))
      return NewErrNewValSetCantBeTrusted(*short_of);
    return err;
  }
  // The check above concerns only the trusted validators; this one requires the new set itself to
  // stand behind the commit.
  if (auto err = engine::types::VerifyCommitLightWithCache(trusted.ChainID, untrustedVals, commit.BlockID,
                                                           untrusted.Height, &commit, &cache))
    return NewErrInvalidHeader(err);
  return {};
}

Error Verify(const SignedHeader* trustedHeader, ValidatorSet* trustedVals, const SignedHeader* untrustedHeader,
             ValidatorSet* untrustedVals, Duration trustingPeriod, Time now, Duration maxClockDrift,
             Fraction trustLevel) {
  // Repeated here although both paths check again, because the heights are read to choose between
  // them.
  if (auto err = missingHeader(trustedHeader, "trusted header")) return err;
  if (auto err = missingHeader(untrustedHeader, "untrusted header")) return NewErrInvalidHeader(err);
  // From a trusted height of 10, a header at 11 takes the adjacent path. 12 takes the other, and
  // so does 9, which is then refused for its height.
  if (untrustedHeader->Header->Height == trustedHeader->Header->Height + 1)
    return VerifyAdjacent(trustedHeader, untrustedHeader, untrustedVals, trustingPeriod, now, maxClockDrift);
  return VerifyNonAdjacent(trustedHeader, trustedVals, untrustedHeader, untrustedVals, trustingPeriod, now,
                           maxClockDrift, trustLevel);
}

Error VerifyBackwards(const engine::types::Header* untrustedHeader, const engine::types::Header* trustedHeader) {
  if (untrustedHeader == nullptr) return NewErrInvalidHeader(fe::New("untrusted header is missing"));
  if (trustedHeader == nullptr) return NewErrInvalidHeader(fe::New("trusted header is missing"));
  // Runs before the header's fields are compared and its hash is computed.
  if (auto err = untrustedHeader->ValidateBasic()) return NewErrInvalidHeader(err);
  if (untrustedHeader->ChainID != trustedHeader->ChainID)
    return NewErrInvalidHeader(fe::New("header belongs to another chain"));
  if (!(untrustedHeader->Time < trustedHeader->Time))
    return NewErrInvalidHeader(fe::Newf("expected older header time {} to be before new header time {}",
                                        untrustedHeader->Time.String(), trustedHeader->Time.String()));
  // Computed from the untrusted header rather than taken from the caller, then compared with the
  // hash the trusted header recorded for its previous block.
  HexBytes hash = untrustedHeader->Hash();
  if (hash != trustedHeader->LastBlockID.Hash)
    return NewErrInvalidHeader(fe::Newf("older header hash {} does not match trusted header's last block {}",
                                        hash.String(), trustedHeader->LastBlockID.Hash.String()));
  return {};
}

}  // namespace engine::light
