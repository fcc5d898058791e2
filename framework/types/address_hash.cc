/*
 * Derives addresses by SHA-256 and puts length bytes before keys. Both Module overloads bring
 * their keys to one span of views for ModuleOf, which hashes the name and first key and folds each
 * further key over the result. Over-long input to LengthPrefix comes back as an error, which
 * MustLengthPrefix throws as a panic.
 */
#include "framework/types/address_hash.h"

#include <openssl/sha.h>

#include <vector>

#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/errors.h"

namespace framework::types {
namespace {

core::Bytes Sha256(core::BytesView data) {
  core::Bytes out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

core::Bytes ModuleOf(std::string_view name, std::span<const core::BytesView> keys) {
  if (keys.empty()) return Sha256(name).substr(0, 20);
  core::Bytes m(name);
  m.push_back('\0');
  m.append(keys[0]);
  core::Bytes addr = Hash("module", m);
  // Starts at 1 because keys[0] is already in m. Key order matters: each result becomes the type
  // text of the next hash.
  for (size_t i = 1; i < keys.size(); ++i) addr = Derive(addr, keys[i]);
  return addr;
}

}  // namespace

core::Bytes Hash(std::string_view typ, core::BytesView key) {
  // The digest of typ has a fixed 32 bytes, so the boundary between typ and key cannot shift.
  core::Bytes buf = Sha256(typ);
  buf.append(key);
  return Sha256(buf);
}

core::Bytes Derive(core::BytesView address, core::BytesView key) { return Hash(address, key); }

core::Bytes Module(std::string_view name, std::span<const core::Bytes> keys) {
  std::vector<core::BytesView> views(keys.begin(), keys.end());
  return ModuleOf(name, views);
}

core::Bytes Module(std::string_view name, std::initializer_list<core::BytesView> keys) {
  return ModuleOf(name, std::span<const core::BytesView>(keys.begin(), keys.size()));
}

errors::Result<core::Bytes> LengthPrefix(core::BytesView bytes) {
  if (bytes.empty()) return core::Bytes();
  if (bytes.size() > kMaxAddrLen) {
    return errors::Fail(
        errors::Wrapf(ErrUnknownAddress, "address length should be max {} bytes, got {}", kMaxAddrLen, bytes.size()));
  }
  // One byte holds the length because the check above stops at 255, stored as 0xff.
  core::Bytes out(1, static_cast<char>(bytes.size()));
  out.append(bytes);
  return out;
}

core::Bytes MustLengthPrefix(core::BytesView bytes) {
  auto out = LengthPrefix(bytes);
  if (!out) throw errors::Panic(out.error());
  return *std::move(out);
}

}  // namespace framework::types
