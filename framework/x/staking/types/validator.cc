/*
 * Holds the validator record's arithmetic between tokens and delegator shares, its commission and
 * description rules, and its conversions to protobuf, bytes and consensus updates. Stored bytes
 * pass through the protobuf message and FromProto, then UnpackInterfaces caches the consensus key;
 * until it is cached, ConsPubKey and the address and update methods built on it fail.
 * SetInitialCommission, UpdateStatus and the token methods return a changed copy and leave the
 * receiver as it was. Failures a caller may handle come back as results, while broken
 * preconditions such as removing more tokens than are held throw errors::Panic. The lists at the
 * end order validators by decoded address or by power.
 */
#include "framework/x/staking/types/validator.h"

#include <google/protobuf/text_format.h>

#include <algorithm>

#include "framework/codec/proto_codec.h"
#include "framework/crypto/codec/cmt_codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/time_proto.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::staking::types {

namespace spb = ::halvoro::staking::v1beta1;
using framework::types::ErrInvalidRequest;
using framework::types::ErrInvalidType;
using math::Int;
using math::LegacyDec;

std::string BondStatusString(BondStatus s) {
  // Protobuf gives an empty name for a number the enum does not define; such a status is shown as
  // its decimal number.
  const std::string& name = spb::BondStatus_Name(s);
  return name.empty() ? std::to_string(static_cast<int>(s)) : name;
}

// ---- description ----

Description NewDescription(std::string moniker, std::string identity, std::string website,
                           std::string security_contact, std::string details) {
  return Description{std::move(moniker), std::move(identity), std::move(website), std::move(security_contact),
                     std::move(details)};
}

// A field equal to DoNotModifyDesc keeps its current text, while an empty one replaces it and so
// clears it. Lengths are checked on the merged result, so a kept field that is already too long
// fails the update as well.
errors::Result<Description> Description::UpdateDescription(const Description& update) const {
  auto pick = [](const std::string& cur, const std::string& upd) { return upd == DoNotModifyDesc ? cur : upd; };
  Description merged{pick(Moniker, update.Moniker), pick(Identity, update.Identity), pick(Website, update.Website),
                     pick(SecurityContact, update.SecurityContact), pick(Details, update.Details)};
  return merged.EnsureLength();
}

// Lengths are counted in bytes, so a two-byte UTF-8 character uses up two. A text of exactly the
// maximum passes, and the first field over its limit, in table order, is the one reported.
errors::Result<Description> Description::EnsureLength() const {
  struct Limit {
    const std::string& field;
    size_t max;
    const char* name;
  } limits[] = {{Moniker, MaxMonikerLength, "moniker"},
                {Identity, MaxIdentityLength, "identity"},
                {Website, MaxWebsiteLength, "website"},
                {SecurityContact, MaxSecurityContactLength, "security contact"},
                {Details, MaxDetailsLength, "details"}};
  for (const auto& l : limits) {
    if (l.field.size() > l.max) {
      return errors::Fail(ErrInvalidRequest.Wrapf("invalid {} length; got: {}, max: {}", l.name, l.field.size(), l.max));
    }
  }
  return *this;
}

bool Description::Empty() const {
  return Moniker.empty() && Identity.empty() && Website.empty() && SecurityContact.empty() && Details.empty();
}

spb::Description Description::ToProto() const {
  spb::Description p;
  p.set_moniker(Moniker);
  p.set_identity(Identity);
  p.set_website(Website);
  p.set_security_contact(SecurityContact);
  p.set_details(Details);
  return p;
}

// Lengths are not checked here, so a description above the limits still loads; EnsureLength has to
// be called for that.
Description Description::FromProto(const spb::Description& p) {
  return Description{p.moniker(), p.identity(), p.website(), p.security_contact(), p.details()};
}

// ---- commission ----

CommissionRates NewCommissionRates(const LegacyDec& rate, const LegacyDec& max_rate, const LegacyDec& max_change_rate) {
  return CommissionRates{rate, max_rate, max_change_rate};
}

// An unset rate equals another unset rate but not a zero one. The nil test comes first so that
// Equal runs on set values alone.
bool operator==(const CommissionRates& a, const CommissionRates& b) {
  auto eq = [](const LegacyDec& x, const LegacyDec& y) { return x.IsNil() || y.IsNil() ? x.IsNil() == y.IsNil() : x.Equal(y); };
  return eq(a.Rate, b.Rate) && eq(a.MaxRate, b.MaxRate) && eq(a.MaxChangeRate, b.MaxChangeRate);
}

