// What the key packages share to join the engine JSON codec. Included only
// by their .cc files, so the key headers stay free of the codec.
#ifndef ENGINE_CRYPTO_KEY_JSON_H_
#define ENGINE_CRYPTO_KEY_JSON_H_

#include <string_view>

#include "engine/crypto/crypto.h"
#include "engine/libs/json/json.h"

namespace engine::crypto::internal {

// Reads the value form and hands the bytes to `from`, a checked constructor
// (PubKeyFromBytes, say); on success `out` takes the checked key, on an error
// it stays as it was. The decoded bytes are wiped: private keys come this way.
template <typename Key, typename From>
framework::errors::Error AssignFromJSON(std::string_view raw, Key& out, From from) {
  auto b = KeyBytesFromJSON(raw);
  if (!b) return b.error();
  auto key = from(*b);
  Wipe(*b);
  if (!key) return key.error();
  out = **key;
  return {};
}

// Registers `Key` under `name`. Reading goes through the key's own
// UnmarshalJSON, null included: the codec would otherwise turn null into an
// empty key, which no key type accepts.
template <typename Key>
void RegisterKeyType(const char* name) {
  engine::libs::json::RegisterType<Key>(
      name, engine::libs::json::TypeHooks<Key>{[](std::string_view raw, Key& out) { return out.UnmarshalJSON(raw); }});
}

}  // namespace engine::crypto::internal

#endif  // ENGINE_CRYPTO_KEY_JSON_H_
