/*
 * Builds and parses the byte-string keys of the staking store. JoinLP serves keys made of a prefix
 * and addresses, Join those that also hold numbers, time texts or B-coded addresses. An index key
 * holds the same addresses as its primary key in another order, so the primary key can be rebuilt
 * from it without a store read. Key order is walk order, which makes the sequence of fields part
 * of the format, and a builder and its parser share fixed offsets that must change together.
 */
#include "framework/x/staking/types/keys.h"

#include <initializer_list>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/address_hash.h"
#include "framework/types/collections.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/types/validator.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::staking::types {

using core::Bytes;
using core::BytesView;

namespace {

// Callers may count from after the prefix byte, so the two numbers in the message are not always
// those of the whole key.
[[noreturn]] void TooShort(size_t want, size_t got) {
  throw errors::Panic(fmt::format("expected key of length at least {}, got {}", want, got));
}

// Only the first byte of the key is reported; an empty key gives an empty text there.
errors::Error WrongPrefix(std::string_view prefix, BytesView key) {
  return errors::Newf("invalid prefix; expected: {}, got: {}", core::HexUpper(prefix), core::HexUpper(key.substr(0, 1)));
}

// The caller must have checked for eight bytes, as the view's index operator does not. The cast to
// unsigned char stops a byte of 0x80 or more from being sign-extended over the higher bits.
uint64_t ReadBE64(BytesView b) {
  uint64_t n = 0;
  for (size_t i = 0; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(b[i]);
  return n;
}

// The parts may view temporaries such as BE64(n) or LP(a): these live until the end of the
// caller's full expression, and the bytes are copied out before that.
Bytes Join(std::initializer_list<BytesView> parts) {
  size_t n = 0;
  for (auto p : parts) n += p.size();
  Bytes out;
  out.reserve(n);
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace

Bytes LP(BytesView addr) { return framework::types::MustLengthPrefix(addr); }

namespace {

// Join({prefix, LP(a), ...}) in one allocation: each address after its
// length byte (none for an empty one); one too long panics as LP does.
Bytes JoinLP(BytesView prefix, std::initializer_list<BytesView> addrs) {
  size_t n = prefix.size();
  for (BytesView a : addrs) {
    // Called only for its panic. Without it, a length above the limit would be cut to one byte
    // below and give a key with a wrong length byte.
    if (a.size() > framework::types::kMaxAddrLen) (void)LP(a);
    n += a.empty() ? 0 : 1 + a.size();
  }
  Bytes out;
  out.reserve(n);
  out.append(prefix);
  for (BytesView a : addrs) {
    // An empty address adds nothing, not even a zero length byte, so GetDelegationKey with an
    // empty validator equals GetDelegationsKey of the delegator.
    if (a.empty()) continue;
    out.push_back(static_cast<char>(a.size()));
    out.append(a);
  }
  return out;
}

}  // namespace

// Unlike LP, an empty address still yields one byte, 0x00, so the field never vanishes from a key.
Bytes B(BytesView addr) {
  Bytes out(1, static_cast<char>(addr.size() & 0xFF));
  out.append(addr);
  return out;
}

// Filled from the last byte backwards, so that byte order equals numeric order: 258 becomes 00 00
// 00 00 00 00 01 02 and sorts after 255.
Bytes BE64(uint64_t n) {
  Bytes out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(n & 0xFF);
    n >>= 8;
  }
  return out;
}

Bytes T(const core::Time& t) { return framework::types::FormatTimeString(t); }

// The key plus 0x00 is the smallest string greater than the key. As an exclusive end it lets in
// the key itself, while any longer string that starts with the key sorts at or past it.
Bytes TimeQueueRangeEnd(BytesView key) {
  Bytes out(key);
  out.push_back('\0');
  return out;
}

// ---- validators ----

Bytes GetValidatorKey(BytesView operator_addr) { return JoinLP(ValidatorsKey, {operator_addr}); }
Bytes GetValidatorByConsAddrKey(BytesView cons_addr) { return JoinLP(ValidatorsByConsAddrKey, {cons_addr}); }
Bytes GetLastValidatorPowerKey(BytesView operator_addr) { return JoinLP(LastValidatorPowerKey, {operator_addr}); }

Bytes GetValidatorsByPowerIndexKey(const Validator& v, const math::Int& power_reduction,
                                   const x::tx::signing::AddressCodec& val_codec) {
  auto op = val_codec.StringToBytes(*v.OperatorAddress);
  if (!op) throw errors::Panic(op.error());
  return GetValidatorsByPowerIndexKey(v, power_reduction, BytesView(*op));
}

// Power leads, so the index sorts by power. Inverting the operator bytes reverses the order among
// equal powers and equal lengths: operators 01 and 02 are stored as FE and FD, so a walk from the
// highest key down meets 01 first.
Bytes GetValidatorsByPowerIndexKey(const Validator& v, const math::Int& power_reduction, BytesView op) {
  const int64_t power = framework::types::TokensToConsensusPower(v.Tokens, power_reduction);
  Bytes key;
  // Ten bytes are the prefix, the eight of the power and the length byte.
  key.reserve(10 + op.size());
  key.append(ValidatorsByPowerIndexKey);
  key.append(BE64(static_cast<uint64_t>(power)));
  key.push_back(static_cast<char>(op.size() & 0xFF));
  for (char c : op) key.push_back(static_cast<char>(~static_cast<unsigned char>(c)));
  return key;
}

namespace {
// Skips the prefix and the length byte; the minimum of three ensures at least one address byte.
Bytes AfterLengthByte(BytesView key) {
  if (key.size() < 3) TooShort(3, key.size());
  return Bytes(key.substr(2));
}
}  // namespace

Bytes AddressFromValidatorsKey(BytesView key) { return AfterLengthByte(key); }
Bytes AddressFromLastValidatorPowerKey(BytesView key) { return AfterLengthByte(key); }

// The time text has a fixed width, so its length field is the same in each key and the order is by
// time, then height. A full key has 1 + 8 + 29 + 8 = 46 bytes.
Bytes GetValidatorQueueKey(const core::Time& t, int64_t height) {
  const Bytes text = T(t);
  return Join({ValidatorQueueKey, BE64(text.size()), text, BE64(static_cast<uint64_t>(height))});
}

errors::Result<std::pair<core::Time, int64_t>> ParseValidatorQueueKey(BytesView key) {
  if (key.empty() || key.substr(0, 1) != ValidatorQueueKey) return errors::Fail(WrongPrefix(ValidatorQueueKey, key));
  auto too_short = [&] { return errors::Fail(errors::Newf("key too short for its lengths: {}", core::HexUpper(key))); };
  if (key.size() < 9) return too_short();
  const uint64_t len = ReadBE64(key.substr(1, 8));
  const BytesView rest = key.substr(9);
  // Compares the stored length with what is left instead of adding to it, so a huge value cannot
  // wrap round and pass.
  if (len > rest.size()) return too_short();
  auto t = framework::types::ParseTime(rest.substr(0, len));
  if (!t) return errors::Fail(t.error());
  const BytesView after = rest.substr(len);
  if (after.empty()) return std::pair{*t, int64_t{0}};
  if (after.size() < 8) return too_short();
  return std::pair{*t, static_cast<int64_t>(ReadBE64(after))};
}

// ---- delegations ----

Bytes GetDelegationsKey(BytesView delegator) { return JoinLP(DelegationKey, {delegator}); }
// The delegator comes first, so GetDelegationsKey is a prefix of all keys of that delegator.
Bytes GetDelegationKey(BytesView delegator, BytesView validator) {
  return JoinLP(DelegationKey, {delegator, validator});
}
Bytes GetDelegationsByValPrefixKey(BytesView validator) { return JoinLP(DelegationByValIndexKey, {validator}); }

// Traced on 71 02 AA BB CC: the length byte is 2, the validator AA BB, and the rest, CC, is the
// delegator, which has no length byte of its own.
errors::Result<std::pair<Bytes, Bytes>> ParseDelegationsByValKey(BytesView key) {
  if (key.empty() || key.substr(0, 1) != DelegationByValIndexKey) {
    // Not WrongPrefix, because this message gives the found byte in lower-case hex.
    return errors::Fail(errors::Newf("invalid prefix; expected: {}, got: {}", core::HexUpper(DelegationByValIndexKey),
                                     core::HexLower(key.substr(0, 1))));
  }
  BytesView rest = key.substr(1);
  if (rest.empty()) return errors::Fail(errors::New("no bytes left to parse: "));
  const size_t v = static_cast<unsigned char>(rest[0]);
  rest.remove_prefix(1);
  if (rest.empty()) return errors::Fail(errors::New("no bytes left to parse validator address: "));
  // substr would silently shorten a validator that runs past the end, so the length is checked
  // first.
  if (v > rest.size()) return errors::Fail(errors::Newf("key too short for its lengths: {}", core::HexUpper(key)));
  Bytes validator(rest.substr(0, v));
  rest.remove_prefix(v);
  if (rest.empty()) return errors::Fail(errors::New("no bytes left to parse delegator address: "));
  return std::pair{std::move(validator), Bytes(rest)};
}

// ---- unbonding delegations ----

Bytes GetUBDsKey(BytesView delegator) { return JoinLP(UnbondingDelegationKey, {delegator}); }
Bytes GetUBDKey(BytesView delegator, BytesView validator) {
  return JoinLP(UnbondingDelegationKey, {delegator, validator});
}
Bytes GetUBDsByValIndexKey(BytesView validator) { return JoinLP(UnbondingDelegationByValIndexKey, {validator}); }
// The arguments stay in delegator, validator order although the key puts the validator first.
Bytes GetUBDByValIndexKey(BytesView delegator, BytesView validator) {
  return JoinLP(UnbondingDelegationByValIndexKey, {validator, delegator});
}

// Traced on 33 02 AA BB 01 CC: past the prefix v is 2, the validator is AA BB, and the delegator
// starts at v + 2, after its own length byte. The result is 32 01 CC 02 AA BB. The two size checks
// cover the delegator's length byte and then at least one byte of address.
Bytes GetUBDKeyFromValIndexKey(BytesView index_key) {
  if (index_key.size() < 2) TooShort(2, index_key.size());
  const BytesView a = index_key.substr(1);
  const size_t v = static_cast<unsigned char>(a[0]);
  if (a.size() < v + 2) TooShort(v + 2, a.size());
  const BytesView validator = a.substr(1, v);
  if (a.size() < v + 3) TooShort(v + 3, a.size());
  const BytesView delegator = a.substr(v + 2);
  return GetUBDKey(delegator, validator);
}

// ---- redelegations ----

Bytes GetREDsKey(BytesView delegator) { return JoinLP(RedelegationKey, {delegator}); }
Bytes GetREDKey(BytesView delegator, BytesView src, BytesView dst) {
  return Join({RedelegationKey, LP(delegator), B(src), B(dst)});
}
Bytes GetREDsFromValSrcIndexKey(BytesView src) { return JoinLP(RedelegationByValSrcIndexKey, {src}); }
Bytes GetREDByValSrcIndexKey(BytesView delegator, BytesView src, BytesView dst) {
  return Join({RedelegationByValSrcIndexKey, LP(src), B(delegator), B(dst)});
}
Bytes GetREDsToValDstIndexKey(BytesView dst) { return JoinLP(RedelegationByValDstIndexKey, {dst}); }
Bytes GetREDByValDstIndexKey(BytesView delegator, BytesView src, BytesView dst) {
  return Join({RedelegationByValDstIndexKey, LP(dst), B(delegator), B(src)});
}
// For a non-empty delegator LP and B give the same bytes, so this is a prefix of the
// GetREDByValDstIndexKey keys for that destination and delegator.
Bytes GetREDsByDelToValDstIndexKey(BytesView delegator, BytesView dst) {
  return JoinLP(RedelegationByValDstIndexKey, {dst, delegator});
}

// Traced on 35 01 AA 01 BB 01 CC: s is 1 and the source AA, d is 1 and the delegator BB, and the
// destination CC starts at s + d + 3. The result is 34 01 BB 01 AA 01 CC. Each size check comes
// before the read that relies on it.
Bytes GetREDKeyFromValSrcIndexKey(BytesView index_key) {
  if (index_key.size() < 2) TooShort(2, index_key.size());
  const BytesView a = index_key.substr(1);
  const size_t s = static_cast<unsigned char>(a[0]);
  if (a.size() < s + 2) TooShort(s + 2, a.size());
  const BytesView src = a.substr(1, s);
  const size_t d = static_cast<unsigned char>(a[s + 1]);
  if (a.size() < s + d + 2) TooShort(s + d + 2, a.size());
  const BytesView delegator = a.substr(s + 2, d);
  if (a.size() < s + d + 4) TooShort(s + d + 4, a.size());
  const BytesView dst = a.substr(s + d + 3);
  return GetREDKey(delegator, src, dst);
}

// ---- consensus-key rotation ----

namespace {

// Fixed offsets: prefix at 0, time text at 1 to 29, length byte at 30, address from 31. A wrong
// prefix or unreadable time is returned as an error, a short key panics.
errors::Result<std::pair<core::Time, Bytes>> ParseTimeAddressKey(std::string_view prefix, BytesView key) {
  if (key.empty() || key.substr(0, 1) != prefix) return errors::Fail(WrongPrefix(prefix, key));
  if (key.size() < 31) TooShort(31, key.size());
  auto t = framework::types::ParseTime(key.substr(1, 29));
  if (!t) return errors::Fail(t.error());
  const size_t n = static_cast<unsigned char>(key[30]);
  if (key.size() < 31 + n) TooShort(31 + n, key.size());
  return std::pair{*t, Bytes(key.substr(31, n))};
}

}  // namespace

// Time leads, so entries that mature first come first in a walk.
Bytes GetConsKeyRotationQueueKey(const core::Time& maturity, BytesView operator_addr) {
  return Join({ConsKeyRotationQueueKey, T(maturity), LP(operator_addr)});
}
errors::Result<std::pair<core::Time, Bytes>> ParseConsKeyRotationQueueKey(BytesView key) {
  return ParseTimeAddressKey(ConsKeyRotationQueueKey, key);
}
Bytes GetConsKeyEvidenceExpiryQueueKey(const core::Time& expiry, BytesView old_cons_addr) {
  return Join({ConsKeyEvidenceExpiryQueueKey, T(expiry), LP(old_cons_addr)});
}
errors::Result<std::pair<core::Time, Bytes>> ParseConsKeyEvidenceExpiryQueueKey(BytesView key) {
  return ParseTimeAddressKey(ConsKeyEvidenceExpiryQueueKey, key);
}
Bytes GetValidatorConsKeyRotationKey(BytesView operator_addr) {
  return JoinLP(ValidatorConsKeyRotationKey, {operator_addr});
}
Bytes GetRotationLockedConsAddrIndexKey(BytesView cons_addr) {
  return JoinLP(RotationLockedConsAddrIndexKey, {cons_addr});
}

Bytes RotationLockedConsAddrIndexValue(ConsAddrLockType kind, BytesView operator_addr) {
  Bytes out(1, static_cast<char>(kind));
  out.append(LP(operator_addr));
  return out;
}

errors::Result<std::pair<ConsAddrLockType, Bytes>> ParseRotationLockedConsAddrIndexValue(BytesView value) {
  if (value.size() < 2) {
    return errors::Fail(errors::Newf("invalid rotation-locked consensus address value length: {}", value.size()));
  }
  const unsigned kind = static_cast<unsigned char>(value[0]);
  // Checked before the cast, so only the three named kinds can come out.
  if (kind == 0 || kind > 3) {
    return errors::Fail(errors::Newf("invalid rotation-locked consensus address kind: {}", kind));
  }
  // The size must match exactly: 02 02 AA BB needs 2 + 2 = 4 bytes and yields PendingNew with
  // operator AA BB; a byte more or less is an error.
  const size_t want = static_cast<size_t>(static_cast<unsigned char>(value[1])) + 2;
  if (value.size() != want) {
    return errors::Fail(
        errors::Newf("invalid rotation-locked consensus address value length: expected {}, got {}", want, value.size()));
  }
  return std::pair{static_cast<ConsAddrLockType>(kind), Bytes(value.substr(2))};
}

// Height leads in big-endian form, so non-negative heights are walked in ascending order.
Bytes GetConsKeyRotationApplyQueueKey(int64_t apply_height, BytesView operator_addr) {
  return Join({ConsKeyRotationApplyQueueKey, BE64(static_cast<uint64_t>(apply_height)), LP(operator_addr)});
}

errors::Result<std::pair<int64_t, Bytes>> ParseConsKeyRotationApplyQueueKey(BytesView key) {
  if (key.empty() || key.substr(0, 1) != ConsKeyRotationApplyQueueKey) {
    return errors::Fail(WrongPrefix(ConsKeyRotationApplyQueueKey, key));
  }
  // Ten bytes are the prefix, the height and the length byte. For height 7 and operator AA the key
  // has 11 bytes, with the length 1 at index 9 and AA at index 10.
  if (key.size() < 10) TooShort(10, key.size());
  const auto height = static_cast<int64_t>(ReadBE64(key.substr(1, 8)));
  const size_t n = static_cast<unsigned char>(key[9]);
  if (key.size() < 10 + n) TooShort(10 + n, key.size());
  return std::pair{height, Bytes(key.substr(10, n))};
}

}  // namespace framework::x::staking::types
