// The validator store as the delegation stores and the set update need it:
// records under 0x21, the consensus-address index 0x22, the power index
// 0x23, the last powers 0x11 and the unbonding-validator queue 0x43.
#include <fmt/format.h>

#include <google/protobuf/wrappers.pb.h>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

Bytes Keeper::PowerIndexKey(const st::Validator& v) const {
  return st::GetValidatorsByPowerIndexKey(v, PowerReduction(), *valCodec_);
}

Bytes Keeper::PowerIndexKey(const st::Validator& v, BytesView op) const {
  return st::GetValidatorsByPowerIndexKey(v, PowerReduction(), op);
}

errors::Result<st::Validator> Keeper::DecodeValidator(BytesView bytes) const {
  // The generated parser, then the record: what the record does not
  // declare is left behind by the conversion, so no walk discards it first.
  halvoro::staking::v1beta1::Validator p;
  if (!internal::ParseValidatorMessage(bytes, p)) return st::UnmarshalValidator(cdc_, bytes);  // the codec's error
  return internal::ValidatorFromMessage(cdc_, p);
}

namespace internal {

bool ParseValidatorMessage(BytesView bytes, halvoro::staking::v1beta1::Validator& out) {
  return bytes.size() <= INT32_MAX && out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

errors::Result<st::Validator> ValidatorFromMessage(const codec::ProtoCodec& cdc,
                                                  const halvoro::staking::v1beta1::Validator& msg) {
  auto v = st::Validator::FromProto(msg);
  if (!v) return v;
  if (const auto* reg = cdc.InterfaceRegistry(); reg != nullptr) {
    if (auto err = v->UnpackInterfaces(*reg)) return errors::Fail(err);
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

errors::Result<st::Validator> Keeper::GetValidator(const Context& ctx, BytesView operator_addr) const {
  return ReadValidator(*Store(ctx), operator_addr);
}

st::Validator Keeper::mustGetValidator(const Context& ctx, BytesView operator_addr) const {
  auto v = GetValidator(ctx, operator_addr);
  if (!v) throw errors::Panic(fmt::format("validator record not found for address: {}\n", core::HexUpper(operator_addr)));
  return std::move(*v);
}

errors::Result<st::Validator> Keeper::GetValidatorByConsAddr(const Context& ctx, BytesView cons_addr) const {
  auto got = Store(ctx)->Get(st::GetValidatorByConsAddrKey(cons_addr));
  if (!got) return errors::Fail(got.error());
  if (!*got) return errors::Fail(st::ErrNoValidatorFound);
  return GetValidator(ctx, **got);
}

errors::Result<std::vector<st::Validator>> Keeper::GetAllValidators(const Context& ctx) const {
  std::vector<st::Validator> out;
  auto err = internal::Walk(
      *Store(ctx), st::ValidatorsKey, [&](BytesView bz) { return st::UnmarshalValidator(cdc_, bz); },
      [&](const st::Validator& v) {
        out.push_back(v);
        return false;
      });
  if (err) return errors::Fail(err);
  return out;
}

errors::Error Keeper::SetValidator(const Context& ctx, const st::Validator& v) const {
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return op.error();
  return Store(ctx)->Set(st::GetValidatorKey(*op), st::MustMarshalValidator(v));
}

errors::Error Keeper::SetValidatorByConsAddr(const Context& ctx, const st::Validator& v) const {
  auto cons = v.GetConsAddr();
  if (!cons) return cons.error();
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return op.error();
  return Store(ctx)->Set(st::GetValidatorByConsAddrKey(*cons), *op);
}

errors::Error Keeper::SetValidatorByPowerIndex(const Context& ctx, const st::Validator& v) const {
  if (v.Jailed) return {};
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return op.error();
  return Store(ctx)->Set(PowerIndexKey(v), *op);
}

errors::Error Keeper::DeleteValidatorByPowerIndex(const Context& ctx, const st::Validator& v) const {
  return Store(ctx)->Delete(PowerIndexKey(v));
}

errors::Result<std::pair<st::Validator, LegacyDec>> Keeper::AddTokensAndShares(::core::store::KVStore& store,
                                                                              const st::Validator& v, BytesView op,
                                                                              const Int& tokens) const {
  if (auto err = store.Delete(PowerIndexKey(v, op))) return errors::Fail(err);
  auto [changed, shares] = v.AddTokensFromDel(tokens);
  if (auto err = store.Set(st::GetValidatorKey(op), st::MustMarshalValidator(changed))) return errors::Fail(err);
  if (!changed.Jailed) {
    if (auto err = store.Set(PowerIndexKey(changed, op), op)) return errors::Fail(err);
  }
  return std::pair{std::move(changed), std::move(shares)};
}

errors::Result<std::pair<st::Validator, Int>> Keeper::RemoveDelSharesIn(::core::store::KVStore& store,
                                                                       const st::Validator& v, BytesView op,
                                                                       const LegacyDec& shares) const {
  if (auto err = store.Delete(PowerIndexKey(v, op))) return errors::Fail(err);
  auto [changed, tokens] = v.RemoveDelShares(shares);
  if (auto err = store.Set(st::GetValidatorKey(op), st::MustMarshalValidator(changed))) return errors::Fail(err);
  if (!changed.Jailed) {
    if (auto err = store.Set(PowerIndexKey(changed, op), op)) return errors::Fail(err);
  }
  return std::pair{std::move(changed), std::move(tokens)};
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
  if (auto err = Hooks().AfterValidatorRemoved(ctx, *cons, operator_addr)) {
    Logger(ctx)->Error("error in after validator removed hook", {{"error", err.Message()}});
  }
  return {};
}

errors::Error Keeper::jailValidator(const Context& ctx, const st::Validator& v) const {
  if (v.Jailed) {
    return errors::Wrap(st::ErrValidatorJailed,
                        fmt::format("cannot jail already jailed validator, validator: {}", v.String()));
  }
  st::Validator jailed = v;
  jailed.Jailed = true;
  if (auto err = SetValidator(ctx, jailed)) return err;
  return DeleteValidatorByPowerIndex(ctx, v);
}

errors::Error Keeper::InsertUnbondingValidatorQueue(const Context& ctx, const st::Validator& v) const {
  auto store = Store(ctx);
  const Bytes key = st::GetValidatorQueueKey(v.UnbondingTime, v.UnbondingHeight);
  auto addrs = internal::ReadMsg<st::ValAddresses>(*store, cdc_, key);
  if (!addrs) return addrs.error();
  addrs->add_addresses(*v.OperatorAddress);
  return internal::WriteMsg(*store, cdc_, key, *addrs);
}

errors::Error DeleteValidatorQueue(::core::store::KVStore& store, const codec::ProtoCodec& cdc,
                                   const st::Validator& v) {
  const Bytes key = st::GetValidatorQueueKey(v.UnbondingTime, v.UnbondingHeight);
  auto addrs = internal::ReadMsg<st::ValAddresses>(store, cdc, key);
  if (!addrs) return addrs.error();
  st::ValAddresses kept;
  for (const auto& a : addrs->addresses()) {
    if (a != *v.OperatorAddress) kept.add_addresses(a);
  }
  if (kept.addresses().empty()) return store.Delete(key);
  return internal::WriteMsg(store, cdc, key, kept);
}

// ---- last powers ----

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
  std::vector<st::Validator> out;
  for (; (*it)->Valid(); (*it)->Next()) {
    if (out.size() >= *max) throw errors::Panic(std::string("more validators than maxValidators found"));
    auto v = GetValidator(ctx, st::AddressFromLastValidatorPowerKey((*it)->Key()));
    if (!v) return errors::Fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace framework::x::staking::keeper
