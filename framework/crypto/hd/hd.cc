/*
 * Derives private keys from seed words by walking a path of child steps. Derive validates the
 * words, stretches them into a seed, splits the seed's HMAC into a master secret and chain code,
 * and hands both to the path walker. The walker parses one element at a time and lets DeriveChild
 * replace the pair in place, so each step builds on the one before. Buffers that held key material
 * are overwritten at several points once their contents have been copied or used.
 */
#include "framework/crypto/hd/hd.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "engine/crypto/secp256k1/secp256k1.h"
#include "framework/crypto/hd/bip39.h"

namespace framework::crypto::hd {
namespace {

// Callers cut the 64 bytes in half: the left 32 become a secret or the number added to one, the
// right 32 the chain code.
core::Bytes HmacSha512(core::BytesView key, core::BytesView data) {
  core::Bytes out(64, '\0');
  unsigned int len = 64;
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(data.data()),
       data.size(), reinterpret_cast<uint8_t*>(out.data()), &len);
  return out;
}

// (a + b) mod N, 32 bytes big-endian.
core::Bytes AddScalars(core::BytesView a, core::BytesView b) {
  using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  BnPtr x(BN_bin2bn(reinterpret_cast<const uint8_t*>(a.data()), static_cast<int>(a.size()), nullptr), BN_clear_free);
  BnPtr y(BN_bin2bn(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int>(b.size()), nullptr), BN_clear_free);
  BnPtr n(nullptr, BN_clear_free), r(BN_new(), BN_clear_free);
  BIGNUM* np = nullptr;
  // Given a null pointer, BN_hex2bn allocates the number; n then takes ownership and frees it.
  BN_hex2bn(&np, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  n.reset(np);
  BN_mod_add(r.get(), x.get(), y.get(), n.get(), ctx.get());
  core::Bytes out(32, '\0');
  // Padding keeps leading zero bytes. A shorter result would shift the data hashed in the next
  // hardened step.
  BN_bn2binpad(r.get(), reinterpret_cast<uint8_t*>(out.data()), 32);
  return out;
}

// Replaces secret and chain with those of the child. The old chain is the HMAC key and the old
// secret is an addend, so both must be used before they are overwritten.
void DeriveChild(core::Bytes& secret, core::Bytes& chain, uint32_t index, bool hardened) {
  core::Bytes data;
  if (hardened) {
    // The top bit marks a hardened index: 44 becomes 0x8000002c. Hashing the secret instead of the
    // public key means such a child can't be derived from public data.
    index |= 0x80000000u;
    data.push_back('\0');
    data += secret;
  } else {
    data = engine::crypto::secp256k1::PrivKey(secret).PubKey()->Bytes();
  }
  // The index goes in big-endian, so 0x8000002c adds the bytes 80 00 00 2c.
  for (int s = 24; s >= 0; s -= 8) data.push_back(static_cast<char>((index >> s) & 0xff));
  core::Bytes i = HmacSha512(chain, data);
  OPENSSL_cleanse(data.data(), data.size());
  core::Bytes child = AddScalars(secret, core::BytesView(i).substr(0, 32));
  OPENSSL_cleanse(secret.data(), secret.size());
  secret = std::move(child);
  chain = i.substr(32);
  OPENSSL_cleanse(i.data(), i.size());
}

// Go's %q for the texts of path errors.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up are copied as they are; as negative chars they would count as
  // control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string BIP44Params::String() const {
  return fmt::format("m/{}'/{}'/{}'/{}/{}", Purpose, CoinType, Account, Change ? "1" : "0", AddressIndex);
}

BIP44Params NewFundraiserParams(uint32_t account, uint32_t coin_type, uint32_t address_index) {
  // The struct holds the coin type before the account, the reverse of the parameter order.
  return BIP44Params{44, coin_type, account, false, address_index};
}

std::pair<core::Bytes, core::Bytes> ComputeMastersFromSeed(core::BytesView seed) {
  core::Bytes i = HmacSha512("Bitcoin seed", seed);
  std::pair<core::Bytes, core::Bytes> out(i.substr(0, 32), i.substr(32));
  OPENSSL_cleanse(i.data(), i.size());
  return out;
}

errors::Result<core::Bytes> DerivePrivateKeyForPath(core::BytesView secret_in, core::BytesView chain_in,
                                                     std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t p = path.find('/', start);
    parts.push_back(path.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  // An empty path also gives one piece and ends here, which is why Derive handles it beforehand.
  if (parts.size() == 1) return errors::Fail(errors::Newf("path '{}' doesn't contain '/' separators", path));
  size_t first = 0;
  {
    std::string_view f = parts[0];
    while (!f.empty() && std::isspace(static_cast<unsigned char>(f.front()))) f.remove_prefix(1);
    while (!f.empty() && std::isspace(static_cast<unsigned char>(f.back()))) f.remove_suffix(1);
    // The leading "m" is optional and may have whitespace around it. Later elements are not
    // trimmed.
    if (f == "m") first = 1;
  }
  core::Bytes secret(secret_in), chain(chain_in);
  for (size_t i = first; i < parts.size(); ++i) {
    std::string_view e = parts[i];
    // Counted without the "m": in "m/44'/118'/0'/0/0/" the empty last piece is #5.
    size_t num = i - first;
    if (e.empty()) {
      OPENSSL_cleanse(secret.data(), secret.size());
      return errors::Fail(errors::Newf("path {} with split element #{} is an empty string", Quote(path), num));
    }
    bool hardened = e.back() == '\'';
    // Only one apostrophe is removed, so "44''" leaves "44'" and fails as a non-digit.
    if (hardened) e.remove_suffix(1);
    std::string why;
    uint64_t v = 0;
    if (e.empty()) why = "invalid syntax";
    for (char c : e) {
      if (c < '0' || c > '9') {
        why = "invalid syntax";
        break;
      }
      // Adding stops once v passes 32 bits, so a long run of digits can't wrap round to a valid
      // number. The loop still goes on, to report a later non-digit as a syntax error.
      if (v <= 0xffffffffull) v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // The limit is 2^31 - 1 because the bit above it is the hardened mark.
    if (why.empty() && v > 2147483647ull) why = "value out of range";
    if (!why.empty()) {
      OPENSSL_cleanse(secret.data(), secret.size());
      return errors::Fail(errors::Newf("invalid BIP 32 path {}: strconv.ParseUint: parsing {}: {}", path, Quote(e), why));
    }
    DeriveChild(secret, chain, static_cast<uint32_t>(v), hardened);
  }
  OPENSSL_cleanse(chain.data(), chain.size());
  return secret;
}

errors::Result<core::Bytes> Derive(std::string_view mnemonic, std::string_view bip39_passphrase, std::string_view path) {
  if (errors::Error err = ValidateMnemonic(mnemonic)) return errors::Fail(err);
  core::Bytes seed = SeedFromMnemonic(mnemonic, bip39_passphrase);
  auto [secret, chain] = ComputeMastersFromSeed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  if (path.empty()) {
    OPENSSL_cleanse(chain.data(), chain.size());
    return secret;
  }
  auto r = DerivePrivateKeyForPath(secret, chain, path);
  OPENSSL_cleanse(secret.data(), secret.size());
  OPENSSL_cleanse(chain.data(), chain.size());
  return r;
}

}  // namespace framework::crypto::hd
