// The transaction wrapper: the one in-memory transaction, at once the
// decoded transaction the application reads and the builder clients fill.
//
// It keeps the body and auth info bytes exactly as received (or as first
// encoded) so a decoded transaction is signed over and re-encoded byte for
// byte, and caches its signers. Every setter empties the caches it affects.
// A wrapper serves one task at a time: even its getters fill caches.
#ifndef FRAMEWORK_X_AUTH_TX_BUILDER_H_
#define FRAMEWORK_X_AUTH_TX_BUILDER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/any.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/coin.h"
#include "framework/types/tx/signing/signature.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/signing/verify.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::x::auth::tx {

using MsgPtr = std::shared_ptr<const google::protobuf::Message>;
using types::tx::signing::SignatureV2;

// The client's interface of a transaction under construction.
class TxBuilder {
 public:
  virtual ~TxBuilder() = default;
  virtual errors::Error AddAuxSignerData(const halvoro::tx::v1beta1::AuxSignerData& data) = 0;
  virtual class Wrapper& GetTx() = 0;
  virtual void SetFeeAmount(const types::Coins& amount) = 0;
  virtual void SetFeeGranter(core::BytesView granter) = 0;
  virtual void SetFeePayer(core::BytesView payer) = 0;
  virtual void SetGasLimit(uint64_t gas) = 0;
  virtual void SetMemo(std::string memo) = 0;
  virtual errors::Error SetMsgs(const std::vector<MsgPtr>& msgs) = 0;
  virtual errors::Error SetSignatures(const std::vector<SignatureV2>& sigs) = 0;
  virtual void SetTimeoutHeight(uint64_t height) = 0;
  virtual void SetTimeoutTimestamp(int64_t unix_seconds, int32_t nanos) = 0;
  virtual void SetUnordered(bool unordered) = 0;
};

class Wrapper final : public TxBuilder, public signing::V2AdaptableTx {
 public:
  // An empty transaction: empty body, auth info with an empty fee.
  explicit Wrapper(codec::ProtoCodec cdc);
  // A decoded transaction with its received bytes (absent: encoded on first
  // use, as for a JSON-decoded one) and unpacked values.
  Wrapper(codec::ProtoCodec cdc, halvoro::tx::v1beta1::Tx tx, std::optional<core::Bytes> body_bz,
          std::optional<core::Bytes> auth_info_bz,
          bool body_has_unknown_non_criticals, std::vector<codec::types::Any> msgs,
          std::vector<std::shared_ptr<const types::PubKey>> pubkeys);

  // ---- getters ----
  // The unpacked messages; "any cached value is nil, transaction messages
  // must be correctly packed any values" for one that is not.
  errors::Result<std::vector<MsgPtr>> GetMsgs() const;
  errors::Result<std::vector<MsgPtr>> GetMsgsV2();
  errors::Result<std::vector<core::Bytes>> GetSigners();
  // The same signers without a copy: valid until the transaction changes.
  errors::Result<const std::vector<core::Bytes>*> SignersView();
  errors::Result<std::vector<std::shared_ptr<const types::PubKey>>> GetPubKeys() const;
  errors::Result<std::vector<SignatureV2>> GetSignaturesV2() const;
  // The same signatures without a copy: valid until the transaction changes.
  errors::Result<const std::vector<SignatureV2>*> SignaturesV2View();
  uint64_t GetGas() const { return tx_.auth_info().fee().gas_limit(); }
  types::Coins GetFee() const { return types::tx::GetFee(tx_); }
  const std::string& GetMemo() const { return tx_.body().memo(); }
  uint64_t GetTimeoutHeight() const { return tx_.body().timeout_height(); }
  // Unix seconds and nanos; absent: nullopt (the zero time).
  std::optional<std::pair<int64_t, int32_t>> GetTimeoutTimeStamp() const;
  bool GetUnordered() const { return tx_.body().unordered(); }
  // Errors instead of aborts: these run in the mempool and indexers too.
  errors::Result<core::Bytes> FeePayer();
  errors::Result<core::Bytes> FeeGranter() const { return types::tx::FeeGranter(tx_, cdc_); }
  const google::protobuf::RepeatedPtrField<google::protobuf::Any>& GetExtensionOptions() const {
    return tx_.body().extension_options();
  }
  const google::protobuf::RepeatedPtrField<google::protobuf::Any>& GetNonCriticalExtensionOptions() const {
    return tx_.body().non_critical_extension_options();
  }
  const halvoro::tx::v1beta1::Tx& GetProtoTx() const { return tx_; }
  codec::types::Any AsAny() const;
  errors::Error ValidateBasic();
  signing::handler::TxData GetSigningTxData() const override;
  bool BodyHasUnknownNonCriticals() const { return body_has_unknown_non_criticals_; }

