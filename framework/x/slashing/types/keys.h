// The slashing store layout: one prefix byte, the length-prefixed address,
// and for bitmap chunks the chunk index as 8 little-endian bytes.
#ifndef FRAMEWORK_X_SLASHING_TYPES_KEYS_H_
#define FRAMEWORK_X_SLASHING_TYPES_KEYS_H_

#include <cstdint>

#include "framework/core/bytes.h"

namespace framework::x::slashing::types {

inline const core::Bytes ParamsKey{"\x00", 1};
inline const core::Bytes ValidatorSigningInfoKeyPrefix{"\x01"};
inline const core::Bytes ValidatorMissedBlockBitmapKeyPrefix{"\x02"};
inline const core::Bytes AddrPubkeyRelationKeyPrefix{"\x03"};

// Each panics on an address longer than 255 bytes.
core::Bytes ValidatorSigningInfoKey(core::BytesView cons);
core::Bytes ValidatorMissedBlockBitmapPrefixKey(core::BytesView cons);
core::Bytes ValidatorMissedBlockBitmapChunkKey(core::BytesView cons, uint64_t chunk);
core::Bytes AddrPubkeyRelationKey(core::BytesView addr);

// The key without its prefix and length bytes; panics under 3 bytes.
core::Bytes ValidatorSigningInfoAddress(core::BytesView key);

}  // namespace framework::x::slashing::types

#endif  // FRAMEWORK_X_SLASHING_TYPES_KEYS_H_
