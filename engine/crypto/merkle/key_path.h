// Key paths: the key expected at each layer of a chained proof, outermost
// first, and their text form.
//
// Text form: one segment per key, "/" and the key percent-encoded as a URL
// path segment, or "/x:" and the key in upper-case hexadecimal. KeyPath
// values are plain values without shared state.
#ifndef ENGINE_CRYPTO_MERKLE_KEY_PATH_H_
#define ENGINE_CRYPTO_MERKLE_KEY_PATH_H_

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace engine::crypto::merkle {

using framework::core::Bytes;
using framework::core::BytesView;

enum keyEncoding : int {
  KeyEncodingURL = 0,
  KeyEncodingHex = 1,
};

struct Key {
  Bytes name;
  int enc = KeyEncodingURL;
};

class KeyPath {
 public:
  // A new path with one more key at its end.
  KeyPath AppendKey(BytesView name, int enc) const;

  // The text form; an empty path gives "". An encoding other than URL or hex
  // is a caller's breach: throws Panic "unexpected key encoding type".
  std::string String() const;

  std::vector<Key> keys;
};

// The keys of a key path text, in path order. Errors:
// "key path string must start with a forward slash '/'",
// "decoding hex-encoded part #<i>: /<part>: <cause>",
// "decoding url-encoded part #<i>: /<part>: <cause>".
framework::errors::Result<std::vector<Bytes>> KeyPathToKeys(std::string_view path);

}  // namespace engine::crypto::merkle

#endif  // ENGINE_CRYPTO_MERKLE_KEY_PATH_H_
