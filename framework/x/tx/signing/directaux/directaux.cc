/*
 * Builds the bytes an auxiliary signer signs, after making sure that signer is not the fee payer.
 * The payer is the one named in the fee or, failing that, the first signer of the first message,
 * which means decoding that message and asking the signers context. The payer is then compared
 * with the signer by address bytes, and only a different signer gets an encoded document.
 */
#include "framework/x/tx/signing/directaux/directaux.h"

#include <optional>

#include <google/protobuf/dynamic_message.h>

#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::x::tx::signing::directaux {

namespace pb = google::protobuf;

namespace {

// One account has several texts (bech32 also reads the all-upper-case
// form), so texts that differ may still name the payer: compare the
// decoded bytes. A text the codec refuses can only equal itself.
// `payer_bytes` holds the payer's bytes when they are known already.
bool IsThePayer(const signing::AddressCodec& codec, std::string_view payer, const std::optional<core::Bytes>& payer_bytes,
                std::string_view signer) {
  // Equal texts match without decoding, which also covers a text the codec would refuse.
  if (payer == signer) return true;
  auto s = codec.StringToBytes(signer);
  if (!s) return false;
  if (payer_bytes) return *payer_bytes == *s;
  auto p = codec.StringToBytes(payer);
  return p && *p == *s;
}

}  // namespace

errors::Result<std::shared_ptr<SignModeHandler>> SignModeHandler::New(SignModeHandlerOptions options) {
  if (!options.SignersContext) return errors::Fail(errors::New("signers context is required"));
  // The resolver is held as a plain pointer, so one passed in must outlive the handler; the
  // context is shared and kept alive by it.
  const signing::TypeResolver* types = options.TypeResolver ? options.TypeResolver : &GlobalTypes();
  return std::shared_ptr<SignModeHandler>(new SignModeHandler(types, std::move(options.SignersContext)));
}

errors::Result<core::Bytes> SignModeHandler::GetSignBytes(const core::RequestContext&, const SignerData& signer,
                                                          const TxData& tx) const {
  // A request without a fee has no payer text: the first signer pays.
  std::string fee_payer = tx.AuthInfo != nullptr ? tx.AuthInfo->fee().payer() : std::string();
  std::optional<core::Bytes> payer_bytes;
  if (fee_payer.empty()) {
    if (tx.Body == nullptr || tx.Body->messages_size() == 0) return errors::Fail(errors::New("no signer found"));
    const pb::Any& first = tx.Body->messages(0);
    const pb::Message* proto = type_resolver_->FindMessageByURL(first.type_url());
    if (proto == nullptr) {
      std::string_view name = first.type_url();
      // Descriptors are looked up by full name, so "/testpb.MsgSend" becomes "testpb.MsgSend".
      if (name.starts_with('/')) name.remove_prefix(1);
      const pb::Descriptor* d = signers_context_->FileResolver().FindDescriptorByName(name);
      if (d == nullptr) return errors::Fail(errors::Newf("unable to resolve type URL {}", first.type_url()));
      // One factory serves the whole process and is never deleted, because the prototypes it
      // returns belong to it.
      static pb::DynamicMessageFactory* const kFactory = new pb::DynamicMessageFactory();
      proto = kFactory->GetPrototype(d);
    }
    std::unique_ptr<pb::Message> msg(proto->New());
    if (!msg->ParseFromString(first.value())) {
      return errors::Fail(errors::Newf("unable to decode message of type {}", first.type_url()));
    }
    auto signers = signers_context_->GetSigners(*msg);
    if (!signers) return errors::Fail(signers.error());
    // Must come before front(), which is undefined on an empty vector.
    if (signers->empty()) return errors::Fail(errors::New("no signer found"));
    auto text = signers_context_->GetAddressCodec().BytesToString(signers->front());
    if (!text) return errors::Fail(text.error());
    fee_payer = std::move(*text);
    // Moved only after the codec has read it; keeping the bytes spares IsThePayer from decoding
    // the payer text again.
    payer_bytes = std::move(signers->front());
  }
  if (IsThePayer(signers_context_->GetAddressCodec(), fee_payer, payer_bytes, signer.Address)) {
    return errors::Fail(errors::Newf("fee payer {} cannot sign with {}: unauthorized", fee_payer,
                                     SignModeName(SignMode::kDirectAux)));
  }
  halvoro::tx::v1beta1::SignDocDirectAux doc;
  doc.set_body_bytes(tx.BodyBytes);
  // Without a key the public_key field stays unset, which encodes differently from a present but
  // empty one.
  if (signer.PubKey) {
    doc.mutable_public_key()->set_type_url(signer.PubKey->TypeUrl);
    doc.mutable_public_key()->set_value(signer.PubKey->Value);
  }
  doc.set_chain_id(signer.ChainID);
  doc.set_account_number(signer.AccountNumber);
  doc.set_sequence(signer.Sequence);
  return DeterministicBytes(doc);
}

}  // namespace framework::x::tx::signing::directaux