// Accepts 0 <= Rate <= MaxRate <= 1 and 0 <= MaxChangeRate <= MaxRate. With a maximum of 0.2, a
// rate of 0.3 gives ErrCommissionGTMaxRate. The unset test must stay first, since the comparisons
// below need values.
errors::Error CommissionRates::Validate() const {
  if (Rate.IsNil() || MaxRate.IsNil() || MaxChangeRate.IsNil()) {
    return ErrInvalidRequest.Wrap("commission rates must all be set");
  }
  // The maximum is checked before the other two because both are then measured against it.
  if (MaxRate.IsNegative()) return ErrCommissionNegative;
  if (MaxRate.GT(math::LegacyOneDec())) return ErrCommissionHuge;
  if (Rate.IsNegative()) return ErrCommissionNegative;
  if (Rate.GT(MaxRate)) return ErrCommissionGTMaxRate;
  if (MaxChangeRate.IsNegative()) return ErrCommissionChangeRateNegative;
  // The bound is the maximum and not the current rate: a change rate of 0.15 passes with a rate of
  // 0.1 and a maximum of 0.2.
  if (MaxChangeRate.GT(MaxRate)) return ErrCommissionChangeRateGTMaxRate;
  return {};
}

spb::CommissionRates CommissionRates::ToProto() const {
  spb::CommissionRates p;
  p.set_rate(std::string(Rate.Marshal()));
  p.set_max_rate(std::string(MaxRate.Marshal()));
  p.set_max_change_rate(std::string(MaxChangeRate.Marshal()));
  return p;
}

namespace {

// An empty text, which is how an absent proto3 field reads, means zero. Text that is not an
// integer fails with the field's name, as in "invalid tokens: 12x". The sign is not checked here.
errors::Result<Int> ParseInt(const std::string& text, std::string_view field) {
  if (text.empty()) return math::ZeroInt();
  auto [v, ok] = math::NewIntFromString(text);
  if (!ok) return errors::Fail(errors::Newf("invalid {}: {}", field, text));
  return v;
}

}  // namespace

// An empty rate is refused here, whereas Validator::FromProto reads it as zero. A message
// therefore has to spell out a zero rate. Ranges are left to Validate.
errors::Result<CommissionRates> CommissionRates::FromProto(const spb::CommissionRates& p) {
  if (p.rate().empty() || p.max_rate().empty() || p.max_change_rate().empty()) {
    return errors::Fail(ErrInvalidRequest.Wrap("commission rates must all be set"));
  }
  CommissionRates r;
  for (auto [text, out] : {std::pair{&p.rate(), &r.Rate}, std::pair{&p.max_rate(), &r.MaxRate},
                           std::pair{&p.max_change_rate(), &r.MaxChangeRate}}) {
    LegacyDec d = math::LegacyZeroDec();
    if (auto err = d.Unmarshal(*text)) {
      return errors::Fail(ErrInvalidRequest.Wrapf("invalid commission rate {}: {}", *text, err.Message()));
    }
    *out = d;
  }
  return r;
}

// The epoch as update time means that the 24-hour wait in ValidateNewRate is already over for a
// block time from 2 January 1970 on.
Commission NewCommission(const LegacyDec& rate, const LegacyDec& max_rate, const LegacyDec& max_change_rate) {
  return Commission{CommissionRates{rate, max_rate, max_change_rate}, core::Time::Unix(0, 0)};
}

// The waiting time is tested before the rate itself, so a bad rate sent too early reports
// ErrCommissionUpdateTime. The 128-bit type is needed because 64-bit seconds multiplied by 10^9
// could overflow.
errors::Error Commission::ValidateNewRate(const LegacyDec& new_rate, const core::Time& block_time) const {
  // Exact in nanoseconds: 24 hours to the nanosecond passes.
  const __int128 elapsed = (static_cast<__int128>(block_time.UnixSeconds()) - UpdateTime.UnixSeconds()) * 1000000000 +
                           (block_time.Nanosecond() - UpdateTime.Nanosecond());
  if (elapsed < static_cast<__int128>(24) * 3600 * 1000000000) return ErrCommissionUpdateTime;
  if (new_rate.IsNegative()) return ErrCommissionNegative;
  if (new_rate.GT(CommissionRates.MaxRate)) return ErrCommissionGTMaxRate;
  // The difference is signed, so just increases are limited. From 0.10 with a change rate of 0.01,
  // 0.11 passes, 0.12 fails and a cut to 0 passes.
  if (new_rate.Sub(CommissionRates.Rate).GT(CommissionRates.MaxChangeRate)) return ErrCommissionGTMaxChangeRate;
  return {};
}

