// The keyring AutoCLI's flags and commands read keys through: the client's
// key store when the command carries a client context, a keyring put into
// the command context under KeyringContextKey, or none.
#ifndef FRAMEWORK_AUTOCLI_KEYRING_KEYRING_H_
#define FRAMEWORK_AUTOCLI_KEYRING_KEYRING_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/crypto/keyring/autocli.h"

namespace framework::autocli::keyring {

// GetPubKey, List, LookupAddressByKeyName, Sign.
using Keyring = crypto::keyring::AutoCLIKeyring;

// "no keyring configured".
const errors::Error& errNoKeyring();

// Every operation fails with errNoKeyring.
class NoKeyring final : public Keyring {
 public:
  errors::Result<crypto::keys::PubKeyPtr> GetPubKey(std::string_view name) const override;
  errors::Result<std::vector<std::string>> List() const override;
  errors::Result<core::Bytes> LookupAddressByKeyName(std::string_view name) const override;
  errors::Result<core::Bytes> Sign(std::string_view name, core::BytesView msg,
                                   x::tx::signing::SignMode mode) const override;
};

// Forwards every operation to `k` unchanged.
class KeyringImpl final : public Keyring {
 public:
  explicit KeyringImpl(std::shared_ptr<const Keyring> k) : k_(std::move(k)) {}
  errors::Result<crypto::keys::PubKeyPtr> GetPubKey(std::string_view name) const override { return k_->GetPubKey(name); }
  errors::Result<std::vector<std::string>> List() const override { return k_->List(); }
  errors::Result<core::Bytes> LookupAddressByKeyName(std::string_view name) const override {
    return k_->LookupAddressByKeyName(name);
  }
  errors::Result<core::Bytes> Sign(std::string_view name, core::BytesView msg,
                                   x::tx::signing::SignMode mode) const override {
    return k_->Sign(name, msg, mode);
  }

 private:
  std::shared_ptr<const Keyring> k_;
};

// The command-context key of a keyring given without a client context; its
// value is a std::shared_ptr<const KeyringImpl>.
struct KeyringContextKey {};
void SetKeyring(cli::CommandContext& ctx, std::shared_ptr<const KeyringImpl> k);

// The keyring of a command context: the client context's key store (the
// adapter of the keyring package; a client context without one gives
// NoKeyring), else the one under KeyringContextKey, else NoKeyring; also
// NoKeyring for no command context at all.
std::shared_ptr<const Keyring> FromContext(const cli::CommandContext* ctx);

}  // namespace framework::autocli::keyring

#endif  // FRAMEWORK_AUTOCLI_KEYRING_KEYRING_H_
