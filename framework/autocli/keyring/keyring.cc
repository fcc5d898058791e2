/*
 * Chooses the keyring a command reads keys through. Where none is found, FromContext returns a
 * shared NoKeyring rather than null, so callers meet the absence as an ordinary error from the
 * operation they try.
 */
#include "framework/autocli/keyring/keyring.h"

#include "framework/client/cmd.h"

namespace framework::autocli::keyring {

const errors::Error& errNoKeyring() {
  static const errors::Error& e = errors::Immortal(errors::New("no keyring configured"));
  return e;
}

errors::Result<crypto::keys::PubKeyPtr> NoKeyring::GetPubKey(std::string_view) const {
  return errors::Fail(errNoKeyring());
}
errors::Result<std::vector<std::string>> NoKeyring::List() const { return errors::Fail(errNoKeyring()); }
errors::Result<core::Bytes> NoKeyring::LookupAddressByKeyName(std::string_view) const {
  return errors::Fail(errNoKeyring());
}
errors::Result<core::Bytes> NoKeyring::Sign(std::string_view, core::BytesView, x::tx::signing::SignMode) const {
  return errors::Fail(errNoKeyring());
}

void SetKeyring(cli::CommandContext& ctx, std::shared_ptr<const KeyringImpl> k) {
  ctx.Set<KeyringContextKey>(std::move(k));
}

std::shared_ptr<const Keyring> FromContext(const cli::CommandContext* ctx) {
  static const auto* none = new std::shared_ptr<const Keyring>(std::make_shared<NoKeyring>());
  if (ctx == nullptr) return *none;
  if (const client::Context* c = client::FindClientContext(*ctx)) {
    // A client context settles the choice: without a key store the answer is NoKeyring, even if
    // SetKeyring was called.
    if (!c->Keyring) return *none;
    return crypto::keyring::NewAutoCLIKeyring(c->Keyring);
  }
  // Get returns null when nothing is stored under the key; the second test catches a stored
  // pointer that is itself null.
  if (const auto* k = ctx->Get<KeyringContextKey, std::shared_ptr<const KeyringImpl>>(); k != nullptr && *k) return *k;
  return *none;
}

}  // namespace framework::autocli::keyring