// ---- validator ----

namespace {

// The protobuf full name of the value an Any holds, for "%T" texts.
std::string HeldTypeName(const codec::types::Any& any) {
  // The name is taken from the cached value and not from the type URL, so a key that is packed but
  // not yet unpacked reads as "<nil>".
  const auto& v = any.GetCachedValue();
  if (v == nullptr) return "<nil>";
  if (const auto* m = v->AsMessage()) return m->GetDescriptor()->full_name();
  return "<unknown>";
}

[[noreturn]] void Fatal(const errors::Error& err) { throw errors::Panic(err); }

}  // namespace

// Builds an unbonded validator with no tokens, no shares, zero commission and a minimum
// self-delegation of one. A null key, or one without a protobuf form, reaches NewAnyWithValue as a
// null message, and a failure there is returned.
errors::Result<Validator> NewValidator(std::string operator_address, PubKeyPtr pubkey, struct Description description) {
  std::shared_ptr<const google::protobuf::Message> msg;
  if (pubkey != nullptr && pubkey->AsMessage() != nullptr) {
    // An aliasing pointer keeps the key alive for as long as the message.
    msg = std::shared_ptr<const google::protobuf::Message>(pubkey, pubkey->AsMessage());
  }
  auto any = codec::types::NewAnyWithValue(msg);
  if (!any) return errors::Fail(any.error());
  // Caches the key object itself, so ConsPubKey works on the new validator without a call to
  // UnpackInterfaces.
  any->SetCachedValue(pubkey);
  Validator v;
  v.OperatorAddress = std::move(operator_address);
  v.ConsensusPubkey = std::move(*any);
  v.Jailed = false;
  v.Status = Unbonded;
  v.Tokens = math::ZeroInt();
  v.DelegatorShares = math::LegacyZeroDec();
  v.Description = std::move(description);
  v.UnbondingHeight = 0;
  v.UnbondingTime = core::Time::Unix(0, 0);
  v.Commission = NewCommission(math::LegacyZeroDec(), math::LegacyZeroDec(), math::LegacyZeroDec());
  v.MinSelfDelegation = math::OneInt();
  v.UnbondingOnHoldRefCount = 0;
  return v;
}

// The rates must pass CommissionRates::Validate; the update time is taken as given. On failure no
// validator is returned.
errors::Result<Validator> Validator::SetInitialCommission(const struct Commission& c) const {
  if (auto err = c.CommissionRates.Validate()) return errors::Fail(err);
  Validator v = *this;
  v.Commission = c;
  return v;
}

// Changes the status and nothing else: the transition is not checked, and the unbonding height and
// time are left for the caller to set.
Validator Validator::UpdateStatus(BondStatus s) const {
  Validator v = *this;
  v.Status = s;
  return v;
}

Int Validator::BondedTokens() const { return IsBonded() ? Tokens : math::ZeroInt(); }

int64_t Validator::ConsensusPower(const Int& power_reduction) const {
  return IsBonded() ? PotentialConsensusPower(power_reduction) : 0;
}

// Ignores the status, so it tells what power the validator would have if bonded. ConsensusPower
// gives zero for one that is not.
int64_t Validator::PotentialConsensusPower(const Int& power_reduction) const {
  return framework::types::TokensToConsensusPower(Tokens, power_reduction);
}

// Shares exist but nothing backs them, so new shares cannot be priced: SharesFromTokens fails in
// this state and AddTokensFromDel panics. Test this before adding a delegation.
bool Validator::InvalidExRate() const { return Tokens.IsZero() && DelegatorShares.IsPositive(); }

// Multiplies before dividing, so precision is not lost early. With 100 tokens and 200 shares, 50
// shares are worth 25 tokens. DelegatorShares must not be zero, as it is the divisor here and in
// the two variants below.
LegacyDec Validator::TokensFromShares(const LegacyDec& shares) const {
  return shares.MulInt(Tokens).Quo(DelegatorShares);
}

