// Hardware-wallet keys: a secp256k1 key whose private half stays on a
// Ledger device running the chain's signing application. The keyring keeps
// only the public key and the BIP-44 path; this asks the device for the key
// of a path, has it show the address and has it sign.
//
// The device and its transport are outside this program: a device is what
// the replaceable discovery function hands out. The default one reaches
// nothing and fails with "support for ledger devices is not available in
// this executable", so every device operation fails there unless a keyring
// option installed another (tests install a fake device).
//
// The settings are process-wide: the keystore's constructor sets them and
// the device operations read them, each under one lock.
#ifndef FRAMEWORK_CRYPTO_LEDGER_LEDGER_H_
#define FRAMEWORK_CRYPTO_LEDGER_LEDGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/codec/lodex/lodex.h"
#include "framework/core/bytes.h"
#include "framework/crypto/hd/hd.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/result.h"

namespace framework::crypto::ledger {

// Purpose, coin type, account, change (0 or 1), address index: no hardening
// bits are set here (the device hardens as its application does).
using DerivationPath = std::vector<uint32_t>;
DerivationPath PathOf(const hd::BIP44Params& p);

// The device as the chain's signing application answers.
class SECP256K1 {
 public:
  virtual ~SECP256K1() = default;
  virtual errors::Error Close() = 0;
  struct AddressPubKey {
    core::Bytes pub_key;
    std::string address;
  };
  // The device shows the address for confirmation.
  virtual errors::Result<AddressPubKey> GetAddressPubKeySECP256K1(const DerivationPath& path, std::string_view hrp) = 0;
  virtual errors::Result<core::Bytes> GetPublicKeySECP256K1(const DerivationPath& path) = 0;
  // A DER ECDSA signature; `p2` is 1 for direct signing and 0 for legacy
  // Lodex JSON documents.
  virtual errors::Result<core::Bytes> SignSECP256K1(const DerivationPath& path, core::BytesView msg, uint8_t p2) = 0;
};

using DiscoverFn = std::function<errors::Result<std::unique_ptr<SECP256K1>>()>;
// 33 compressed key bytes to a public key.
using CreatePubkeyFn = std::function<keys::PubKeyPtr(core::BytesView)>;

void SetDiscoverLedger(DiscoverFn fn);
void SetCreatePubkey(CreatePubkeyFn fn);
void SetAppName(std::string name);
// Turns on only: signatures are then handed on as the device gave them.
void SetSkipDERConversion();
// Back to the defaults (tests).
void ResetOptions();

// The key's Lodex name, in the package's own codec.
inline constexpr char kPrivKeyLedgerName[] = "olvenar/PrivKeyLedgerSecp256k1";

// The Lodex form of a BIP-44 path ("crypto/keys/hd/BIP44Params"): purpose,
// coinType, account, change, addressIndex.
class BIP44ParamsLodex final : public ::framework::codec::lodex::Object {
 public:
  BIP44ParamsLodex() = default;
  explicit BIP44ParamsLodex(const hd::BIP44Params& p) : params(p) {}
  void LodexFields(::framework::codec::lodex::Visitor& v) override;
  hd::BIP44Params params;
};

class PrivKeyLedgerSecp256k1 final : public keys::PrivKey, public ::framework::codec::lodex::Object {
 public:
  PrivKeyLedgerSecp256k1() = default;
  PrivKeyLedgerSecp256k1(keys::PubKeyPtr pub, const hd::BIP44Params& path) : CachedPubKey(std::move(pub)), Path(path) {}

  keys::PubKeyPtr CachedPubKey;
  hd::BIP44Params Path;

  // The Lodex encoding (name prefix, the cached key as an interface value,
  // the path); a failure throws errors::Panic.
  core::Bytes Bytes() const override;
  // Another ledger key with an equal cached key, whatever its path.
  bool Equals(const keys::PrivKey& other) const override;
  keys::PubKeyPtr PubKey() const override { return CachedPubKey; }
  // 64 bytes r||s with low s (sign-mode byte 1).
  errors::Result<core::Bytes> Sign(core::BytesView msg) const override;
  // The same for a legacy Lodex JSON document (sign-mode byte 0).
  errors::Result<core::Bytes> SignLedgerLodexJSON(core::BytesView msg) const;
  // Whether the device still reports CachedPubKey for Path.
  errors::Error ValidateKey() const;
  std::string Type() const override { return "PrivKeyLedgerSecp256k1"; }
  void LodexFields(::framework::codec::lodex::Visitor& v) override;
};

// The key for the path, read without confirmation on the device.
errors::Result<PrivKeyLedgerSecp256k1> NewPrivKeySecp256k1Unsafe(const hd::BIP44Params& path);
// The key and the device's address text, after the device showed it.
errors::Result<std::pair<PrivKeyLedgerSecp256k1, std::string>> NewPrivKeySecp256k1(const hd::BIP44Params& path,
                                                                                    std::string_view hrp);
// Has the device show the address of the path; fails when its key differs
// from `expected`.
errors::Error ShowAddress(const hd::BIP44Params& path, const keys::PubKey& expected, std::string_view hrp);

// A DER ECDSA signature as 64 bytes r||s, both zero-padded on the left, s
// replaced by N - s when above N/2.
errors::Result<core::Bytes> ConvertDERtoBER(core::BytesView der);

// The package's codec: every key registration of the shared legacy codec
// and the ledger key.
const ::framework::codec::lodex::Codec& Cdc();

}  // namespace framework::crypto::ledger

#endif  // FRAMEWORK_CRYPTO_LEDGER_LEDGER_H_
