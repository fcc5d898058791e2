// Key records of the older Lodex form. A record entry that does not decode
// as a Record is read as one of these four kinds, converted and written
// back (the keystore's lookups do it), so a keyring turns into the protobuf
// form as it is used.
#ifndef FRAMEWORK_CRYPTO_KEYRING_LEGACY_H_
#define FRAMEWORK_CRYPTO_KEYRING_LEGACY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/lodex/lodex.h"
#include "framework/crypto/keyring/keyring.h"

namespace framework::crypto::keyring {

class LegacyInfo : public ::framework::codec::lodex::Object {
 public:
  virtual types::AccAddress GetAddress() const;
  virtual std::string GetAlgo() const = 0;
  virtual std::string GetName() const = 0;
  // "BIP44 Paths are not available for this type" but for the ledger kind.
  virtual errors::Result<hd::BIP44Params> GetPath() const {
    return errors::Fail(errors::New("BIP44 Paths are not available for this type"));
  }
  virtual keys::PubKeyPtr GetPubKey() const = 0;
  virtual KeyType GetType() const = 0;
};

// "crypto/keys/localInfo". PrivKeyArmor holds the private key's bare Lodex
// encoding, not armor; empty when the key is not in the keyring.
class LegacyLocalInfo final : public LegacyInfo {
 public:
  std::string Name;
  keys::PubKeyPtr PubKey;
  std::string PrivKeyArmor;
  std::string Algo;
  void LodexFields(::framework::codec::lodex::Visitor& v) override;
  std::string GetAlgo() const override { return Algo; }
  std::string GetName() const override { return Name; }
  keys::PubKeyPtr GetPubKey() const override { return PubKey; }
  KeyType GetType() const override { return KeyType::kLocal; }
};

// "crypto/keys/ledgerInfo".
class LegacyLedgerInfo final : public LegacyInfo {
 public:
  std::string Name;
  keys::PubKeyPtr PubKey;
  hd::BIP44Params Path;
  std::string Algo;
  void LodexFields(::framework::codec::lodex::Visitor& v) override;
  std::string GetAlgo() const override { return Algo; }
  std::string GetName() const override { return Name; }
  errors::Result<hd::BIP44Params> GetPath() const override { return Path; }
  keys::PubKeyPtr GetPubKey() const override { return PubKey; }
  KeyType GetType() const override { return KeyType::kLedger; }
};

// "crypto/keys/offlineInfo".
class LegacyOfflineInfo final : public LegacyInfo {
 public:
  std::string Name;
  keys::PubKeyPtr PubKey;
  std::string Algo;
  void LodexFields(::framework::codec::lodex::Visitor& v) override;
  std::string GetAlgo() const override { return Algo; }
  std::string GetName() const override { return Name; }
  keys::PubKeyPtr GetPubKey() const override { return PubKey; }
  KeyType GetType() const override { return KeyType::kOffline; }
};

struct MultisigPubKeyInfo {
  keys::PubKeyPtr PubKey;
  uint64_t Weight = 0;
};

// "crypto/keys/multiInfo": the key is a multisig key; threshold and
// members are carried again beside it.
class LegacyMultiInfo final : public LegacyInfo {
 public:
  std::string Name;
  keys::PubKeyPtr PubKey;
  uint64_t Threshold = 0;
  std::vector<MultisigPubKeyInfo> PubKeys;
  void LodexFields(::framework::codec::lodex::Visitor& v) override;
  std::string GetAlgo() const override { return "multi"; }
  std::string GetName() const override { return Name; }
  keys::PubKeyPtr GetPubKey() const override { return PubKey; }
  KeyType GetType() const override { return KeyType::kMulti; }
};

// The interface and, in order, "crypto/keys/hd/BIP44Params",
// "crypto/keys/localInfo", "crypto/keys/ledgerInfo",
// "crypto/keys/offlineInfo", "crypto/keys/multiInfo". Done on the shared
// legacy codec when the program starts.
void RegisterLegacyLodexCodec(::framework::codec::LegacyLodex& cdc);

// A stored legacy entry: a length (unsigned varint) and the value behind
// the LegacyInfo interface. A multi entry must hold a multisig key.
errors::Result<std::shared_ptr<LegacyInfo>> UnMarshalLegacyInfo(core::BytesView bz);
// The record of the same kind, name and keys.
errors::Result<Record> ConvertFromLegacyInfo(const LegacyInfo* info);

}  // namespace framework::crypto::keyring

#endif  // FRAMEWORK_CRYPTO_KEYRING_LEGACY_H_
