/*
 * Builds the byte keys of the slashing store and reads an address back out of one. The four
 * exported builders all go through Prefixed, and the chunk key then appends its index.
 */
#include "framework/x/slashing/types/keys.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/address_hash.h"

namespace framework::x::slashing::types {
namespace {

// prefix + MustLengthPrefix(addr) in one allocation, with `extra` bytes of
// room after it; an address too long panics there.
core::Bytes Prefixed(const core::Bytes& prefix, core::BytesView addr, size_t extra = 0) {
  // Called only for its panic; past this line the length fits in one byte.
  if (addr.size() > framework::types::kMaxAddrLen) (void)framework::types::MustLengthPrefix(addr);
  core::Bytes out;
  out.reserve(prefix.size() + 1 + addr.size() + extra);
  out.append(prefix);
  // An empty address adds no length byte either, leaving the bare prefix.
  if (!addr.empty()) {
    out.push_back(static_cast<char>(addr.size()));
    out.append(addr);
  }
  return out;
}

}  // namespace

core::Bytes ValidatorSigningInfoKey(core::BytesView cons) { return Prefixed(ValidatorSigningInfoKeyPrefix, cons); }
core::Bytes ValidatorMissedBlockBitmapPrefixKey(core::BytesView cons) {
  return Prefixed(ValidatorMissedBlockBitmapKeyPrefix, cons);
}
core::Bytes ValidatorMissedBlockBitmapChunkKey(core::BytesView cons, uint64_t chunk) {
  core::Bytes out = Prefixed(ValidatorMissedBlockBitmapKeyPrefix, cons, 8);
  // Low byte first, so chunks do not sort by number: 256 (00 01 ...) comes before 1 (01 00 ...).
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((chunk >> (8 * i)) & 0xFF));
  return out;
}
core::Bytes AddrPubkeyRelationKey(core::BytesView addr) { return Prefixed(AddrPubkeyRelationKeyPrefix, addr); }

core::Bytes ValidatorSigningInfoAddress(core::BytesView key) {
  if (key.size() < 3) throw errors::Panic(fmt::format("expected key of length at least {}, got {}", 3, key.size()));
  // Expects a one-byte prefix and a length byte, as ValidatorSigningInfoKey writes for a non-empty
  // address.
  return core::Bytes(key.substr(2));
}

}  // namespace framework::x::slashing::types
