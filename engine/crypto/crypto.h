// The engine's key abstraction: public keys, private keys, batch verifiers
// and the 20-byte address, with the small SHA-256 and secure-random helpers
// that every key package uses.
//
// Keys are immutable values: once made they never change, and one key may be
// used from any number of threads at once. Callers hold them through
// PubKeyPtr / PrivKeyPtr when the concrete type is not known.
//
// Private keys have no text form. fmt and operator<< print a fixed redacted
// placeholder for every PrivKey, so a key that reaches a log line or an error
// text never shows its bytes.
#ifndef ENGINE_CRYPTO_CRYPTO_H_
#define ENGINE_CRYPTO_CRYPTO_H_

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/libs/bytes/hex_bytes.h"
#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::crypto {

// Exactly 20 bytes, derived from a public key by its key type; its text form
// is upper-case hexadecimal.
using Address = engine::libs::bytes::HexBytes;

inline constexpr size_t kAddressSize = 20;

class PubKey {
 public:
  virtual ~PubKey() = default;

  // The key's 20-byte address. Throws framework::errors::Panic only when the
  // key breaks its own type's contract (a wrong length).
  virtual crypto::Address Address() const = 0;
  // The key's encoding (for ed25519 the 32 key bytes themselves).
  virtual framework::core::Bytes Bytes() const = 0;
  // True only when `other` has the same concrete key type and equal bytes.
  virtual bool Equals(const PubKey& other) const = 0;
  // The type name ("ed25519", "secp256k1", "secp256k1eth", "ml_dsa_65").
  virtual std::string Type() const = 0;
  // True when `sig` is a valid signature of `msg` under this key. Never
  // throws and never errs, whatever the bytes.
  virtual bool VerifySignature(framework::core::BytesView msg, framework::core::BytesView sig) const noexcept = 0;
  // The key's text form, e.g. "PubKeyEd25519{<64 upper-case hex digits>}".
  virtual std::string String() const = 0;
};

class PrivKey {
 public:
  virtual ~PrivKey() = default;

  // The key's encoding. The caller owns a copy of secret bytes: wipe it.
  virtual framework::core::Bytes Bytes() const = 0;
  // Same concrete type and equal bytes; byte-string keys compare in constant
  // time after a length check.
  virtual bool Equals(const PrivKey& other) const = 0;
  // The public key of the same family.
  virtual std::shared_ptr<const crypto::PubKey> PubKey() const = 0;
  // A signature of `msg`; an error only where the key type says so.
  virtual framework::errors::Result<framework::core::Bytes> Sign(framework::core::BytesView msg) const = 0;
  // The type name, as the public key's.
  virtual std::string Type() const = 0;
};

using PubKeyPtr = std::shared_ptr<const PubKey>;
using PrivKeyPtr = std::shared_ptr<const PrivKey>;

// A batch of (key, message, signature) entries verified together. A batch
// belongs to one caller at a time; Add and Verify are not safe against each
// other.
class BatchVerifier {
 public:
  virtual ~BatchVerifier() = default;

  // Queues an entry; an error when the entry is refused (not queued).
  virtual framework::errors::Error Add(const PubKey& key, framework::core::BytesView msg,
                                       framework::core::BytesView sig) = 0;
  // (every queued entry is valid, one flag per entry in the order of Add).
  // When the first is false at least one flag is false; an empty batch gives
  // (false, {}).
  virtual std::pair<bool, std::vector<bool>> Verify() = 0;
};

// ---- helpers --------------------------------------------------------------

// The 32-byte SHA-256 digest of `data`.
framework::core::Bytes Sha256(framework::core::BytesView data);
// The first 20 bytes of SHA-256(data): the address rule of ed25519 and
// ML-DSA-65 keys.
crypto::Address AddressHash(framework::core::BytesView data);

// `n` bytes from the operating system's secure random source. A failure of
// the source throws framework::errors::Panic with its error.
framework::core::Bytes CRandBytes(size_t n);
// Lower-case hex of CRandBytes(digits / 2): an odd count yields one digit
// fewer than asked.
std::string CRandHex(size_t digits);
// Fills `out` with `n` bytes from the secure source; same failure as
// CRandBytes. For callers that keep the bytes in their own storage (and wipe
// them).
void CRandFill(void* out, size_t n);

// ---- the engine JSON value form of byte-string keys ----------------------

// The key bytes as the engine JSON codec writes byte strings: a base64 JSON
// string (standard alphabet, padded), null when there are none.
std::string KeyBytesToJSON(framework::core::BytesView b);
// That form read back, any length (the key type checks it): null gives empty
// bytes; anything but a base64 string is an error. Private keys travel this
// way, so the decoding's intermediate copies are wiped.
framework::errors::Result<framework::core::Bytes> KeyBytesFromJSON(std::string_view raw);

// Overwrites `b` with zeros (a secret's working copy, before it is freed).
void Wipe(framework::core::Bytes& b);

// The placeholder printed for every private key.
inline constexpr char kRedactedPrivKey[] = "PrivKey{redacted}";

inline std::ostream& operator<<(std::ostream& os, const PrivKey&) { return os << kRedactedPrivKey; }
inline std::ostream& operator<<(std::ostream& os, const PubKey& k) { return os << k.String(); }

}  // namespace engine::crypto

// Every private key formats as the redacted placeholder, whatever the options.
template <typename T>
struct fmt::formatter<T, char, std::enable_if_t<std::is_base_of_v<engine::crypto::PrivKey, T>>> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename FormatContext>
  auto format(const T&, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", engine::crypto::kRedactedPrivKey);
  }
};

// A public key formats as its text form.
template <typename T>
struct fmt::formatter<T, char, std::enable_if_t<std::is_base_of_v<engine::crypto::PubKey, T>>> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename FormatContext>
  auto format(const T& k, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", k.String());
  }
};

#endif  // ENGINE_CRYPTO_CRYPTO_H_
