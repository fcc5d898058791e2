/*
 * Creates or replaces one named key in a keyring and returns its address together with its
 * mnemonic. It first settles whether the name may be used, then the derivation path and algorithm,
 * and then lets the keyring make the key.
 */
#include "framework/testutil/sims/keys.h"

#include <fmt/format.h>

#include "framework/types/config.h"

namespace framework::testutil::sims {

errors::Result<std::pair<types::AccAddress, std::string>> GenerateSaveCoinKey(crypto::keyring::Keyring& keybase,
                                                                              std::string_view keyName,
                                                                              std::string_view mnemonic,
                                                                              bool overwrite, std::string_view algo) {
  if (keybase.Key(keyName).has_value()) {
    if (!overwrite) return errors::Fail(errors::New("key already exists, overwrite is disabled"));
    if (errors::Error err = keybase.Delete(keyName)) {
      return errors::Fail(errors::WithCause("failed to overwrite key", err));
    }
  }
  const types::Config& cfg = types::GetConfig();
  // Purpose 44 and coin type 118 give m/44'/118'/0'/0/0. Both are read at call time, so the
  // configuration must be set before this call.
  const std::string hdPath = fmt::format("m/{}'/{}'/0'/0/0", cfg.GetPurpose(), cfg.GetCoinType());

  auto signing_algo = crypto::keyring::NewSigningAlgoFromString(algo, keybase.SupportedAlgorithms().first);
  if (!signing_algo) return errors::Fail(crypto::keyring::ErrUnsupportedSigningAlgo());
  crypto::keyring::Record record;
  std::string words(mnemonic);
  if (!mnemonic.empty()) {
    auto r = keybase.NewAccount(keyName, mnemonic, "", hdPath, **signing_algo);
    if (!r) return errors::Fail(r.error());
    record = std::move(*r);
  } else {
    // Here the path comes before the passphrase, while NewAccount takes the passphrase first. Both
    // are strings, so the compiler would not catch a swap.
    auto r = keybase.NewMnemonic(keyName, crypto::keyring::Language::kEnglish, hdPath, "", **signing_algo);
    if (!r) return errors::Fail(r.error());
    record = std::move(r->first);
    // The generated words replace the empty input, so both branches return the mnemonic behind the
    // key.
    words = std::move(r->second);
  }
  auto addr = record.GetAddress();
  if (!addr) return errors::Fail(addr.error());
  return std::pair<types::AccAddress, std::string>(std::move(*addr), std::move(words));
}

}  // namespace framework::testutil::sims
