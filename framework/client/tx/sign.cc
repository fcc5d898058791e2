/*
 * Adds one signature to a transaction under construction. Sign resolves the mode and the key,
 * stores a placeholder signature in the builder, checks the number of direct signers, computes the
 * sign bytes from the builder and then swaps the real signature in. The order is essential, since
 * the sign bytes are taken from a builder that already holds the signer's key, mode and sequence.
 * The factory supplies chain ID, account number and sequence, which must be set beforehand.
 */
#include "framework/client/tx/sign.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include "framework/types/errors.h"
#include "framework/x/auth/signing/verify.h"

namespace framework::client::tx {

namespace sg = types::tx::signing;

namespace {

// A local key signs with the record already read; every other kind (a
// ledger, or one the keyring refuses) goes through the keyring by name.
errors::Result<core::Bytes> signWithKey(const crypto::keyring::Keyring& keyring, const crypto::keyring::Record& record,
                                        core::BytesView bytes, SignMode mode) {
  if (record.Type == crypto::keyring::KeyType::kLocal) {
    // If the private key cannot be extracted, control falls through to the keyring; an error from
    // Sign itself is returned without a second try.
    if (auto priv = crypto::keyring::ExtractPrivKey(record)) return (*priv)->Sign(bytes);
  }
  auto signed_ = keyring.Sign(record.Name, bytes, mode);
  if (!signed_) return errors::Fail(signed_.error());
  return std::move(signed_->signature);
}

}  // namespace

// Walks nested multi data recursively: a multi signature with two direct leaves and one of another
// mode counts 2. Null data matches neither cast and counts 0.
int CountDirectSigners(const sg::SignatureDataPtr& data) {
  if (const auto* s = dynamic_cast<const sg::SingleSignatureData*>(data.get())) {
    return s->SignMode == SignMode::SIGN_MODE_DIRECT ? 1 : 0;
  }
  int n = 0;
  if (const auto* m = dynamic_cast<const sg::MultiSignatureData*>(data.get())) {
    for (const auto& d : m->Signatures) n += CountDirectSigners(d);
  }
  return n;
}

errors::Error checkMultipleSigners(const TxBuilder& tx) {
  auto sigs = tx.GetSignaturesV2();
  if (!sigs) return sigs.error();
  int direct = 0;
  for (const auto& s : *sigs) {
    direct += CountDirectSigners(s.Data);
    // The sum runs over leaves, so a single multi signature with two direct leaves is refused just
    // like two separate direct signers.
    if (direct > 1) return types::ErrNotSupported.Wrap("txs signed with CLI can have maximum 1 DIRECT signer");
  }
  return {};
}

errors::Error Sign(const core::RequestContextRef& ctx, const Factory& factory, const std::string& name,
                   TxBuilder& builder, bool overwrite) {
  if (!factory.Keybase()) return errors::New("keybase must be set prior to signing a transaction");
  if (!factory.TxConfig()) return errors::New("no transaction configuration is set");
  const x::auth::tx::TxConfig& cfg = *factory.TxConfig();
  SignMode mode = factory.GetSignMode();
  // Resolved once here, so that the placeholder, the sign bytes and the final signature carry the
  // same mode.
  if (mode == SignMode::SIGN_MODE_UNSPECIFIED) {
    auto m = x::auth::signing::APISignModeToInternal(cfg.SignModeHandler().DefaultMode());
    if (!m) return m.error();
    mode = *m;
  }
  auto record = factory.Keybase()->Key(name);
  if (!record) return record.error();
  if (!record->PubKey) return errors::Newf("unable to read the public key of key {}", name);
  const std::shared_ptr<const types::PubKey> pub = record->PubKey;
  x::auth::signing::SignerData signer;
  signer.Address = types::AccAddress(pub->Address()).String();
  signer.ChainID = factory.ChainID();
  signer.AccountNumber = factory.AccountNumber();
  signer.Sequence = factory.Sequence();
  signer.PubKey = pub;
  std::vector<sg::SignatureV2> all;
  // With overwrite the list starts empty, so storing it below drops the earlier signatures.
  if (!overwrite) {
    auto sigs = builder.GetSignaturesV2();
    if (!sigs) return sigs.error();
    all = std::move(*sigs);
  }
  // The placeholder, then the final signature, in the same last slot.
  all.push_back({pub, std::make_shared<sg::SingleSignatureData>(mode, core::Bytes{}), factory.Sequence()});
  if (auto err = builder.SetSignatures(all)) return err;
  // Runs while the new signature is still a placeholder: adding a direct signer to a transaction
  // that has one counts 2 and fails before the key is used.
  if (auto err = checkMultipleSigners(builder)) return err;
  // A null ctx is replaced by the background context.
  auto bytes = x::auth::signing::GetSignBytesAdapter(ctx ? *ctx : *core::Background(), cfg.SignModeHandler(), mode,
                                                     signer, &builder, "*tx.wrapper");
  if (!bytes) return bytes.error();
  auto sig = signWithKey(*factory.Keybase(), *record, *bytes, mode);
  if (!sig) return sig.error();
  // Only the data of the last slot changes; its key and sequence stay as they were when the sign
  // bytes were computed.
  all.back().Data = std::make_shared<sg::SingleSignatureData>(mode, std::move(*sig));
  if (auto err = builder.SetSignatures(all)) return errors::Wrap(err, "unable to set signatures on payload");
  // Runs last, on the fully signed builder, and its error becomes the result of Sign.
  return factory.PreprocessTx(name, builder);
}

}  // namespace framework::client::tx
