#include "framework/x/slashing/types/keys.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/address_hash.h"

namespace framework::x::slashing::types {
namespace {

core::Bytes Prefixed(const core::Bytes& prefix, core::BytesView addr) {
  core::Bytes out = prefix;
  out += framework::types::MustLengthPrefix(addr);
  return out;
}

}  // namespace

core::Bytes ValidatorSigningInfoKey(core::BytesView cons) { return Prefixed(ValidatorSigningInfoKeyPrefix, cons); }
core::Bytes ValidatorMissedBlockBitmapPrefixKey(core::BytesView cons) {
  return Prefixed(ValidatorMissedBlockBitmapKeyPrefix, cons);
}
core::Bytes ValidatorMissedBlockBitmapChunkKey(core::BytesView cons, uint64_t chunk) {
  core::Bytes out = ValidatorMissedBlockBitmapPrefixKey(cons);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((chunk >> (8 * i)) & 0xFF));
  return out;
}
core::Bytes AddrPubkeyRelationKey(core::BytesView addr) { return Prefixed(AddrPubkeyRelationKeyPrefix, addr); }

core::Bytes ValidatorSigningInfoAddress(core::BytesView key) {
  if (key.size() < 3) throw errors::Panic(fmt::format("expected key of length at least {}, got {}", 3, key.size()));
  return core::Bytes(key.substr(2));
}

}  // namespace framework::x::slashing::types
