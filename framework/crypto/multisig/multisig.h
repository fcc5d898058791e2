// The multisignature public key (k of n members in a fixed order), the
// compact bit array of members that signed, the check of multisignature
// data and its assembly one signature at a time.
#ifndef FRAMEWORK_CRYPTO_MULTISIG_MULTISIG_H_
#define FRAMEWORK_CRYPTO_MULTISIG_MULTISIG_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/codec/lodex/lodex.h"
#include "framework/codec/types/any.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/tx/signing/signature.h"

namespace halvoro::crypto::multisig {
class LegacyLodexPubKey;
}  // namespace halvoro::crypto::multisig

namespace framework::crypto::multisig {

using types::tx::signing::CompactBitArray;
using types::tx::signing::MultiSignatureData;
using types::tx::signing::SignatureDataPtr;

// ---- CompactBitArray ----
// Absent for a count <= 0 or one whose byte count exceeds 2^31 - 1.
std::optional<CompactBitArray> NewCompactBitArray(int64_t bits);
int64_t Count(const std::optional<CompactBitArray>& a);
bool GetIndex(const std::optional<CompactBitArray>& a, int64_t i);
bool SetIndex(CompactBitArray& a, int64_t i, bool v);
int64_t NumTrueBitsBefore(const std::optional<CompactBitArray>& a, int64_t index);
// "x" per set bit, "_" per clear one, quoted; null when absent.
std::string BitArrayJSON(const std::optional<CompactBitArray>& a);

// Sign bytes of a mode (application form).
using GetSignBytesFunc = std::function<errors::Result<core::Bytes>(types::tx::signing::SignMode)>;

// The multisig key interface.
class MultisigPubKey : public types::PubKey {
 public:
  virtual std::vector<keys::PubKeyPtr> GetPubKeys() const = 0;
  virtual uint32_t GetThreshold() const = 0;
  virtual errors::Error VerifyMultisignature(const GetSignBytesFunc& get_sign_bytes,
                                             const MultiSignatureData& sig) const = 0;
};

// "olvenar/PubKeyMultisigThreshold". Bytes is the key's Lodex encoding
// through LodexCdc, Address the first 20 bytes of its SHA-256; both panic
// when a member has no Lodex form (a secp256r1 member).
class LegacyLodexPubKey final : public MultisigPubKey,
                                public ::framework::codec::types::UnpackInterfacesMessage,
                                public ::framework::codec::lodex::Object {
 public:
  explicit LegacyLodexPubKey(std::shared_ptr<halvoro::crypto::multisig::LegacyLodexPubKey> msg);
  // Lodex form: field 1 "threshold" (a decimal string in JSON), field 2
  // "pubkeys", each member as an interface value.
  void LodexFields(::framework::codec::lodex::Visitor& v) override;
  const google::protobuf::Message* AsMessage() const override;
  core::Bytes Address() const override;
  core::Bytes Bytes() const override;
  bool Equals(const types::PubKey& other) const override;
  std::string Type() const override { return "PubKeyMultisigThreshold"; }
  // A multisig key checks only multisignature data: always false here (a
  // single signature at a multisig key is a failed check, never an abort).
  bool VerifySignature(core::BytesView, core::BytesView) const override { return false; }
  std::string String() const override;
  std::vector<keys::PubKeyPtr> GetPubKeys() const override { return members_; }
  uint32_t GetThreshold() const override;
  errors::Error VerifyMultisignature(const GetSignBytesFunc& get_sign_bytes,
                                     const MultiSignatureData& sig) const override;
  // Unpacks every member; the first failure is returned.
  errors::Error UnpackInterfaces(const ::framework::codec::types::AnyUnpacker& unpacker) override;

 private:
  std::shared_ptr<halvoro::crypto::multisig::LegacyLodexPubKey> msg_;
  std::vector<keys::PubKeyPtr> members_;
};

// The multisig package's own codec: the public-key interface and the public
// key types with their Lodex names (secp256r1 has none).
const ::framework::codec::lodex::Codec& LodexCdc();
// The Lodex registration of LegacyLodexPubKey.
::framework::codec::lodex::ConcreteType LodexType();

// Panics "threshold k of n multisignature: k <= 0" or "...: len(pubKeys) < k".
std::shared_ptr<LegacyLodexPubKey> NewLegacyLodexPubKey(int threshold, const std::vector<keys::PubKeyPtr>& keys);

// ---- assembly ----
MultiSignatureData NewMultisig(int n);
void AddSignature(MultiSignatureData& data, SignatureDataPtr sig, int index);
errors::Error AddSignatureFromPubKey(MultiSignatureData* data, SignatureDataPtr sig, const keys::PubKeyPtr& key,
                                     const std::vector<keys::PubKeyPtr>& keys);
errors::Error AddSignatureV2(MultiSignatureData* data, const types::tx::signing::SignatureV2& sig,
                             const std::vector<keys::PubKeyPtr>& keys);

}  // namespace framework::crypto::multisig

#endif  // FRAMEWORK_CRYPTO_MULTISIG_MULTISIG_H_
