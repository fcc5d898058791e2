/*
 * Holds one transaction as a protobuf message, together with values derived from it: encoded body
 * and auth info, unpacked messages, public keys, signers and signatures. Encodings, signers and
 * the signature view are worked out on first use and kept, so a setter must also announce its
 * change or drop what it makes stale. UnpackBody and UnpackPubKey resolve packed values through
 * the codec's registry. AddAuxSignerData uses both to merge the data of one signer who signed
 * separately.
 */
#include "framework/x/auth/tx/builder.h"

#include <fmt/format.h>

#include <array>
#include <typeinfo>

#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::x::auth::tx {

namespace pb = google::protobuf;
namespace txpb = halvoro::tx::v1beta1;
namespace tsig = types::tx::signing;

// The mutable accessors mark body, auth info and fee as present, so even an untouched builder
// encodes an empty fee instead of leaving the field out.
Wrapper::Wrapper(codec::ProtoCodec cdc) : cdc_(std::move(cdc)) {
  tx_.mutable_body();
  tx_.mutable_auth_info()->mutable_fee();
}

// Takes a transaction with its parts already worked out. The parts must belong together: pubkeys
// is indexed like the signer infos, and bytes given here are returned by BodyBytes and
// AuthInfoBytes in place of a new encoding.
Wrapper::Wrapper(codec::ProtoCodec cdc, txpb::Tx tx, std::optional<core::Bytes> body_bz,
                 std::optional<core::Bytes> auth_info_bz,
                 bool body_has_unknown_non_criticals, std::vector<codec::types::Any> msgs,
                 std::vector<std::shared_ptr<const types::PubKey>> pubkeys)
    : cdc_(std::move(cdc)),
      tx_(std::move(tx)),
      body_bz_(std::move(body_bz)),
      auth_info_bz_(std::move(auth_info_bz)),
      body_has_unknown_non_criticals_(body_has_unknown_non_criticals),
      msgs_(std::move(msgs)),
      pubkeys_(std::move(pubkeys)) {}

// Encodes on first use and returns a reference to the kept bytes, so a caller should copy them
// before it calls a setter.
const core::Bytes& Wrapper::BodyBytes() const {
  if (!body_bz_) body_bz_ = x::tx::signing::DeterministicBytes(tx_.body());
  return *body_bz_;
}

const core::Bytes& Wrapper::AuthInfoBytes() const {
  if (!auth_info_bz_) auth_info_bz_ = x::tx::signing::DeterministicBytes(tx_.auth_info());
  return *auth_info_bz_;
}

errors::Result<std::vector<MsgPtr>> Wrapper::GetMsgs() const { return types::tx::GetMsgs(msgs_, "transaction"); }

// Fills signers_ and msgs_v2_ together. The getters test only signers_ yet also dereference
// msgs_v2_, so whoever resets one must reset the other. On failure neither is set, and the next
// call tries again.
errors::Error Wrapper::FillSigners() {
  if (signers_) return errors::Error();
  auto s = types::tx::GetSigners(tx_, cdc_);
  if (!s) return s.error();
  signers_ = std::move(s->Addresses);
  msgs_v2_ = std::move(s->Msgs);
  return errors::Error();
}

errors::Result<std::vector<MsgPtr>> Wrapper::GetMsgsV2() {
  if (auto err = FillSigners()) return errors::Fail(err);
  return *msgs_v2_;
}

errors::Result<std::vector<core::Bytes>> Wrapper::GetSigners() {
  if (auto err = FillSigners()) return errors::Fail(err);
  return *signers_;
}

// Returns a pointer into the kept list, which spares a copy. SetMsgs and SetFeePayer reset that
// list, so the pointer must not be held across them.
errors::Result<const std::vector<core::Bytes>*> Wrapper::SignersView() {
  if (auto err = FillSigners()) return errors::Fail(err);
  return &*signers_;
}

