/*
 * Turns the stored staking parameters into typed values and back, checks them, and gives the
 * keeper its reads and its write of the record. A read takes the raw bytes from the store, decodes
 * them unless this thread's last decode was of the same bytes, and hands out a copy of the whole
 * or of one field. Validate feeds the typed values to the field checks through std::any. The write
 * does not call it, so a caller that wants checked values must do so first.
 */
#include "framework/x/staking/keeper/params.h"

#include <string>
#include <typeinfo>

#include <cxxabi.h>
#include <fmt/format.h>
#include <google/protobuf/unknown_field_set.h>

#include "framework/types/coin_proto.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kDefaultUnbondingTime = int64_t{21} * 24 * 3600 * kNanosPerSecond;

std::string TypeName(const std::any& v) {
  if (!v.has_value()) return "<nil>";
  int status = 0;
  // The demangled name is allocated with malloc, so it is copied and then freed; on failure the
  // mangled name is used.
  char* name = abi::__cxa_demangle(v.type().name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : v.type().name();
  std::free(name);
  return out;
}

errors::Error BadType(const std::any& v) { return errors::New(fmt::format("invalid parameter type: {}", TypeName(v))); }

// The pointer form of any_cast gives null on a mismatch instead of throwing, and it matches the
// exact type: an int 3 is not a uint32_t.
template <class T>
const T* As(const std::any& v) {
  return std::any_cast<T>(&v);
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

}  // namespace

int64_t UnbondingTimeNanos(const Params& p) {
  return p.unbonding_time().seconds() * kNanosPerSecond + p.unbonding_time().nanos();
}

// Division truncates toward zero and the remainder keeps the sign, so both parts agree: -5 becomes
// 0 seconds and -5 nanos, and UnbondingTimeNanos gives -5 back.
void SetUnbondingTimeNanos(Params& p, int64_t ns) {
  p.mutable_unbonding_time()->set_seconds(ns / kNanosPerSecond);
  p.mutable_unbonding_time()->set_nanos(static_cast<int32_t>(ns % kNanosPerSecond));
}

errors::Result<math::LegacyDec> MinCommissionRateOf(const Params& p) {
  math::LegacyDec d;
  // Returning before Unmarshal keeps a rate that was never set (nil) apart from a stored zero;
  // validation refuses the first and accepts the second.
  if (p.min_commission_rate().empty()) return d;
  if (auto err = d.Unmarshal(p.min_commission_rate())) return errors::Fail(err);
  return d;
}

void SetMinCommissionRate(Params& p, const math::LegacyDec& rate) {
  if (rate.IsNil()) {
    p.clear_min_commission_rate();
    return;
  }
  p.set_min_commission_rate(std::string(rate.Marshal()));
}

errors::Result<framework::types::Coin> KeyRotationFeeOf(const Params& p) {
  if (!p.has_key_rotation_fee()) return framework::types::Coin{};
  return framework::types::CoinFromProto(p.key_rotation_fee());
}

void SetKeyRotationFee(Params& p, const framework::types::Coin& fee) {
  framework::types::CoinToProto(fee, p.mutable_key_rotation_fee());
  // The denomination stays while the amount is emptied, so a nil amount reads back as nil.
  if (fee.Amount.IsNil()) p.mutable_key_rotation_fee()->clear_amount();
}

Params DefaultParams() {
  Params p;
  SetUnbondingTimeNanos(p, kDefaultUnbondingTime);
  p.set_max_validators(100);
  p.set_max_entries(7);
  p.set_historical_entries(10000);
  // Read once and used for both fields, since Validate demands that the fee's denomination equal
  // the bond denomination.
  const std::string denom = framework::types::DefaultBondDenom();
  p.set_bond_denom(denom);
  SetMinCommissionRate(p, st::DefaultMinCommissionRate());
  SetKeyRotationFee(p, framework::types::Coin{denom, st::DefaultKeyRotationFeeAmount()});
  return p;
}

errors::Error validateUnbondingTime(const std::any& v) {
  const auto* ns = As<int64_t>(v);
  if (!ns) return BadType(v);
  if (*ns <= 0) return errors::New(fmt::format("unbonding time must be positive: {}", *ns));
  return {};
}

errors::Error validateMaxValidators(const std::any& v) {
  const auto* n = As<uint32_t>(v);
  if (!n) return BadType(v);
  if (*n == 0) return errors::New(fmt::format("max validators must be positive: {}", *n));
  return {};
}

errors::Error validateMaxEntries(const std::any& v) {
  const auto* n = As<uint32_t>(v);
  if (!n) return BadType(v);
  if (*n == 0) return errors::New(fmt::format("max entries must be positive: {}", *n));
  return {};
}

errors::Error validateHistoricalEntries(const std::any& v) {
  if (!As<uint32_t>(v)) return BadType(v);
  return {};
}

errors::Error validateBondDenom(const std::any& v) {
  const auto* s = As<std::string>(v);
  if (!s) return BadType(v);
  if (IsBlank(*s)) return errors::New("bond denom cannot be blank");
  return framework::types::ValidateDenom(*s);
}

errors::Error validateMinCommissionRate(const std::any& v) {
  const auto* d = As<math::LegacyDec>(v);
  if (!d) return BadType(v);
  // Nil is ruled out before the comparisons. Both bounds are inclusive: 0 and 1 pass,
  // 1.000000000000000001 does not.
  if (d->IsNil()) return errors::New(fmt::format("minimum commission rate cannot be nil: {}", d->String()));
  if (d->IsNegative()) return errors::New(fmt::format("minimum commission rate cannot be negative: {}", d->String()));
  if (d->GT(math::LegacyOneDec())) {
    return errors::New(fmt::format("minimum commission rate cannot be greater than 100%: {}", d->String()));
  }
  return {};
}

errors::Error validateKeyRotationFee(const std::any& v) {
  const auto* c = As<framework::types::Coin>(v);
  if (!c) return BadType(v);
  if (c->Amount.IsNil()) return errors::New(fmt::format("key rotation fee cannot be nil: {}", c->String()));
  if (auto err = c->Validate()) return err;
  if (!c->Amount.IsPositive()) return errors::New(fmt::format("key rotation fee must be positive: {}", c->String()));
  return {};
}

errors::Error Validate(const Params& p) {
  if (auto err = validateUnbondingTime(UnbondingTimeNanos(p))) return err;
  if (auto err = validateMaxValidators(p.max_validators())) return err;
  if (auto err = validateMaxEntries(p.max_entries())) return err;
  if (auto err = validateBondDenom(p.bond_denom())) return err;
  // Decoded only here, so that a rate text that does not parse is reported in the rate's place in
  // the order, after the denomination and before the fee.
  auto rate = MinCommissionRateOf(p);
  if (!rate) return rate.error();
  if (auto err = validateMinCommissionRate(*rate)) return err;
  if (auto err = validateHistoricalEntries(p.historical_entries())) return err;
  auto fee = KeyRotationFeeOf(p);
  if (!fee) return fee.error();
  if (auto err = validateKeyRotationFee(*fee)) return err;
  if (fee->Denom != p.bond_denom()) {
    return errors::New(fmt::format("key rotation fee denom \"{}\" must match bond denom \"{}\"", fee->Denom,
                                   p.bond_denom()));
  }
  return {};
}

// ---- the keeper's reads and write ----

namespace {
void DropUnknown(google::protobuf::Message& m) {
  const auto* r = m.GetReflection();
  if (!r->GetUnknownFields(m).empty()) r->MutableUnknownFields(&m)->Clear();
}
}  // namespace

namespace {
// The parameters this thread decoded last, by their exact stored bytes: read
// at nearly every operation and hardly ever changed.
struct DecodedParams {
  Bytes bytes;
  Params params;
  // False until the first decode and while the pair is being replaced, so an exception halfway
  // cannot leave new bytes matched with old parameters.
  bool held = false;
};
// One slot per thread needs no lock. Keepers and stores used on the thread share it, which works
// because the decoded value depends on the bytes alone.
DecodedParams& ThreadDecodedParams() {
  thread_local DecodedParams last;
  return last;
}
}  // namespace

// The store is read on every call, so its gas is charged even when the decode is skipped. The
// pointer leads to a static or to the thread's slot, whose content changes when other bytes are
// decoded: copy what you need before the next read.
errors::Result<const Params*> Keeper::readParams(const Context& ctx) const {
  static const Params kEmpty;
  auto got = Store(ctx)->Get(st::ParamsKey);
  if (!got) return errors::Fail(got.error());
  if (!*got) return &kEmpty;
  const BytesView bz = **got;
  DecodedParams& last = ThreadDecodedParams();
  if (last.held && last.bytes == bz) return &last.params;
  // The generated parser, and what the schema does not declare dropped by
  // hand (the two submessages hold no messages of their own), as the
  // codec's walk would drop it.
  Params p;
  if (bz.size() > INT32_MAX || !p.ParseFromArray(bz.data(), static_cast<int>(bz.size()))) {
    return errors::Fail(cdc_.Unmarshal(bz, p));  // the codec's own error
  }
  DropUnknown(p);
  // The has_ guards matter: mutable_ on an absent submessage would create it, and a missing fee
  // would then look present.
  if (p.has_unbonding_time()) DropUnknown(*p.mutable_unbonding_time());
  if (p.has_key_rotation_fee()) DropUnknown(*p.mutable_key_rotation_fee());
  last.held = false;
  last.bytes.assign(bz);
  last.params = std::move(p);
  last.held = true;
  return &last.params;
}

errors::Result<Params> Keeper::GetParams(const Context& ctx) const {
  auto p = readParams(ctx);
  if (!p) return errors::Fail(p.error());
  return **p;
}

// The thread's slot is left alone: the next read compares bytes and decodes again if they changed.
errors::Error Keeper::SetParams(const Context& ctx, const Params& params) const {
  auto bz = cdc_.Marshal(&params);
  if (!bz) return bz.error();
  return Store(ctx)->Set(st::ParamsKey, *bz);
}

namespace {
template <class F>
auto Field(const errors::Result<Params>& p, F&& f) -> errors::Result<decltype(f(*p))> {
  if (!p) return errors::Fail(p.error());
  return f(*p);
}
}  // namespace

errors::Result<int64_t> Keeper::UnbondingTime(const Context& ctx) const {
  return Field(GetParams(ctx), [](const Params& p) { return UnbondingTimeNanos(p); });
}
errors::Result<uint32_t> Keeper::MaxValidators(const Context& ctx) const {
  return Field(GetParams(ctx), [](const Params& p) { return p.max_validators(); });
}
errors::Result<uint32_t> Keeper::MaxEntries(const Context& ctx) const {
  return Field(GetParams(ctx), [](const Params& p) { return p.max_entries(); });
}
errors::Result<uint32_t> Keeper::HistoricalEntries(const Context& ctx) const {
  return Field(GetParams(ctx), [](const Params& p) { return p.historical_entries(); });
}
// Goes to readParams directly, so only the denomination is copied and not the whole record.
errors::Result<std::string> Keeper::BondDenom(const Context& ctx) const {
  auto p = readParams(ctx);
  if (!p) return errors::Fail(p.error());
  return (*p)->bond_denom();
}
// Does not go through Field, since MinCommissionRateOf already returns a Result and would end up
// wrapped in a second one.
errors::Result<math::LegacyDec> Keeper::MinCommissionRate(const Context& ctx) const {
  auto p = GetParams(ctx);
  if (!p) return errors::Fail(p.error());
  return MinCommissionRateOf(*p);
}
errors::Result<framework::types::Coin> Keeper::KeyRotationFee(const Context& ctx) const {
  auto p = GetParams(ctx);
  if (!p) return errors::Fail(p.error());
  return KeyRotationFeeOf(*p);
}

}  // namespace framework::x::staking::keeper
