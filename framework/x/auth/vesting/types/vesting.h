// Vesting accounts: accounts whose original coins unlock over time
// (continuous, delayed, periodic, or never), with the record of how much of
// the delegated stake came from still-locked and from unlocked coins.
//
// All arithmetic is exact and deterministic: times are whole Unix seconds
// (the fraction is dropped), time sums are computed without 64-bit overflow,
// and fractions go through LegacyDec with its rounding. Broken invariants
// (negative results, zero or uncovered delegations) panic with the texts
// below. Values belong to one task at a time.
#ifndef FRAMEWORK_X_AUTH_VESTING_TYPES_VESTING_H_
#define FRAMEWORK_X_AUTH_VESTING_TYPES_VESTING_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/codec/lodex/lodex.h"
#include "framework/codec/types/any.h"
#include "framework/errors/result.h"
#include "framework/types/coin.h"
#include "framework/types/time.h"
#include "framework/x/auth/types/account.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace halvoro::vesting::v1beta1 {
class BaseVestingAccount;
}  // namespace halvoro::vesting::v1beta1

namespace framework::x::auth::vesting::types {

namespace auth = ::framework::x::auth::types;
using ::framework::types::Coin;
using ::framework::types::Coins;
using ::framework::types::Time;

// ---- periods ----

struct Period {
  int64_t Length = 0;  // seconds
  Coins Amount;
  // Length seconds as nanoseconds, saturating at the 64-bit bounds.
  std::chrono::nanoseconds Duration() const;
};

class Periods : public std::vector<Period> {
 public:
  using std::vector<Period>::vector;
  // The sum of the lengths in seconds, saturating at the 64-bit bounds.
  int64_t TotalLength() const;
  // That sum as a duration, saturating likewise.
  std::chrono::nanoseconds TotalDuration() const;
  // The amounts added up (Coins::Add), from an empty list.
  Coins TotalAmount() const;
  // "Vesting Periods:\n\t\t" and each period's compact text joined by ", ",
  // trimmed.
  std::string String() const;
};

// Visits the periods as the Lodex list field `name` (each 1 "length", 2
// "amount").
void VisitPeriodsLodex(codec::lodex::Visitor& v, std::string_view name, Periods& periods);

// ---- interfaces ----

// What the four kinds offer: the schedule at a time, locked coins and the
// tracking of delegations.
class VestingAccount : public virtual auth::AccountI {
 public:
  virtual Coins GetDelegatedFree() const = 0;
  virtual Coins GetDelegatedVesting() const = 0;
  virtual int64_t GetEndTime() const = 0;
  virtual Coins GetOriginalVesting() const = 0;
  virtual int64_t GetStartTime() const = 0;
  virtual Coins GetVestedCoins(const Time& t) const = 0;
  virtual Coins GetVestingCoins(const Time& t) const = 0;
  virtual Coins LockedCoins(const Time& t) const = 0;
  // balance: the account's balance of the delegated denominations before
  // the delegation.
  virtual void TrackDelegation(const Time& t, const Coins& balance, const Coins& amount) = 0;
  virtual void TrackUndelegation(const Coins& amount) = 0;
};

// "halvoro.vesting.v1beta1.VestingAccount".
const codec::types::InterfaceType& VestingAccountInterface();

// ---- the record every kind holds ----

// The bare record is an account of its own; the kinds derive from it. Its
// fields live in the owning message (the kind's), so AsMessage is always in
// step with the setters.
class BaseVestingAccount : public virtual auth::GenesisAccount,
                           public codec::types::UnpackInterfacesMessage,
                           public codec::lodex::Object {
 public:
  using Record = halvoro::vesting::v1beta1::BaseVestingAccount;
  // The owning message (the kind's) and the record inside it.
  using Owner = std::pair<std::shared_ptr<google::protobuf::Message>, Record*>;
  BaseVestingAccount();
  // Over a decoded record.
  explicit BaseVestingAccount(std::shared_ptr<Record> msg);
  BaseVestingAccount(const BaseVestingAccount& o);
  BaseVestingAccount& operator=(const BaseVestingAccount&) = delete;
  ~BaseVestingAccount() override;

  const google::protobuf::Message* AsMessage() const override { return owner_.get(); }

  // ---- the account, through the embedded base account ----
  uint64_t GetAccountNumber() const override { return base_.GetAccountNumber(); }
  auth::AccAddress GetAddress() const override { return base_.GetAddress(); }
  auth::PubKeyPtr GetPubKey() const override { return base_.GetPubKey(); }
  uint64_t GetSequence() const override { return base_.GetSequence(); }
  void Reset() override;
  errors::Error SetAccountNumber(uint64_t n) override { return base_.SetAccountNumber(n); }
  errors::Error SetAddress(const auth::AccAddress& a) override { return base_.SetAddress(a); }
  errors::Error SetPubKey(auth::PubKeyPtr key) override { return base_.SetPubKey(std::move(key)); }
  errors::Error SetSequence(uint64_t seq) override { return base_.SetSequence(seq); }
  std::string String() const override;
  auth::AccountPtr Clone() const override { return std::make_shared<BaseVestingAccount>(*this); }
  const auth::BaseAccount& GetBaseAccount() const { return base_; }

  // ---- the record ----
  const Coins& OriginalVesting() const { return original_; }
  const Coins& DelegatedFree() const { return delegatedFree_; }
  const Coins& DelegatedVesting() const { return delegatedVesting_; }
  int64_t EndTime() const;

  // The vesting coins not already out on delegation from the locked side:
  // v minus min(v, DelegatedVesting); never absent.
  Coins LockedCoinsFromVesting(const Coins& vesting) const;
  // Per coin of the amount: takes still-vesting, not yet delegated coins
  // first, unlocked ones for the rest. Zero or more than the balance
  // panics "delegation attempt with zero coins or insufficient funds".
  void TrackDelegationWith(const Coins& balance, const Coins& vesting, const Coins& amount);
  // Per coin: from the free side first, then the vesting side; the part
  // beyond both is ignored. A zero amount panics "undelegation attempt with
  // zero coins".
  void TrackUndelegationOf(const Coins& amount);

  // The record's rules: "end time cannot be negative", "invalid coins: %s",
  // "delegated vesting amount cannot be greater than original vesting
  // amount", then the base account's Validate.
  errors::Error Validate() const override;
  // A record whose coins did not decode is refused here; then the key.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;
  // Lodex: 1 "base_account", 2 "original_vesting", 3 "delegated_free",
  // 4 "delegated_vesting" (coin lists, written even when empty), 5
  // "end_time".
  void LodexFields(codec::lodex::Visitor& v) override;

 protected:
  // Over the record; the coins are read from it.
  explicit BaseVestingAccount(Owner owner);
  // A copy of `o` over another owner that holds a copy of `o`'s record.
  BaseVestingAccount(const BaseVestingAccount& o, Owner owner);
  // Writes the delegation lists back into the record.
  void SyncDelegations();
  errors::Error ValidateRecord() const;
  Record& MutableRecord() { return *rec_; }
  const Record& GetRecord() const { return *rec_; }

 private:
  void LoadFromRecord();

  std::shared_ptr<google::protobuf::Message> owner_;
  Record* rec_;
  auth::BaseAccount base_;
  Coins original_, delegatedFree_, delegatedVesting_;
  errors::Error decodeErr_;
};

// ---- the kinds ----

// What the kinds share: the record's getters, and the vesting coins, locked
// coins and delegation tracking computed from the kind's vested coins.
class VestingKind : public BaseVestingAccount, public VestingAccount {
 public:
  Coins GetDelegatedFree() const override { return DelegatedFree(); }
  Coins GetDelegatedVesting() const override { return DelegatedVesting(); }
  int64_t GetEndTime() const override { return EndTime(); }
  Coins GetOriginalVesting() const override { return OriginalVesting(); }
  // The original coins less the vested ones.
  Coins GetVestingCoins(const Time& t) const override;
  Coins LockedCoins(const Time& t) const override { return LockedCoinsFromVesting(GetVestingCoins(t)); }
  void TrackDelegation(const Time& t, const Coins& balance, const Coins& amount) override {
    TrackDelegationWith(balance, GetVestingCoins(t), amount);
  }
  void TrackUndelegation(const Coins& amount) override { TrackUndelegationOf(amount); }

