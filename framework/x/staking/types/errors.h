// The staking module's registered errors: codespace "staking", codes 2 to
// 48, gRPC status unknown. Some codes are returned by nothing in this
// program; they stay registered so that clients can resolve them.
#ifndef FRAMEWORK_X_STAKING_TYPES_ERRORS_H_
#define FRAMEWORK_X_STAKING_TYPES_ERRORS_H_

#include <string_view>
#include <vector>

#include "framework/errors/errors.h"

namespace framework::x::staking::types {

// Part of every error's identity: clients tell staking errors from those of other modules by this
// string, so changing it changes all of them at once. Being inline, it is one object shared by all
// files that include the header.
inline constexpr std::string_view kCodespace = "staking";

// These are declarations only, so that each error is registered once, in errors.cc, and not once
// per including file; without extern, a const at namespace scope would be private to each file.
// The trailing numbers repeat the codes passed to Register and nothing checks them at compile
// time, so keep the two in step. The objects are built during static initialisation, so static
// initialisers in other files must not rely on them.
extern const errors::Error ErrEmptyValidatorAddr;                      // 2
extern const errors::Error ErrNoValidatorFound;                        // 3
extern const errors::Error ErrValidatorOwnerExists;                    // 4
extern const errors::Error ErrValidatorPubKeyExists;                   // 5
extern const errors::Error ErrValidatorPubKeyTypeNotSupported;         // 6
extern const errors::Error ErrValidatorJailed;                         // 7
extern const errors::Error ErrBadRemoveValidator;                      // 8
extern const errors::Error ErrCommissionNegative;                      // 9
extern const errors::Error ErrCommissionHuge;                          // 10
extern const errors::Error ErrCommissionGTMaxRate;                     // 11
extern const errors::Error ErrCommissionUpdateTime;                    // 12
extern const errors::Error ErrCommissionChangeRateNegative;            // 13
extern const errors::Error ErrCommissionChangeRateGTMaxRate;           // 14
extern const errors::Error ErrCommissionGTMaxChangeRate;               // 15
extern const errors::Error ErrSelfDelegationBelowMinimum;              // 16
extern const errors::Error ErrMinSelfDelegationDecreased;              // 17
extern const errors::Error ErrEmptyDelegatorAddr;                      // 18
extern const errors::Error ErrNoDelegation;                            // 19
extern const errors::Error ErrBadDelegatorAddr;                        // 20
extern const errors::Error ErrNoDelegatorForAddress;                   // 21
extern const errors::Error ErrInsufficientShares;                      // 22
extern const errors::Error ErrDelegationValidatorEmpty;                // 23
extern const errors::Error ErrNotEnoughDelegationShares;               // 24
extern const errors::Error ErrNotMature;                               // 25
extern const errors::Error ErrNoUnbondingDelegation;                   // 26
extern const errors::Error ErrMaxUnbondingDelegationEntries;           // 27
extern const errors::Error ErrNoRedelegation;                          // 28
extern const errors::Error ErrSelfRedelegation;                        // 29
extern const errors::Error ErrTinyRedelegationAmount;                  // 30
extern const errors::Error ErrBadRedelegationDst;                      // 31
extern const errors::Error ErrTransitiveRedelegation;                  // 32
extern const errors::Error ErrMaxRedelegationEntries;                  // 33
extern const errors::Error ErrDelegatorShareExRateInvalid;             // 34
extern const errors::Error ErrBothShareMsgsGiven;                      // 35
extern const errors::Error ErrNeitherShareMsgsGiven;                   // 36
extern const errors::Error ErrInvalidHistoricalInfo;                   // 37
extern const errors::Error ErrNoHistoricalInfo;                        // 38
extern const errors::Error ErrEmptyValidatorPubKey;                    // 39
// Out of its group on purpose: the list follows the codes and not the topics. The same goes for
// the redelegation source error, code 44, whose destination counterpart has code 31.
extern const errors::Error ErrCommissionLTMinRate;                     // 40
extern const errors::Error ErrUnbondingNotFound;                       // 41
extern const errors::Error ErrUnbondingOnHoldRefCountNegative;         // 42
extern const errors::Error ErrInvalidSigner;                           // 43
extern const errors::Error ErrBadRedelegationSrc;                      // 44
extern const errors::Error ErrNoUnbondingType;                         // 45
extern const errors::Error ErrConsensusPubKeyAlreadyUsedForValidator;  // 46
extern const errors::Error ErrConsensusPubKeyInRotationHistory;        // 47
// The highest code in use, so a new error takes 49. It needs a declaration here, a definition and
// a line in AllErrors in errors.cc, and a larger count in errors_test.cc, which expects 47
// entries.
extern const errors::Error ErrExceedingMaxConsPubKeyRotations;         // 48

// Every staking error in code order (2 to 48).
const std::vector<errors::Error>& AllErrors();

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_ERRORS_H_
