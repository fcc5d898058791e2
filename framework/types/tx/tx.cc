/*
 * Reads gas, fee, signers and fee accounts out of a decoded transaction, checks its basic shape,
 * and packs and unpacks its messages. ValidateBasic works through GetGas and GetFee and stops at
 * the first failure, while FeePayer turns to GetSigners when no payer is named. GetSigners,
 * FeePayer and FeeGranter decode address text with the codec's registry; ValidateBasic has no
 * codec and uses AccAddressFromBech32. RegisterInterfaces ties the protobuf interface names to the
 * type objects defined just above it.
 */
#include "framework/types/tx/tx.h"

#include <set>

#include <fmt/format.h>

#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"

namespace framework::types::tx {

namespace pb = google::protobuf;

// Protobuf getters return defaults for unset parts, so a transaction without auth info or fee
// reads as gas 0. A caller that must tell the two apart has to test presence, as ValidateBasic
// does.
uint64_t GetGas(const TxProto& tx) { return tx.auth_info().fee().gas_limit(); }

Coins GetFee(const TxProto& tx) {
  Coins out;
  // Coins keep the transaction's order and number; they are neither sorted nor merged.
  for (const auto& c : tx.auth_info().fee().amount()) {
    auto coin = CoinFromProto(c);
    // An amount that is not a decimal integer reads as no amount.
    out.push_back(coin ? std::move(*coin) : Coin{c.denom(), math::Int()});
  }
  return out;
}

errors::Error ValidateBasic(const TxProto* tx) {
  if (tx == nullptr) return errors::New("bad Tx");
  // The presence tests come before any reading, since GetGas and GetFee would quietly report zero
  // gas and no coins for a missing fee.
  if (!tx->has_body()) return errors::New("missing TxBody");
  if (!tx->has_auth_info()) return errors::New("missing AuthInfo");
  if (!tx->auth_info().has_fee()) return errors::New("missing fee");
  const uint64_t gas = GetGas(*tx);
  // The limit itself is allowed; only a larger value is refused.
  if (gas > kMaxGasWanted) {
    return ErrInvalidRequest.Wrapf("invalid gas supplied; {} > {}", gas, kMaxGasWanted);
  }
  const Coins fee = GetFee(*tx);
  // This pass covers all coins before the sign test starts, so no null amount reaches IsNegative
  // or the printed fee. A fee holding both a negative and a null amount is reported as null.
  for (const auto& c : fee) {
    if (c.IsNil()) return ErrInsufficientFee.Wrap("invalid fee provided: null");
  }
  for (const auto& c : fee) {
    if (c.IsNegative()) return ErrInsufficientFee.Wrapf("invalid fee provided: {}", fee.String());
  }
  const std::string& payer = tx->auth_info().fee().payer();
  // An empty payer is valid and means that the first signer pays, as FeePayer works out.
  if (!payer.empty()) {
    if (auto addr = AccAddressFromBech32(payer); !addr) {
      return ErrInvalidAddress.Wrapf("Invalid fee payer address ({})", addr.error().Message());
    }
  }
  // Only the presence of a signature is tested here, not whether the count matches the signers.
  if (tx->signatures_size() == 0) return ErrNoSignatures;
  return errors::Error();
}

// Msgs gets one entry per body message, in order. Addresses holds each signer once, in order of
// first appearance: messages signed by A, B and then B, C give A, B, C. A payer of A adds nothing,
// and a payer of D goes last.
errors::Result<Signers> GetSigners(const TxProto& tx, const codec::ProtoCodec& cdc) {
  Signers out;
  std::set<core::Bytes, std::less<>> seen;
  for (const auto& m : tx.body().messages()) {
    auto r = cdc.GetMsgAnySigners(codec::FromProtoAny(m));
    if (!r) return errors::Fail(r.error());
    out.Msgs.push_back(std::move(r->second));
    for (auto& s : r->first) {
      // The insert copies the address into the set, so moving the original into the result
      // afterwards leaves the set's copy intact for later comparisons.
      if (seen.insert(s).second) out.Addresses.push_back(std::move(s));
    }
  }
  const std::string& payer = tx.auth_info().fee().payer();
  if (!payer.empty()) {
    if (cdc.InterfaceRegistry() == nullptr) return errors::Fail(errors::New("codec has no interface registry"));
    auto bz = cdc.InterfaceRegistry()->SigningContext().GetAddressCodec().StringToBytes(payer);
    if (!bz) return errors::Fail(bz.error());
    if (!seen.contains(*bz)) out.Addresses.push_back(std::move(*bz));
  }
  return out;
}

namespace {
errors::Result<core::Bytes> DecodeAccount(const codec::ProtoCodec& cdc, std::string_view text) {
  if (cdc.InterfaceRegistry() == nullptr) return errors::Fail(errors::New("codec has no interface registry"));
  return cdc.InterfaceRegistry()->SigningContext().GetAddressCodec().StringToBytes(text);
}
}  // namespace

// A named payer is returned without looking at the messages. Otherwise the first address from
// GetSigners is used, which depends on that function keeping signers in order of appearance.
errors::Result<core::Bytes> FeePayer(const TxProto& tx, const codec::ProtoCodec& cdc) {
  const std::string& payer = tx.auth_info().fee().payer();
  if (!payer.empty()) return DecodeAccount(cdc, payer);
  auto signers = GetSigners(tx, cdc);
  if (!signers) return errors::Fail(signers.error());
  if (signers->Addresses.empty()) return errors::Fail(errors::New("transaction has neither fee payer nor signers"));
  return std::move(signers->Addresses.front());
}

errors::Result<core::Bytes> FeeGranter(const TxProto& tx, const codec::ProtoCodec& cdc) {
  const std::string& granter = tx.auth_info().fee().granter();
  // No granter is a success with empty bytes, so callers must test for emptiness as well as for an
  // error.
  if (granter.empty()) return core::Bytes();
  return DecodeAccount(cdc, granter);
}

errors::Result<std::vector<codec::types::Any>> SetMsgs(const std::vector<std::shared_ptr<const pb::Message>>& msgs) {
  std::vector<codec::types::Any> out;
  out.reserve(msgs.size());
  for (const auto& m : msgs) {
    auto a = codec::types::NewAnyWithValue(m);
    if (!a) return errors::Fail(a.error());
    out.push_back(std::move(*a));
  }
  return out;
}

errors::Result<std::vector<std::shared_ptr<const pb::Message>>> GetMsgs(const std::vector<codec::types::Any>& anys,
                                                                         std::string_view name) {
  std::vector<std::shared_ptr<const pb::Message>> out;
  for (const auto& a : anys) {
    const auto& cached = a.GetCachedValue();
    // The cast yields null both for an empty cache and for a value of another kind, and both go on
    // to the fallback below. A plain message is handed out with its own shared pointer.
    if (auto* mv = dynamic_cast<const codec::types::MessageValue*>(cached.get()); mv != nullptr && mv->message()) {
      out.push_back(mv->message());
      continue;
    }
    // A richer value decoded in place (a message that unpacks a value of its
    // own): its record, kept alive by the value.
    const pb::Message* m = cached ? cached->AsMessage() : nullptr;
    if (m == nullptr) {
      return errors::Fail(
          errors::Newf("any cached value is nil, {} messages must be correctly packed any values", name));
    }
    // This shared pointer points at the inner message but shares ownership of the whole cached
    // value, so the message stays alive after the Any is gone.
    out.push_back(std::shared_ptr<const pb::Message>(cached, m));
  }
  return out;
}

// Each of these accessors returns the same object on every call. It is never freed, so references
// held by a registry stay valid until the process ends.
const codec::types::InterfaceType& MsgInterface() {
  static const auto* t = new codec::types::InterfaceType("types.Msg");
  return *t;
}
const codec::types::InterfaceType& MsgResponseInterface() {
  static const auto* t = new codec::types::InterfaceType("tx.MsgResponse");
  return *t;
}
const codec::types::InterfaceType& HasMsgsInterface() {
  static const auto* t = new codec::types::InterfaceType("types.HasMsgs");
  return *t;
}
const codec::types::InterfaceType& TxExtensionOptionInterface() {
  static const auto* t = new codec::types::InterfaceType("tx.TxExtensionOptionI");
  return *t;
}

// Only Tx is registered together with an implementation; the other two names are declared without
// one here.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterInterface("halvoro.tx.v1beta1.MsgResponse", MsgResponseInterface());
  registry.RegisterInterface("halvoro.tx.v1beta1.Tx", HasMsgsInterface(), {TxProto::default_instance()});
  registry.RegisterInterface("halvoro.tx.v1beta1.TxExtensionOptionI", TxExtensionOptionInterface());
}

}  // namespace framework::types::tx
