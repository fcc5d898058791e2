/*
 * Computes how much of an account's original coins has vested at a given time, how much stays
 * locked, and how delegations divide between vesting and free coins. Each account owns one
 * protobuf message and keeps decoded coin sets beside it: construction loads the sets from the
 * message, and tracking or decoding writes them back, so the two must be kept in step. The kinds
 * supply the vested coins for a time, and the vesting coins are the original minus those. The New
 * functions fill a message, wrap it in an account and return that account together with the result
 * of its validation.
 */
#include "framework/x/auth/vesting/types/vesting.h"

#include <limits>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin_lodex.h"
#include "framework/types/coin_proto.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "halvoro/vesting/v1beta1/vesting.pb.h"

namespace framework::x::auth::vesting::types {

namespace pb = google::protobuf;
namespace vpb = halvoro::vesting::v1beta1;
namespace lodex = codec::lodex;
using ::framework::math::Int;
using ::framework::math::LegacyDec;
using i128 = __int128;

namespace {

// Clamps instead of wrapping. Callers do their sums in 128 bits and narrow once at the end, so a
// partial sum may leave the 64-bit range and come back without harm.
int64_t Saturate(i128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Leaves by exception, since the coin arithmetic below returns plain sets and has no error value
// to hand back.
[[noreturn]] void Abort(const char* text) { throw errors::Panic(std::string(text)); }

// a - b for sorted sets, zero results dropped, aborting on a negative
// amount as the state machine's coin subtraction does. Both sides are the
// account's own validated coins (or sums and parts of them), so the
// denominations need no second check: one merge walk.
Coins SubOrAbort(const Coins& a, const Coins& b) {
  Coins out;
  out.reserve(a.size());
  size_t j = 0;
  for (const Coin& c : a) {
    // A denomination found only in b would go negative, so it aborts unless its amount is not
    // positive.
    while (j < b.size() && b[j].Denom < c.Denom) {
      if (b[j].Amount.IsPositive()) Abort("negative coin amount");
      ++j;
    }
    Int left = c.Amount;
    // Stepping j past the match keeps the final loop from seeing this denomination again. For
    // example, 10 aaa and 5 bbb minus 10 aaa and 2 bbb leaves just 3 bbb.
    if (j < b.size() && b[j].Denom == c.Denom) left = left.Sub(b[j++].Amount);
    if (left.IsNegative()) Abort("negative coin amount");
    if (!left.IsZero()) out.push_back(Coin{c.Denom, std::move(left)});
  }
  // What is left of b sorts after the last denomination of a, so it has nothing to be taken from.
  for (; j < b.size(); ++j) {
    if (b[j].Amount.IsPositive()) Abort("negative coin amount");
  }
  return out;
}

// Validate returns an error, which tests true on failure, so the negation means valid. An empty
// set is refused as well.
bool ValidNonEmpty(const Coins& c) { return !c.Validate() && !c.empty() && c.IsAllPositive(); }

// Holds only for values from 0 up to 2^64 - 1, as the cast drops the sign and the higher bits. The
// caller must establish that range first.
Int IntOf(i128 v) { return ::framework::math::NewIntFromUint64(static_cast<uint64_t>(v)); }

// An owned copy of a kind's message and its record.
template <class P>
BaseVestingAccount::Owner CopyOwner(const pb::Message& m) {
  // The cast is unchecked, so m must really be a P; the copy constructors ensure this by passing a
  // message of their own kind. The record pointer leads into the new copy and stays valid when the
  // shared pointer moves, because the message itself stays where it is.
  auto p = std::make_shared<P>(static_cast<const P&>(m));
  auto* rec = p->mutable_base_vesting_account();
  return {std::move(p), rec};
}

// Takes over a message if it is a P. A null pointer or a message of another type gives a fresh,
// empty P instead, which is how the default constructors work.
template <class P>
BaseVestingAccount::Owner OwnerOf(std::shared_ptr<pb::Message> m) {
  auto p = std::dynamic_pointer_cast<P>(std::move(m));
  if (!p) p = std::make_shared<P>();
  auto* rec = p->mutable_base_vesting_account();
  return {std::move(p), rec};
}

// Visits the record's own fields whatever the dynamic type (no virtual
// dispatch back to the kind).
struct RecordFields final : lodex::Object {
  explicit RecordFields(BaseVestingAccount& a) : acc(a) {}
  // The qualified call is essential: a virtual one would reach the kind's own LodexFields, which
  // visits its record through this struct, and the recursion would not end.
  void LodexFields(lodex::Visitor& v) override { acc.BaseVestingAccount::LodexFields(v); }
  BaseVestingAccount& acc;
};

// Borrows the period by reference, so decoding writes straight into the list element.
struct PeriodForm final : lodex::Object {
  explicit PeriodForm(Period& p) : period(p) {}
  void LodexFields(lodex::Visitor& v) override {
    v.Int64("length", period.Length);
    ::framework::types::VisitCoinsLodex(v, "amount", period.Amount);
  }
  Period& period;
};

}  // namespace

// ---- periods ----

std::chrono::nanoseconds Period::Duration() const {
  // Widened before multiplying, as the product can pass 64 bits: 10000000000 seconds is 10^19
  // nanoseconds, above the limit of about 9.22 * 10^18, and yields the largest value.
  return std::chrono::nanoseconds(Saturate(static_cast<i128>(Length) * 1000000000));
}

int64_t Periods::TotalLength() const {
  i128 sum = 0;
  for (const auto& p : *this) sum += p.Length;
  return Saturate(sum);
}

// Adds whole seconds and converts once. Adding the separate durations would clamp each period
// first and could give another total.
std::chrono::nanoseconds Periods::TotalDuration() const {
  i128 sum = 0;
  for (const auto& p : *this) sum += p.Length;
  return std::chrono::nanoseconds(Saturate(sum * 1000000000));
}

Coins Periods::TotalAmount() const {
  Coins total;
  for (const auto& p : *this) total = total.Add(p.Amount);
  return total;
}

std::string Periods::String() const {
  std::string joined;
  for (size_t i = 0; i < size(); ++i) {
    vpb::Period m;
    m.set_length((*this)[i].Length);
    ::framework::types::CoinsToProto((*this)[i].Amount, m.mutable_amount());
    if (i > 0) joined += ", ";
    joined += m.ShortDebugString();
  }
  std::string s = "Vesting Periods:\n\t\t" + joined;
  // Trimming matters for an empty list, where the heading's trailing newline and tabs would
  // otherwise remain: the result is then just "Vesting Periods:".
  const size_t b = s.find_first_not_of(" \t\n\r\v\f");
  const size_t e = s.find_last_not_of(" \t\n\r\v\f");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void VisitPeriodsLodex(lodex::Visitor& v, std::string_view name, Periods& periods) {
  bool null = false;  // written as [] even when empty
  v.ListOf(
      name, periods,
      [](lodex::Visitor& vis, Period& p) {
        PeriodForm f(p);
        vis.Record("", f);
      },
      &null);
}

const codec::types::InterfaceType& VestingAccountInterface() {
  class Iface final : public codec::types::InterfaceType {
   public:
    Iface() : InterfaceType("exported.VestingAccount") {}
    bool Holds(const codec::types::CachedValue& v) const override {
      // Membership follows the C++ class of the value, not a registered name.
      return dynamic_cast<const VestingAccount*>(&v) != nullptr;
    }
  };
  // Created on first use and never deleted, so the returned reference stays valid even while other
  // statics are being destroyed.
  static const codec::types::InterfaceType* t = new Iface();
  return *t;
}

// ---- BaseVestingAccount ----

BaseVestingAccount::BaseVestingAccount() : BaseVestingAccount(std::make_shared<Record>()) {}

namespace {
// For a bare account the owning message and the record are the same object. Null stands for an
// empty record.
BaseVestingAccount::Owner SelfOwned(std::shared_ptr<vpb::BaseVestingAccount> rec) {
  if (!rec) rec = std::make_shared<vpb::BaseVestingAccount>();
  auto* raw = rec.get();
  return {std::move(rec), raw};
}
}  // namespace

BaseVestingAccount::BaseVestingAccount(std::shared_ptr<Record> msg) : BaseVestingAccount(SelfOwned(std::move(msg))) {}

// The record pointer must lead into the owning message. base_ gets a shared pointer that aims at
// the nested base account but shares ownership of the whole message, so the message lives as long
// as either holder needs it. This requires owner_ and rec_ to be set before base_.
BaseVestingAccount::BaseVestingAccount(Owner owner)
    : owner_(std::move(owner.first)),
      rec_(owner.second),
      base_(std::shared_ptr<auth::BaseAccount::Proto>(owner_, rec_->mutable_base_account())) {
  LoadFromRecord();
}

// Copies only the record, so copying a kind through this constructor gives a bare account without
// the kind's start time or periods.
BaseVestingAccount::BaseVestingAccount(const BaseVestingAccount& o)
    : BaseVestingAccount(o, SelfOwned(std::make_shared<Record>(*o.rec_))) {}

// The owner must already hold a copy of o's record. The decoded sets, the public key and any
// decoding error are taken from o directly rather than decoded again.
BaseVestingAccount::BaseVestingAccount(const BaseVestingAccount& o, Owner owner)
    : owner_(std::move(owner.first)),
      rec_(owner.second),
      base_(std::shared_ptr<auth::BaseAccount::Proto>(owner_, rec_->mutable_base_account()), o.base_.GetPubKey()),
      original_(o.original_),
      delegatedFree_(o.delegatedFree_),
      delegatedVesting_(o.delegatedVesting_),
      decodeErr_(o.decodeErr_) {}

BaseVestingAccount::~BaseVestingAccount() = default;

// A constructor cannot return an error, so the first failure is kept in decodeErr_ and reported
// later by UnpackInterfaces. The set that failed is left as it was, and the remaining ones are
// still loaded.
void BaseVestingAccount::LoadFromRecord() {
  auto load = [this](const auto& field, Coins& out) {
    auto c = ::framework::types::CoinsFromProto(field);
    if (!c) {
      if (!decodeErr_) decodeErr_ = c.error();
      return;
    }
    out = std::move(*c);
  };
  load(rec_->original_vesting(), original_);
  load(rec_->delegated_free(), delegatedFree_);
  load(rec_->delegated_vesting(), delegatedVesting_);
}

// Must follow every change to the two delegated sets, or String, which prints the message, would
// show old amounts. The original coins are not written here because tracking never alters them.
void BaseVestingAccount::SyncDelegations() {
  ::framework::types::CoinsToProto(delegatedFree_, rec_->mutable_delegated_free());
  ::framework::types::CoinsToProto(delegatedVesting_, rec_->mutable_delegated_vesting());
}

void BaseVestingAccount::Reset() {
  owner_->Clear();
  base_ = auth::BaseAccount(std::shared_ptr<auth::BaseAccount::Proto>(owner_, rec_->mutable_base_account()));
  original_.clear();
  delegatedFree_.clear();
  delegatedVesting_.clear();
  decodeErr_ = {};
}

std::string BaseVestingAccount::String() const { return owner_->ShortDebugString(); }
int64_t BaseVestingAccount::EndTime() const { return rec_->end_time(); }

// Vesting coins that are already delegated no longer count as locked. With 100 vesting and 30
// delegated vesting, 70 are locked; with 120 delegated vesting the minimum is 100, and the
// denomination drops out.
Coins BaseVestingAccount::LockedCoinsFromVesting(const Coins& vesting) const {
  // vesting - min(vesting, delegated vesting), denomination by denomination.
  Coins out;
  out.reserve(vesting.size());
  for (const Coin& c : vesting) {
    const Coin* d = delegatedVesting_.FindPtr(c.Denom);
    // Nothing vesting is delegated in this denomination, so its whole amount stays locked.
    if (d == nullptr || !d->Amount.IsPositive()) {
      if (c.Amount.IsNegative()) Abort("negative coin amount");
      if (!c.Amount.IsZero()) out.push_back(c);
      continue;
    }
    Int left = c.Amount.Sub(::framework::math::MinInt(c.Amount, d->Amount));
    if (left.IsNegative()) Abort("negative coin amount");
    if (!left.IsZero()) out.push_back(Coin{c.Denom, std::move(left)});
  }
  return out;
}

// Splits a delegation, using up vesting coins before free ones. With 100 vesting, 60 of them
// already delegated, and a delegation of 70, x is min(40, 70) = 40 and y is 30, so delegated
// vesting becomes 100 and delegated free grows by 30. The balance is only checked, not changed.
void BaseVestingAccount::TrackDelegationWith(const Coins& balance, const Coins& vesting, const Coins& amount) {
  for (const Coin& c : amount) {
    const Int& d = c.Amount;
    const Int b = balance.AmountOf(c.Denom);
    const Int vd = vesting.AmountOf(c.Denom);
    const Int dvd = delegatedVesting_.AmountOf(c.Denom);
    if (d.IsZero() || b.LT(d)) Abort("delegation attempt with zero coins or insufficient funds");
    // Vesting shrinks with time while the delegated part stays, so the difference can be negative:
    // 20 vesting against 60 delegated gives -40. Raising it to zero sends the whole delegation to
    // the free side.
    const Int x = ::framework::math::MinInt(::framework::math::MaxInt(vd.Sub(dvd), ::framework::math::ZeroInt()), d);
    const Int y = d.Sub(x);
    if (!x.IsZero()) delegatedVesting_ = delegatedVesting_.Add(Coin{c.Denom, x});
    if (!y.IsZero()) delegatedFree_ = delegatedFree_.Add(Coin{c.Denom, y});
  }
  SyncDelegations();
}

// Reverses the split in the opposite order, free coins first. With 30 delegated free and 100
// delegated vesting, undelegating 50 takes all 30 free and then 20 vesting, leaving 80.
void BaseVestingAccount::TrackUndelegationOf(const Coins& amount) {
  for (const Coin& c : amount) {
    const Int& d = c.Amount;
    if (d.IsZero()) Abort("undelegation attempt with zero coins");
    const Int x = ::framework::math::MinInt(delegatedFree_.AmountOf(c.Denom), d);
    // Both parts are capped by what is tracked, so the subtractions below cannot go negative. An
    // amount above the tracked total is absorbed: undelegating 200 from 130 brings both sets to
    // zero without aborting.
    const Int y = ::framework::math::MinInt(delegatedVesting_.AmountOf(c.Denom), d.Sub(x));
    if (!x.IsZero()) delegatedFree_ = SubOrAbort(delegatedFree_, Coins{Coin{c.Denom, x}});
    if (!y.IsZero()) delegatedVesting_ = SubOrAbort(delegatedVesting_, Coins{Coin{c.Denom, y}});
  }
  SyncDelegations();
}

// The checks shared by all kinds, which run them after their own. The first failure is the one
// returned.
errors::Error BaseVestingAccount::ValidateRecord() const {
  if (rec_->end_time() < 0) return errors::New("end time cannot be negative");
  if (!ValidNonEmpty(original_)) return errors::Newf("invalid coins: {}", original_.String());
  // Delegated free coins have no such bound, since a delegation may also draw on coins outside the
  // original amount.
  if (!original_.IsAllGTE(delegatedVesting_)) {
    return errors::New("delegated vesting amount cannot be greater than original vesting amount");
  }
  return base_.Validate();
}

errors::Error BaseVestingAccount::Validate() const { return ValidateRecord(); }

errors::Error BaseVestingAccount::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  // Here a coin set that failed to decode during construction finally reaches the caller, ahead of
  // any work on the base account.
  if (decodeErr_) return decodeErr_;
  return base_.UnpackInterfaces(unpacker);
}

// One walk serves both encoding and decoding. The coin sets are visited in place, while the end
// time passes through a local because the message offers only a getter and a setter.
void BaseVestingAccount::LodexFields(lodex::Visitor& v) {
  int64_t end = rec_->end_time();
  v.Record("base_account", base_);
  ::framework::types::VisitCoinsLodex(v, "original_vesting", original_);
  ::framework::types::VisitCoinsLodex(v, "delegated_free", delegatedFree_);
  ::framework::types::VisitCoinsLodex(v, "delegated_vesting", delegatedVesting_);
  v.Int64("end_time", end);
  // Encoding has nothing to write back, and a failed decode must not copy half-read values into
  // the record.
  if (!v.Decoding() || v.Failed()) return;
  rec_->set_end_time(end);
  ::framework::types::CoinsToProto(original_, rec_->mutable_original_vesting());
  SyncDelegations();
}

// ---- the kinds ----

Coins VestingKind::GetVestingCoins(const Time& t) const { return SubOrAbort(OriginalVesting(), GetVestedCoins(t)); }

// ---- continuous ----

ContinuousVestingAccount::ContinuousVestingAccount() : ContinuousVestingAccount(nullptr) {}
// A null message gives an empty account, which is what the default constructor relies on.
ContinuousVestingAccount::ContinuousVestingAccount(std::shared_ptr<pb::Message> msg)
    : VestingKind(OwnerOf<vpb::ContinuousVestingAccount>(std::move(msg))) {}
// The message is copied first and the decoded sets follow from o, so changing the copy's record
// leaves o alone.
ContinuousVestingAccount::ContinuousVestingAccount(const ContinuousVestingAccount& o)
    : VestingKind(o, CopyOwner<vpb::ContinuousVestingAccount>(*o.AsMessage())) {}

std::string ContinuousVestingAccount::String() const { return AsMessage()->ShortDebugString(); }

int64_t ContinuousVestingAccount::GetStartTime() const {
  // The unchecked cast holds because each constructor installs a message of exactly this type.
  return static_cast<const vpb::ContinuousVestingAccount*>(AsMessage())->start_time();
}

// Vests in a straight line between start and end. With start 100, end 300 and time 150, the share
// is 50 / 200 = 0.25, so 1000 coins give 250 vested.
Coins ContinuousVestingAccount::GetVestedCoins(const Time& time) const {
  const int64_t t = time.UnixSeconds();
  const int64_t start = GetStartTime();
  // These two returns also guard the division below: past them the end is strictly after the
  // start, so the divisor cannot be zero.
  if (t <= start) return Coins();
  if (t >= EndTime()) return OriginalVesting();
  // start < t < end, so both differences are positive and below 2^64.
  const LegacyDec x = IntOf(static_cast<i128>(t) - start).ToLegacyDec();
  const LegacyDec y = IntOf(static_cast<i128>(EndTime()) - start).ToLegacyDec();
  // The share is worked out once and then multiplied into each amount. Multiplying first and
  // dividing afterwards could round differently and change the results.
  const LegacyDec s = x.Quo(y);
  Coins vested;
  vested.reserve(OriginalVesting().size());
  // Rounds to the nearest whole coin: 11 at a share of 0.25 is 2.75 and becomes 3. An amount of 1
  // becomes 0 and stays in the set as a zero entry, which SubOrAbort accepts.
  for (const Coin& c : OriginalVesting()) vested.push_back(Coin{c.Denom, c.Amount.ToLegacyDec().Mul(s).RoundInt()});
  return vested;
}


errors::Error ContinuousVestingAccount::Validate() const {
  if (GetStartTime() >= EndTime()) return errors::New("vesting start-time cannot be before end-time");
  return ValidateRecord();
}

void ContinuousVestingAccount::LodexFields(lodex::Visitor& v) {
  // AsMessage gives a const view, but the account created or adopted this message as a mutable
  // object, so the start time can be written through it after a decode.
  auto* m = static_cast<vpb::ContinuousVestingAccount*>(const_cast<pb::Message*>(AsMessage()));
  int64_t start = m->start_time();
  RecordFields rec(*this);
  v.Record("base_vesting_account", rec);
  v.Int64("start_time", start);
  if (v.Decoding() && !v.Failed()) m->set_start_time(start);
}

// ---- delayed ----

DelayedVestingAccount::DelayedVestingAccount() : DelayedVestingAccount(nullptr) {}
DelayedVestingAccount::DelayedVestingAccount(std::shared_ptr<pb::Message> msg)
    : VestingKind(OwnerOf<vpb::DelayedVestingAccount>(std::move(msg))) {}
DelayedVestingAccount::DelayedVestingAccount(const DelayedVestingAccount& o)
    : VestingKind(o, CopyOwner<vpb::DelayedVestingAccount>(*o.AsMessage())) {}

std::string DelayedVestingAccount::String() const { return AsMessage()->ShortDebugString(); }

// Everything vests at one moment, the end time included: with end 300 nothing has vested at 299
// and all of it at 300.
Coins DelayedVestingAccount::GetVestedCoins(const Time& t) const {
  return t.UnixSeconds() >= EndTime() ? OriginalVesting() : Coins();
}

// This kind adds no field of its own, so the nested record is the whole form and writes itself
// back after a decode.
void DelayedVestingAccount::LodexFields(lodex::Visitor& v) {
  RecordFields rec(*this);
  v.Record("base_vesting_account", rec);
}

// ---- periodic ----

PeriodicVestingAccount::PeriodicVestingAccount() : PeriodicVestingAccount(nullptr) {}
PeriodicVestingAccount::PeriodicVestingAccount(std::shared_ptr<pb::Message> msg)
    : VestingKind(OwnerOf<vpb::PeriodicVestingAccount>(std::move(msg))) {
  // Runs in the body because it reads the message that the base class has just taken over.
  LoadPeriods();
}
PeriodicVestingAccount::PeriodicVestingAccount(const PeriodicVestingAccount& o)
    : VestingKind(o, CopyOwner<vpb::PeriodicVestingAccount>(*o.AsMessage())),
      periods_(o.periods_),
      periodsErr_(o.periodsErr_) {}

// Stops at the first amount that cannot be decoded, keeping the periods before it. The error waits
// in periodsErr_ until UnpackInterfaces.
void PeriodicVestingAccount::LoadPeriods() {
  const auto* m = static_cast<const vpb::PeriodicVestingAccount*>(AsMessage());
  periods_.clear();
  for (const auto& p : m->vesting_periods()) {
    auto amount = ::framework::types::CoinsFromProto(p.amount());
    if (!amount) {
      periodsErr_ = amount.error();
      return;
    }
    periods_.push_back(Period{p.length(), std::move(*amount)});
  }
}

void PeriodicVestingAccount::SyncPeriods() {
  auto* m = static_cast<vpb::PeriodicVestingAccount*>(const_cast<pb::Message*>(AsMessage()));
  // Without clearing, the periods would be appended to those already in the message.
  m->clear_vesting_periods();
  for (const auto& p : periods_) {
    auto* out = m->add_vesting_periods();
    out->set_length(p.Length);
    ::framework::types::CoinsToProto(p.Amount, out->mutable_amount());
  }
}

std::string PeriodicVestingAccount::String() const { return AsMessage()->ShortDebugString(); }

int64_t PeriodicVestingAccount::GetStartTime() const {
  return static_cast<const vpb::PeriodicVestingAccount*>(AsMessage())->start_time();
}

// Vests period by period, with nothing for a period still running. With start 100, lengths 10, 20
// and 30 and time 125, the first period is over and the cursor moves to 110; the 15 seconds since
// then are fewer than 20, so only the first amount has vested.
Coins PeriodicVestingAccount::GetVestedCoins(const Time& time) const {
  const int64_t t = time.UnixSeconds();
  if (t <= GetStartTime()) return Coins();
  if (t >= EndTime()) return OriginalVesting();
  Coins vested;
  i128 cursor = GetStartTime();
  for (const Period& p : periods_) {
    // Taken in 128 bits, since a time far from a very negative start would overflow 64.
    if (static_cast<i128>(t) - cursor < p.Length) break;
    vested = vested.Add(p.Amount);
    cursor += p.Length;
  }
  return vested;
}


// Ties the periods to the record. GetVestedCoins returns the original coins from the end time on
// without walking the periods, so the lengths must add up to that end and the amounts to those
// coins, or the result would jump there.
errors::Error PeriodicVestingAccount::Validate() const {
  if (GetStartTime() >= EndTime()) return errors::New("vesting start-time cannot be before end-time");
  i128 end = GetStartTime();
  Coins sum;
  for (size_t i = 0; i < periods_.size(); ++i) {
    const Period& p = periods_[i];
    if (p.Length < 0) return errors::Newf("period #{} has a negative length: {}", i, p.Length);
    end += p.Length;
    // Checked before the addition, so the sum is built from valid sets only. The index in the
    // message counts from 0.
    if (!ValidNonEmpty(p.Amount)) return errors::Newf("period #{} has invalid coins: {}", i, p.Amount.String());
    sum = sum.Add(p.Amount);
  }
  // Exact: an end beyond the 64-bit range matches no end time.
  if (end != EndTime()) return errors::New("vesting end time does not match length of all vesting periods");
  if (!sum.Equal(OriginalVesting())) {
    return errors::Newf("original vesting coins ({}) does not match the sum of all coins in vesting periods ({})",
                        OriginalVesting().String(), sum.String());
  }
  return ValidateRecord();
}

errors::Error PeriodicVestingAccount::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  // A failed period is reported ahead of any error in the record.
  if (periodsErr_) return periodsErr_;
  return BaseVestingAccount::UnpackInterfaces(unpacker);
}

void PeriodicVestingAccount::LodexFields(lodex::Visitor& v) {
  auto* m = static_cast<vpb::PeriodicVestingAccount*>(const_cast<pb::Message*>(AsMessage()));
  int64_t start = m->start_time();
  RecordFields rec(*this);
  v.Record("base_vesting_account", rec);
  v.Int64("start_time", start);
  // Decodes into periods_ directly; the message receives the periods only through SyncPeriods,
  // once the whole decode has succeeded.
  VisitPeriodsLodex(v, "vesting_periods", periods_);
  if (!v.Decoding() || v.Failed()) return;
  m->set_start_time(start);
  SyncPeriods();
}

// ---- permanently locked ----

PermanentLockedAccount::PermanentLockedAccount() : PermanentLockedAccount(nullptr) {}
PermanentLockedAccount::PermanentLockedAccount(std::shared_ptr<pb::Message> msg)
    : VestingKind(OwnerOf<vpb::PermanentLockedAccount>(std::move(msg))) {}
PermanentLockedAccount::PermanentLockedAccount(const PermanentLockedAccount& o)
    : VestingKind(o, CopyOwner<vpb::PermanentLockedAccount>(*o.AsMessage())) {}

std::string PermanentLockedAccount::String() const { return AsMessage()->ShortDebugString(); }

// The time plays no part, because the full original amount always counts as vesting. With 100
// original, 80 of it delegated, a delegation of 50 records 20 as vesting and 30 as free.
void PermanentLockedAccount::TrackDelegation(const Time&, const Coins& balance, const Coins& amount) {
  TrackDelegationWith(balance, OriginalVesting(), amount);
}

errors::Error PermanentLockedAccount::Validate() const {
  // ValidateRecord refuses a negative end time, so together the two checks admit only 0.
  if (EndTime() > 0) return errors::New("permanently vested accounts cannot have an end-time");
  return ValidateRecord();
}

void PermanentLockedAccount::LodexFields(lodex::Visitor& v) {
  RecordFields rec(*this);
  v.Record("base_vesting_account", rec);
}

// ---- constructors ----

namespace {

// Fills a kind's record from a base account and the record's values.
template <class P>
std::shared_ptr<P> KindMessage(const auth::BaseAccount& base, const Coins& original, int64_t end_time) {
  // The delegated sets are left empty, so the account starts with no tracked delegations. Start
  // time and periods are for the caller to add.
  auto m = std::make_shared<P>();
  auto* rec = m->mutable_base_vesting_account();
  *rec->mutable_base_account() = base.Record();
  ::framework::types::CoinsToProto(original, rec->mutable_original_vesting());
  rec->set_end_time(end_time);
  return m;
}

// Returns the account even when validation fails, so a caller must look at the error before using
// it.
template <class K>
WithError<K> Made(std::shared_ptr<K> acc, const auth::BaseAccount& base) {
  // The decoded key comes along: the record's packed key is the same one.
  if (auto key = base.GetPubKey()) (void)acc->SetPubKey(key);
  // Validated before the return, which moves the account pointer away.
  errors::Error err = acc->Validate();
  return WithError<K>{std::move(acc), std::move(err)};
}

}  // namespace

WithError<BaseVestingAccount> NewBaseVestingAccount(const auth::BaseAccount& base, const Coins& original,
                                                    int64_t end_time) {
  auto rec = std::make_shared<vpb::BaseVestingAccount>();
  *rec->mutable_base_account() = base.Record();
  ::framework::types::CoinsToProto(original, rec->mutable_original_vesting());
  rec->set_end_time(end_time);
  return Made(std::make_shared<BaseVestingAccount>(std::move(rec)), base);
}

// Wraps an existing record whole, including its end time and tracked delegations. The cast is
// unchecked, so bva must be a bare account whose message is the record itself, not one of the
// kinds.
WithError<ContinuousVestingAccount> NewContinuousVestingAccountRaw(const BaseVestingAccount& bva, int64_t start_time) {
  auto m = std::make_shared<vpb::ContinuousVestingAccount>();
  *m->mutable_base_vesting_account() = static_cast<const vpb::BaseVestingAccount&>(*bva.AsMessage());
  m->set_start_time(start_time);
  return Made(std::make_shared<ContinuousVestingAccount>(std::move(m)), bva.GetBaseAccount());
}

WithError<ContinuousVestingAccount> NewContinuousVestingAccount(const auth::BaseAccount& base, const Coins& original,
                                                                int64_t start_time, int64_t end_time) {
  auto m = KindMessage<vpb::ContinuousVestingAccount>(base, original, end_time);
  m->set_start_time(start_time);
  return Made(std::make_shared<ContinuousVestingAccount>(std::move(m)), base);
}

// The end time comes from the record, with the same demand that bva be a bare account.
WithError<DelayedVestingAccount> NewDelayedVestingAccountRaw(const BaseVestingAccount& bva) {
  auto m = std::make_shared<vpb::DelayedVestingAccount>();
  *m->mutable_base_vesting_account() = static_cast<const vpb::BaseVestingAccount&>(*bva.AsMessage());
  return Made(std::make_shared<DelayedVestingAccount>(std::move(m)), bva.GetBaseAccount());
}

WithError<DelayedVestingAccount> NewDelayedVestingAccount(const auth::BaseAccount& base, const Coins& original,
                                                          int64_t end_time) {
  return Made(std::make_shared<DelayedVestingAccount>(KindMessage<vpb::DelayedVestingAccount>(base, original, end_time)),
              base);
}

// Derives the end time instead of taking one: start 100 with lengths 10, 20 and 30 gives 160.
WithError<PeriodicVestingAccount> NewPeriodicVestingAccount(const auth::BaseAccount& base, const Coins& original,
                                                            int64_t start_time, const Periods& periods) {
  i128 end = start_time;
  for (const auto& p : periods) end += p.Length;
  // An end beyond 64 bits is clamped here, and Validate then refuses the account because its exact
  // sum differs from the clamped value.
  auto m = KindMessage<vpb::PeriodicVestingAccount>(base, original, Saturate(end));
  m->set_start_time(start_time);
  for (const auto& p : periods) {
    auto* out = m->add_vesting_periods();
    out->set_length(p.Length);
    ::framework::types::CoinsToProto(p.Amount, out->mutable_amount());
  }
  return Made(std::make_shared<PeriodicVestingAccount>(std::move(m)), base);
}

// Passes 0 as the end time, the one value this kind's Validate accepts.
WithError<PermanentLockedAccount> NewPermanentLockedAccount(const auth::BaseAccount& base, const Coins& coins) {
  return Made(std::make_shared<PermanentLockedAccount>(KindMessage<vpb::PermanentLockedAccount>(base, coins, 0)), base);
}

}  // namespace framework::x::auth::vesting::types
