// The keyring as AutoCLI's commands expect it: public keys, names and
// addresses by name, and signing with the modes of the signing API.
#ifndef FRAMEWORK_CRYPTO_KEYRING_AUTOCLI_H_
#define FRAMEWORK_CRYPTO_KEYRING_AUTOCLI_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/crypto/keyring/keyring.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::crypto::keyring {

class AutoCLIKeyring {
 public:
  virtual ~AutoCLIKeyring() = default;
  virtual errors::Result<keys::PubKeyPtr> GetPubKey(std::string_view name) const = 0;
  // The names of List's records, in its order.
  virtual errors::Result<std::vector<std::string>> List() const = 0;
  virtual errors::Result<core::Bytes> LookupAddressByKeyName(std::string_view name) const = 0;
  // A mode without a counterpart here (textual, EIP-191) fails before
  // anything is signed.
  virtual errors::Result<core::Bytes> Sign(std::string_view name, core::BytesView msg,
                                           x::tx::signing::SignMode mode) const = 0;
};

std::unique_ptr<AutoCLIKeyring> NewAutoCLIKeyring(std::shared_ptr<const Keyring> kr);

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_AUTOCLI_H_
