// The staking store's key layout: one-byte prefixes, address bytes behind
// length bytes, big-endian 64-bit numbers and sortable UTC time texts, so
// that what one walk needs lies together in key order.
//
// Notation of the comments: LP(a) is one length byte and the bytes (nothing
// for an empty address; more than 255 bytes panics with LengthPrefix's
// error); B(a) is the length modulo 256 and the bytes (the address codecs
// refuse addresses over 255 bytes before any key is built, so the modulo
// never bites); BE64 eight bytes most significant first; T the 29-byte time
// text of FormatTimeString.
//
// Every builder returns a new byte string; the prefix constants are never
// written. Parsers never read outside the key: a layout the key is too
// short for panics where the layout is a stored invariant and is an error
// where the key's own lengths say more than it holds.
#ifndef FRAMEWORK_X_STAKING_TYPES_KEYS_H_
#define FRAMEWORK_X_STAKING_TYPES_KEYS_H_

#include <cstdint>
#include <string_view>
#include <utility>

#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"

namespace framework::x::tx::signing {
class AddressCodec;
}  // namespace framework::x::tx::signing

namespace framework::x::staking::types {

class Validator;

inline constexpr std::string_view ModuleName = "staking";
inline constexpr std::string_view StoreKey = ModuleName;
inline constexpr std::string_view RouterKey = ModuleName;

// ---- prefixes ----
inline constexpr std::string_view LastValidatorPowerKey = "\x11";
inline constexpr std::string_view LastTotalPowerKey = "\x12";
inline constexpr std::string_view ValidatorsKey = "\x21";
inline constexpr std::string_view ValidatorsByConsAddrKey = "\x22";
inline constexpr std::string_view ValidatorsByPowerIndexKey = "\x23";
inline constexpr std::string_view DelegationKey = "\x31";
inline constexpr std::string_view UnbondingDelegationKey = "\x32";
inline constexpr std::string_view UnbondingDelegationByValIndexKey = "\x33";
inline constexpr std::string_view RedelegationKey = "\x34";
inline constexpr std::string_view RedelegationByValSrcIndexKey = "\x35";
inline constexpr std::string_view RedelegationByValDstIndexKey = "\x36";
inline constexpr std::string_view UnbondingIDKey = "\x37";
inline constexpr std::string_view UnbondingIndexKey = "\x38";
inline constexpr std::string_view UnbondingTypeKey = "\x39";
inline constexpr std::string_view UnbondingQueueKey = "\x41";
inline constexpr std::string_view RedelegationQueueKey = "\x42";
inline constexpr std::string_view ValidatorQueueKey = "\x43";
inline constexpr std::string_view HistoricalInfoKey = "\x50";
inline constexpr std::string_view ParamsKey = "\x51";
inline constexpr std::string_view ValidatorUpdatesKey = "\x61";
inline constexpr std::string_view DelegationByValIndexKey = "\x71";
inline constexpr std::string_view ConsKeyRotationQueueKey = "\x91";
inline constexpr std::string_view ValidatorConsKeyRotationKey = "\x92";
inline constexpr std::string_view RotationLockedConsAddrIndexKey = "\x93";
inline constexpr std::string_view ConsKeyRotationApplyQueueKey = "\x94";
inline constexpr std::string_view ConsKeyEvidenceExpiryQueueKey = "\x95";

// The owner kinds stored under UnbondingTypeKey.
enum class UnbondingType : int64_t { UnbondingDelegation = 1, Redelegation = 2, ValidatorUnbonding = 3 };

// The kinds of lock on a consensus address: rotated away from, the new key
// of a pending rotation, the old key of a pending rotation.
enum class ConsAddrLockType : uint8_t { RotatedFrom = 1, PendingNew = 2, PendingOld = 3 };

// ---- the small layouts ----
core::Bytes LP(core::BytesView addr);
core::Bytes B(core::BytesView addr);
core::Bytes BE64(uint64_t n);
// T(t): the 29-byte UTC text, nanoseconds as nine digits.
core::Bytes T(const core::Time& t);
// The exclusive end of a walk of a time queue up to and including `key`:
// the key with one 0x00 byte appended.
core::Bytes TimeQueueRangeEnd(core::BytesView key);

// ---- validators ----
core::Bytes GetValidatorKey(core::BytesView operator_addr);                  // 0x21 · LP(operator)
core::Bytes GetValidatorByConsAddrKey(core::BytesView cons_addr);            // 0x22 · LP(consensus address)
core::Bytes GetLastValidatorPowerKey(core::BytesView operator_addr);         // 0x11 · LP(operator)
// 0x23 · BE64(tokens / reduction) · n mod 256 · the n operator bytes each
// inverted, from the tokens alone. Panics on an operator text that does not
// decode, a zero reduction ("Division by zero") or a power beyond int64.
core::Bytes GetValidatorsByPowerIndexKey(const Validator& v, const math::Int& power_reduction,
                                         const x::tx::signing::AddressCodec& val_codec);
// The same for a caller holding the operator bytes already.
core::Bytes GetValidatorsByPowerIndexKey(const Validator& v, const math::Int& power_reduction,
                                         core::BytesView operator_addr);
// The key without its first two bytes, whatever the length byte says;
// under 3 bytes panics "expected key of length at least 3, got N".
core::Bytes AddressFromValidatorsKey(core::BytesView key);
core::Bytes AddressFromLastValidatorPowerKey(core::BytesView key);
// 0x43 · BE64(len T(t)) · T(t) · BE64(height)
core::Bytes GetValidatorQueueKey(const core::Time& t, int64_t height);
// Errors: a wrong prefix ("invalid prefix; expected: 43, got: %X"), a time
// text that does not parse, and a key shorter than its stated time length
// or with 1 to 7 bytes after the text ("key too short for its lengths:
// %X"). A key ending right after the text has height 0.
errors::Result<std::pair<core::Time, int64_t>> ParseValidatorQueueKey(core::BytesView key);

// ---- delegations ----
core::Bytes GetDelegationsKey(core::BytesView delegator);                              // 0x31 · LP(delegator)
core::Bytes GetDelegationKey(core::BytesView delegator, core::BytesView validator);    // · LP(validator)
core::Bytes GetDelegationsByValPrefixKey(core::BytesView validator);                   // 0x71 · LP(validator)
// (validator, delegator) of 0x71 · LP(validator) · delegator bytes.
// Errors: "invalid prefix; expected: 71, got: %x", "no bytes left to parse:
// %X", "no bytes left to parse validator address: %X", a length byte past
// the end ("key too short for its lengths: %X"), "no bytes left to parse
// delegator address: %X".
errors::Result<std::pair<core::Bytes, core::Bytes>> ParseDelegationsByValKey(core::BytesView key);

// ---- unbonding delegations ----
core::Bytes GetUBDsKey(core::BytesView delegator);                                     // 0x32 · LP(delegator)
core::Bytes GetUBDKey(core::BytesView delegator, core::BytesView validator);           // · LP(validator)
core::Bytes GetUBDsByValIndexKey(core::BytesView validator);                           // 0x33 · LP(validator)
core::Bytes GetUBDByValIndexKey(core::BytesView delegator, core::BytesView validator); // · LP(delegator)
// The 0x32 key a 0x33 index key points to; a key too short for its layout
// panics "expected key of length at least %d, got %d".
core::Bytes GetUBDKeyFromValIndexKey(core::BytesView index_key);

// ---- redelegations ----
core::Bytes GetREDsKey(core::BytesView delegator);  // 0x34 · LP(delegator)
core::Bytes GetREDKey(core::BytesView delegator, core::BytesView src, core::BytesView dst);  // · B(src) · B(dst)
core::Bytes GetREDsFromValSrcIndexKey(core::BytesView src);  // 0x35 · LP(src)
core::Bytes GetREDByValSrcIndexKey(core::BytesView delegator, core::BytesView src, core::BytesView dst);
core::Bytes GetREDsToValDstIndexKey(core::BytesView dst);  // 0x36 · LP(dst)
core::Bytes GetREDByValDstIndexKey(core::BytesView delegator, core::BytesView src, core::BytesView dst);
// 0x36 · LP(dst) · LP(delegator)
core::Bytes GetREDsByDelToValDstIndexKey(core::BytesView delegator, core::BytesView dst);
// The 0x34 key a 0x35 index key points to; panics as GetUBDKeyFromValIndexKey.
core::Bytes GetREDKeyFromValSrcIndexKey(core::BytesView index_key);

// ---- consensus-key rotation ----
core::Bytes GetConsKeyRotationQueueKey(const core::Time& maturity, core::BytesView operator_addr);
errors::Result<std::pair<core::Time, core::Bytes>> ParseConsKeyRotationQueueKey(core::BytesView key);
core::Bytes GetConsKeyEvidenceExpiryQueueKey(const core::Time& expiry, core::BytesView old_cons_addr);
errors::Result<std::pair<core::Time, core::Bytes>> ParseConsKeyEvidenceExpiryQueueKey(core::BytesView key);
core::Bytes GetValidatorConsKeyRotationKey(core::BytesView operator_addr);
core::Bytes GetRotationLockedConsAddrIndexKey(core::BytesView cons_addr);
// kind · LP(operator)
core::Bytes RotationLockedConsAddrIndexValue(ConsAddrLockType kind, core::BytesView operator_addr);
// Errors: under 2 bytes or a length byte not matching ("invalid
// rotation-locked consensus address value length: ..."), a kind outside 1
// to 3 ("invalid rotation-locked consensus address kind: %d"), the kind
// checked before the length.
errors::Result<std::pair<ConsAddrLockType, core::Bytes>> ParseRotationLockedConsAddrIndexValue(core::BytesView value);
core::Bytes GetConsKeyRotationApplyQueueKey(int64_t apply_height, core::BytesView operator_addr);
errors::Result<std::pair<int64_t, core::Bytes>> ParseConsKeyRotationApplyQueueKey(core::BytesView key);

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_KEYS_H_
