// The light client's verification rules: whether a new signed header and the
// validator set claiming to have signed it can be trusted from a header
// already trusted, and whether an older header links by hash to a trusted
// one. Stateless: no I/O, no clock (the caller passes `now`), nothing
// retried. Inputs are never changed, except that a validator set computes
// and keeps its total voting power on first use, so one set must not be
// verified against from two threads at once before that has happened.
//
// The kind of a failure tells the caller what to do next, so the wrapping is
// exact: wrong adjacency and, in the adjacent case, a next-validators
// mismatch are plain errors; an expired trusted header is
// ErrOldHeaderExpired; any check of the new header and the light commit
// check are ErrInvalidHeader; too little trusted power behind a non-adjacent
// header is ErrNewValSetCantBeTrusted; any other failure of the trusting
// check (absent set or commit, a bad signature, ...) comes back unwrapped.
#ifndef ENGINE_LIGHT_VERIFIER_H_
#define ENGINE_LIGHT_VERIFIER_H_

#include <chrono>

#include "engine/libs/math/fraction.h"
#include "engine/light/errors.h"
#include "engine/light/trust_options.h"
#include "engine/types/header.h"
#include "engine/types/light_block.h"
#include "engine/types/validator_set.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"

namespace engine::light {

using Duration = std::chrono::nanoseconds;
using engine::libs::math::Fraction;

// 1/3.
inline constexpr Fraction DefaultTrustLevel{1, 3};

// Accepted within [1/3, 1] with a non-zero denominator; otherwise
// "trustLevel must be within [1/3, 1], given %v". Exact for every 64-bit
// numerator and denominator.
Error ValidateTrustLevel(Fraction lvl);

// True unless the header's time plus the trusting period is strictly after
// `now`: a header is expired at the expiry instant itself.
bool HeaderExpired(const engine::types::SignedHeader& h, Duration trustingPeriod, Time now);

// The untrusted header must be exactly one above the trusted one and be
// signed by more than two thirds of `untrustedVals`, which must be the set
// the trusted header named as next. A header time equal to `now` plus
// `maxClockDrift` is from the future.
Error VerifyAdjacent(const engine::types::SignedHeader* trustedHeader,
                     const engine::types::SignedHeader* untrustedHeader, engine::types::ValidatorSet* untrustedVals,
                     Duration trustingPeriod, Time now, Duration maxClockDrift);

// The untrusted header lies anywhere but one above the trusted one; the
// trusted validators must have signed more than `trustLevel` of their power
// into the new commit, and `untrustedVals` more than two thirds. The two
// commit checks share one signature cache made for the call.
Error VerifyNonAdjacent(const engine::types::SignedHeader* trustedHeader, engine::types::ValidatorSet* trustedVals,
                        const engine::types::SignedHeader* untrustedHeader, engine::types::ValidatorSet* untrustedVals,
                        Duration trustingPeriod, Time now, Duration maxClockDrift, Fraction trustLevel);

// VerifyAdjacent for a header one above the trusted one (trustedVals and
// trustLevel unused), VerifyNonAdjacent otherwise.
Error Verify(const engine::types::SignedHeader* trustedHeader, engine::types::ValidatorSet* trustedVals,
             const engine::types::SignedHeader* untrustedHeader, engine::types::ValidatorSet* untrustedVals,
             Duration trustingPeriod, Time now, Duration maxClockDrift, Fraction trustLevel);

// The older `untrustedHeader` is trusted when it is valid, of the same
// chain, earlier, and its hash is the trusted header's last block hash. No
// expiry, height or signature check: the hash link alone carries trust
// backwards. Every failure is ErrInvalidHeader.
Error VerifyBackwards(const engine::types::Header* untrustedHeader, const engine::types::Header* trustedHeader);

}  // namespace engine::light

#endif  // ENGINE_LIGHT_VERIFIER_H_