 protected:
  using BaseVestingAccount::BaseVestingAccount;
};

class ContinuousVestingAccount final : public VestingKind {
 public:
  ContinuousVestingAccount();
  explicit ContinuousVestingAccount(std::shared_ptr<google::protobuf::Message> msg);
  ContinuousVestingAccount(const ContinuousVestingAccount& o);
  auth::AccountPtr Clone() const override { return std::make_shared<ContinuousVestingAccount>(*this); }
  std::string String() const override;

  int64_t GetStartTime() const override;
  // Nothing at or before the start, everything at or after the end, else
  // each amount times (t - start) / (end - start), rounded, zero amounts kept.
  Coins GetVestedCoins(const Time& t) const override;
  // "vesting start-time cannot be before end-time" when start >= end, then
  // the record's rules.
  errors::Error Validate() const override;
  void LodexFields(codec::lodex::Visitor& v) override;
};

class DelayedVestingAccount final : public VestingKind {
 public:
  DelayedVestingAccount();
  explicit DelayedVestingAccount(std::shared_ptr<google::protobuf::Message> msg);
  DelayedVestingAccount(const DelayedVestingAccount& o);
  auth::AccountPtr Clone() const override { return std::make_shared<DelayedVestingAccount>(*this); }
  std::string String() const override;

