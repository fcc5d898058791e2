#include "framework/crypto/bcrypt/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <memory>

#include <fmt/format.h>

namespace framework::crypto::bcrypt {
namespace {

constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kHashLen = 60;

// Base64 over bcrypt's alphabet, without the trailing padding.
std::string Encode(std::string_view b) {
  std::string out;
  for (size_t i = 0; i < b.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(b[i])) << 16;
    size_t n = b.size() - i;
    if (n > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8;
    if (n > 2) v |= static_cast<unsigned char>(b[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (n > 1) out += kAlphabet[(v >> 6) & 63];
    if (n > 2) out += kAlphabet[v & 63];
  }
  return out;
}

// The text crypt_rn computes for `setting` ("$2b$NN$" and the salt), with the
// version shown as "2a". The computation runs as "2b": that is the published
// algorithm byte for byte, while the library's "2a" adds a countermeasure of
// its own for some passphrases with high-bit bytes, which other bcrypt
// implementations do not apply.
errors::Result<std::string> Crypt(std::string_view password, const std::string& setting) {
  if (password.find('\0') != std::string_view::npos)
    return errors::Fail(errors::New("bcrypt: password contains a zero byte"));
  std::string phrase(password.substr(0, kMaxPasswordLen));
  auto data = std::make_unique<crypt_data>();
  const char* out = ::crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(phrase.data(), phrase.size());
  std::string text = out ? std::string(out) : std::string();
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  if (text.size() != kHashLen || text[0] != '$') return errors::Fail(errors::New("bcrypt: hashing failed"));
  text[2] = 'a';
  return text;
}

}  // namespace

errors::Error InvalidCostError(int64_t cost) {
  return errors::Newf("crypto/bcrypt: cost {} is outside allowed range ({},{})", cost, kMinCost, kMaxCost);
}

errors::Result<std::string> GenerateFromPassword(std::string_view salt, std::string_view password, uint32_t cost) {
  if (salt.size() != kSaltLen) return errors::Fail(errors::Newf("salt len must be {}", kSaltLen));
  if (cost < static_cast<uint32_t>(kMinCost)) cost = kDefaultCost;
  if (cost > static_cast<uint32_t>(kMaxCost)) return errors::Fail(InvalidCostError(cost));
  return Crypt(password, fmt::format("$2b${:02d}${}", cost, Encode(salt)));
}

errors::Result<std::string> HashPassword(std::string_view password, int cost) {
  if (password.size() > kMaxPasswordLen) return errors::Fail(errors::New("bcrypt: password length exceeds 72 bytes"));
  std::string salt(kSaltLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(kSaltLen)) != 1)
    return errors::Fail(errors::New("bcrypt: reading random bytes failed"));
  if (cost < kMinCost) cost = kDefaultCost;
  return GenerateFromPassword(salt, password, static_cast<uint32_t>(cost));
}

errors::Result<bool> CompareHashAndPassword(std::string_view hash, std::string_view password) {
  // "$2?$NN$" then 53 characters of the alphabet; the cost must be one the
  // hashing would accept, or a damaged file could ask for 2^99 rounds.
  bool ok = hash.size() == kHashLen && hash.substr(0, 2) == "$2" &&
            (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$' && hash[6] == '$' &&
            hash[4] >= '0' && hash[4] <= '9' && hash[5] >= '0' && hash[5] <= '9';
  int cost = ok ? (hash[4] - '0') * 10 + (hash[5] - '0') : 0;
  ok = ok && cost >= kMinCost && cost <= kMaxCost;
  for (size_t i = 7; ok && i < hash.size(); ++i) ok = kAlphabet.find(hash[i]) != std::string_view::npos;
  if (!ok) return errors::Fail(errors::New("bcrypt: malformed hash"));
  std::string setting = fmt::format("$2b${:02d}${}", cost, hash.substr(7, 22));
  auto got = Crypt(password, setting);
  if (!got) return errors::Fail(got.error());
  // Only the salt and digest decide: the version letters all run the same
  // algorithm here.
  return CRYPTO_memcmp(got->data() + 7, hash.data() + 7, kHashLen - 7) == 0;
}

}  // namespace framework::crypto::bcrypt
