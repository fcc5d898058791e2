/*
 * Builds the JSON bytes to sign from a decoded transaction and the signer's account data.
 * GetSignBytes first walks the raw body bytes for undeclared fields, then checks the decoded
 * parts, and only then copies them into a LodexSignDoc for the encoder. A refusal at any step
 * returns before anything is encoded.
 */
#include "framework/x/tx/signing/lodexjson/lodexjson.h"

#include "framework/x/tx/decode/unknown.h"
#include "halvoro/tx/v1beta1/tx.pb.h"
#include "lodexjson/sign_doc.pb.h"

namespace framework::x::tx::signing::lodexjson {

SignModeHandler::SignModeHandler(SignModeHandlerOptions o)
    : file_resolver_(o.FileResolver ? o.FileResolver : &GlobalFiles()), encoder_(std::move(o.Encoder)) {
  // The TypeResolver option is read only here, so it plays no part when the caller passes an
  // encoder.
  if (!encoder_) {
    EncoderOptions eo;
    eo.FileResolver = file_resolver_;
    eo.TypeResolver = o.TypeResolver;
    encoder_ = std::make_shared<Encoder>(std::move(eo));
  }
}

errors::Result<core::Bytes> SignModeHandler::GetSignBytes(const core::RequestContext&, const SignerData& signer,
                                                          const TxData& tx) const {
  const auto* body_desc = halvoro::tx::v1beta1::TxBody::descriptor();
  auto unknown = decode::RejectUnknownFields(tx.BodyBytes, *body_desc, false, *file_resolver_);
  if (!unknown) return errors::Fail(unknown.error());
  const std::string mode = SignModeName(SignMode::kLegacyLodexJSON);
  if (tx.Body == nullptr || tx.AuthInfo == nullptr) return errors::Fail(errors::New("transaction data is incomplete"));
  const auto& body = *tx.Body;
  if (body.extension_options_size() > 0 || body.non_critical_extension_options_size() > 0) {
    return errors::Fail(errors::Newf("{} does not support protobuf extension options: invalid request", mode));
  }
  if (signer.Address.empty()) return errors::Fail(errors::Newf("got empty address in {} handler: invalid request", mode));
  // fee() on a message without one returns the default instance, so without this check an absent
  // fee would be signed as an empty one.
  if (!tx.AuthInfo->has_fee()) return errors::Fail(errors::New("fee cannot be nil when tipper is not signer"));
  const auto& fee = tx.AuthInfo->fee();
  LodexSignDoc doc;
  doc.set_account_number(signer.AccountNumber);
  doc.set_sequence(signer.Sequence);
  doc.set_chain_id(signer.ChainID);
  doc.set_memo(body.memo());
  doc.set_timeout_height(body.timeout_height());
  doc.set_unordered(body.unordered());
  // Guarded because calling the mutable accessor would by itself mark the field as present in the
  // document.
  if (body.has_timeout_timestamp()) *doc.mutable_timeout_timestamp() = body.timeout_timestamp();
  *doc.mutable_msgs() = body.messages();
  auto* f = doc.mutable_fee();
  *f->mutable_amount() = fee.amount();
  f->set_gas(fee.gas_limit());
  f->set_payer(fee.payer());
  f->set_granter(fee.granter());
  return encoder_->Marshal(doc);
}

}  // namespace framework::x::tx::signing::lodexjson