// A payer named in the fee wins; otherwise the first signer pays. If the signers cannot be
// determined or there are none, the result is an empty address and not an error, so callers must
// be ready for it.
errors::Result<core::Bytes> Wrapper::FeePayer() {
  const std::string& payer = tx_.auth_info().fee().payer();
  if (!payer.empty()) return types::tx::FeePayer(tx_, cdc_);
  auto s = SignersView();
  if (!s || (*s)->empty()) return core::Bytes();
  return (*s)->front();
}

errors::Result<std::vector<std::shared_ptr<const types::PubKey>>> Wrapper::GetPubKeys() const {
  std::vector<std::shared_ptr<const types::PubKey>> out;
  const auto& infos = tx_.auth_info().signer_infos();
  out.reserve(static_cast<size_t>(infos.size()));
  for (int i = 0; i < infos.size(); ++i) {
    if (!infos[i].has_public_key()) {
      // A null entry keeps the result aligned with the signer infos. A key that is present in the
      // info but was never unpacked is an error instead.
      out.push_back(nullptr);
      continue;
    }
    auto key = static_cast<size_t>(i) < pubkeys_.size() ? pubkeys_[static_cast<size_t>(i)] : nullptr;
    if (!key) return errors::Fail(types::ErrLogic.Wrap("Expecting PubKey, got: <nil>"));
    out.push_back(std::move(key));
  }
  return out;
}

