/*
 * Registers the staking errors as global constants and gathers them into one list. Each definition
 * calls errors::Register with the shared codespace, a fixed code and a description, and runs
 * during static initialisation from top to bottom, so the order of the lines is the order of
 * registration. AllErrors then copies the constants into a vector on its first call, which
 * therefore belongs after static initialisation. Codespace and code together identify an error to
 * clients, so a code must not be changed or given to another error.
 */
#include "framework/x/staking/types/errors.h"

namespace framework::x::staking::types {

// Registered in code order, once, at start-up.
const errors::Error ErrEmptyValidatorAddr = errors::Register(kCodespace, 2, "empty validator address");
const errors::Error ErrNoValidatorFound = errors::Register(kCodespace, 3, "validator does not exist");
const errors::Error ErrValidatorOwnerExists = errors::Register(kCodespace, 4, "validator already exist for this operator address; must use new validator operator address");
const errors::Error ErrValidatorPubKeyExists = errors::Register(kCodespace, 5, "validator already exist for this pubkey; must use new validator pubkey");
const errors::Error ErrValidatorPubKeyTypeNotSupported = errors::Register(kCodespace, 6, "validator pubkey type is not supported");
const errors::Error ErrValidatorJailed = errors::Register(kCodespace, 7, "validator for this address is currently jailed");
const errors::Error ErrBadRemoveValidator = errors::Register(kCodespace, 8, "failed to remove validator");
const errors::Error ErrCommissionNegative = errors::Register(kCodespace, 9, "commission must be positive");
// The bound here is the fixed 100%, while code 11 is about the max rate. With a max rate of 20%, a
// commission of 25% fits only code 11.
const errors::Error ErrCommissionHuge = errors::Register(kCodespace, 10, "commission cannot be more than 100%");
const errors::Error ErrCommissionGTMaxRate = errors::Register(kCodespace, 11, "commission cannot be more than the max rate");
const errors::Error ErrCommissionUpdateTime = errors::Register(kCodespace, 12, "commission cannot be changed more than once in 24h");
const errors::Error ErrCommissionChangeRateNegative = errors::Register(kCodespace, 13, "commission change rate must be positive");
// Compares two limits with each other, the change rate and the max rate. Code 15 is about an
// actual change of commission that goes beyond the change rate.
const errors::Error ErrCommissionChangeRateGTMaxRate = errors::Register(kCodespace, 14, "commission change rate cannot be more than the max rate");
const errors::Error ErrCommissionGTMaxChangeRate = errors::Register(kCodespace, 15, "commission cannot be changed more than max change rate");
const errors::Error ErrSelfDelegationBelowMinimum = errors::Register(kCodespace, 16, "validator's self delegation must be greater than their minimum self delegation");
const errors::Error ErrMinSelfDelegationDecreased = errors::Register(kCodespace, 17, "minimum self delegation cannot be decreased");
const errors::Error ErrEmptyDelegatorAddr = errors::Register(kCodespace, 18, "empty delegator address");
const errors::Error ErrNoDelegation = errors::Register(kCodespace, 19, "no delegation for (address, validator) tuple");
const errors::Error ErrBadDelegatorAddr = errors::Register(kCodespace, 20, "delegator does not exist with address");
const errors::Error ErrNoDelegatorForAddress = errors::Register(kCodespace, 21, "delegator does not contain delegation");
const errors::Error ErrInsufficientShares = errors::Register(kCodespace, 22, "insufficient delegation shares");
const errors::Error ErrDelegationValidatorEmpty = errors::Register(kCodespace, 23, "cannot delegate to an empty validator");
const errors::Error ErrNotEnoughDelegationShares = errors::Register(kCodespace, 24, "not enough delegation shares");
// An entry is mature from its completion instant on, that instant included, so this fits only
// times strictly before it.
const errors::Error ErrNotMature = errors::Register(kCodespace, 25, "entry not mature");
const errors::Error ErrNoUnbondingDelegation = errors::Register(kCodespace, 26, "no unbonding delegation found");
// The limit is per pair of delegator and validator. Unbondings with the same height and completion
// instant merge, so together they take up one entry.
const errors::Error ErrMaxUnbondingDelegationEntries = errors::Register(kCodespace, 27, "too many unbonding delegation entries for (delegator, validator) tuple");
const errors::Error ErrNoRedelegation = errors::Register(kCodespace, 28, "no redelegation found");
const errors::Error ErrSelfRedelegation = errors::Register(kCodespace, 29, "cannot redelegate to the same validator");
// Token amounts are whole numbers: shares worth 0.9 tokens truncate to 0, which would leave
// nothing to move.
const errors::Error ErrTinyRedelegationAmount = errors::Register(kCodespace, 30, "too few tokens to redelegate (truncates to zero tokens)");
const errors::Error ErrBadRedelegationDst = errors::Register(kCodespace, 31, "redelegation destination validator not found");
// Concerns chained moves: while a redelegation from A to B is still in progress, moving on from B
// to C has to wait.
const errors::Error ErrTransitiveRedelegation = errors::Register(kCodespace, 32, "redelegation to this validator already in progress; first redelegation to this validator must complete before next redelegation");
// The limit is per triple of delegator, source and destination. Redelegations never merge, so two
// at the same height and time count as two entries.
const errors::Error ErrMaxRedelegationEntries = errors::Register(kCodespace, 33, "too many redelegation entries for (delegator, src-validator, dst-validator) tuple");
const errors::Error ErrDelegatorShareExRateInvalid = errors::Register(kCodespace, 34, "cannot delegate to validators with invalid (zero) ex-rate");
// This error and the next enclose a choice of exactly one: amount and percent together belong
// here, neither of them belongs to code 36.
const errors::Error ErrBothShareMsgsGiven = errors::Register(kCodespace, 35, "both shares amount and shares percent provided");
const errors::Error ErrNeitherShareMsgsGiven = errors::Register(kCodespace, 36, "neither shares amount nor shares percent provided");
const errors::Error ErrInvalidHistoricalInfo = errors::Register(kCodespace, 37, "invalid historical info");
const errors::Error ErrNoHistoricalInfo = errors::Register(kCodespace, 38, "no historical info found");
const errors::Error ErrEmptyValidatorPubKey = errors::Register(kCodespace, 39, "empty validator public key");
// Stands apart from the other commission errors, codes 9 to 15, because placing it among them
// would have meant renumbering the codes that follow.
const errors::Error ErrCommissionLTMinRate = errors::Register(kCodespace, 40, "commission cannot be less than min rate");
const errors::Error ErrUnbondingNotFound = errors::Register(kCodespace, 41, "unbonding operation not found");
// Covers a release without a matching hold, which would take the count from 0 to -1. OnHold treats
// a negative count as not held, so the count alone would not reveal the mistake.
const errors::Error ErrUnbondingOnHoldRefCountNegative = errors::Register(kCodespace, 42, "cannot un-hold unbonding operation that is not on hold");
const errors::Error ErrInvalidSigner = errors::Register(kCodespace, 43, "expected authority account as only signer for proposal message");
const errors::Error ErrBadRedelegationSrc = errors::Register(kCodespace, 44, "redelegation source validator not found");
const errors::Error ErrNoUnbondingType = errors::Register(kCodespace, 45, "unbonding type not found");
// About a key that another validator uses now; code 47 is about a key that was given up but is
// still inside the unbonding window.
const errors::Error ErrConsensusPubKeyAlreadyUsedForValidator = errors::Register(kCodespace, 46, "consensus pubkey is already in use by another validator");
const errors::Error ErrConsensusPubKeyInRotationHistory = errors::Register(kCodespace, 47, "consensus pubkey was previously rotated away from and is still within the unbonding window");
const errors::Error ErrExceedingMaxConsPubKeyRotations = errors::Register(kCodespace, 48, "validator has reached the max consensus pubkey rotations within the unbonding period");

// The vector is allocated once and never deleted, so the reference stays valid even while other
// static objects are being destroyed at exit. Initialisation of the local static is thread-safe,
// and later calls return the same vector.
const std::vector<errors::Error>& AllErrors() {
  // Kept by hand in code order: index i must hold code i + 2. An error that is defined above but
  // not listed here is still registered, yet callers of this function will not see it.
  static const auto* all = new std::vector<errors::Error>{
      ErrEmptyValidatorAddr,
      ErrNoValidatorFound,
      ErrValidatorOwnerExists,
      ErrValidatorPubKeyExists,
      ErrValidatorPubKeyTypeNotSupported,
      ErrValidatorJailed,
      ErrBadRemoveValidator,
      ErrCommissionNegative,
      ErrCommissionHuge,
      ErrCommissionGTMaxRate,
      ErrCommissionUpdateTime,
      ErrCommissionChangeRateNegative,
      ErrCommissionChangeRateGTMaxRate,
      ErrCommissionGTMaxChangeRate,
      ErrSelfDelegationBelowMinimum,
      ErrMinSelfDelegationDecreased,
      ErrEmptyDelegatorAddr,
      ErrNoDelegation,
      ErrBadDelegatorAddr,
      ErrNoDelegatorForAddress,
      ErrInsufficientShares,
      ErrDelegationValidatorEmpty,
      ErrNotEnoughDelegationShares,
      ErrNotMature,
      ErrNoUnbondingDelegation,
      ErrMaxUnbondingDelegationEntries,
      ErrNoRedelegation,
      ErrSelfRedelegation,
      ErrTinyRedelegationAmount,
      ErrBadRedelegationDst,
      ErrTransitiveRedelegation,
      ErrMaxRedelegationEntries,
      ErrDelegatorShareExRateInvalid,
      ErrBothShareMsgsGiven,
      ErrNeitherShareMsgsGiven,
      ErrInvalidHistoricalInfo,
      ErrNoHistoricalInfo,
      ErrEmptyValidatorPubKey,
      ErrCommissionLTMinRate,
      ErrUnbondingNotFound,
      ErrUnbondingOnHoldRefCountNegative,
      ErrInvalidSigner,
      ErrBadRedelegationSrc,
      ErrNoUnbondingType,
      ErrConsensusPubKeyAlreadyUsedForValidator,
      ErrConsensusPubKeyInRotationHistory,
      ErrExceedingMaxConsPubKeyRotations,
  };
  return *all;
}

}  // namespace framework::x::staking::types
