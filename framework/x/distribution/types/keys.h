// The distribution store's key layout. LP(a) is one length byte and the
// bytes (nothing at all for an empty address; more than 255 bytes panics
// with LengthPrefix's error). Historical-reward periods are little-endian,
// so a walk of one validator's records visits periods in the order of their
// low byte first; slash-event heights and periods are big-endian so that a
// key range is a height range.
//
// Every builder returns fresh bytes. The parsers panic on a malformed key:
// stored keys are only ever made by these builders from real addresses, so
// a bad one means a broken store.
#ifndef FRAMEWORK_X_DISTRIBUTION_TYPES_KEYS_H_
#define FRAMEWORK_X_DISTRIBUTION_TYPES_KEYS_H_

#include <cstdint>
#include <string_view>
#include <utility>

#include "framework/core/bytes.h"

namespace framework::x::distribution::types {

inline constexpr std::string_view ModuleName = "distribution";
inline constexpr std::string_view StoreKey = ModuleName;
inline constexpr std::string_view RouterKey = ModuleName;

inline constexpr std::string_view FeePoolKey = std::string_view("\x00", 1);
inline constexpr std::string_view ProposerKey = "\x01";
inline constexpr std::string_view ValidatorOutstandingRewardsPrefix = "\x02";
inline constexpr std::string_view DelegatorWithdrawAddrPrefix = "\x03";
inline constexpr std::string_view DelegatorStartingInfoPrefix = "\x04";
inline constexpr std::string_view ValidatorHistoricalRewardsPrefix = "\x05";
inline constexpr std::string_view ValidatorCurrentRewardsPrefix = "\x06";
inline constexpr std::string_view ValidatorAccumulatedCommissionPrefix = "\x07";
inline constexpr std::string_view ValidatorSlashEventPrefix = "\x08";
inline constexpr std::string_view ParamsKey = "\x09";

// ---- builders ----
core::Bytes GetValidatorOutstandingRewardsKey(core::BytesView val);
core::Bytes GetDelegatorWithdrawAddrKey(core::BytesView del);
core::Bytes GetDelegatorStartingInfoKey(core::BytesView val, core::BytesView del);
core::Bytes GetValidatorHistoricalRewardsPrefix(core::BytesView val);
core::Bytes GetValidatorHistoricalRewardsKey(core::BytesView val, uint64_t period);
core::Bytes GetValidatorCurrentRewardsKey(core::BytesView val);
core::Bytes GetValidatorAccumulatedCommissionKey(core::BytesView val);
core::Bytes GetValidatorSlashEventPrefix(core::BytesView val);
core::Bytes GetValidatorSlashEventKeyPrefix(core::BytesView val, uint64_t height);
// The full slash-event key: the height prefix followed by the period.
core::Bytes GetValidatorSlashEventKey(core::BytesView val, uint64_t height, uint64_t period);

// ---- parsers (the key includes its prefix byte) ----
core::Bytes GetValidatorOutstandingRewardsAddress(core::BytesView key);
core::Bytes GetDelegatorWithdrawInfoAddress(core::BytesView key);
core::Bytes GetValidatorCurrentRewardsAddress(core::BytesView key);
core::Bytes GetValidatorAccumulatedCommissionAddress(core::BytesView key);
// (validator, delegator).
std::pair<core::Bytes, core::Bytes> GetDelegatorStartingInfoAddresses(core::BytesView key);
// (validator, period).
std::pair<core::Bytes, uint64_t> GetValidatorHistoricalRewardsAddressPeriod(core::BytesView key);
// (validator, height); the period bytes behind the height are not read.
std::pair<core::Bytes, uint64_t> GetValidatorSlashEventAddressHeight(core::BytesView key);

}  // namespace framework::x::distribution::types

#endif  // FRAMEWORK_X_DISTRIBUTION_TYPES_KEYS_H_
