// The validator store: records under 0x21, the consensus-address index
// 0x22, the power index 0x23 and the last powers 0x11, with the listings
// over them.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include <google/protobuf/arena.h>
#include <google/protobuf/wrappers.pb.h>

#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"
#include "halvoro/crypto/ed25519/keys.pb.h"
#include "halvoro/crypto/secp256k1/keys.pb.h"

namespace framework::x::staking::keeper {

Bytes Keeper::PowerIndexKey(const st::Validator& v) const {
  return st::GetValidatorsByPowerIndexKey(v, PowerReduction(), *valCodec_);
}

Bytes Keeper::PowerIndexKey(const st::Validator& v, BytesView op) const {
  return st::GetValidatorsByPowerIndexKey(v, PowerReduction(), op);
}

namespace {

// The record this thread decoded last, by its bytes and what else the
// decoding reads: the codec's registry (which unpacks the consensus key) and
// the unpack budget. A message reads the validator it names once and the
// blocks' work reads the same few again and again, each time the same bytes;
// the decoding is a function of these alone, and copies of a record share
// their parts until one is changed.
struct DecodedValidator {
  const codec::types::InterfaceRegistry* registry = nullptr;
  int depth = 0;
  int calls = 0;
  Bytes bytes;
  std::optional<st::Validator> record;
};

DecodedValidator& ThreadDecodedValidator() {
  thread_local DecodedValidator last;
  return last;
}

}  // namespace

errors::Result<st::Validator> Keeper::DecodeValidator(BytesView bytes) const {
  const auto* registry = cdc_.InterfaceRegistry();
  const int depth = codec::types::MaxUnpackAnyRecursionDepth.load(std::memory_order_relaxed);
  const int calls = codec::types::MaxUnpackAnySubCalls.load(std::memory_order_relaxed);
  DecodedValidator& last = ThreadDecodedValidator();
  if (last.record && last.registry == registry && last.depth == depth && last.calls == calls && last.bytes == bytes) {
    return *last.record;
  }
  // The generated parser, then the record: what the record does not
  // declare is left behind by the conversion, so no walk discards it first.
  // The parsed message lives only for the conversion, which copies what it
  // keeps: its parts come from an arena over a block on the stack, freed at
  // once, instead of one allocation (and free) per text and part.
  alignas(std::max_align_t) char block[2048];
  google::protobuf::Arena arena(block, sizeof block);
  auto* p = google::protobuf::Arena::CreateMessage<halvoro::staking::v1beta1::Validator>(&arena);
  if (!internal::ParseValidatorMessage(bytes, *p)) return st::UnmarshalValidator(cdc_, bytes);  // the codec's error
  auto v = internal::ValidatorFromMessage(cdc_, *p);
  if (v) {
    last.record.reset();
    last.registry = registry;
    last.depth = depth;
    last.calls = calls;
    last.bytes.assign(bytes);
    last.record = *v;
  }
  return v;
}

namespace internal {

bool ParseValidatorMessage(BytesView bytes, halvoro::staking::v1beta1::Validator& out) {
  return bytes.size() <= INT32_MAX && out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

namespace {

// A consensus key of a common kind in its one canonical encoding (field 1,
// the key's fixed length) is made into the key the registry would make,
// without the generic decode, discard and re-encode: those give back the very
// bytes it holds. Only when the registry maps the type URL to the generated
// type and the unpack budget allows a value; anything else takes the
// registry. True when the key was set.
template <class Msg>
bool IsKnownKey(const codec::types::InterfaceRegistry& reg, std::string_view type_url, std::string_view value,
                std::string_view url, size_t key_size) {
  if (type_url != url || value.size() != key_size + 2 || value[0] != '\x0a' ||
      static_cast<unsigned char>(value[1]) != key_size) {
    return false;
  }
  if (codec::types::MaxUnpackAnyRecursionDepth.load(std::memory_order_relaxed) < 1 ||
      codec::types::MaxUnpackAnySubCalls.load(std::memory_order_relaxed) < 1) {
    return false;
  }
  auto proto = reg.ResolvePrototype(url);
  return proto && *proto == &Msg::default_instance();
}

template <class Msg>
bool UnpackKnownKey(const codec::types::InterfaceRegistry& reg, codec::types::Any& any, std::string_view url,
                    size_t key_size) {
  if (!IsKnownKey<Msg>(reg, any.TypeUrl, any.Value, url, key_size)) return false;
  auto m = std::make_shared<Msg>();
  m->set_key(any.Value.data() + 2, key_size);
  auto value = crypto::keys::KeyFromMessage(std::move(m));
  if (value == nullptr) return false;
  any.SetCachedValue(std::move(value));
  any.SetCompat(nullptr);
  return true;
}

constexpr std::string_view kEd25519Url = "/halvoro.crypto.ed25519.PubKey";
constexpr std::string_view kSecp256k1Url = "/halvoro.crypto.secp256k1.PubKey";

errors::Error UnpackConsensusKey(const codec::types::InterfaceRegistry& reg, st::Validator& v) {
  const auto& key = *v.ConsensusPubkey;
  if (key.GetCachedValue() == nullptr && !key.TypeUrl.empty()) {
    if (UnpackKnownKey<halvoro::crypto::ed25519::PubKey>(reg, v.ConsensusPubkey.Mut(), kEd25519Url, 32) ||
        UnpackKnownKey<halvoro::crypto::secp256k1::PubKey>(reg, v.ConsensusPubkey.Mut(), kSecp256k1Url, 33)) {
      return errors::Error();
    }
  }
  return v.UnpackInterfaces(reg);
}

}  // namespace

errors::Error ValidatorMessageError(const codec::ProtoCodec& cdc, const halvoro::staking::v1beta1::Validator& msg) {
  if (auto err = st::Validator::CheckProto(msg)) return err;
  const auto* reg = cdc.InterfaceRegistry();
  if (reg == nullptr) return {};
  // A key of a common kind in its canonical encoding always unpacks (the
  // key is made from its bytes alone); any other goes through the registry
  // as in the conversion.
  const auto& key = msg.consensus_pubkey();
  if (!key.type_url().empty() &&
      (IsKnownKey<halvoro::crypto::ed25519::PubKey>(*reg, key.type_url(), key.value(), kEd25519Url, 32) ||
       IsKnownKey<halvoro::crypto::secp256k1::PubKey>(*reg, key.type_url(), key.value(), kSecp256k1Url, 33))) {
    return {};
  }
  codec::types::Any any = msg.has_consensus_pubkey() ? codec::FromProtoAny(key) : codec::types::Any();
  return reg->UnpackAny(any, crypto::keys::PubKeyInterface());
}

errors::Result<st::Validator> ValidatorFromMessage(const codec::ProtoCodec& cdc,
                                                  const halvoro::staking::v1beta1::Validator& msg) {
  auto v = st::Validator::FromProto(msg);
  if (!v) return v;
  if (const auto* reg = cdc.InterfaceRegistry(); reg != nullptr) {
    if (auto err = UnpackConsensusKey(*reg, *v)) return errors::Fail(err);
  }
  return v;
}

}  // namespace internal

errors::Result<st::Validator> Keeper::ReadValidator(::core::store::KVStore& store, BytesView operator_addr) const {
  auto got = store.Get(st::GetValidatorKey(operator_addr));
  if (!got) return errors::Fail(got.error());
  if (!*got) return errors::Fail(st::ErrNoValidatorFound);
  return DecodeValidator(**got);
}

errors::Result<st::Validator> Keeper::ReadValidator(::core::store::KVStore& store, BytesView operator_addr,
                                                    halvoro::staking::v1beta1::Validator& scratch) const {
  auto got = store.Get(st::GetValidatorKey(operator_addr));
  if (!got) return errors::Fail(got.error());
  if (!*got) return errors::Fail(st::ErrNoValidatorFound);
  if (!internal::ParseValidatorMessage(**got, scratch)) return st::UnmarshalValidator(cdc_, **got);
  return internal::ValidatorFromMessage(cdc_, scratch);
}

errors::Result<st::Validator> Keeper::GetValidator(const Context& ctx, BytesView operator_addr) const {
  return ReadValidator(*Store(ctx), operator_addr);
}

namespace {
[[noreturn]] void RecordNotFound(BytesView operator_addr) {
  throw errors::Panic(fmt::format("validator record not found for address: {}\n", core::HexUpper(operator_addr)));
}
}  // namespace

st::Validator Keeper::mustGetValidator(const Context& ctx, BytesView operator_addr) const {
  auto v = GetValidator(ctx, operator_addr);
  if (!v) RecordNotFound(operator_addr);
  return std::move(*v);
}

errors::Result<st::Validator> Keeper::GetValidatorByConsAddr(const Context& ctx, BytesView cons_addr) const {
  auto store = Store(ctx);
  auto got = store->Get(st::GetValidatorByConsAddrKey(cons_addr));
  if (!got) return errors::Fail(got.error());
  if (!*got) return errors::Fail(st::ErrNoValidatorFound);
  return ReadValidator(*store, **got);
}

st::Validator Keeper::mustGetValidatorByConsAddr(const Context& ctx, BytesView cons_addr) const {
  auto v = GetValidatorByConsAddr(ctx, cons_addr);
  if (!v) {
    auto text = consCodec_->BytesToString(cons_addr);
    throw errors::Panic(errors::New(
        fmt::format("validator with consensus-Address {} not found", text ? *text : core::HexUpper(cons_addr))));
  }
  return std::move(*v);
}

errors::Result<bool> Keeper::IsValidatorJailed(const Context& ctx, BytesView cons_addr) const {
  // GetValidatorByConsAddr's reads and errors; the record is checked as its
  // conversion would check it, but not built.
  auto store = Store(ctx);
  auto op = store->Get(st::GetValidatorByConsAddrKey(cons_addr));
  if (!op) return errors::Fail(op.error());
  if (!*op) return errors::Fail(st::ErrNoValidatorFound);
  auto got = store->Get(st::GetValidatorKey(**op));
  if (!got) return errors::Fail(got.error());
  if (!*got) return errors::Fail(st::ErrNoValidatorFound);
  // One message per thread keeps its buffers from vote to vote.
  thread_local halvoro::staking::v1beta1::Validator msg;
  if (!internal::ParseValidatorMessage(**got, msg)) {
    auto v = st::UnmarshalValidator(cdc_, **got);  // the codec's error
    if (!v) return errors::Fail(v.error());
    return v->Jailed;
  }
  if (auto err = internal::ValidatorMessageError(cdc_, msg)) return errors::Fail(err);
  return msg.jailed();
}

errors::Result<olvenar::crypto::PublicKey> Keeper::GetPubKeyByConsAddr(const Context& ctx, BytesView cons_addr) const {
  auto v = GetValidatorByConsAddr(ctx, cons_addr);
  if (!v) return errors::Fail(v.error());
  return v->ZrkConsPublicKey();
}

errors::Error Keeper::SetValidator(const Context& ctx, const st::Validator& v) const {
  Bytes bz = st::MustMarshalValidator(v);
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return op.error();
  return Store(ctx)->Set(st::GetValidatorKey(*op), bz);
}

errors::Error Keeper::SetValidatorByConsAddr(const Context& ctx, const st::Validator& v) const {
  auto cons = v.GetConsAddr();
  if (!cons) return cons.error();
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return op.error();
  return Store(ctx)->Set(st::GetValidatorByConsAddrKey(*cons), *op);
}

errors::Error Keeper::WritePowerIndex(const Context& ctx, const st::Validator& v) const {
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return op.error();
  return Store(ctx)->Set(PowerIndexKey(v), *op);
}

errors::Error Keeper::SetValidatorByPowerIndex(const Context& ctx, const st::Validator& v) const {
  if (v.Jailed) return {};
  return WritePowerIndex(ctx, v);
}

errors::Error Keeper::SetNewValidatorByPowerIndex(const Context& ctx, const st::Validator& v) const {
  return WritePowerIndex(ctx, v);
}

errors::Error Keeper::DeleteValidatorByPowerIndex(const Context& ctx, const st::Validator& v) const {
  return Store(ctx)->Delete(PowerIndexKey(v));
}

namespace {

// The re-indexing of a change of tokens over the open store, with the
// operator's bytes at hand: the entry of the record as given out, the change
// applied to a copy, the copy stored and indexed (a jailed copy gets no
// entry). `change` gives the changed record, or a pair of it and the amount
// the caller returns; `key_of` gives a record's power-index key.
template <class KeyOf, class Change>
auto Reindex(::core::store::KVStore& store, const st::Validator& v, BytesView op, KeyOf&& key_of, Change&& change)
    -> errors::Result<decltype(change(v))> {
  if (auto err = store.Delete(key_of(v))) return errors::Fail(err);
  auto out = change(v);
  const st::Validator* changed;
  if constexpr (std::is_same_v<decltype(out), st::Validator>) {
    changed = &out;
  } else {
    changed = &out.first;
  }
  if (auto err = store.Set(st::GetValidatorKey(op), st::MustMarshalValidator(*changed))) return errors::Fail(err);
  if (!changed->Jailed) {
    if (auto err = store.Set(key_of(*changed), op)) return errors::Fail(err);
  }
  return out;
}

}  // namespace

errors::Result<std::pair<st::Validator, LegacyDec>> Keeper::AddTokensAndShares(::core::store::KVStore& store,
                                                                              const st::Validator& v, BytesView op,
                                                                              const Int& tokens) const {
  return Reindex(
      store, v, op, [&](const st::Validator& r) { return PowerIndexKey(r, op); },
      [&](const st::Validator& r) { return r.AddTokensFromDel(tokens); });
}

errors::Result<std::pair<st::Validator, Int>> Keeper::RemoveDelSharesIn(::core::store::KVStore& store,
                                                                       const st::Validator& v, BytesView op,
                                                                       const LegacyDec& shares) const {
  return Reindex(
      store, v, op, [&](const st::Validator& r) { return PowerIndexKey(r, op); },
      [&](const st::Validator& r) { return r.RemoveDelShares(shares); });
}

errors::Result<std::pair<st::Validator, LegacyDec>> Keeper::AddValidatorTokensAndShares(const Context& ctx,
                                                                                       const st::Validator& v,
                                                                                       const Int& tokens) const {
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return errors::Fail(op.error());
  return AddTokensAndShares(*Store(ctx), v, *op, tokens);
}

errors::Result<std::pair<st::Validator, Int>> Keeper::RemoveValidatorTokensAndShares(const Context& ctx,
                                                                                    const st::Validator& v,
                                                                                    const LegacyDec& shares) const {
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return errors::Fail(op.error());
  return RemoveDelSharesIn(*Store(ctx), v, *op, shares);
}

errors::Result<st::Validator> Keeper::RemoveValidatorTokens(const Context& ctx, const st::Validator& v,
                                                            const Int& tokens) const {
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return errors::Fail(op.error());
  return Reindex(
      *Store(ctx), v, *op, [&](const st::Validator& r) { return PowerIndexKey(r, *op); },
      [&](const st::Validator& r) { return r.RemoveTokens(tokens); });
}

errors::Result<st::Commission> Keeper::UpdateValidatorCommission(const Context& ctx, const st::Validator& v,
                                                                 const LegacyDec& new_rate) const {
  const core::Time block_time = ctx.BlockTime();
  if (auto err = v.Commission->ValidateNewRate(new_rate, block_time)) return errors::Fail(err);
  auto min = MinCommissionRate(ctx);
  if (!min) return errors::Fail(min.error());
  const LegacyDec& min_rate = *min;
  if (!min_rate.IsNil() && new_rate.LT(min_rate)) {  // none stored: no minimum
    return errors::Fail(
        errors::New(fmt::format("cannot set validator commission to less than minimum rate of {}", min_rate.String())));
  }
  st::Commission out = *v.Commission;
  out.CommissionRates.Rate = new_rate;
  out.UpdateTime = block_time;
  return out;
}

errors::Error Keeper::RemoveValidator(const Context& ctx, BytesView operator_addr) const {
  auto v = GetValidator(ctx, operator_addr);
  if (!v) return errors::Is(v.error(), st::ErrNoValidatorFound) ? errors::Error() : v.error();
  if (!v->IsUnbonded()) {
    return errors::Wrap(st::ErrBadRemoveValidator, "cannot call RemoveValidator on bonded or unbonding validators");
  }
  if (v->Tokens.IsPositive()) {
    return errors::Wrap(st::ErrBadRemoveValidator, "attempting to remove a validator which still contains tokens");
  }
  auto cons = v->GetConsAddr();
  if (!cons) return cons.error();
  auto store = Store(ctx);
  if (auto err = store->Delete(st::GetValidatorKey(operator_addr))) return err;
  if (auto err = store->Delete(st::GetValidatorByConsAddrKey(*cons))) return err;
  if (auto err = store->Delete(PowerIndexKey(*v))) return err;
  auto op = ValBytes(*v->OperatorAddress);
  if (!op) return op.error();
  if (auto err = Hooks().AfterValidatorRemoved(ctx, *cons, *op)) {
    Logger(ctx)->Error("error in after validator removed hook", {{"error", err.Message()}});
  }
  return {};
}

// ---- listings ----

namespace {

// The status field (4) of a stored record read off the wire without
// decoding the rest, the last occurrence winning as in a full decode;
// nullopt for bytes this scan does not walk (groups, a truncated field),
// which the full decode then judges.
std::optional<st::BondStatus> ScanStatus(BytesView b) {
  size_t i = 0;
  auto varint = [&](uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64 && i < b.size(); shift += 7) {
      const auto c = static_cast<unsigned char>(b[i++]);
      out |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (c < 0x80) return true;
    }
    return false;
  };
  int32_t status = 0;
  while (i < b.size()) {
    uint64_t tag = 0;
    uint64_t n = 0;
    if (!varint(tag) || (tag >> 3) == 0) return std::nullopt;
    switch (tag & 7) {
      case 0:
        if (!varint(n)) return std::nullopt;
        if (tag >> 3 == 4) status = static_cast<int32_t>(n);
        break;
      case 1:
      case 5:
        n = (tag & 7) == 1 ? 8 : 4;
        if (b.size() - i < n) return std::nullopt;
        i += n;
        break;
      case 2:
        if (!varint(n) || b.size() - i < n) return std::nullopt;
        i += n;
        break;
      default:
        return std::nullopt;
    }
  }
  return static_cast<st::BondStatus>(status);
}

// At most the smaller of `max` and the reserve cap up front.
std::vector<st::Validator> ListFor(uint32_t max) {
  std::vector<st::Validator> out;
  out.reserve(std::min(max, Keeper::kMaxListReserve));
  return out;
}

}  // namespace

errors::Result<std::vector<st::Validator>> Keeper::GetAllValidators(const Context& ctx) const {
  std::vector<st::Validator> out;
  auto err = internal::Walk(
      *Store(ctx), st::ValidatorsKey, [&](BytesView bz) { return DecodeValidator(bz); },
      [&](st::Validator& v) {
        out.push_back(std::move(v));
        return false;
      });
  if (err) return errors::Fail(err);
  return out;
}

errors::Result<std::vector<st::Validator>> Keeper::GetValidators(const Context& ctx, uint32_t max) const {
  std::vector<st::Validator> out = ListFor(max);
  if (max == 0) return out;
  auto err = internal::Walk(
      *Store(ctx), st::ValidatorsKey, [&](BytesView bz) { return DecodeValidator(bz); },
      [&](st::Validator& v) {
        out.push_back(std::move(v));
        return out.size() >= max;
      });
  if (err) return errors::Fail(err);
  return out;
}

errors::Result<std::unique_ptr<::core::store::Iterator>> Keeper::ValidatorsPowerStoreIterator(const Context& ctx) const {
  auto store = Store(ctx);
  return PrefixIterator(*store, st::ValidatorsByPowerIndexKey, /*reverse=*/true);
}

errors::Result<std::vector<st::Validator>> Keeper::GetBondedValidatorsByPower(const Context& ctx) const {
  auto max = MaxValidators(ctx);
  if (!max) return errors::Fail(max.error());
  std::vector<st::Validator> out = ListFor(*max);
  auto store = Store(ctx);
  auto it = PrefixIterator(*store, st::ValidatorsByPowerIndexKey, /*reverse=*/true);
  if (!it) return errors::Fail(it.error());
  // A record of another status is only scanned for it, never decoded.
  halvoro::staking::v1beta1::Validator msg;
  for (; (*it)->Valid() && out.size() < *max; (*it)->Next()) {
    const BytesView op = (*it)->Value().value_or("");  // good until Next
    auto got = store->Get(st::GetValidatorKey(op));
    if (!got || !*got) RecordNotFound(op);
    if (auto status = ScanStatus(**got); status && *status != st::Bonded) continue;
    if (!internal::ParseValidatorMessage(**got, msg)) RecordNotFound(op);
    if (msg.status() != st::Bonded) continue;
    auto v = internal::ValidatorFromMessage(cdc_, msg);
    if (!v) RecordNotFound(op);
    out.push_back(std::move(*v));
  }
  return out;
}

// ---- last powers ----

errors::Result<int64_t> Keeper::GetLastValidatorPower(const Context& ctx, BytesView operator_addr) const {
  auto got = Store(ctx)->Get(st::GetLastValidatorPowerKey(operator_addr));
  if (!got) return errors::Fail(got.error());
  if (!*got) return int64_t{0};
  google::protobuf::Int64Value v;
  if (auto err = cdc_.Unmarshal(**got, v)) return errors::Fail(err);
  return v.value();
}

errors::Error Keeper::SetLastValidatorPower(const Context& ctx, BytesView operator_addr, int64_t power) const {
  google::protobuf::Int64Value v;
  v.set_value(power);
  auto bz = cdc_.Marshal(&v);
  if (!bz) return bz.error();
  return Store(ctx)->Set(st::GetLastValidatorPowerKey(operator_addr), *bz);
}

errors::Error Keeper::DeleteLastValidatorPower(const Context& ctx, BytesView operator_addr) const {
  return Store(ctx)->Delete(st::GetLastValidatorPowerKey(operator_addr));
}

errors::Result<std::unique_ptr<::core::store::Iterator>> Keeper::LastValidatorsIterator(const Context& ctx) const {
  auto store = Store(ctx);
  return PrefixIterator(*store, st::LastValidatorPowerKey);
}

errors::Error Keeper::IterateLastValidatorPowers(const Context& ctx,
                                                 const std::function<bool(BytesView, int64_t)>& cb) const {
  auto it = LastValidatorsIterator(ctx);
  if (!it) return it.error();
  for (; (*it)->Valid(); (*it)->Next()) {
    const Bytes op = st::AddressFromLastValidatorPowerKey((*it)->Key());
    google::protobuf::Int64Value v;
    if (auto err = cdc_.Unmarshal(*(*it)->Value(), v)) return err;
    if (cb(op, v.value())) break;
  }
  return {};
}

errors::Result<std::vector<st::Validator>> Keeper::GetLastValidators(const Context& ctx) const {
  auto max = MaxValidators(ctx);
  if (!max) return errors::Fail(max.error());
  auto it = LastValidatorsIterator(ctx);
  if (!it) return errors::Fail(it.error());
  std::vector<st::Validator> out = ListFor(*max);
  for (; (*it)->Valid(); (*it)->Next()) {
    if (out.size() >= *max) throw errors::Panic(std::string("more validators than maxValidators found"));
    auto v = GetValidator(ctx, st::AddressFromLastValidatorPowerKey((*it)->Key()));
    if (!v) return errors::Fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace framework::x::staking::keeper
