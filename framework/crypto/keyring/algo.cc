// The signing algorithms keys are created with, their lists and the
// keyring options.
#include <stdexcept>

#include "engine/crypto/mldsa65/mldsa65.h"
#include "framework/crypto/hd/hd.h"
#include "framework/crypto/keyring/keyring.h"

namespace framework::crypto::keyring {
namespace {

// Both algorithms share this function, so the same words, passphrase and path give the same 32
// bytes for either; only Generate tells them apart.
DeriveFn Secp256k1Derive() {
  return [](std::string_view mnemonic, std::string_view bip39_passphrase, std::string_view hd_path) {
    return hd::Derive(mnemonic, bip39_passphrase, hd_path);
  };
}

class Secp256k1 final : public SignatureAlgo {
 public:
  DeriveFn Derive() const override { return Secp256k1Derive(); }
  GenerateFn Generate() const override {
    return [](core::BytesView b) {
      // The key is 32 bytes whatever the input: 20 bytes would leave twelve zeros at the end, and
      // anything past 32 is ignored.
      core::Bytes key(32, '\0');
      std::copy_n(b.begin(), std::min<size_t>(b.size(), 32), key.begin());
      return keys::NewPrivKey(keys::kSecp256k1, std::move(key));
    };
  }
  std::string Name() const override { return keys::kSecp256k1; }
};

// Derived over secp256k1 like the other; the 32 derived bytes are the
// ML-DSA-65 key-generation seed.
class MlDsa65 final : public SignatureAlgo {
 public:
  DeriveFn Derive() const override { return Secp256k1Derive(); }
  GenerateFn Generate() const override {
    return [](core::BytesView seed) {
      auto k = engine::crypto::mldsa65::GenPrivKeyFromSeed(seed);
      // A refused seed surfaces as an exception here, not as an error result, so callers of the
      // generator have to allow for a throw.
      if (!k) throw std::invalid_argument(k.error().Message());
      return keys::NewPrivKey(keys::kMlDsa65, (*k)->Bytes());
    };
  }
  std::string Name() const override { return keys::kMlDsa65; }
};

}  // namespace

const SignatureAlgoPtr& Secp256k1Algo() {
  // Built on the first call and shared from then on; C++ makes this initialisation thread-safe.
  static const SignatureAlgoPtr a = std::make_shared<Secp256k1>();
  return a;
}
const SignatureAlgoPtr& MlDsa65Algo() {
  static const SignatureAlgoPtr a = std::make_shared<MlDsa65>();
  return a;
}

// Compares names, not pointers, so another object with the same name counts as contained.
bool SigningAlgoList::Contains(const SignatureAlgo& algo) const {
  for (const auto& a : algos)
    if (a->Name() == algo.Name()) return true;
  return false;
}

std::string SigningAlgoList::String() const {
  std::string out;
  for (size_t i = 0; i < algos.size(); ++i) out += (i ? "," : "") + algos[i]->Name();
  return out;
}

// Matches the name exactly, case included, and only within the given list. With the default
// options, the ML-DSA-65 name is found in the general list but refused for the Ledger one.
errors::Result<SignatureAlgoPtr> NewSigningAlgoFromString(std::string_view name, const SigningAlgoList& list) {
  for (const auto& a : list.algos)
    if (a->Name() == name) return a;
  return errors::Fail(errors::Wrap(ErrUnsupportedSigningAlgo(), std::string(name)));
}

Options DefaultOptions() {
  Options o;
  o.SupportedAlgos.algos = {Secp256k1Algo(), MlDsa65Algo()};
  o.SupportedAlgosLedger.algos = {Secp256k1Algo()};
  return o;
}

}  // namespace framework::crypto::keyring
