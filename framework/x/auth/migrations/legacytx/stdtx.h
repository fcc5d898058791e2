// StdTx: the transaction of the legacy Lodex format, used only to convert
// legacy JSON to binary and back and to size simulated signatures; it is
// never executed. Its fee and signature records, and the conversion of a
// legacy signature (a multisignature included) into signature data.
#ifndef FRAMEWORK_X_AUTH_MIGRATIONS_LEGACYTX_STDTX_H_
#define FRAMEWORK_X_AUTH_MIGRATIONS_LEGACYTX_STDTX_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/types/any.h"
#include "framework/types/coin.h"
#include "framework/types/dec_coin.h"
#include "framework/types/pubkey.h"
#include "framework/types/tx/signing/signature.h"

namespace framework::x::auth::migrations::legacytx {

using PubKeyPtr = std::shared_ptr<const ::framework::types::PubKey>;

// Lodex: 1 "amount", 2 "gas" (a decimal string), 3 "payer" and 4 "granter"
// (left out of JSON when empty).
struct StdFee final : codec::lodex::Object {
  ::framework::types::Coins Amount;
  bool AmountNull = true;  // JSON null rather than [] when empty
  uint64_t Gas = 0;
  std::string Payer;
  std::string Granter;

  void LodexFields(codec::lodex::Visitor& v) override;
  uint64_t GetGas() const { return Gas; }
  const ::framework::types::Coins& GetAmount() const { return Amount; }
  // The fee's legacy Lodex JSON through the global codec, an empty amount
  // written as []; panics on an encoding failure.
  std::string Bytes() const;
  // The amount divided by the gas; Panic "invalid zero decimal" for no gas.
  ::framework::types::DecCoins GasPrices() const;
};

// Lodex: 1 "pub_key" (an interface value), 2 "signature".
struct StdSignature final : codec::lodex::Object, codec::types::UnpackInterfacesMessage {
  PubKeyPtr PubKey;
  core::Bytes Signature;

  void LodexFields(codec::lodex::Visitor& v) override;
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;
  const PubKeyPtr& GetPubKey() const { return PubKey; }
  const core::Bytes& GetSignature() const { return Signature; }
  // The key's text form ("<nil>" without one).
  std::string String() const;
  // "pub_key" (the key's text, empty without one) and "signature" (upper-case hex).
  std::string MarshalYAML() const;
};

// Lodex: 1 "msg", 2 "fee", 3 "signatures", 4 "memo", 5 "timeout_height".
// Registered as "halvoro-sdk/StdTx".
class StdTx final : public codec::lodex::Object,
                    public codec::types::UnpackInterfacesMessage,
                    public codec::types::CachedValue {
 public:
  std::vector<codec::lodex::ObjectPtr> Msgs;
  bool MsgsNull = true;
  StdFee Fee;
  std::vector<StdSignature> Signatures;
  bool SignaturesNull = true;
  std::string Memo;
  uint64_t TimeoutHeight = 0;

  void LodexFields(codec::lodex::Visitor& v) override;
  // Messages first, in order, then the signatures' keys; the first error.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;

  const std::vector<codec::lodex::ObjectPtr>& GetMsgs() const { return Msgs; }
  const std::string& GetMemo() const { return Memo; }
  uint64_t GetTimeoutHeight() const { return TimeoutHeight; }
  uint64_t GetGas() const { return Fee.Gas; }
  const ::framework::types::Coins& GetFee() const { return Fee.Amount; }
  // Always empty: a StdTx is never executed, so its fee's granter is not read.
  core::Bytes FeeGranter() const { return {}; }
  std::vector<core::Bytes> GetSignatures() const;
  // In signature order; an absent key stays absent.
  std::vector<PubKeyPtr> GetPubKeys() const;
  // Each signature through StdSignatureToSignatureV2 with the global codec;
  // the first failure as "Unable to convert signature <sig> to V2: <err>".
  errors::Result<std::vector<::framework::types::tx::signing::SignatureV2>> GetSignaturesV2() const;
  // An Any caching the transaction (a StdTx is no protobuf message).
  codec::types::Any AsAny() const;
};

// Registers StdTx as "halvoro-sdk/StdTx".
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

// Key, converted signature data and sequence 0.
errors::Result<::framework::types::tx::signing::SignatureV2> StdSignatureToSignatureV2(const codec::LegacyLodex& cdc,
                                                                                      const StdSignature& sig);

// Single-signature data of mode 127 for a plain key; for a multisig key the
// decoded legacy multisignature, member by member. A bit array longer than
// the key list, or more set bits than signatures, is an error.
errors::Result<::framework::types::tx::signing::SignatureDataPtr> PubKeySigToSigData(const codec::LegacyLodex& cdc,
                                                                                    const PubKeyPtr& key,
                                                                                    core::BytesView sig);

}  // namespace framework::x::auth::migrations::legacytx

#endif  // FRAMEWORK_X_AUTH_MIGRATIONS_LEGACYTX_STDTX_H_
