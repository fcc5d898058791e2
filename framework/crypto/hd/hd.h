// Hierarchical key derivation: BIP-44 paths, the BIP-32 master and child
// steps over secp256k1, and the derivation from seed words that the keyring
// uses for every algorithm it creates keys with.
#ifndef FRAMEWORK_CRYPTO_HD_HD_H_
#define FRAMEWORK_CRYPTO_HD_HD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::crypto::hd {

struct BIP44Params {
  uint32_t Purpose = 0;
  uint32_t CoinType = 0;
  uint32_t Account = 0;
  bool Change = false;
  uint32_t AddressIndex = 0;

  // "m/44'/118'/0'/0/0".
  std::string String() const;
};

// The default path of a new key: purpose 44, unhardened change 0.
BIP44Params NewFundraiserParams(uint32_t account, uint32_t coin_type, uint32_t address_index);

// The master secret and chain code of a seed (HMAC-SHA512 under "Bitcoin seed").
std::pair<core::Bytes, core::Bytes> ComputeMastersFromSeed(core::BytesView seed);

// The private key at the end of `path` below the given secret and chain code.
errors::Result<core::Bytes> DerivePrivateKeyForPath(core::BytesView secret, core::BytesView chain_code,
                                                     std::string_view path);

// Seed words (checked), passphrase and path to 32 private-key bytes; an empty
// path gives the master secret.
errors::Result<core::Bytes> Derive(std::string_view mnemonic, std::string_view bip39_passphrase,
                                   std::string_view path);

}  // namespace framework::crypto::hd

#endif  // FRAMEWORK_CRYPTO_HD_HD_H_