// Drops the digits past the last decimal place: one share of 3 over 2 tokens gives
// 0.666666666666666666, where the round-up variant ends in 7.
LegacyDec Validator::TokensFromSharesTruncated(const LegacyDec& shares) const {
  return shares.MulInt(Tokens).QuoTruncate(DelegatorShares);
}

LegacyDec Validator::TokensFromSharesRoundUp(const LegacyDec& shares) const {
  return shares.MulInt(Tokens).QuoRoundUp(DelegatorShares);
}

// The inverse of TokensFromShares. With 200 shares over 100 tokens, 10 tokens correspond to 20
// shares. Zero tokens would mean dividing by zero, so that case is returned as an error.
errors::Result<LegacyDec> Validator::SharesFromTokens(const Int& amount) const {
  if (Tokens.IsZero()) return errors::Fail(ErrInsufficientShares);
  return DelegatorShares.MulInt(amount).QuoInt(Tokens);
}

errors::Result<LegacyDec> Validator::SharesFromTokensTruncated(const Int& amount) const {
  if (Tokens.IsZero()) return errors::Fail(ErrInsufficientShares);
  return DelegatorShares.MulInt(amount).QuoTruncate(Tokens.ToLegacyDec());
}

// Returns the changed validator and the shares issued for the amount. With 200 shares over 100
// tokens, adding 10 issues 20 and leaves 220 over 110, so existing shares keep their worth.
std::pair<Validator, LegacyDec> Validator::AddTokensFromDel(const Int& amount) const {
  // Computed in place in the result: this runs for every delegation.
  std::pair<Validator, LegacyDec> out{*this, DelegatorShares};
  LegacyDec& issued = out.second;
  // With no shares there is no rate to follow, so one share is issued per token.
  if (DelegatorShares.IsZero()) {
    issued = amount.ToLegacyDec();
  } else {
    if (Tokens.IsZero()) Fatal(ErrInsufficientShares);  // SharesFromTokens' failure
    // issued started out as the total shares, so this turns it into total * amount / Tokens
    // without a temporary. The validator's own total in out.first is a separate value and is
    // raised below.
    issued.MulIntMut(amount).QuoIntMut(Tokens);
  }
  out.first.Tokens = Tokens.Add(amount);
  out.first.DelegatorShares.AddMut(issued);
  return out;
}

// Shares stay as they are, so each loses worth: taking 50 of 100 tokens under 200 shares lowers a
// share from 0.5 to 0.25. Removing the full amount is allowed and, if shares remain, leads to the
// state InvalidExRate reports.
Validator Validator::RemoveTokens(const Int& amount) const {
  if (amount.IsNegative()) throw errors::Panic(fmt::format("should not happen: trying to remove negative tokens {}", amount));
  if (amount.GT(Tokens)) {
    throw errors::Panic(fmt::format("should not happen: only have {} tokens, trying to remove {}", Tokens, amount));
  }
  Validator v = *this;
  v.Tokens = Tokens.Sub(amount);
  return v;
}

// Returns the changed validator and the whole tokens released for the shares.
std::pair<Validator, Int> Validator::RemoveDelShares(const LegacyDec& shares) const {
  const LegacyDec remaining = DelegatorShares.Sub(shares);
  std::pair<Validator, Int> out{*this, math::ZeroInt()};
  if (remaining.IsZero()) {
    // The last shares take every unit rounding would leave behind.
    out.second = Tokens;
    out.first.Tokens = math::ZeroInt();
  } else {
    // Truncated, so the fraction stays with the remaining delegators: one of 3 shares over 10
    // tokens releases 3 and leaves 7 for the other two.
    out.second = TokensFromShares(shares).TruncateInt();
    out.first.Tokens = Tokens.Sub(out.second);
    // Reached when the shares are worth more than the validator holds: 4 shares of a total of 3
    // over 10 tokens would release 13.
    if (out.first.Tokens.IsNegative()) {
      throw errors::Panic(std::string("attempting to remove more tokens than available in validator"));
    }
  }
  out.first.DelegatorShares = remaining;
  return out;
}