  int64_t GetStartTime() const override { return 0; }
  // Everything from the end on, nothing before.
  Coins GetVestedCoins(const Time& t) const override;
  errors::Error Validate() const override { return ValidateRecord(); }
  void LodexFields(codec::lodex::Visitor& v) override;
};

class PeriodicVestingAccount final : public VestingKind {
 public:
  PeriodicVestingAccount();
  explicit PeriodicVestingAccount(std::shared_ptr<google::protobuf::Message> msg);
  PeriodicVestingAccount(const PeriodicVestingAccount& o);
  auth::AccountPtr Clone() const override { return std::make_shared<PeriodicVestingAccount>(*this); }
  std::string String() const override;

  int64_t GetStartTime() const override;
  const Periods& GetVestingPeriods() const { return periods_; }
  // Each period vests at the second it completes.
  Coins GetVestedCoins(const Time& t) const override;
  // In order: start before end; per period "period #%d has a negative
  // length: %d" and "period #%d has invalid coins: %s"; the exact end of
  // the periods must be the end time ("vesting end time does not match
  // length of all vesting periods": also when it leaves the 64-bit range);
  // the amounts must add up to the original coins ("original vesting coins
  // (%v) does not match the sum of all coins in vesting periods (%v)"); then
  // the record's rules.
  errors::Error Validate() const override;
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;
  void LodexFields(codec::lodex::Visitor& v) override;

 private:
  void LoadPeriods();
  void SyncPeriods();
  Periods periods_;
  errors::Error periodsErr_;
};

class PermanentLockedAccount final : public VestingKind {
 public:
  PermanentLockedAccount();
  explicit PermanentLockedAccount(std::shared_ptr<google::protobuf::Message> msg);
  PermanentLockedAccount(const PermanentLockedAccount& o);
  auth::AccountPtr Clone() const override { return std::make_shared<PermanentLockedAccount>(*this); }
  std::string String() const override;

  int64_t GetEndTime() const override { return 0; }
  int64_t GetStartTime() const override { return 0; }
  Coins GetVestedCoins(const Time&) const override { return Coins(); }
  Coins GetVestingCoins(const Time&) const override { return OriginalVesting(); }
  Coins LockedCoins(const Time&) const override { return LockedCoinsFromVesting(OriginalVesting()); }
  void TrackDelegation(const Time& t, const Coins& balance, const Coins& amount) override;
  // "permanently vested accounts cannot have an end-time" for a positive end
  // time, then the record's rules.
  errors::Error Validate() const override;
  void LodexFields(codec::lodex::Visitor& v) override;
};

// ---- constructors: the account and its validation's result ----

template <class T>
struct WithError {
  std::shared_ptr<T> Account;
  errors::Error Err;
};

WithError<BaseVestingAccount> NewBaseVestingAccount(const auth::BaseAccount& base, const Coins& original,
                                                    int64_t end_time);
WithError<ContinuousVestingAccount> NewContinuousVestingAccountRaw(const BaseVestingAccount& bva, int64_t start_time);
WithError<ContinuousVestingAccount> NewContinuousVestingAccount(const auth::BaseAccount& base, const Coins& original,
                                                                int64_t start_time, int64_t end_time);
WithError<DelayedVestingAccount> NewDelayedVestingAccountRaw(const BaseVestingAccount& bva);
WithError<DelayedVestingAccount> NewDelayedVestingAccount(const auth::BaseAccount& base, const Coins& original,
                                                          int64_t end_time);
// The end time is the start plus the periods' lengths (beyond the 64-bit
// range it is pinned to the nearest bound, which Validate then refuses).
WithError<PeriodicVestingAccount> NewPeriodicVestingAccount(const auth::BaseAccount& base, const Coins& original,
                                                            int64_t start_time, const Periods& periods);
WithError<PermanentLockedAccount> NewPermanentLockedAccount(const auth::BaseAccount& base, const Coins& coins);

}  // namespace framework::x::auth::vesting::types

#endif  // FRAMEWORK_X_AUTH_VESTING_TYPES_VESTING_H_
