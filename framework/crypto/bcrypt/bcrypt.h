// bcrypt (the Eksblowfish key schedule over Blowfish, version "2a") of a
// passphrase: under a salt the caller gives, so that the same passphrase and
// salt always give the same text (the older private-key armor derives its
// key from it), and with a random salt plus the matching check for stored
// passphrase hashes.
//
// Hash texts are 60 bytes: "$2a$", the cost as two digits, "$", the salt in
// 22 characters and the digest in 31 of bcrypt's base64
// ("./A-Za-z0-9", no padding). Stateless; safe from any number of threads.
#ifndef FRAMEWORK_CRYPTO_BCRYPT_BCRYPT_H_
#define FRAMEWORK_CRYPTO_BCRYPT_BCRYPT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::crypto::bcrypt {

inline constexpr size_t kSaltLen = 16;
inline constexpr int kMinCost = 4;
inline constexpr int kMaxCost = 31;
inline constexpr int kDefaultCost = 10;
// Only this many passphrase bytes take part in the key schedule.
inline constexpr size_t kMaxPasswordLen = 72;

// "crypto/bcrypt: cost %d is outside allowed range (%d,%d)" with the cost, 4
// and 31.
errors::Error InvalidCostError(int64_t cost);

// The hash text of `password` under exactly 16 bytes of `salt` at `cost`
// (below 4: 10). "salt len must be 16" for another salt length, the cost
// error above 31. Passphrases longer than 72 bytes are accepted; only their
// first 72 bytes count, as in published bcrypt. A passphrase holding a zero
// byte is refused: the key schedule reads the passphrase as a C string, so
// the bytes after it would silently drop out.
errors::Result<std::string> GenerateFromPassword(std::string_view salt, std::string_view password, uint32_t cost);

// The hash text of `password` under a fresh random salt at `cost` (below 4:
// 10); passphrases longer than 72 bytes fail with "bcrypt: password length
// exceeds 72 bytes", since their tail would not be checked.
errors::Result<std::string> HashPassword(std::string_view password, int cost);

// Whether `password` hashes to `hash` (compared in constant time). A text
// that is not a bcrypt hash fails with "bcrypt: malformed hash".
errors::Result<bool> CompareHashAndPassword(std::string_view hash, std::string_view password);

}  // namespace framework::crypto::bcrypt

#endif  // FRAMEWORK_CRYPTO_BCRYPT_BCRYPT_H_
