// The views other modules read staking through: validator iterations and
// lookups, and the delegator-centred reads.
#include <optional>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

// No status or power filter applies here: the position given to cb is a plain counter from 0 over
// the records in the order Walk yields them, so stored records a and b arrive as 0 and 1 whatever
// their stake.
errors::Error Keeper::IterateValidators(const Context& ctx, const ValidatorCallback& cb) const {
  int64_t i = 0;
  return internal::Walk(
      *Store(ctx), st::ValidatorsKey, [&](BytesView bz) { return st::UnmarshalValidator(cdc_, bz); },
      [&](const st::Validator& v) { return cb(i++, v); });
}

namespace {

// The single fatal exit of the power walk: a missing record, bytes that do not parse and a field
// that does not convert all end here with the same text. Being noreturn, it lets callers
// dereference right after their check.
[[noreturn]] void RecordNotFound(BytesView op) {
  throw errors::Panic(fmt::format("validator record not found for address: {}\n", core::HexUpper(op)));
}

// A view over the stored message itself: the status, identity and stake
// are read from it directly, and the whole record is converted only when a
// caller asks for more. A record that turns out not to convert is fatal,
// as an undecodable record of the power index is.
class StoredValidatorView final : public st::ValidatorI {
 public:
  // Both arguments are held without copying, so a view is usable only while the codec lives and
  // the bytes behind op stay in place, which for an iterator value means until Next.
  StoredValidatorView(const codec::ProtoCodec& cdc, BytesView op) : cdc_(cdc), op_(op) {}
  // Must be filled before any getter runs and left alone afterwards, because Tokens() and Full()
  // keep their first result and would not notice a later change.
  halvoro::staking::v1beta1::Validator& Message() { return msg_; }

  errors::Result<st::PubKeyPtr> ConsPubKey() const override { return Full().ConsPubKey(); }
  LegacyDec GetCommission() const override { return Full().GetCommission(); }
  errors::Result<Bytes> GetConsAddr() const override { return Full().GetConsAddr(); }
  // The status is tested first, so a validator that is not bonded answers 0 without its token
  // string being parsed.
  int64_t GetConsensusPower(const Int& reduction) const override {
    return IsBonded() ? framework::types::TokensToConsensusPower(Tokens(), reduction) : 0;
  }
  LegacyDec GetDelegatorShares() const override { return Full().GetDelegatorShares(); }
  Int GetMinSelfDelegation() const override { return Full().GetMinSelfDelegation(); }
  std::string GetMoniker() const override { return msg_.description().moniker(); }
  std::string GetOperator() const override { return msg_.operator_address(); }
  st::BondStatus GetStatus() const override { return msg_.status(); }
  Int GetTokens() const override { return Tokens(); }
  // Differs from GetTokens for validators that are not bonded: their stake is still reported
  // there, while their power is zero here.
  Int GetValidatorPower() const override { return IsBonded() ? Tokens() : math::ZeroInt(); }
  bool IsBonded() const override { return msg_.status() == st::Bonded; }
  bool IsJailed() const override { return msg_.jailed(); }
  bool IsUnbonded() const override { return msg_.status() == st::Unbonded; }
  bool IsUnbonding() const override { return msg_.status() == st::Unbonding; }
  errors::Result<LegacyDec> SharesFromTokens(const Int& amt) const override { return Full().SharesFromTokens(amt); }
  errors::Result<LegacyDec> SharesFromTokensTruncated(const Int& amt) const override {
    return Full().SharesFromTokensTruncated(amt);
  }
  errors::Result<olvenar::crypto::PublicKey> OvConsPublicKey() const override { return Full().OvConsPublicKey(); }
  LegacyDec TokensFromShares(const LegacyDec& s) const override { return Full().TokensFromShares(s); }
  LegacyDec TokensFromSharesRoundUp(const LegacyDec& s) const override { return Full().TokensFromSharesRoundUp(s); }
  LegacyDec TokensFromSharesTruncated(const LegacyDec& s) const override {
    return Full().TokensFromSharesTruncated(s);
  }

