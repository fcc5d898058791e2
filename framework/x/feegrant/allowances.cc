/*
 * Decides whether a fee may be spent under an allowance, lowers what is left of it, and converts
 * allowances to and from protobuf. Accept answers with a removal flag and an error: the flag tells
 * the caller that the allowance has expired or is used up. The classes keep working fields beside
 * a message, `msg_`, and code that changes a field has to bring the message up to date. One kind
 * wraps another allowance, held both as a live object and in packed form, and UnpackAllowance
 * rebuilds such nesting recursively down to a fixed depth.
 */
#include "framework/x/feegrant/allowances.h"

#include <limits>
#include <string_view>
#include <unordered_set>

#include <google/protobuf/duration.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/timestamp.pb.h>

#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/x/feegrant/errors.h"

namespace framework::x::feegrant {

using framework::types::ErrInvalidCoins;

namespace {

// Depth 10 is still unpacked and 11 is refused, which bounds the recursion on nested input.
constexpr int kMaxDepth = 10;
constexpr int64_t kNanos = 1'000'000'000;

void TimeToProto(const Time& t, google::protobuf::Timestamp* out) {
  out->set_seconds(t.UnixSeconds());
  out->set_nanos(t.Nanosecond());
}
Time TimeFromProto(const google::protobuf::Timestamp& ts) { return Time::Unix(ts.seconds(), ts.nanos()); }

// Saturates: a duration beyond the int64 nanosecond range is as long (or as
// negative) as it can be.
int64_t DurationNanos(const google::protobuf::Duration& d) {
  int64_t out = 0;
  // Either step can overflow. 9,223,372,036 seconds still fit as nanoseconds; one second more does
  // not and gives the maximum.
  if (__builtin_mul_overflow(d.seconds(), kNanos, &out) || __builtin_add_overflow(out, int64_t(d.nanos()), &out)) {
    return d.seconds() < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return out;
}
void DurationToProto(int64_t nanos, google::protobuf::Duration* out) {
  // Division and remainder both truncate toward zero, so the two parts share a sign as protobuf's
  // Duration requires: -1,500,000,000 becomes -1 s and -500,000,000 ns.
  out->set_seconds(nanos / kNanos);
  out->set_nanos(static_cast<int32_t>(nanos % kNanos));
}

errors::Result<Coins> ReadCoins(const google::protobuf::RepeatedPtrField<halvoro::base::v1beta1::Coin>& in) {
  auto c = framework::types::CoinsFromProto(in);
  if (!c) return errors::Fail(ErrInvalidCoins.Wrap(c.error().Message()));
  return c;
}

// a SafeSub b; a fee that is no valid coin set is refused rather than
// letting the coin arithmetic throw.
errors::Result<std::pair<Coins, bool>> SafeSub(const Coins& a, const Coins& b) {
  try {
    // The pair holds the difference and a flag that is true when some amount went below zero;
    // callers must look at the flag before keeping the difference.
    return a.SafeSub(b);
  } catch (const errors::Panic& p) {
    return errors::Fail(ErrInvalidCoins.Wrap(p.what()));
  }
}

// The type URL is not looked at here, so the caller must have matched it to T first: bytes of
// another message type may parse without an error.
template <typename T>
errors::Result<T> ParseKind(const google::protobuf::Any& any) {
  T msg;
  if (!msg.ParseFromString(any.value())) {
    return errors::Fail(errors::Newf("failed to decode {}", T::descriptor()->full_name()));
  }
  return msg;
}

const std::string& NameOf(const google::protobuf::Descriptor* d) { return d->full_name(); }

}  // namespace

Time AddNanos(const Time& t, int64_t nanos) {
  // Truncation gives the remainder the sign of `nanos`, so the nanosecond sum below can be
  // negative or exceed a second, and Time::Unix carries it. 10.7 s plus 1,600,000,000 ns becomes
  // Unix(11, 1,300,000,000), which is 12.3 s.
  int64_t sec = nanos / kNanos, ns = nanos % kNanos, out = 0;
  if (__builtin_add_overflow(t.UnixSeconds(), sec, &out)) {
    // Half the range, so that the carry from the nanoseconds cannot overflow in turn.
    out = sec < 0 ? std::numeric_limits<int64_t>::min() / 2 : std::numeric_limits<int64_t>::max() / 2;
  }
  return Time::Unix(out, t.Nanosecond() + ns);
}

// ---- BasicAllowance ----

BasicAllowance::BasicAllowance(std::optional<Coins> spendLimit, std::optional<Time> expiration)
    : expiration_(expiration) {
  if (expiration_) TimeToProto(*expiration_, msg_.mutable_expiration());
  SetSpendLimit(std::move(spendLimit));
}

// The way to change the limit after construction: it updates the field and the message together,
// so the two cannot drift apart.
void BasicAllowance::SetSpendLimit(std::optional<Coins> limit) {
  spendLimit_ = std::move(limit);
  msg_.clear_spend_limit();
  if (spendLimit_) framework::types::CoinsToProto(*spendLimit_, msg_.mutable_spend_limit());
}

errors::Result<std::shared_ptr<BasicAllowance>> BasicAllowance::FromProto(const fpb::BasicAllowance& msg) {
  std::optional<Coins> limit;
  // A repeated field cannot tell a missing list from an empty one, so an empty list is read as no
  // limit at all.
  if (msg.spend_limit_size() > 0) {
    auto c = ReadCoins(msg.spend_limit());
    if (!c) return errors::Fail(c.error());
    limit = std::move(*c);
  }
  std::optional<Time> exp;
  if (msg.has_expiration()) exp = TimeFromProto(msg.expiration());
  return std::make_shared<BasicAllowance>(std::move(limit), exp);
}

const std::string& BasicAllowance::TypeName() const { return NameOf(fpb::BasicAllowance::descriptor()); }

AcceptResult BasicAllowance::Accept(const Context& ctx, const Coins& fee, const std::vector<MsgPtr>&) {
  // The comparison is strict: a block whose time equals the expiration may still spend. An expired
  // allowance is refused and flagged for removal at once.
  if (expiration_ && *expiration_ < ctx.BlockTime()) return {true, ErrFeeLimitExpired.Wrap("basic allowance")};
  if (!spendLimit_) return {};
  auto left = SafeSub(*spendLimit_, fee);
  if (!left) return {false, left.error()};
  // The limit is replaced only after this check, so a refused fee leaves it as it was.
  if (left->second) return {false, ErrFeeLimitExceeded.Wrap("basic allowance")};
  // A used-up limit has to be flagged for removal: an empty coin list written to protobuf would be
  // read back by FromProto as unlimited.
  const bool usedUp = left->first.IsZero();
  SetSpendLimit(std::move(left->first));
  return {usedUp, {}};
}

errors::Error BasicAllowance::ValidateBasic() const {
  if (spendLimit_) {
    // Validate returns an error, so a true value here means the coins are malformed.
    if (spendLimit_->Validate()) return ErrInvalidCoins.Wrapf("send amount is invalid: {}", spendLimit_->String());
    if (!spendLimit_->IsAllPositive()) return ErrInvalidCoins.Wrap("spend limit must be positive");
  }
  // Refuses instants before 1970; the last second of 1969 has the value -1.
  if (expiration_ && expiration_->UnixSeconds() < 0) {
    return ErrInvalidDuration.Wrap("expiration time cannot be negative");
  }
  return {};
}

// ---- PeriodicAllowance ----

PeriodicAllowance::PeriodicAllowance(BasicAllowance basic, int64_t periodNanos, Coins periodSpendLimit,
                                     Coins periodCanSpend, Time periodReset)
    : basic_(std::move(basic)),
      period_(periodNanos),
      periodSpendLimit_(std::move(periodSpendLimit)),
      periodCanSpend_(std::move(periodCanSpend)),
      periodReset_(periodReset) {
  Sync();
}

// Rebuilds the message from the fields. It has to run after a change to any of them, including a
// change made inside `basic_`, whose message is copied here.
void PeriodicAllowance::Sync() {
  *msg_.mutable_basic() = basic_.Proto();
  DurationToProto(period_, msg_.mutable_period());
  msg_.clear_period_spend_limit();
  framework::types::CoinsToProto(periodSpendLimit_, msg_.mutable_period_spend_limit());
  msg_.clear_period_can_spend();
  framework::types::CoinsToProto(periodCanSpend_, msg_.mutable_period_can_spend());
  TimeToProto(periodReset_, msg_.mutable_period_reset());
}

errors::Result<std::shared_ptr<PeriodicAllowance>> PeriodicAllowance::FromProto(const fpb::PeriodicAllowance& msg) {
  // If the message has no basic part, protobuf supplies a default one, which gives an allowance
  // without limit or expiration.
  auto basic = BasicAllowance::FromProto(msg.basic());
  if (!basic) return errors::Fail(basic.error());
  auto limit = ReadCoins(msg.period_spend_limit());
  if (!limit) return errors::Fail(limit.error());
  auto can = ReadCoins(msg.period_can_spend());
  if (!can) return errors::Fail(can.error());
  return std::make_shared<PeriodicAllowance>(std::move(**basic), DurationNanos(msg.period()), std::move(*limit),
                                             std::move(*can), TimeFromProto(msg.period_reset()));
}

const std::string& PeriodicAllowance::TypeName() const { return NameOf(fpb::PeriodicAllowance::descriptor()); }

// Renews the period's allotment once its reset instant is reached; a block exactly at that instant
// already renews. It changes only the fields and leaves `msg_` to the caller's Sync.
void PeriodicAllowance::TryResetPeriod(const Time& blockTime) {
  if (blockTime < periodReset_) return;
  const auto& limit = basic_.SpendLimit();
  bool short_ = false;
  if (limit && !limit->empty()) {
    auto d = SafeSub(*limit, periodSpendLimit_);
    // True when the overall limit no longer covers a full period in some denomination. A
    // subtraction that fails counts as not short.
    short_ = d && d->second;
  }
  // When short, the whole remaining limit becomes the allotment: with 30 left overall and 50 per
  // period, 30 can be spent.
  periodCanSpend_ = short_ ? *limit : periodSpendLimit_;
  periodReset_ = AddNanos(periodReset_, period_);
  // Keeps the schedule when the block falls within the next period and restarts it from the block
  // otherwise. With a reset at 100 s and a period of 10 s, a block at 105 s gives 110 s; a block
  // at 150 s gives 160 s, without stepping through the missed periods.
  if (blockTime > periodReset_) periodReset_ = AddNanos(blockTime, period_);
}

AcceptResult PeriodicAllowance::Accept(const Context& ctx, const Coins& fee, const std::vector<MsgPtr>&) {
  const Time now = ctx.BlockTime();
  const auto& exp = basic_.Expiration();
  if (exp && now > *exp) return {true, ErrFeeLimitExpired.Wrap("absolute limit")};
  // Comes before the subtraction, so the first fee after a reset is measured against the new
  // allotment.
  TryResetPeriod(now);
  auto can = SafeSub(periodCanSpend_, fee);
  if (!can) return {false, can.error()};
  // A refused fee leaves no negative amount behind, even in memory.
  if (can->second) return {false, ErrFeeLimitExceeded.Wrap("period limit")};
  periodCanSpend_ = std::move(can->first);
  // Without an overall limit only the period's allotment restrains spending, so such an allowance
  // is never reported as used up.
  if (!basic_.SpendLimit()) {
    Sync();
    return {};
  }
  auto left = SafeSub(*basic_.SpendLimit(), fee);
  if (!left) return {false, left.error()};
  if (left->second) return {false, ErrFeeLimitExceeded.Wrap("absolute limit")};
  // Only the overall limit decides removal; an exhausted period just waits for its next reset.
  const bool usedUp = left->first.IsZero();
  basic_.SetSpendLimit(std::move(left->first));
  // Sync is called on the accepting paths only, so a refusal leaves `msg_` as it was.
  Sync();
  return {usedUp, {}};
}

errors::Error PeriodicAllowance::ValidateBasic() const {
  if (auto err = basic_.ValidateBasic()) return err;
  if (periodSpendLimit_.Validate()) {
    return ErrInvalidCoins.Wrapf("spend amount is invalid: {}", periodSpendLimit_.String());
  }
  if (!periodSpendLimit_.IsAllPositive()) return ErrInvalidCoins.Wrap("spend limit must be positive");
  if (periodCanSpend_.Validate()) {
    return ErrInvalidCoins.Wrapf("can spend amount is invalid: {}", periodCanSpend_.String());
  }
  if (periodCanSpend_.IsAnyNegative()) return ErrInvalidCoins.Wrap("can spend must not be negative");
  // Each denomination of the period limit must also occur in the overall limit, when there is one;
  // amounts are not compared.
  if (basic_.SpendLimit() && !periodSpendLimit_.DenomsSubsetOf(*basic_.SpendLimit())) {
    return ErrInvalidCoins.Wrap("period spend limit has different currency than basic spend limit");
  }
  // A period of zero passes this check.
  if (period_ < 0) return ErrInvalidDuration.Wrap("negative clock step");
  return {};
}

// ---- AllowedMsgAllowance ----

errors::Result<std::shared_ptr<AllowedMsgAllowance>> AllowedMsgAllowance::New(const FeeAllowanceI& allowance,
                                                                              std::vector<std::string> allowed) {
  std::shared_ptr<AllowedMsgAllowance> a(new AllowedMsgAllowance());
  if (auto err = a->SetAllowance(allowance)) return errors::Fail(err);
  a->allowed_ = std::move(allowed);
  // The names are kept twice: `allowed_` is what Accept reads, and `msg_` is what carries them in
  // the protobuf form.
  for (const auto& m : a->allowed_) a->msg_.add_allowed_messages(m);
  return a;
}

errors::Result<std::shared_ptr<AllowedMsgAllowance>> AllowedMsgAllowance::FromProto(
    const fpb::AllowedMsgAllowance& msg, int depth) {
  std::shared_ptr<AllowedMsgAllowance> a(new AllowedMsgAllowance());
  a->msg_ = msg;
  a->allowed_.assign(msg.allowed_messages().begin(), msg.allowed_messages().end());
  // A missing inner allowance is no error at this point; GetAllowance and ValidateBasic report it
  // later.
  if (msg.has_allowance()) {
    auto inner = UnpackAllowance(msg.allowance(), depth + 1);
    if (!inner) return errors::Fail(inner.error());
    a->inner_ = std::move(*inner);
  }
  return a;
}

std::shared_ptr<FeeAllowanceI> AllowedMsgAllowance::Clone() const {
  auto c = std::make_shared<AllowedMsgAllowance>(*this);
  // The copy constructor copies only the pointer. Without this deep copy, spending through the
  // clone would lower the original's limits.
  if (inner_) c->inner_ = inner_->Clone();
  return c;
}

const std::string& AllowedMsgAllowance::TypeName() const { return NameOf(fpb::AllowedMsgAllowance::descriptor()); }

// Hands out the live inner object, not a copy, so an Accept called through the result changes
// `inner_` itself.
errors::Result<AllowancePtr> AllowedMsgAllowance::GetAllowance() const {
  if (!inner_) return errors::Fail(ErrNoAllowance.Wrap("failed to get allowance"));
  return inner_;
}

errors::Error AllowedMsgAllowance::SetAllowance(const FeeAllowanceI& allowance) {
  // Packing comes first, so a failure leaves both the inner object and `msg_` untouched.
  auto packed = PackAllowance(allowance);
  if (!packed) return packed.error();
  // Accept passes the inner object back to itself, where only the packed form needs renewing. Any
  // other allowance is cloned, so the caller's later changes do not reach this one.
  if (&allowance != inner_.get()) inner_ = allowance.Clone();
  *msg_.mutable_allowance() = std::move(*packed);
  return {};
}

errors::Result<std::optional<Time>> AllowedMsgAllowance::ExpiresAt() const {
  auto inner = GetAllowance();
  if (!inner) return errors::Fail(inner.error());
  return (*inner)->ExpiresAt();
}

AcceptResult AllowedMsgAllowance::Accept(const Context& ctx, const Coins& fee, const std::vector<MsgPtr>& msgs) {
  std::unordered_set<std::string_view> allowed;
  for (const auto& m : allowed_) {
    // Gas is charged per listed name, duplicates included, and then per message checked: three
    // names and two permitted messages cost five times kCheckMsgGas. Changing the loops changes
    // the gas used.
    ctx.GasMeter()->ConsumeGas(kCheckMsgGas, "check msg");
    // The set holds views into the strings of `allowed_`, which must not change while the set is
    // in use.
    allowed.insert(m);
  }
  for (const auto& m : msgs) {
    ctx.GasMeter()->ConsumeGas(kCheckMsgGas, "check msg");
    // Listed names need the leading slash, as in "/package.Message"; one without it never matches.
    // A null message is refused, and an empty message list passes.
    if (!m || !allowed.contains("/" + m->GetDescriptor()->full_name())) {
      return {false, ErrMessageNotAllowed.Wrap("message does not exist in allowed messages")};
    }
  }
  auto inner = GetAllowance();
  if (!inner) return {false, inner.error()};
  AcceptResult r = (*inner)->Accept(ctx, fee, msgs);
  // The inner Accept lowered its limits in place, so the packed copy in `msg_` is now stale and is
  // rebuilt. A refused or removable allowance is not repacked.
  if (!r.Err && !r.Remove) {
    if (auto err = SetAllowance(**inner)) return {false, err};
  }
  return r;
}

errors::Error AllowedMsgAllowance::ValidateBasic() const {
  if (!msg_.has_allowance()) return ErrNoAllowance.Wrap("allowance should not be empty");
  if (allowed_.empty()) return ErrNoMessages.Wrap("allowed messages shouldn't be empty");
  auto inner = GetAllowance();
  if (!inner) return inner.error();
  return (*inner)->ValidateBasic();
}

// ---- packing ----

std::string TypeURL(const FeeAllowanceI& a) { return "/" + a.TypeName(); }

errors::Result<google::protobuf::Any> PackAllowance(const FeeAllowanceI& a) {
  const auto* m = a.AsMessage();
  if (m == nullptr) return errors::Fail(framework::types::ErrPackAny.Wrapf("cannot proto marshal {}", a.TypeName()));
  google::protobuf::Any any;
  any.set_type_url(TypeURL(a));
  std::string bytes;
  google::protobuf::io::StringOutputStream s(&bytes);
  google::protobuf::io::CodedOutputStream out(&s);
  // Asks for a fixed order where protobuf leaves it open, such as map entries, so equal allowances
  // do not serialize to differing bytes.
  out.SetSerializationDeterministic(true);
  if (!m->SerializeToCodedStream(&out)) {
    return errors::Fail(framework::types::ErrPackAny.Wrapf("cannot proto marshal {}", a.TypeName()));
  }
  // The stream writes into space reserved ahead in `bytes`. Trim gives the unused end back, and
  // without it the moved string could carry extra bytes.
  out.Trim();
  any.set_value(std::move(bytes));
  return any;
}

errors::Result<AllowancePtr> UnpackAllowance(const google::protobuf::Any& any, int depth) {
  if (any.type_url().empty()) return errors::Fail(ErrNoAllowance.Wrap("failed to get allowance"));
  if (depth > kMaxDepth) return errors::Fail(errors::New("max depth exceeded"));
  const std::string_view url = any.type_url();
  // Matches exactly a slash followed by the full type name; anything in front of the slash is
  // refused. Comparing the sizes first also guarantees that index 0 exists.
  auto is = [&](const google::protobuf::Descriptor* d) { return url.size() == d->full_name().size() + 1 && url.substr(1) == d->full_name() && url[0] == '/'; };
  if (is(fpb::BasicAllowance::descriptor())) {
    auto m = ParseKind<fpb::BasicAllowance>(any);
    if (!m) return errors::Fail(m.error());
    auto a = BasicAllowance::FromProto(*m);
    if (!a) return errors::Fail(a.error());
    return AllowancePtr(std::move(*a));
  }
  if (is(fpb::PeriodicAllowance::descriptor())) {
    auto m = ParseKind<fpb::PeriodicAllowance>(any);
    if (!m) return errors::Fail(m.error());
    auto a = PeriodicAllowance::FromProto(*m);
    if (!a) return errors::Fail(a.error());
    return AllowancePtr(std::move(*a));
  }
  if (is(fpb::AllowedMsgAllowance::descriptor())) {
    auto m = ParseKind<fpb::AllowedMsgAllowance>(any);
    if (!m) return errors::Fail(m.error());
    // The depth is passed on unchanged because FromProto adds the one for its inner allowance;
    // adding it here too would halve the permitted nesting.
    auto a = AllowedMsgAllowance::FromProto(*m, depth);
    if (!a) return errors::Fail(a.error());
    return AllowancePtr(std::move(*a));
  }
  return errors::Fail(errors::Newf("unable to resolve type URL {}", any.type_url()));
}

}  // namespace framework::x::feegrant
