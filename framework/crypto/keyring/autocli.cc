/*
 * Presents a Keyring through the AutoCLIKeyring interface. Calls for a single key look up its
 * record by name first, then take the public key, address or signature from there, and a failed
 * step is returned to the caller as its error. The adapter keeps no state beyond a shared pointer
 * to a const keyring, which stays alive as long as the adapter does.
 */
#include "framework/crypto/keyring/autocli.h"

#include "framework/x/auth/signing/verify.h"

namespace framework::crypto::keyring {
namespace {

class Adapter final : public AutoCLIKeyring {
 public:
  explicit Adapter(std::shared_ptr<const Keyring> kr) : kr_(std::move(kr)) {}

  errors::Result<keys::PubKeyPtr> GetPubKey(std::string_view name) const override {
    auto r = kr_->Key(name);
    if (!r) return errors::Fail(r.error());
    return r->GetPubKey();
  }
  errors::Result<std::vector<std::string>> List() const override {
    auto list = kr_->List();
    if (!list) return errors::Fail(list.error());
    std::vector<std::string> names;
    for (const auto& r : *list) names.push_back(r.Name);
    return names;
  }
  errors::Result<core::Bytes> LookupAddressByKeyName(std::string_view name) const override {
    auto r = kr_->Key(name);
    if (!r) return errors::Fail(r.error());
    auto addr = r->GetAddress();
    if (!addr) return errors::Fail(addr.error());
    return addr->Bytes();
  }
  errors::Result<core::Bytes> Sign(std::string_view name, core::BytesView msg,
                                   x::tx::signing::SignMode mode) const override {
    auto r = kr_->Key(name);
    if (!r) return errors::Fail(r.error());
    // The mode is converted only after the lookup, so an unknown key is reported ahead of an
    // unsupported mode.
    auto internal = x::auth::signing::APISignModeToInternal(mode);
    if (!internal) return errors::Fail(internal.error());
    auto s = kr_->Sign(r->Name, msg, *internal);
    if (!s) return errors::Fail(s.error());
    // Only the signature is handed on; the rest of the signing result is dropped.
    return std::move(s->signature);
  }

 private:
  std::shared_ptr<const Keyring> kr_;
};

}  // namespace

std::unique_ptr<AutoCLIKeyring> NewAutoCLIKeyring(std::shared_ptr<const Keyring> kr) {
  return std::make_unique<Adapter>(std::move(kr));
}

}  // namespace framework::crypto::keyring