// Looks at the cached key alone and never decodes the packed bytes. A validator from FromProto
// therefore needs UnpackInterfaces first; without it the error says "got <nil>".
errors::Result<PubKeyPtr> Validator::ConsPubKey() const {
  auto key = std::dynamic_pointer_cast<const framework::types::PubKey>(ConsensusPubkey->GetCachedValue());
  if (key == nullptr) {
    return errors::Fail(ErrInvalidType.Wrapf("expecting cryptotypes.PubKey, got {}", HeldTypeName(*ConsensusPubkey)));
  }
  return key;
}

errors::Result<olvenar::crypto::PublicKey> Validator::ZrkConsPublicKey() const {
  auto key = ConsPubKey();
  if (!key) return errors::Fail(key.error());
  return crypto::codec::ToZrkProtoPublicKey(key->get());
}

// Derived from the key at each call and not stored, so it fails whenever ConsPubKey does.
errors::Result<core::Bytes> Validator::GetConsAddr() const {
  auto key = ConsPubKey();
  if (!key) return errors::Fail(key.error());
  return (*key)->Address();
}

errors::Error Validator::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  // The key stays shared when it is already unpacked.
  if (std::dynamic_pointer_cast<const framework::types::PubKey>(ConsensusPubkey->GetCachedValue()) != nullptr) return {};
  // Mut gives this record its own Any if others share it, so the cached key does not appear in the
  // other copies. They have to be unpacked themselves.
  return unpacker.UnpackAny(ConsensusPubkey.Mut(), crypto::keys::PubKeyInterface());
}

namespace {

// An update has no way to carry an error, so a key that is missing or cannot be converted panics
// here.
olvenar::aci::ValidatorUpdate Update(errors::Result<olvenar::crypto::PublicKey> key, int64_t power) {
  if (!key) Fatal(key.error());
  olvenar::aci::ValidatorUpdate u;
  *u.mutable_pub_key() = std::move(*key);
  u.set_power(power);
  return u;
}

}  // namespace

// A validator that is not bonded gets power 0 in its update, whatever tokens it holds.
olvenar::aci::ValidatorUpdate Validator::ACIValidatorUpdate(const Int& power_reduction) const {
  return Update(ZrkConsPublicKey(), ConsensusPower(power_reduction));
}

// Pairs the given key with this validator's power. The validator's own key is not read, so it need
// not be unpacked.
olvenar::aci::ValidatorUpdate Validator::ACIValidatorUpdateWithPubKey(const Int& power_reduction,
                                                                      const framework::types::PubKey& key) const {
  return Update(crypto::codec::ToZrkProtoPublicKey(&key), ConsensusPower(power_reduction));
}

// Power is 0 whatever the status and tokens, but the validator's own key must be unpacked.
olvenar::aci::ValidatorUpdate Validator::ACIValidatorUpdateZero() const { return Update(ZrkConsPublicKey(), 0); }

olvenar::aci::ValidatorUpdate Validator::ACIValidatorUpdateZeroWithPubKey(const framework::types::PubKey& key) const {
  return Update(crypto::codec::ToZrkProtoPublicKey(&key), 0);
}

// Leaves out the unbonding height, time, hold count and ids. Equal adds the height and time, so
// validators that differ just in hold count or ids still compare as equal there.
bool Validator::MinEqual(const Validator& o) const {
  return OperatorAddress == o.OperatorAddress && Status == o.Status && Tokens.Equal(o.Tokens) &&
         DelegatorShares.Equal(o.DelegatorShares) && Description == o.Description && Commission == o.Commission &&
         Jailed == o.Jailed && MinSelfDelegation.Equal(o.MinSelfDelegation) && ConsensusPubkey == o.ConsensusPubkey;
}

bool Validator::Equal(const Validator& o) const {
  return MinEqual(o) && UnbondingHeight == o.UnbondingHeight && UnbondingTime == o.UnbondingTime;
}

spb::Validator Validator::ToProto() const {
  spb::Validator p;
  p.set_operator_address(*OperatorAddress);
  // A completely empty key leaves the field absent, which FromProto reads back as the default
  // empty key.
  if (!ConsensusPubkey->TypeUrl.empty() || !ConsensusPubkey->Value.empty()) {
    codec::ToProtoAny(*ConsensusPubkey, p.mutable_consensus_pubkey());
  }
  p.set_jailed(Jailed);
  p.set_status(Status);
  p.set_tokens(Tokens.String());
  p.set_delegator_shares(std::string(DelegatorShares.Marshal()));
  *p.mutable_description() = Description->ToProto();
  p.set_unbonding_height(UnbondingHeight);
  TimeToProto(UnbondingTime, p.mutable_unbonding_time());
  auto* c = p.mutable_commission();
  *c->mutable_commission_rates() = Commission->CommissionRates.ToProto();
  TimeToProto(Commission->UpdateTime, c->mutable_update_time());
  p.set_min_self_delegation(MinSelfDelegation.String());
  p.set_unbonding_on_hold_ref_count(UnbondingOnHoldRefCount);
  for (uint64_t id : UnbondingIds) p.add_unbonding_ids(id);
  return p;
}