  // The cached encodings, filled on first use.
  const core::Bytes& BodyBytes() const;
  const core::Bytes& AuthInfoBytes() const;

  // ---- TxBuilder ----
  errors::Error AddAuxSignerData(const halvoro::tx::v1beta1::AuxSignerData& data) override;
  Wrapper& GetTx() override { return *this; }
  void SetFeeAmount(const types::Coins& amount) override;
  void SetFeeGranter(core::BytesView granter) override;
  // Also forgets the cached signers: a payer outside them is one of them.
  void SetFeePayer(core::BytesView payer) override;
  void SetGasLimit(uint64_t gas) override;
  void SetMemo(std::string memo) override;
  errors::Error SetMsgs(const std::vector<MsgPtr>& msgs) override;
  errors::Error SetSignatures(const std::vector<SignatureV2>& sigs) override;
  void SetTimeoutHeight(uint64_t height) override;
  // Nothing changes for seconds of 0 or less.
  void SetTimeoutTimestamp(int64_t unix_seconds, int32_t nanos) override;
  void SetUnordered(bool unordered) override;
  void SetExtensionOptions(const std::vector<codec::types::Any>& opts);
  void SetNonCriticalExtensionOptions(const std::vector<codec::types::Any>& opts);

  const codec::ProtoCodec& Codec() const { return cdc_; }

 private:
  errors::Error FillSigners();
  void BodyChanged() { body_bz_.reset(); }
  void AuthInfoChanged() {
    auth_info_bz_.reset();
    sigs_.reset();
  }

  codec::ProtoCodec cdc_;
  halvoro::tx::v1beta1::Tx tx_;
  mutable std::optional<core::Bytes> body_bz_;
  mutable std::optional<core::Bytes> auth_info_bz_;
  bool body_has_unknown_non_criticals_ = false;
  std::vector<codec::types::Any> msgs_;  // unpacked, one per body message
  std::vector<std::shared_ptr<const types::PubKey>> pubkeys_;  // one per signer info
  std::optional<std::vector<core::Bytes>> signers_;
  std::optional<std::vector<SignatureV2>> sigs_;  // the signer infos' signatures, once listed
  std::optional<std::vector<MsgPtr>> msgs_v2_;
};

// The checks of auxiliary signer data before it is used: an address, a
// direct-aux or legacy Lodex JSON mode, a signature, and a sign document
// with body bytes and a public key.
errors::Error ValidateAuxSignerData(const halvoro::tx::v1beta1::AuxSignerData& d);

// The messages of a body unpacked as Msg (and its extension options checked
// against TxExtensionOptionI), through the codec's registry. `walked`: the
// body was decoded from bytes that an unknown-field walk found free of
// undeclared fields (see InterfaceRegistry::UnpackWalkedAny).
errors::Result<std::vector<codec::types::Any>> UnpackBody(const codec::ProtoCodec& cdc,
                                                          const halvoro::tx::v1beta1::TxBody& body,
                                                          bool walked = false);
// A packed public key unpacked as "halvoro.crypto.PubKey"; `walked` as for
// UnpackBody.
errors::Result<std::shared_ptr<const types::PubKey>> UnpackPubKey(const codec::ProtoCodec& cdc,
                                                                  const google::protobuf::Any& key,
                                                                  bool walked = false);

}  // namespace framework::x::auth::tx

#endif  // FRAMEWORK_X_AUTH_TX_BUILDER_H_