 private:
  // Parses the token string on first use and keeps the number. An empty string counts as zero,
  // while text such as "12x" is fatal, though only once a caller asks for something that depends
  // on the amount.
  const Int& Tokens() const {
    if (!tokens_) {
      if (msg_.tokens().empty()) {
        tokens_ = math::ZeroInt();
      } else {
        auto [n, ok] = math::NewIntFromString(msg_.tokens());
        if (!ok) RecordNotFound(op_);
        tokens_ = std::move(n);
      }
    }
    return *tokens_;
  }
  // Converts the whole record at most once per view; later getters reuse the kept copy, and the
  // returned reference lasts as long as the view.
  const st::Validator& Full() const {
    if (!full_) {
      auto v = internal::ValidatorFromMessage(cdc_, msg_);
      if (!v) RecordNotFound(op_);
      full_ = std::move(*v);
    }
    return *full_;
  }

  const codec::ProtoCodec& cdc_;
  BytesView op_;
  halvoro::staking::v1beta1::Validator msg_;
  // Mutable because the const getters fill these two on demand; an empty optional means not
  // computed yet.
  mutable std::optional<Int> tokens_;
  mutable std::optional<st::Validator> full_;
};

}  // namespace

// Walks the power index from the top and gives cb at most the configured maximum of bonded
// validators. Parameter and iterator errors are returned, but an index entry whose record is
// missing or unreadable panics, since the index and the records must agree.
errors::Error Keeper::IterateBondedValidatorsByPower(const Context& ctx, const ValidatorCallback& cb) const {
  auto max = MaxValidators(ctx);
  if (!max) return max.error();
  auto store = Store(ctx);
  // The highest power has to come first, because the loop stops at the maximum and would otherwise
  // keep the weakest validators.
  auto it = PrefixIterator(*store, st::ValidatorsByPowerIndexKey, /*reverse=*/true);
  if (!it) return it.error();
  // count is both the limit and the position given to cb, so it advances only for validators
  // handed over. With a maximum of 2 and powers 9 bonded, 8 unbonded, 7 bonded, cb sees (0, 9) and
  // (1, 7).
  for (uint32_t count = 0; (*it)->Valid() && count < *max; (*it)->Next()) {
    const BytesView op = (*it)->Value().value_or("");  // good until Next
    auto got = store->Get(st::GetValidatorKey(op));
    if (!got || !*got) RecordNotFound(op);
    // Built afresh for each entry and gone at the end of the pass, so cb must copy what it wants
    // to keep.
    StoredValidatorView view(cdc_, op);
    if (!internal::ParseValidatorMessage(**got, view.Message())) RecordNotFound(op);
    // Still runs Next but leaves count alone, so a validator that is not bonded uses up no place.
    if (!view.IsBonded()) continue;
    if (cb(count, view)) break;
    ++count;
  }
  return {};
}

// Takes the operator address from the key, not the value. Unlike the power walk, a missing record
// here ends the walk with the lookup's error, after cb has already seen the earlier entries.
errors::Error Keeper::IterateLastValidators(const Context& ctx, const ValidatorCallback& cb) const {
  auto it = LastValidatorsIterator(ctx);
  if (!it) return it.error();
  for (int64_t i = 0; (*it)->Valid(); (*it)->Next(), ++i) {
    auto v = GetValidator(ctx, st::AddressFromLastValidatorPowerKey((*it)->Key()));
    if (!v) return v.error();
    if (cb(i, *v)) break;
  }
  return {};
}

namespace {
// On failure the pointer refers to a default validator and is not null, so callers must look at
// the error to tell a real record from the blank one.
std::pair<std::shared_ptr<const st::ValidatorI>, errors::Error> View(errors::Result<st::Validator> v) {
  if (!v) return {std::make_shared<const st::Validator>(), v.error()};
  return {std::make_shared<const st::Validator>(std::move(*v)), {}};
}
}  // namespace

std::pair<std::shared_ptr<const st::ValidatorI>, errors::Error> Keeper::Validator(const Context& ctx,
                                                                                  BytesView val) const {
  return View(GetValidator(ctx, val));
}