namespace {

// Empty text reads as zero, so a record with absent decimals still loads.
errors::Result<LegacyDec> UnmarshalDec(const std::string& text, std::string_view field) {
  // Any text other than the empty one sets the whole value.
  if (text.empty()) return math::LegacyZeroDec();
  LegacyDec d;
  if (auto err = d.Unmarshal(text)) return errors::Fail(errors::Wrapf(err, "invalid {}", field));
  return d;
}

}  // namespace

// Converts without judging: commission ranges, status and signs are not checked, and the key stays
// packed. The first number that does not parse ends the conversion with its error.
errors::Result<Validator> Validator::FromProto(const spb::Validator& p) {
  Validator v;
  v.OperatorAddress = p.operator_address();
  if (p.has_consensus_pubkey()) v.ConsensusPubkey = codec::FromProtoAny(p.consensus_pubkey());
  v.Jailed = p.jailed();
  v.Status = p.status();
  auto tokens = ParseInt(p.tokens(), "tokens");
  if (!tokens) return errors::Fail(tokens.error());
  v.Tokens = *tokens;
  auto shares = UnmarshalDec(p.delegator_shares(), "delegator shares");
  if (!shares) return errors::Fail(shares.error());
  v.DelegatorShares = *shares;
  v.Description = Description::FromProto(p.description());
  v.UnbondingHeight = p.unbonding_height();
  v.UnbondingTime = TimeFromProto(p.unbonding_time());
  const auto& r = p.commission().commission_rates();
  struct Commission commission;
  for (auto [text, out, name] : {std::tuple{&r.rate(), &commission.CommissionRates.Rate, "commission rate"},
                                 std::tuple{&r.max_rate(), &commission.CommissionRates.MaxRate, "max rate"},
                                 std::tuple{&r.max_change_rate(), &commission.CommissionRates.MaxChangeRate,
                                            "max change rate"}}) {
    auto d = UnmarshalDec(*text, name);
    if (!d) return errors::Fail(d.error());
    *out = *d;
  }
  commission.UpdateTime = TimeFromProto(p.commission().update_time());
  v.Commission = std::move(commission);
  auto min = ParseInt(p.min_self_delegation(), "min self delegation");
  if (!min) return errors::Fail(min.error());
  v.MinSelfDelegation = *min;
  v.UnbondingOnHoldRefCount = p.unbonding_on_hold_ref_count();
  v.UnbondingIds.assign(p.unbonding_ids().begin(), p.unbonding_ids().end());
  return v;
}

// Gives the error FromProto would give without building a validator. A new step there that can
// fail must be added here at the same place. The key is not unpacked, so a message that passes can
// still fail in UnmarshalValidator.
errors::Error Validator::CheckProto(const spb::Validator& p) {
  // FromProto's fallible steps in its order.
  using namespace std::string_view_literals;
  const auto& r = p.commission().commission_rates();
  if (auto v = ParseInt(p.tokens(), "tokens"sv); !v) return v.error();
  for (auto [text, name] : {std::pair{&p.delegator_shares(), "delegator shares"sv},
                            std::pair{&r.rate(), "commission rate"sv}, std::pair{&r.max_rate(), "max rate"sv},
                            std::pair{&r.max_change_rate(), "max change rate"sv}}) {
    if (auto d = UnmarshalDec(*text, name); !d) return d.error();
  }
  if (auto v = ParseInt(p.min_self_delegation(), "min self delegation"sv); !v) return v.error();
  return {};
}

