/*
 * Builds the store keys from a prefix byte, length-prefixed addresses and eight-byte integers, and
 * takes them apart again. Builders go through Join, while parsers read the length byte at index 1
 * and check the size before each slice, throwing errors::Panic on a mismatch. The parsers don't
 * look at the prefix byte itself, so the caller must pick the one that fits the key.
 */
#include "framework/x/distribution/types/keys.h"

#include <fmt/format.h>

#include <initializer_list>

#include "framework/errors/panic.h"
#include "framework/types/address_hash.h"

namespace framework::x::distribution::types {
namespace {

using core::Bytes;
using core::BytesView;

Bytes LP(BytesView a) { return framework::types::MustLengthPrefix(a); }

// Sums the sizes first so that the output is allocated once. The views may point at temporaries
// such as LP's result, which live until the end of the caller's full expression and so outlast
// this call.
Bytes Join(std::initializer_list<BytesView> parts) {
  size_t n = 0;
  for (BytesView p : parts) n += p.size();
  Bytes out;
  out.reserve(n);
  for (BytesView p : parts) out.append(p);
  return out;
}

// Shifting makes the result independent of the host's byte order. For 10, the byte 0x0a lands at
// index 7 in big-endian form and at index 0 in little-endian.
Bytes Fixed64(uint64_t n, bool big_endian) {
  Bytes out(8, '\0');
  for (int i = 0; i < 8; ++i) out[big_endian ? 7 - i : i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

// Needs at least eight bytes, which the callers check. Going through unsigned char stops a byte
// such as 0xFF from being sign-extended over the higher bits.
uint64_t Read64(BytesView b, bool big_endian) {
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= uint64_t{static_cast<unsigned char>(b[big_endian ? 7 - i : i])} << (8 * i);
  return n;
}

[[noreturn]] void AtLeast(size_t want, size_t got) {
  throw errors::Panic(fmt::format("expected key of length at least {}, got {}", want, got));
}

// Takes the actual size first and the wanted one second, the reverse of AtLeast.
[[noreturn]] void Unexpected(size_t got, size_t want) {
  throw errors::Panic(fmt::format("unexpected key length; got: {}, expected: {}", got, want));
}

size_t Byte(BytesView key, size_t i) { return static_cast<unsigned char>(key[i]); }

// Prefix byte, length byte, address to the end.
Bytes SingleAddress(BytesView key) {
  // Three bytes are the prefix, the length and at least one address byte, so a key built from an
  // empty address is refused.
  if (key.size() < 3) AtLeast(3, key.size());
  if (Byte(key, 1) != key.size() - 2) Unexpected(key.size() - 2, Byte(key, 1));
  return Bytes(key.substr(2));
}

}  // namespace

Bytes GetValidatorOutstandingRewardsKey(BytesView val) { return Join({ValidatorOutstandingRewardsPrefix, LP(val)}); }
Bytes GetDelegatorWithdrawAddrKey(BytesView del) { return Join({DelegatorWithdrawAddrPrefix, LP(del)}); }
// With the validator first, all starting infos of one validator share a key prefix and can be
// walked together.
Bytes GetDelegatorStartingInfoKey(BytesView val, BytesView del) {
  return Join({DelegatorStartingInfoPrefix, LP(val), LP(del)});
}
Bytes GetValidatorHistoricalRewardsPrefix(BytesView val) { return Join({ValidatorHistoricalRewardsPrefix, LP(val)}); }
Bytes GetValidatorHistoricalRewardsKey(BytesView val, uint64_t period) {
  return Join({ValidatorHistoricalRewardsPrefix, LP(val), Fixed64(period, false)});
}
Bytes GetValidatorCurrentRewardsKey(BytesView val) { return Join({ValidatorCurrentRewardsPrefix, LP(val)}); }
Bytes GetValidatorAccumulatedCommissionKey(BytesView val) {
  return Join({ValidatorAccumulatedCommissionPrefix, LP(val)});
}
Bytes GetValidatorSlashEventPrefix(BytesView val) { return Join({ValidatorSlashEventPrefix, LP(val)}); }
// Each full key of the same height extends these bytes, so this sorts ahead of them and can serve
// as a range bound.
Bytes GetValidatorSlashEventKeyPrefix(BytesView val, uint64_t height) {
  return Join({ValidatorSlashEventPrefix, LP(val), Fixed64(height, true)});
}
Bytes GetValidatorSlashEventKey(BytesView val, uint64_t height, uint64_t period) {
  return Join({ValidatorSlashEventPrefix, LP(val), Fixed64(height, true), Fixed64(period, true)});
}

Bytes GetValidatorOutstandingRewardsAddress(BytesView key) { return SingleAddress(key); }
Bytes GetDelegatorWithdrawInfoAddress(BytesView key) { return SingleAddress(key); }
Bytes GetValidatorCurrentRewardsAddress(BytesView key) { return SingleAddress(key); }
Bytes GetValidatorAccumulatedCommissionAddress(BytesView key) { return SingleAddress(key); }

std::pair<Bytes, Bytes> GetDelegatorStartingInfoAddresses(BytesView key) {
  const size_t n = key.size();
  if (n < 2) AtLeast(2, n);
  const size_t v = Byte(key, 1);
  // The first check guarantees that the delegator's length byte at 2 + v exists; the second asks
  // for at least one address byte after it.
  if (n < v + 3) AtLeast(v + 3, n);
  if (n < v + 4) AtLeast(v + 4, n);
  const size_t d = Byte(key, 2 + v);
  if (d != n - v - 3) Unexpected(n - v - 3, d);
  return {Bytes(key.substr(2, v)), Bytes(key.substr(3 + v))};
}

std::pair<Bytes, uint64_t> GetValidatorHistoricalRewardsAddressPeriod(BytesView key) {
  const size_t n = key.size();
  if (n < 2) AtLeast(2, n);
  const size_t v = Byte(key, 1);
  if (n < v + 3) AtLeast(v + 3, n);
  // The check above keeps this unsigned subtraction from wrapping around.
  if (n - v - 2 != 8) Unexpected(n - v - 2, 8);
  return {Bytes(key.substr(2, v)), Read64(key.substr(2 + v), false)};
}

std::pair<Bytes, uint64_t> GetValidatorSlashEventAddressHeight(BytesView key) {
  const size_t n = key.size();
  if (n < 2) AtLeast(2, n);
  const size_t v = Byte(key, 1);
  if (n < v + 3) AtLeast(v + 3, n);
  // The height ends after v + 10 bytes and one more is required, so a bare
  // GetValidatorSlashEventKeyPrefix result is refused. A full key has v + 18 bytes.
  if (n < v + 11) AtLeast(v + 11, n);
  return {Bytes(key.substr(2, v)), Read64(key.substr(2 + v, 8), true)};
}

}  // namespace framework::x::distribution::types
