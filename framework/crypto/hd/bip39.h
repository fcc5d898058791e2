// BIP-39 seed words: made from entropy, checked against the English list and
// its checksum, stretched into a seed. Words and passphrase are taken as
// bytes, without Unicode normalisation.
#ifndef FRAMEWORK_CRYPTO_HD_BIP39_H_
#define FRAMEWORK_CRYPTO_HD_BIP39_H_

#include <string>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::crypto::hd {

// Words for 16 to 32 bytes of entropy (a multiple of 4).
errors::Result<std::string> NewMnemonic(core::BytesView entropy);
// 32 bytes from the secure random source.
errors::Result<core::Bytes> NewEntropy256();
// Nothing when the words are a valid English mnemonic, else why not.
errors::Error ValidateMnemonic(std::string_view mnemonic);
// PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic" + passphrase: 64 bytes.
core::Bytes SeedFromMnemonic(std::string_view mnemonic, std::string_view passphrase);

}  // namespace framework::crypto::hd

#endif  // FRAMEWORK_CRYPTO_HD_BIP39_H_