std::string Validator::String() const {
  std::string out;
  google::protobuf::TextFormat::Printer printer;
  // Single-line mode separates fields with spaces and leaves one at the end, which the loop below
  // removes.
  printer.SetSingleLineMode(true);
  printer.PrintToString(ToProto(), &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

core::Bytes MustMarshalValidator(const Validator& v) {
  std::string out;
  if (!v.ToProto().SerializeToString(&out)) throw errors::Panic(std::string("failed to marshal validator"));
  return out;
}

// Decodes the message, converts it and then unpacks the key, and the first failure is returned.
errors::Result<Validator> UnmarshalValidator(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  spb::Validator p;
  if (auto err = cdc.Unmarshal(bytes, p)) return errors::Fail(err);
  auto v = Validator::FromProto(p);
  if (!v) return v;
  // Without a registry the validator is returned with its key still packed, and ConsPubKey on it
  // fails.
  if (const auto* reg = cdc.InterfaceRegistry(); reg != nullptr) {
    if (auto err = v->UnpackInterfaces(*reg)) return errors::Fail(err);
  }
  return v;
}

// For callers that treat unreadable bytes as fatal: any failure of UnmarshalValidator becomes a
// panic.
Validator MustUnmarshalValidator(const codec::ProtoCodec& cdc, core::BytesView bytes) {
  auto v = UnmarshalValidator(cdc, bytes);
  if (!v) Fatal(v.error());
  return std::move(*v);
}

// ---- lists ----

bool Validators::Less(size_t i, size_t j) const {
  // Compares decoded bytes, because the order of address texts can differ: the bech32 alphabet
  // does not follow the values it encodes. A bool cannot report a bad address, so that panics.
  auto a = ValidatorCodec->StringToBytes(*Validators[i].OperatorAddress);
  if (!a) Fatal(a.error());
  auto b = ValidatorCodec->StringToBytes(*Validators[j].OperatorAddress);
  if (!b) Fatal(b.error());
  // char may be signed, in which case 0x80 would sort before 0x01 without the casts.
  return std::lexicographical_compare(a->begin(), a->end(), b->begin(), b->end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

void Validators::Sort() {
  // Decode each address once; the order is the one Less gives.
  std::vector<std::pair<core::Bytes, size_t>> keys;
  // All addresses are decoded before a validator is moved, so a panic on a bad one leaves the list
  // as it was.
  keys.reserve(Len());
  for (size_t i = 0; i < Len(); ++i) {
    auto b = ValidatorCodec->StringToBytes(*Validators[i].OperatorAddress);
    if (!b) Fatal(b.error());
    keys.emplace_back(std::move(*b), i);
  }
  // Looks at the address alone, and std::sort is not stable, so validators with the same address
  // may end up in either order.
  std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) {
    return std::lexicographical_compare(x.first.begin(), x.first.end(), y.first.begin(), y.first.end(),
                                        [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
  });
  std::vector<Validator> sorted;
  sorted.reserve(Len());
  // Each index occurs once in keys, so no validator is moved from twice.
  for (auto& k : keys) sorted.push_back(std::move(Validators[k.second]));
  Validators = std::move(sorted);
}

std::string Validators::String() const {
  std::string out;
  for (const auto& v : Validators) out += v.String() + "\n";
  // Trims the newline after the last validator. An empty list has nothing to find and returns an
  // empty text before substr is reached.
  const auto first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(" \t\r\n");
  return out.substr(first, last - first + 1);
}

// The pointers lead into this list's own storage. Sorting, growing or destroying the list makes
// them invalid.
std::vector<const ValidatorI*> Validators::ToSDKValidators() const {
  std::vector<const ValidatorI*> out;
  out.reserve(Validators.size());
  for (const auto& v : Validators) out.push_back(&v);
  return out;
}

// Stops at the first failure; validators before it keep their unpacked keys.
errors::Error Validators::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  for (auto& v : Validators) {
    if (auto err = v.UnpackInterfaces(unpacker)) return err;
  }
  return {};
}

bool ValidatorsByVotingPower::Less(size_t i, size_t j, const Int& power_reduction) const {
  const Validator& a = Validators[i];
  const Validator& b = Validators[j];
  const int64_t pa = a.ConsensusPower(power_reduction);
  const int64_t pb = b.ConsensusPower(power_reduction);
  // Greater power comes first, so 5 is ordered before 3. Equal powers, including the zeros of
  // validators that are not bonded, fall through to ascending consensus address.
  if (pa != pb) return pa > pb;
  auto ca = a.GetConsAddr();
  auto cb = b.GetConsAddr();
  if (!ca || !cb) return false;
  return std::lexicographical_compare(ca->begin(), ca->end(), cb->begin(), cb->end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace framework::x::staking::types