errors::Result<std::vector<SignatureV2>> Wrapper::GetSignaturesV2() const {
  auto keys = GetPubKeys();
  if (!keys) return errors::Fail(keys.error());
  const auto& infos = tx_.auth_info().signer_infos();
  // Each signer info is paired with the signature at the same index, so the counts must agree
  // before the loop reads any signature.
  if (infos.size() != tx_.signatures_size()) {
    return errors::Fail(
        types::ErrTxDecode.Wrapf("expected {} signatures, got {}", infos.size(), tx_.signatures_size()));
  }
  std::vector<SignatureV2> out;
  out.reserve(static_cast<size_t>(infos.size()));
  for (int i = 0; i < infos.size(); ++i) {
    SignatureV2 s;
    s.PubKey = std::move((*keys)[static_cast<size_t>(i)]);
    // Without mode info the signature bytes cannot be interpreted: the entry then carries the key
    // alone, with data and sequence at their defaults.
    if (infos[i].has_mode_info()) {
      auto data = tsig::ModeInfoAndSigToSignatureData(infos[i].mode_info(), tx_.signatures(i));
      if (!data) return errors::Fail(data.error());
      s.Data = std::move(*data);
      s.Sequence = infos[i].sequence();
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Keeps the first successful result and returns a pointer to it. A failure is not kept, so a later
// call works it out again.
errors::Result<const std::vector<SignatureV2>*> Wrapper::SignaturesV2View() {
  if (!sigs_) {
    auto sigs = GetSignaturesV2();
    if (!sigs) return errors::Fail(sigs.error());
    sigs_ = std::move(*sigs);
  }
  return &*sigs_;
}

// An absent timestamp gives no value, which keeps it apart from one that is present with zero
// seconds.
std::optional<std::pair<int64_t, int32_t>> Wrapper::GetTimeoutTimeStamp() const {
  if (!tx_.body().has_timeout_timestamp()) return std::nullopt;
  return std::make_pair(tx_.body().timeout_timestamp().seconds(), tx_.body().timeout_timestamp().nanos());
}

codec::types::Any Wrapper::AsAny() const {
  // The Any gets its own copy, so later setters do not change what was handed out.
  auto copy = std::make_shared<txpb::Tx>(tx_);
  auto any = codec::types::NewAnyWithValue(copy);
  if (any) return std::move(*any);
  return codec::types::UnsafePackAny(std::make_shared<codec::types::MessageValue>(copy));
}

errors::Error Wrapper::ValidateBasic() {
  if (auto err = types::tx::ValidateBasic(&tx_)) return err;
  auto signers = SignersView();
  if (!signers) return signers.error();
  // Compared only after the message's own checks have passed. Two required signers with one
  // signature give "expected 2, got 1".
  if ((*signers)->size() != static_cast<size_t>(tx_.signatures_size())) {
    return types::ErrUnauthorized.Wrapf("wrong number of signers; expected {}, got {}", (*signers)->size(),
                                        tx_.signatures_size());
  }
  return errors::Error();
}

// Body and AuthInfo are pointers into this wrapper: the result may be used only while the wrapper
// lives and is not changed.
signing::handler::TxData Wrapper::GetSigningTxData() const {
  signing::handler::TxData d;
  d.Body = &tx_.body();
  d.AuthInfo = &tx_.auth_info();
  d.AuthInfoBytes = AuthInfoBytes();
  d.BodyBytes = BodyBytes();
  return d;
}

// ---- setters ----

void Wrapper::SetFeeAmount(const types::Coins& amount) {
  types::CoinsToProto(amount, tx_.mutable_auth_info()->mutable_fee()->mutable_amount());
  AuthInfoChanged();
}

void Wrapper::SetFeeGranter(core::BytesView granter) {
  tx_.mutable_auth_info()->mutable_fee()->set_granter(types::AccAddress(core::Bytes(granter)).String());
  AuthInfoChanged();
}

void Wrapper::SetFeePayer(core::BytesView payer) {
  tx_.mutable_auth_info()->mutable_fee()->set_payer(types::AccAddress(core::Bytes(payer)).String());
  AuthInfoChanged();
  // The signer list depends on the fee payer, so it is worked out anew; msgs_v2_ goes with it
  // because FillSigners sets both.
  signers_.reset();
  msgs_v2_.reset();
}

void Wrapper::SetGasLimit(uint64_t gas) {
  tx_.mutable_auth_info()->mutable_fee()->set_gas_limit(gas);
  AuthInfoChanged();
}

void Wrapper::SetMemo(std::string memo) {
  tx_.mutable_body()->set_memo(std::move(memo));
  BodyChanged();
}

// Packs all messages before touching the builder, so a packing error leaves it as it was. The
// body's list and msgs_ are then replaced together, since GetMsgs reads msgs_ while the encoding
// reads the body.
errors::Error Wrapper::SetMsgs(const std::vector<MsgPtr>& msgs) {
  auto anys = types::tx::SetMsgs(msgs);
  if (!anys) return anys.error();
  auto* list = tx_.mutable_body()->mutable_messages();
  list->Clear();
  for (const auto& a : *anys) codec::ToProtoAny(a, list->Add());
  msgs_ = std::move(*anys);
  BodyChanged();
  signers_.reset();
  msgs_v2_.reset();
  return errors::Error();
}

// Signer infos, raw signatures and keys are gathered in locals first, so the early return for a
// key without a message leaves the transaction unchanged. All three lists follow the order of
// sigs, and the new set replaces the old one entirely.
errors::Error Wrapper::SetSignatures(const std::vector<SignatureV2>& sigs) {
  pb::RepeatedPtrField<txpb::SignerInfo> infos;
  std::vector<core::Bytes> raw;
  std::vector<std::shared_ptr<const types::PubKey>> keys;
  for (const auto& s : sigs) {
    auto [mi, bz] = tsig::SignatureDataToModeInfoAndSig(s.Data);
    auto* info = infos.Add();
    if (s.PubKey) {
      const pb::Message* m = s.PubKey->AsMessage();
      if (m == nullptr) {
        return errors::New("expecting non nil value to create a new Any, failed packing protobuf message to Any");
      }
      // The type URL is a slash followed by the full message name.
      info->mutable_public_key()->set_type_url("/" + m->GetDescriptor()->full_name());
      info->mutable_public_key()->set_value(x::tx::signing::DeterministicBytes(*m));
    }
    if (mi) *info->mutable_mode_info() = std::move(*mi);
    info->set_sequence(s.Sequence);
    raw.push_back(std::move(bz));
    keys.push_back(s.PubKey);
  }
  *tx_.mutable_auth_info()->mutable_signer_infos() = std::move(infos);
  AuthInfoChanged();
  tx_.clear_signatures();
  for (auto& r : raw) tx_.add_signatures(std::move(r));
  // Null keys are stored too, so that each index still matches its signer info in GetPubKeys.
  pubkeys_ = std::move(keys);
  return errors::Error();
}

void Wrapper::SetTimeoutHeight(uint64_t height) {
  tx_.mutable_body()->set_timeout_height(height);
  BodyChanged();
}

void Wrapper::SetTimeoutTimestamp(int64_t unix_seconds, int32_t nanos) {
  // Zero or negative seconds are ignored, which leaves a timestamp set earlier in place.
  if (unix_seconds <= 0) return;
  auto* ts = tx_.mutable_body()->mutable_timeout_timestamp();
  ts->set_seconds(unix_seconds);
  ts->set_nanos(nanos);
  BodyChanged();
}

void Wrapper::SetUnordered(bool unordered) {
  tx_.mutable_body()->set_unordered(unordered);
  BodyChanged();
}

void Wrapper::SetExtensionOptions(const std::vector<codec::types::Any>& opts) {
  auto* list = tx_.mutable_body()->mutable_extension_options();
  list->Clear();
  for (const auto& a : opts) codec::ToProtoAny(a, list->Add());
  BodyChanged();
}

void Wrapper::SetNonCriticalExtensionOptions(const std::vector<codec::types::Any>& opts) {
  auto* list = tx_.mutable_body()->mutable_non_critical_extension_options();
  list->Clear();
  for (const auto& a : opts) codec::ToProtoAny(a, list->Add());
  BodyChanged();
}

// Returns the body's messages, unpacked and in order. Extension options are only checked to
// resolve to their interface and are not returned. The walked flag selects the registry's calls
// for walked values; the first failure ends the work.
errors::Result<std::vector<codec::types::Any>> UnpackBody(const codec::ProtoCodec& cdc, const txpb::TxBody& body,
                                                          bool walked) {
  const auto* reg = cdc.InterfaceRegistry();
  if (reg == nullptr) return errors::Fail(errors::New("codec has no interface registry"));
  std::vector<codec::types::Any> msgs;
  msgs.reserve(static_cast<size_t>(body.messages_size()));
  for (const auto& m : body.messages()) {
    auto any = codec::FromProtoAny(m);
    const auto err = walked ? reg->UnpackWalkedAny(any, codec::kMsgInterface) : reg->UnpackAny(any, codec::kMsgInterface);
    if (err) return errors::Fail(err);
    msgs.push_back(std::move(any));
  }
  for (const auto* list : {&body.extension_options(), &body.non_critical_extension_options()}) {
    for (const auto& o : *list) {
      const auto& iface = types::tx::TxExtensionOptionInterface();
      if (walked) {
        // Only checked here: read in place.
        if (auto err = reg->UnpackWalkedValue(o.type_url(), o.value(), iface)) return errors::Fail(err);
        continue;
      }
      auto any = codec::FromProtoAny(o);
      if (auto err = reg->UnpackAny(any, iface)) return errors::Fail(err);
    }
  }
  return msgs;
}

errors::Result<std::shared_ptr<const types::PubKey>> UnpackPubKey(const codec::ProtoCodec& cdc, const pb::Any& key,
                                                                  bool walked) {
  const auto* reg = cdc.InterfaceRegistry();
  if (reg == nullptr) return errors::Fail(errors::New("codec has no interface registry"));
  std::shared_ptr<const codec::types::CachedValue> slot;
  const auto& iface = crypto::keys::PubKeyInterface();
  if (walked) {
    // Only the key is kept: its Any is read in place.
    if (auto err = reg->UnpackWalkedValue(key.type_url(), key.value(), iface, &slot)) return errors::Fail(err);
  } else {
    auto any = codec::FromProtoAny(key);
    if (auto err = reg->UnpackAny(any, iface, &slot)) return errors::Fail(err);
  }
  // The downcast searches the key's whole class graph. A key type reaches
  // its one CachedValue base through PubKey, so once a dynamic type is seen
  // to cast to the very same object, a static cast serves it; each thread
  // remembers the last few such types.
  thread_local std::array<const std::type_info*, 4> direct{};
  thread_local size_t next = 0;
  // An empty slot gives a null key with no error, so callers must look at the pointer as well as
  // the result.
  if (!slot) return std::shared_ptr<const types::PubKey>();
  const codec::types::CachedValue& value = *slot;
  // Taken through a reference, typeid gives the dynamic type. Comparing addresses is enough: a
  // type seen under a different type_info address merely takes the slower dynamic cast.
  const std::type_info* type = &typeid(value);
  for (const std::type_info* t : direct) {
    if (t == type) return std::static_pointer_cast<const types::PubKey>(slot);
  }
  auto pub = std::dynamic_pointer_cast<const types::PubKey>(slot);
  // Only a type whose cast leads back to the same base object is remembered, as the static cast
  // above relies on it. The four slots are used in turn, so a fifth type replaces the first.
  if (pub && static_cast<const codec::types::CachedValue*>(pub.get()) == slot.get()) {
    direct[next] = type;
    next = (next + 1) % direct.size();
  }
  return pub;
}

// Checks form only: which fields are present and which of the two modes is used. The signature is
// not verified against the key here.
errors::Error ValidateAuxSignerData(const txpb::AuxSignerData& d) {
  if (d.address().empty()) return types::ErrInvalidRequest.Wrap("address cannot be empty");
  if (d.mode() != halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT_AUX &&
      d.mode() != halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON) {
    return types::ErrInvalidRequest.Wrapf("AuxTxBuilder can only sign with {} or {}", "SIGN_MODE_DIRECT_AUX",
                                          "SIGN_MODE_LEGACY_LODEX_JSON");
  }
  if (d.sig().empty()) return types::ErrNoSignatures.Wrap("signature cannot be empty");
  // A missing sign document is refused as an empty one.
  if (d.sign_doc().body_bytes().empty()) return types::ErrInvalidRequest.Wrap("body bytes cannot be empty");
  if (!d.sign_doc().has_public_key()) return types::ErrInvalidPubKey.Wrap("public key cannot be empty");
  return errors::Error();
}

namespace {

bool SameAny(const pb::Any& a, const pb::Any& b) {
  // Type URL, value and any unknown bytes, all in the encoding.
  return a.type_url() == b.type_url() && a.value() == b.value() && a.SerializeAsString() == b.SerializeAsString();
}

errors::Error CompareList(const pb::RepeatedPtrField<pb::Any>& mine, const pb::RepeatedPtrField<pb::Any>& theirs,
                          std::string_view what_count, std::string_view what_one) {
  // An empty list in the builder means it has no demand yet, so whatever the signer signed is
  // accepted. Otherwise size, order and content must match: one message here against two there is
  // refused.
  if (mine.empty()) return errors::Error();
  if (mine.size() != theirs.size()) {
    return types::ErrInvalidRequest.Wrapf("TxBuilder has {} {}, got {} in AuxSignerData", mine.size(), what_count,
                                          theirs.size());
  }
  for (int i = 0; i < mine.size(); ++i) {
    if (!SameAny(mine[i], theirs[i])) {
      return types::ErrInvalidRequest.Wrapf("TxBuilder has {} {} at index {}, got {} in AuxSignerData", what_one,
                                            mine[i].ShortDebugString(), i, theirs[i].ShortDebugString());
    }
  }
  return errors::Error();
}

}  // namespace

// The signed body is the reference: fields already set in the builder must agree with it, and
// unset ones are taken from it. The signer is then found among the signers of the merged
// transaction, and its key, mode, sequence and signature go into that position.
errors::Error Wrapper::AddAuxSignerData(const txpb::AuxSignerData& data) {
  if (auto err = ValidateAuxSignerData(data)) return err;
  txpb::TxBody body;
  if (auto err = cdc_.Unmarshal(data.sign_doc().body_bytes(), body)) return err;
  auto aux_msgs = UnpackBody(cdc_, body);
  if (!aux_msgs) return aux_msgs.error();
  auto key = UnpackPubKey(cdc_, data.sign_doc().public_key());
  if (!key) return key.error();

  const auto& mine = tx_.body();
  // An empty memo accepts any signed memo; a builder with "a" refuses a body with "b". The timeout
  // height below works the same way, with zero as unset.
  if (!mine.memo().empty() && mine.memo() != body.memo()) {
    return types::ErrInvalidRequest.Wrapf("TxBuilder has memo {}, got {} in AuxSignerData", mine.memo(), body.memo());
  }
  if (mine.timeout_height() != 0 && mine.timeout_height() != body.timeout_height()) {
    return types::ErrInvalidRequest.Wrapf("TxBuilder has timeout height {}, got {} in AuxSignerData",
                                          mine.timeout_height(), body.timeout_height());
  }
  if (auto err = CompareList(mine.extension_options(), body.extension_options(), "extension options",
                             "extension option")) {
    return err;
  }
  if (auto err = CompareList(mine.non_critical_extension_options(), body.non_critical_extension_options(),
                             "non-critical extension options", "non-critical extension option")) {
    return err;
  }
  if (auto err = CompareList(mine.messages(), body.messages(), "Msgs", "Msg")) return err;

  auto msgs = types::tx::GetMsgs(*aux_msgs, "transaction");
  if (!msgs) return msgs.error();
  // Everything is checked: from here on the builder changes.
  SetMemo(body.memo());
  SetTimeoutHeight(body.timeout_height());
  *tx_.mutable_body()->mutable_extension_options() = body.extension_options();
  *tx_.mutable_body()->mutable_non_critical_extension_options() = body.non_critical_extension_options();
  // Comes after the option lists are assigned directly, so its BodyChanged call covers them too.
  // It also drops the kept signers, which makes the lookup below use the merged messages.
  if (auto err = SetMsgs(*msgs)) return err;

  auto signers = GetSigners();
  if (!signers) return signers.error();
  const auto& acc = cdc_.InterfaceRegistry()->SigningContext().GetAddressCodec();
  std::optional<size_t> pos;
  for (size_t i = 0; i < signers->size() && !pos; ++i) {
    auto text = acc.BytesToString((*signers)[i]);
    if (!text) return text.error();
    // The comparison is by text, so the address must be written exactly as the registry's address
    // codec writes it.
    if (*text == data.address()) pos = i;
  }
  if (!pos) return types::ErrLogic.Wrapf("address {} is not a signer", data.address());

  auto* infos = tx_.mutable_auth_info()->mutable_signer_infos();
  // A list shorter than the signers is extended to them.
  while (static_cast<size_t>(infos->size()) < signers->size()) infos->Add();
  // One index serves signer info, public key and signature. With three signers and the second
  // one's data, pos is 1: all three lists grow to at least three entries, and those added at 0 and
  // 2 stay blank until filled. Clearing first drops what an earlier call left in this entry.
  auto& info = (*infos)[static_cast<int>(*pos)];
  info.Clear();
  *info.mutable_public_key() = data.sign_doc().public_key();
  info.mutable_mode_info()->mutable_single()->set_mode(data.mode());
  info.set_sequence(data.sign_doc().sequence());
  // Grown only when too short, so keys stored for other signers are kept; new places are null.
  if (pubkeys_.size() < signers->size()) pubkeys_.resize(signers->size());
  pubkeys_[*pos] = std::move(*key);
  AuthInfoChanged();
  while (static_cast<size_t>(tx_.signatures_size()) < signers->size()) tx_.add_signatures();
  tx_.set_signatures(static_cast<int>(*pos), data.sig());
  return errors::Error();
}

}  // namespace framework::x::auth::tx
