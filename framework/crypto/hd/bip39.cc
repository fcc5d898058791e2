/*
 * Turns entropy into words, checks words, and stretches them into a seed. The word table links
 * both directions: a word's position is its 11-bit value, read by index when words are made and by
 * binary search when they are checked. The check recovers the entropy, makes the words again
 * through NewMnemonic and compares packed bits, so the checksum rule lives in one place. Seed
 * stretching checks nothing itself, so validation has to come first.
 */
#include "framework/crypto/hd/bip39.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace framework::crypto::hd {
namespace {

// 2048 entries cover every 11-bit value, so an index built from 11 bits stays in range. The order
// is also what the binary search relies on.
constexpr std::array<std::string_view, 2048> kWords = {
#include "english_words.inc"
};

// Index of a word in the (sorted) list, -1 when absent.
int WordIndex(std::string_view w) {
  auto it = std::lower_bound(kWords.begin(), kWords.end(), w);
  // The search stops at the first entry not below w, which may be a different word or the end,
  // hence both tests.
  return it != kWords.end() && *it == w ? static_cast<int>(it - kWords.begin()) : -1;
}

// With any_space, runs of whitespace count as one separator and no piece is empty. Without it
// every single space splits, so two spaces in a row give an empty piece. The pieces point into s.
std::vector<std::string_view> Split(std::string_view s, bool any_space) {
  std::vector<std::string_view> out;
  if (any_space) {
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      size_t j = i;
      while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
      if (j > i) out.push_back(s.substr(i, j - i));
      i = j;
    }
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t p = s.find(' ', start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return out;
    start = p + 1;
  }
}

// Bits of `n` 11-bit indices packed big-endian, right-aligned in whole bytes.
core::Bytes PackBits(const std::vector<int>& idx) {
  size_t bits = idx.size() * 11;
  core::Bytes out((bits + 7) / 8, '\0');
  // Twelve words are 132 bits in 17 bytes, so 4 zero bits lead; 24 words fill 33 bytes exactly.
  size_t pad = out.size() * 8 - bits;
  for (size_t i = 0; i < idx.size(); ++i)
    for (int b = 10; b >= 0; --b)
      if ((idx[i] >> b) & 1) {
        size_t pos = pad + i * 11 + (10 - b);
        out[pos / 8] = static_cast<char>(static_cast<uint8_t>(out[pos / 8]) | (0x80 >> (pos % 8)));
      }
  return out;
}

}  // namespace

errors::Result<std::string> NewMnemonic(core::BytesView entropy) {
  size_t n = entropy.size();
  if (n < 16 || n > 32 || n % 4 != 0) return errors::Fail(errors::New("Entropy length must be [128, 256] and a multiple of 32"));
  uint8_t hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(entropy.data()), n, hash);
  // One checksum bit per 32 entropy bits makes the total a multiple of 11: 16 bytes give 128 + 4 =
  // 132 bits, or 12 words.
  size_t cs = n * 8 / 32, total = n * 8 + cs;
  auto bit = [&](size_t i) -> int {
    uint8_t byte = i < n * 8 ? static_cast<uint8_t>(entropy[i / 8]) : hash[(i - n * 8) / 8];
    return (byte >> (7 - i % 8)) & 1;
  };
  std::string out;
  for (size_t w = 0; w < total / 11; ++w) {
    int v = 0;
    for (size_t b = 0; b < 11; ++b) v = (v << 1) | bit(w * 11 + b);
    if (w) out += ' ';
    out += kWords[v];
  }
  return out;
}

errors::Result<core::Bytes> NewEntropy256() {
  core::Bytes e(32, '\0');
  if (RAND_bytes(reinterpret_cast<uint8_t*>(e.data()), 32) != 1) return errors::Fail(errors::New("reading random bytes failed"));
  return e;
}

errors::Error ValidateMnemonic(std::string_view mnemonic) {
  auto fields = Split(mnemonic, true);
  size_t c = fields.size();
  if (c < 12 || c > 24 || c % 3 != 0) return errors::New("Invalid mnemonic");
  for (auto w : fields)
    if (WordIndex(w) < 0) return errors::New("Invalid mnemonic");
  std::vector<int> idx;
  // The first split only counted and looked up words; this one insists on single spaces, so a
  // doubled, leading or trailing space fails on an empty word.
  for (auto w : Split(mnemonic, false)) {
    int i = WordIndex(w);
    if (i < 0) return errors::Newf("Word `{}` not found in reverse map", w);
    idx.push_back(i);
  }
  size_t bits = idx.size() * 11;
  if (bits % 33 != 0 || bits < 132 || bits > 264)
    return errors::Newf("Wrong entropy + checksum size - expected {}, got {}", (bits / 33) * 33, bits);
  size_t ent_bytes = bits / 33 * 4;
  core::Bytes given = PackBits(idx);
  // The entropy is the given bits without the checksum; words made from it
  // again must give the same bits.
  core::Bytes entropy(ent_bytes, '\0');
  size_t pad = given.size() * 8 - bits;
  for (size_t i = 0; i < ent_bytes * 8; ++i) {
    size_t pos = pad + i;
    if ((static_cast<uint8_t>(given[pos / 8]) >> (7 - pos % 8)) & 1)
      entropy[i / 8] = static_cast<char>(static_cast<uint8_t>(entropy[i / 8]) | (0x80 >> (i % 8)));
  }
  // The size checks above leave 16 to 32 bytes in steps of 4, which NewMnemonic accepts, so the
  // result is read directly.
  auto again = NewMnemonic(entropy);
  std::vector<int> idx2;
  for (auto w : Split(*again, false)) idx2.push_back(WordIndex(w));
  core::Bytes want = PackBits(idx2);
  // Both sides hold the same number of words and so the same number of bytes. The entropy bits
  // agree by construction; only the checksum bits at the end can differ.
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != given[i]) return errors::Newf("Invalid byte at position {}", i);
  return {};
}

core::Bytes SeedFromMnemonic(std::string_view mnemonic, std::string_view passphrase) {
  std::string salt = "mnemonic";
  salt += passphrase;
  core::Bytes seed(64, '\0');
  PKCS5_PBKDF2_HMAC(mnemonic.data(), static_cast<int>(mnemonic.size()), reinterpret_cast<const uint8_t*>(salt.data()),
                    static_cast<int>(salt.size()), 2048, EVP_sha512(), 64, reinterpret_cast<uint8_t*>(seed.data()));
  OPENSSL_cleanse(salt.data(), salt.size());
  return seed;
}

}  // namespace framework::crypto::hd
