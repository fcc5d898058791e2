// The file store's entry encryption: a JWE compact serialization (RFC 7516)
// with key management PBES2-HS256+A128KW and content encryption A256GCM
// under a passphrase.
#ifndef FRAMEWORK_CRYPTO_KEYRING_JWE_H_
#define FRAMEWORK_CRYPTO_KEYRING_JWE_H_

#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::crypto::keyring {

// `created` goes into the protected header; `iterations` is the PBES2 count.
errors::Result<std::string> JWEEncrypt(std::string_view payload, std::string_view passphrase, std::string_view created,
                                       int iterations = 8192);
// Refuses other algorithms, a wrong passphrase and damaged text.
errors::Result<std::string> JWEDecrypt(std::string_view jwe, std::string_view passphrase);

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_JWE_H_