std::pair<std::shared_ptr<const st::ValidatorI>, errors::Error> Keeper::ValidatorByConsAddr(const Context& ctx,
                                                                                          BytesView cons) const {
  return View(GetValidatorByConsAddr(ctx, cons));
}

errors::Result<st::Validators> Keeper::GetDelegatorValidators(const Context& ctx, BytesView del,
                                                              uint32_t max) const {
  st::Validators out;
  // Set before the early return, so an empty list carries the codec too.
  out.ValidatorCodec = valCodec_;
  if (max == 0) return out;
  auto store = Store(ctx);
  auto it = PrefixIterator(*store, st::GetDelegationsKey(del));
  if (!it) return errors::Fail(it.error());
  // The size is tested before the entry is decoded, so nothing beyond the maximum is read as a
  // delegation.
  for (; (*it)->Valid() && out.Validators.size() < max; (*it)->Next()) {
    const st::Delegation d = st::MustUnmarshalDelegation(cdc_, *(*it)->Value());
    auto val = ValBytes(d.ValidatorAddress);
    if (!val) return errors::Fail(val.error());
    auto v = GetValidator(ctx, *val);
    // One delegation whose validator cannot be loaded fails the whole call; the validators
    // gathered so far are dropped.
    if (!v) return errors::Fail(v.error());
    out.Validators.push_back(std::move(*v));
  }
  return out;
}

// The delegation is looked up first, so a pair with neither delegation nor validator reports the
// missing delegation.
errors::Result<st::Validator> Keeper::GetDelegatorValidator(const Context& ctx, BytesView del, BytesView val) const {
  auto d = GetDelegation(ctx, del, val);
  if (!d) return errors::Fail(d.error());
  auto op = ValBytes(d->ValidatorAddress);
  if (!op) return errors::Fail(op.error());
  return GetValidator(ctx, *op);
}

errors::Result<std::vector<st::Delegation>> Keeper::GetAllDelegatorDelegations(const Context& ctx,
                                                                               BytesView del) const {
  std::vector<st::Delegation> out;
  if (auto err = IterateDelegatorDelegations(ctx, del, [&](const st::Delegation& d) {
        out.push_back(d);
        // False keeps the iteration going, so every delegation it yields is collected.
        return false;
      })) {
    return errors::Fail(err);
  }
  return out;
}

errors::Result<std::vector<UnbondingDelegation>> Keeper::GetAllUnbondingDelegations(const Context& ctx,
                                                                                   BytesView del) const {
  std::vector<UnbondingDelegation> out;
  if (auto err = IterateDelegatorUnbondingDelegations(ctx, del, [&](const UnbondingDelegation& u) {
        out.push_back(u);
        return false;
      })) {
    return errors::Fail(err);
  }
  return out;
}

// An empty src or dst matches everything, and when both are given both must match. For a to b, a
// to c and e to b, src a gives two entries and src a with dst c gives one.
errors::Result<std::vector<Redelegation>> Keeper::GetAllRedelegations(const Context& ctx, BytesView del,
                                                                      BytesView src, BytesView dst) const {
  std::vector<Redelegation> out;
  auto store = Store(ctx);
  auto it = PrefixIterator(*store, st::GetREDsKey(del));
  if (!it) return errors::Fail(it.error());
  for (; (*it)->Valid(); (*it)->Next()) {
    const Redelegation r = st::MustUnmarshalRED(cdc_, *(*it)->Value());
    // Both addresses are decoded before the filters apply, so a malformed one fails the call even
    // in an entry the filters would have skipped.
    auto rs = ValBytes(r.ValidatorSrcAddress);
    if (!rs) return errors::Fail(rs.error());
    auto rd = ValBytes(r.ValidatorDstAddress);
    if (!rd) return errors::Fail(rd.error());
    if (!src.empty() && src != *rs) continue;
    if (!dst.empty() && dst != *rd) continue;
    out.push_back(r);
  }
  return out;
}

}  // namespace framework::x::staking::keeper
