/*
 * Builds the part of a transaction that an auxiliary signer signs, and signs it with a key from
 * the keyring. The setters fill a transaction body and the aux data; GetSignBytes encodes the body
 * into the sign document and turns the result into the bytes to sign. makeAuxSignerData runs the
 * whole sequence: signer, account numbers, messages, mode, key and chain id, then sign bytes,
 * signature and final validation. Whatever belongs to the sign document must be set before the
 * sign bytes are taken, and the signature can only follow them.
 */
#include "framework/client/tx/aux_builder.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <iostream>

#include "framework/client/cmd.h"
#include "framework/codec/proto_codec.h"
#include "framework/types/errors.h"
#include "framework/types/tx/signing/signature.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/types/account_retriever.h"
#include "framework/x/tx/signing/handler.h"
#include "framework/x/tx/signing/lodexjson/lodexjson.h"

namespace framework::client::tx {

namespace txpb = ::halvoro::tx::v1beta1;

namespace {

// The legacy Lodex JSON handler over the program's own descriptors.
const x::tx::signing::lodexjson::SignModeHandler& lodexJSONHandler() {
  // Built on the first call and shared by later ones; the language makes that first construction
  // thread-safe.
  static const x::tx::signing::lodexjson::SignModeHandler handler{x::tx::signing::lodexjson::SignModeHandlerOptions{}};
  return handler;
}

// Runs on a document whose body was just encoded. The body is checked first, so a document lacking
// both parts reports the body. A chain id, account number or sequence left at its default passes
// here.
errors::Error validateSignDoc(const txpb::SignDocDirectAux& doc) {
  if (doc.body_bytes().empty()) return types::ErrInvalidRequest.Wrap("body bytes cannot be empty");
  if (!doc.has_public_key()) return types::ErrInvalidPubKey.Wrap("public key cannot be empty");
  return {};
}

}  // namespace

// Creates only what is absent, so values from earlier setters survive and the setters can run in
// any order.
void AuxTxBuilder::init() {
  if (!body_) body_.emplace();
  if (!auxSignerData_) auxSignerData_.emplace();
  if (!auxSignerData_->has_sign_doc()) auxSignerData_->mutable_sign_doc();
}

errors::Error AuxTxBuilder::SetMsgs(const std::vector<MsgPtr>& msgs) {
  init();
  // The messages are packed before anything is replaced. If packing fails, the earlier messages
  // and the encoded body stay as they were.
  auto anys = types::tx::SetMsgs(msgs);
  if (!anys) return anys.error();
  auto* list = body_->mutable_messages();
  // The new list replaces the old one; without the clear, a second call would append to it.
  list->Clear();
  for (const auto& a : *anys) codec::ToProtoAny(a, list->Add());
  msgs_ = msgs;
  // Until GetSignBytes encodes the new body, the sign document has none, and GetAuxSignerData
  // refuses the data.
  auxSignerData_->mutable_sign_doc()->clear_body_bytes();
  return {};
}

errors::Error AuxTxBuilder::SetPubKey(const std::shared_ptr<const types::PubKey>& key) {
  init();
  const google::protobuf::Message* m = key ? key->AsMessage() : nullptr;
  // Checked before the document is touched, because mutable_public_key alone would make the key
  // count as present. A null key and a key without a protobuf message both end here.
  if (m == nullptr) {
    return errors::New("expecting non nil value to create a new Any, failed packing protobuf message to Any");
  }
  auto* any = auxSignerData_->mutable_sign_doc()->mutable_public_key();
  // The type URL is a slash and the full message name: a message named a.b.PubKey becomes
  // "/a.b.PubKey".
  any->set_type_url("/" + m->GetDescriptor()->full_name());
  // The key is part of the document that direct-aux signs, so equal keys must encode to equal
  // bytes.
  any->set_value(x::tx::signing::DeterministicBytes(*m));
  return {};
}

void AuxTxBuilder::SetAddress(std::string address) {
  init();
  auxSignerData_->set_address(std::move(address));
}
void AuxTxBuilder::SetAccountNumber(uint64_t n) {
  init();
  auxSignerData_->mutable_sign_doc()->set_account_number(n);
}
void AuxTxBuilder::SetSequence(uint64_t s) {
  init();
  auxSignerData_->mutable_sign_doc()->set_sequence(s);
}
void AuxTxBuilder::SetChainID(std::string chain_id) {
  init();
  auxSignerData_->mutable_sign_doc()->set_chain_id(std::move(chain_id));
}
void AuxTxBuilder::SetSignMode(SignMode mode) {
  init();
  auxSignerData_->set_mode(mode);
}
void AuxTxBuilder::SetSignature(core::Bytes sig) {
  init();
  auxSignerData_->set_sig(std::move(sig));
}

errors::Result<core::Bytes> AuxTxBuilder::GetSignBytes() {
  // The getters do not call init, so a builder on which no setter has run must be caught here
  // before the optionals are dereferenced.
  if (!auxSignerData_) return errors::Fail(types::ErrLogic.Wrap("aux tx is nil, call setters on AuxTxBuilder first"));
  if (!body_) return errors::Fail(types::ErrLogic.Wrap("tx body is nil, call setters on AuxTxBuilder first"));
  if (!auxSignerData_->has_sign_doc()) {
    return errors::Fail(types::ErrLogic.Wrap("sign doc is nil, call setters on AuxTxBuilder first"));
  }
  txpb::SignDocDirectAux& doc = *auxSignerData_->mutable_sign_doc();
  // Encoded again on every call, so the document follows the latest messages. The bytes are stored
  // in both modes, since the aux data carries them even when the signature covers the JSON form.
  doc.set_body_bytes(x::tx::signing::DeterministicBytes(*body_));
  if (auto err = validateSignDoc(doc)) return errors::Fail(err);
  switch (auxSignerData_->mode()) {
    case SignMode::SIGN_MODE_DIRECT_AUX:
      return x::tx::signing::DeterministicBytes(doc);
    case SignMode::SIGN_MODE_LEGACY_LODEX_JSON: {
      // The body's messages and timeouts only, over an empty fee and no
      // signer infos: the fee is the assembler's to choose.
      txpb::TxBody body;
      *body.mutable_messages() = body_->messages();
      body.set_memo(body_->memo());
      body.set_timeout_height(body_->timeout_height());
      // The timestamp is a message field, and touching it would mark it present. It is copied only
      // when set, so a body without one stays without one.
      if (body_->has_timeout_timestamp()) *body.mutable_timeout_timestamp() = body_->timeout_timestamp();
      body.set_unordered(body_->unordered());
      txpb::AuthInfo auth;
      // Asking for the mutable fee marks an empty fee as present. Without this call the auth info
      // would encode to no bytes at all.
      auth.mutable_fee();
      x::tx::signing::SignerData signer;
      signer.Address = auxSignerData_->address();
      signer.ChainID = doc.chain_id();
      signer.AccountNumber = doc.account_number();
      signer.Sequence = doc.sequence();
      x::tx::signing::TxData data;
      // The transaction data points at the two local messages, which must stay alive until the
      // handler has returned its bytes.
      data.Body = &body;
      data.AuthInfo = &auth;
      data.BodyBytes = x::tx::signing::DeterministicBytes(body);
      data.AuthInfoBytes = x::tx::signing::DeterministicBytes(auth);
      return lodexJSONHandler().GetSignBytes(*core::Background(), signer, data);
    }
    default:
      // A mode that was never set ends here as well, but only after the body and key checks have
      // passed.
      return errors::Fail(types::ErrInvalidRequest.Wrapf(
          "got unknown sign mode {}", types::tx::signing::SignModeName(auxSignerData_->mode())));
  }
}

errors::Result<txpb::AuxSignerData> AuxTxBuilder::GetAuxSignerData() const {
  txpb::AuxSignerData out;
  // With no setter called, the empty message goes through validation, which rejects it.
  if (auxSignerData_) out = *auxSignerData_;
  if (auto err = x::auth::tx::ValidateAuxSignerData(out)) return errors::Fail(err);
  return out;
}

errors::Result<txpb::AuxSignerData> makeAuxSignerData(const Context& ctx, const Factory& factory,
                                                     const std::vector<MsgPtr>& msgs) {
  auto from = GetFromFields(ctx, ctx.Keyring, ctx.From, std::cerr);
  if (!from) return errors::Fail(from.error());
  AuxTxBuilder b;
  b.SetAddress(from->Address.String());
  // These start as the factory's numbers and stay so only offline; online, both are overwritten
  // together from one answer.
  uint64_t number = factory.AccountNumber(), sequence = factory.Sequence();
  if (!ctx.Offline) {
    // The fallback is static, so the reference below stays valid whichever retriever is chosen.
    static const x::auth::types::AccountRetriever fallback;
    const client::AccountRetriever& retriever = ctx.AccountRetriever ? *ctx.AccountRetriever : fallback;
    auto ns = retriever.GetAccountNumberSequence(ctx, from->Address);
    // A failed query ends the call instead of falling back to the factory's numbers, which could
    // differ from the chain's.
    if (!ns) return errors::Fail(ns.error());
    std::tie(number, sequence) = *ns;
  }
  b.SetAccountNumber(number);
  b.SetSequence(sequence);
  if (auto err = b.SetMsgs(msgs)) return errors::Fail(err);
  const SignMode mode = factory.GetSignMode();
  // Refused before the keyring is asked to sign. A factory with no mode chosen is refused too, as
  // there is no default for aux data.
  if (mode != SignMode::SIGN_MODE_DIRECT_AUX && mode != SignMode::SIGN_MODE_LEGACY_LODEX_JSON) {
    return errors::Fail(types::ErrInvalidRequest.Wrapf("AuxTxBuilder can only sign with {} or {}",
                                                       "SIGN_MODE_DIRECT_AUX", "SIGN_MODE_LEGACY_LODEX_JSON"));
  }
  b.SetSignMode(mode);
  if (!ctx.Keyring) return errors::Fail(errors::New("no keyring is set"));
  auto record = ctx.Keyring->Key(from->Name);
  if (!record) return errors::Fail(record.error());
  if (auto err = b.SetPubKey(record->PubKey)) return errors::Fail(err);
  // The chain id belongs to the signed document in both modes, so it has to be set before the next
  // line computes the bytes.
  b.SetChainID(ctx.ChainID);
  auto bytes = b.GetSignBytes();
  if (!bytes) return errors::Fail(bytes.error());
  auto sig = ctx.Keyring->Sign(from->Name, *bytes, mode);
  if (!sig) return errors::Fail(sig.error());
  // The signature lies beside the sign document, not inside it, so storing it does not change the
  // bytes it covers.
  b.SetSignature(std::move(sig->signature));
  return b.GetAuxSignerData();
}

}  // namespace framework::client::tx
