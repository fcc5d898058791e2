/*
 * Supplies the default governance parameters and checks a set of parameters against the rules
 * between them. The defaults are constants built on first use, which DefaultParams writes into the
 * record as text. ValidateBasic goes the other way: it parses the texts into decimals, turns
 * durations into exact nanoseconds and returns the first failure in a fixed order. It leaves the
 * record unchanged.
 */
#include "framework/x/gov/types/v1/params.h"

#include <fmt/format.h>

#include <limits>

#include "engine/types/duration/duration.h"
#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/types/helpers.h"
#include "framework/x/gov/types/v1beta1/records.h"

namespace framework::x::gov::types::v1 {

namespace {

using Dec = math::LegacyDec;

// Each call allocates anew, so it belongs only in the initializer of a function-local static,
// which runs once even when several threads arrive together.
const Dec& Const(const char* text) {
  // Leaked on purpose: read by every thread until exit.
  return *new Dec(math::LegacyMustNewDecFromStr(text));
}

// A duration's exact length in nanoseconds (seconds are 64 bits, so the
// product needs more).
__int128 Nanos(const google::protobuf::Duration& d) {
  // The cast comes before the product, which is then done in 128 bits; in 64 bits it would
  // overflow from about 9.2 billion seconds, some 292 years.
  return static_cast<__int128>(d.seconds()) * 1000000000 + d.nanos();
}

void SetSeconds(google::protobuf::Duration* d, int64_t s) {
  // Both fields are set, so no fraction from an earlier value survives.
  d->set_seconds(s);
  d->set_nanos(0);
}

// Refuses an empty list, coins that do not convert and coins that fail their own validation. The
// output is written only on success. ValidateBasic uses just the fact of an error and words its
// own text from the raw coins.
errors::Error ValidCoins(const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& c,
                         framework::types::Coins* out) {
  if (c.empty()) return errors::New("empty");
  auto coins = framework::types::CoinsFromProto(c);
  if (!coins) return coins.error();
  if (auto err = coins->Validate()) return err;
  *out = std::move(*coins);
  return errors::Error();
}

// A decimal field's first three checks: parse (with its "%w" text),
// then the lower and upper bounds the caller gives.
struct DecCheck {
  // The texts are prefixes: CheckDec appends the parse error to this one and the parsed decimal to
  // the other two.
  const char* parse;      // "...: %w"
  const char* low;        // "...: %s"
  // When true only negatives fail, so 0 passes; when false 0 fails as well.
  bool zero_ok;           // zero passes the lower bound
  const char* high;       // "...: %s"
};

// Accepts values up to and including 1, with the lower end set by zero_ok. The output is written
// only after all the checks pass, and the bound errors show the parsed decimal rather than the
// text given.
errors::Error CheckDec(const std::string& text, const DecCheck& c, Dec* out) {
  auto d = math::LegacyNewDecFromStr(text);
  // The parse error goes in twice, as text for the reader and as the cause, so callers can still
  // match it.
  if (!d) return errors::WithCause(fmt::format("{}{}", c.parse, d.error().Message()), d.error());
  if (c.zero_ok ? d->IsNegative() : !d->IsPositive()) return errors::New(fmt::format("{}{}", c.low, d->String()));
  if (d->GT(math::LegacyOneDec())) return errors::New(fmt::format("{}{}", c.high, d->String()));
  *out = std::move(*d);
  return errors::Error();
}

}  // namespace

const math::Int& DefaultMinDepositTokens() {
  // Held through a pointer that is never deleted, so the value stays usable while other statics
  // are destroyed at exit.
  static const auto* v = new math::Int(math::NewInt(10000000));
  return *v;
}
const math::Int& DefaultMinExpeditedDepositTokens() {
  // Derived from the regular default: 10000000 times 5 is 50000000. Any factor of 1 or less would
  // make DefaultParams fail ValidateBasic.
  static const auto* v = new math::Int(DefaultMinDepositTokens().Mul(math::NewInt(5)));
  return *v;
}
const Dec& DefaultQuorum() {
  static const Dec& v = Const("0.334");
  return v;
}
const Dec& DefaultThreshold() {
  static const Dec& v = Const("0.5");
  return v;
}
const Dec& DefaultExpeditedThreshold() {
  // Must stay above DefaultThreshold, here 0.667 against 0.5, or the defaults would be refused.
  static const Dec& v = Const("0.667");
  return v;
}
const Dec& DefaultVetoThreshold() {
  static const Dec& v = Const("0.334");
  return v;
}
const Dec& DefaultMinInitialDepositRatio() {
  // Zero is a legal value here, since ValidateBasic checks this ratio with zero accepted.
  static const Dec& v = Const("0");
  return v;
}
const Dec& DefaultProposalCancelRatio() {
  static const Dec& v = Const("0.5");
  return v;
}
const Dec& DefaultMinDepositRatio() {
  static const Dec& v = Const("0.01");
  return v;
}

// Has to yield a set that ValidateBasic accepts, so a changed default must still fit the rules
// between fields. Both deposits use the same denom, which makes their amounts directly comparable.
Params DefaultParams() {
  const std::string denom = framework::types::DefaultBondDenom();
  Params p;
  framework::types::CoinsToProto(framework::types::NewCoins(framework::types::NewCoin(denom, DefaultMinDepositTokens())),
                                 p.mutable_min_deposit());
  SetSeconds(p.mutable_max_deposit_period(), DefaultPeriodSeconds);
  SetSeconds(p.mutable_voting_period(), DefaultPeriodSeconds);
  p.set_quorum(DefaultQuorum().String());
  p.set_threshold(DefaultThreshold().String());
  p.set_veto_threshold(DefaultVetoThreshold().String());
  p.set_min_initial_deposit_ratio(DefaultMinInitialDepositRatio().String());
  p.set_proposal_cancel_ratio(DefaultProposalCancelRatio().String());
  p.set_proposal_cancel_dest(DefaultProposalCancelDestAddress);
  // Must be shorter than the voting period set above; equal periods are refused.
  SetSeconds(p.mutable_expedited_voting_period(), DefaultExpeditedPeriodSeconds);
  p.set_expedited_threshold(DefaultExpeditedThreshold().String());
  framework::types::CoinsToProto(
      framework::types::NewCoins(framework::types::NewCoin(denom, DefaultMinExpeditedDepositTokens())),
      p.mutable_expedited_min_deposit());
  p.set_burn_vote_quorum(DefaultBurnVoteQuorom);
  p.set_burn_proposal_deposit_prevote(DefaultBurnProposalPrevote);
  p.set_burn_vote_veto(DefaultBurnVoteVeto);
  p.set_min_deposit_ratio(DefaultMinDepositRatio().String());
  return p;
}

std::string DurationText(const google::protobuf::Duration& d) {
  const __int128 ns = Nanos(d);
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  // A length outside 64-bit nanoseconds prints as the nearest limit instead of wrapping round.
  // Only the text is affected, as the checks compare the exact values from Nanos.
  const int64_t clamped = ns > kMax ? kMax : ns < kMin ? kMin : static_cast<int64_t>(ns);
  return engine::types::FormatDuration(clamped);
}

// The order of the steps is part of the behaviour: with several bad fields the earliest one names
// the error. The numbers in the comments count the single checks. Later steps rely on earlier
// ones, as the comparisons between fields need both sides parsed.
errors::Error ValidateBasic(const Params& p) {
  using v1beta1::CoinsText;
  framework::types::Coins min_deposit, expedited;
  // 1-3: the two deposits, the expedited one above the regular one.
  if (ValidCoins(p.min_deposit(), &min_deposit)) {
    return errors::Newf("invalid minimum deposit: {}", CoinsText(p.min_deposit()));
  }
  if (ValidCoins(p.expedited_min_deposit(), &expedited)) {
    return errors::Newf("invalid expedited minimum deposit: {}", CoinsText(p.expedited_min_deposit()));
  }
  // Refused when the regular deposit covers the expedited one in full, so equal amounts fail: 10
  // against 10 is refused, 10 against 50 passes.
  if (min_deposit.IsAllGTE(expedited)) {
    return errors::Newf("expedited minimum deposit must be greater than minimum deposit: {}", expedited.String());
  }
  // 4-5
  if (!p.has_max_deposit_period()) return errors::Newf("maximum deposit period must not be nil: {}", 0);
  // Presence is tested first because an absent duration reads as zero and would be reported here
  // as not positive.
  if (Nanos(p.max_deposit_period()) <= 0) {
    return errors::New("maximum deposit period must be positive: " + DurationText(p.max_deposit_period()));
  }
  // 6-8: the quorum, whose upper-bound text repeats the text as given.
  auto quorum = math::LegacyNewDecFromStr(p.quorum());
  if (!quorum) return errors::WithCause("invalid quorum string: " + quorum.error().Message(), quorum.error());
  // Unlike the thresholds below, a quorum of exactly 0 is accepted, so the range is 0 to 1 with
  // both ends included.
  if (quorum->IsNegative()) return errors::Newf("quorom cannot be negative: {}", quorum->String());
  if (quorum->GT(math::LegacyOneDec())) return errors::Newf("quorom too large: {}", p.quorum());
  // 9-11
  Dec threshold, expedited_threshold, veto;
  if (auto err = CheckDec(p.threshold(),
                          {"invalid threshold string: ", "vote threshold must be positive: ", false,
                           "vote threshold too large: "},
                          &threshold)) {
    return err;
  }
  // 12-15
  if (auto err = CheckDec(p.expedited_threshold(),
                          {"invalid expedited threshold string: ", "expedited vote threshold must be positive: ", false,
                           "expedited vote threshold too large: "},
                          &expedited_threshold)) {
    return err;
  }
  // Equal values are refused. As the expedited threshold is at most 1, a regular threshold of 1
  // passes its own check but can never pass this one.
  if (expedited_threshold.LTE(threshold)) {
    return errors::Newf("expedited vote threshold {}, must be greater than the regular threshold {}",
                        expedited_threshold.String(), threshold.String());
  }
  // 16-18
  if (auto err = CheckDec(p.veto_threshold(),
                          {"invalid vetoThreshold string: ", "veto threshold must be positive: ", false,
                           "veto threshold too large: "},
                          &veto)) {
    return err;
  }
  // 19-23. The periods are compared exactly: as seconds in floating point,
  // periods above about 97 days that differ by nanoseconds compare equal.
  if (!p.has_voting_period()) return errors::New("voting period must not be nil");
  if (Nanos(p.voting_period()) <= 0) {
    return errors::Newf("voting period must be positive: {}", DurationText(p.voting_period()));
  }
  if (!p.has_expedited_voting_period()) return errors::Newf("expedited voting period must not be nil: {}", 0);
  if (Nanos(p.expedited_voting_period()) <= 0) {
    return errors::Newf("expedited voting period must be positive: {}", DurationText(p.expedited_voting_period()));
  }
  // Strict as well: equal periods fail, and a difference of one nanosecond is enough to pass.
  if (Nanos(p.expedited_voting_period()) >= Nanos(p.voting_period())) {
    return errors::Newf("expedited voting period {} must be strictly less than the regular voting period {}",
                        DurationText(p.expedited_voting_period()), DurationText(p.voting_period()));
  }
  // 24-29: the two ratios, zero accepted.
  Dec ratio;
  // Both calls write to the same scratch value, which nothing reads; only the range from 0 to 1
  // matters for these fields.
  if (auto err = CheckDec(p.min_initial_deposit_ratio(),
                          {"invalid minimum initial deposit ratio of proposal: ",
                           "minimum initial deposit ratio of proposal must be positive: ", true,
                           "minimum initial deposit ratio of proposal is too large: "},
                          &ratio)) {
    return err;
  }
  if (auto err = CheckDec(p.proposal_cancel_ratio(),
                          {"invalid burn rate of cancel proposal: ", "burn rate of cancel proposal must be positive: ",
                           true, "burn rate of cancel proposal is too large: "},
                          &ratio)) {
    return err;
  }
  // 30
  if (!p.proposal_cancel_dest().empty() && !framework::types::AccAddressFromBech32(p.proposal_cancel_dest())) {
    // An empty destination is accepted without decoding; any other text must decode as a bech32
    // address.
    return errors::Newf("deposits destination address is invalid: {}", p.proposal_cancel_dest());
  }
  return errors::Error();
}

}  // namespace framework::x::gov::types::v1
