// Derived addresses: module accounts, sub-accounts and length-prefixed keys.
//
// All derivation is SHA-256 based and deterministic:
//   Hash(typ, key)   = SHA-256(SHA-256(typ) || key)                 32 bytes
//   Derive(addr, k)  = Hash(addr as the type text, k)               32 bytes
//   Module(name)     = SHA-256(name)[0:20]                          20 bytes
//   Module(name, k1, k2, ...) = Derive(...Derive(Hash("module", name || 0x00 || k1), k2)...)
// The zero byte keeps a name and its first key apart ("ab"+"c" differs from
// "a"+"bc").
#ifndef FRAMEWORK_TYPES_ADDRESS_HASH_H_
#define FRAMEWORK_TYPES_ADDRESS_HASH_H_

#include <initializer_list>
#include <span>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::types {

core::Bytes Hash(std::string_view typ, core::BytesView key);
core::Bytes Derive(core::BytesView address, core::BytesView key);

// The module account address (20 bytes) without keys; a derived 32-byte
// address with keys.
core::Bytes Module(std::string_view name, std::span<const core::Bytes> keys);
core::Bytes Module(std::string_view name, std::initializer_list<core::BytesView> keys = {});

// One length byte followed by the bytes; empty input is returned unchanged.
// More than 255 bytes: ErrUnknownAddress "address length should be max 255
// bytes, got N".
errors::Result<core::Bytes> LengthPrefix(core::BytesView bytes);
// LengthPrefix, panicking with its error.
core::Bytes MustLengthPrefix(core::BytesView bytes);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_ADDRESS_HASH_H_
