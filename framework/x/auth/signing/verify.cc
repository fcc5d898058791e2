/*
 * Builds the bytes a signer must have signed and checks signatures against them.
 * GetSignBytesAdapter and VerifySignature both translate the application's sign mode with
 * InternalSignModeToAPI before asking the handler map for bytes, so an unmapped mode ends in an
 * error before a handler is asked. The adapter also converts application signer data, packing the
 * key into an Any, while VerifySignature expects signer data already in handler form. The
 * functions keep no state of their own; a cache, if there is one, comes from the caller.
 */
#include "framework/x/auth/signing/verify.h"

#include <google/protobuf/message.h>

#include "framework/codec/types/any.h"
#include "framework/crypto/multisig/multisig.h"

namespace framework::x::auth::signing {

namespace tsig = types::tx::signing;

// Maps case by case instead of casting, so a value outside the three pairs becomes an error and
// not an unchecked enum value. InternalSignModeToAPI is the inverse, and a new mode needs a case
// in both.
errors::Result<AppSignMode> APISignModeToInternal(handler::SignMode mode) {
  switch (mode) {
    case handler::SignMode::kDirect: return halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT;
    case handler::SignMode::kDirectAux: return halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT_AUX;
    case handler::SignMode::kLegacyLodexJSON: return halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON;
    default: return errors::Fail(errors::Newf("unsupported sign mode {}", handler::SignModeName(mode)));
  }
}

errors::Result<handler::SignMode> InternalSignModeToAPI(AppSignMode mode) {
  switch (mode) {
    case halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT: return handler::SignMode::kDirect;
    case halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT_AUX: return handler::SignMode::kDirectAux;
    case halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON: return handler::SignMode::kLegacyLodexJSON;
    default: return errors::Fail(errors::Newf("unsupported sign mode {}", tsig::SignModeName(mode)));
  }
}

errors::Result<core::Bytes> GetSignBytesAdapter(const core::RequestContext& ctx, const handler::HandlerMap& handlers,
                                                AppSignMode mode, const SignerData& signer,
                                                const V2AdaptableTx* adaptable, std::string_view tx_type_name) {
  // Null stands for a transaction that could not be adapted; tx_type_name serves only this
  // message.
  if (adaptable == nullptr) {
    return errors::Fail(errors::Newf("expected tx to be V2AdaptableTx, got {}", tx_type_name));
  }
  const handler::TxData data = adaptable->GetSigningTxData();
  auto m = InternalSignModeToAPI(mode);
  if (!m) return errors::Fail(m.error());
  handler::SignerData hs{signer.Address, signer.ChainID, signer.AccountNumber, signer.Sequence, std::nullopt};
  // A signer without a key is accepted here: hs.PubKey stays nullopt and the handler receives no
  // key.
  if (signer.PubKey) {
    const google::protobuf::Message* msg = signer.PubKey->AsMessage();
    if (msg == nullptr) {
      return errors::Fail(
          errors::New("expecting non nil value to create a new Any, failed packing protobuf message to Any"));
    }
    codec::types::Any any;
    // The type URL is a slash and the full protobuf name, so a message a.b.Key gives "/a.b.Key".
    any.TypeUrl = "/" + msg->GetDescriptor()->full_name();
    // Ordinary protobuf serialization does not promise the same bytes every time, hence the
    // deterministic encoder.
    any.Value = handler::DeterministicBytes(*msg);
    hs.PubKey = std::move(any);
  }
  return handlers.GetSignBytes(ctx, *m, hs, data);
}

errors::Error VerifySignature(const core::RequestContext& ctx, const types::PubKey& key,
                              const handler::SignerData& signer, const tsig::SignatureDataPtr& sig,
                              const handler::HandlerMap& handlers, const handler::TxData& tx, SigCache* cache) {
  // dynamic_cast of a null pointer gives null, so a null sig passes both branches and ends in the
  // "<nil>" error at the bottom.
  if (auto* single = dynamic_cast<const tsig::SingleSignatureData*>(sig.get())) {
    auto mode = InternalSignModeToAPI(single->SignMode);
    if (!mode) return mode.error();
    auto bytes = handlers.GetSignBytes(ctx, *mode, signer, tx);
    if (!bytes) return bytes.error();
    // The sign bytes are computed even when a cache is given, because the cache is asked with key,
    // bytes and signature together.
    const bool ok = cache != nullptr ? cache->Verify(key, *bytes, single->Signature)
                                     : key.VerifySignature(*bytes, single->Signature);
    if (!ok) {
      return errors::New("unable to verify single signer signature");
    }
    return errors::Error();
  }
  if (auto* multi = dynamic_cast<const tsig::MultiSignatureData*>(sig.get())) {
    // Casting the address makes a mismatch yield null; casting the reference would throw
    // std::bad_cast.
    auto* mk = dynamic_cast<const crypto::multisig::MultisigPubKey*>(&key);
    if (mk == nullptr) {
      std::string got = key.AsMessage() ? "*" + key.AsMessage()->GetDescriptor()->full_name() : key.Type();
      return errors::Newf("expected {}, got {}", "*halvoro.crypto.multisig.LegacyLodexPubKey", got);
    }
    // Members may have signed in different modes, so the multisig key gets a callback that
    // produces bytes per mode. It captures locals by reference and must not outlive this call. The
    // cache plays no part on this path.
    auto bytes_of = [&](AppSignMode m) -> errors::Result<core::Bytes> {
      auto hm = InternalSignModeToAPI(m);
      if (!hm) return errors::Fail(hm.error());
      return handlers.GetSignBytes(ctx, *hm, signer, tx);
    };
    return mk->VerifyMultisignature(bytes_of, *multi);
  }
  return errors::Newf("unexpected SignatureData {}", sig ? sig->TypeName() : std::string("<nil>"));
}

}  // namespace framework::x::auth::signing
