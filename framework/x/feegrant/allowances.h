// Fee allowances: what a granter lets a grantee spend on fees. Three kinds,
// all behind FeeAllowanceI:
//   BasicAllowance       an optional total limit and an optional expiry
//   PeriodicAllowance    a basic allowance further limited per period
//   AllowedMsgAllowance  another allowance, paying only for listed messages
//
// Allowances are mutable values: Accept updates the allowance in place, and
// the caller stores the new state (or drops it after an error). Each kind
// keeps its protobuf form in step with its state, so AsMessage() is always
// what would be stored.
#ifndef FRAMEWORK_X_FEEGRANT_ALLOWANCES_H_
#define FRAMEWORK_X_FEEGRANT_ALLOWANCES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>

#include "framework/codec/types/any.h"
#include "framework/errors/result.h"
#include "framework/types/coin.h"
#include "framework/types/context.h"
#include "framework/types/time.h"
#include "halvoro/feegrant/v1beta1/feegrant.pb.h"

namespace framework::x::feegrant {

namespace fpb = ::halvoro::feegrant::v1beta1;
using framework::types::Coins;
using framework::types::Context;
using framework::types::Time;
using MsgPtr = std::shared_ptr<const google::protobuf::Message>;

// The gas of each allowed-message entry and each message examined.
inline constexpr uint64_t kCheckMsgGas = 10;

// Remove: the caller deletes the allowance (used up or expired). Err: the
// fee is refused; the allowance must not be stored.
struct AcceptResult {
  bool Remove = false;
  errors::Error Err;
};

class FeeAllowanceI : public codec::types::CachedValue {
 public:
  virtual AcceptResult Accept(const Context& ctx, const Coins& fee, const std::vector<MsgPtr>& msgs) = 0;
  // The instant after which the allowance is no longer valid, if any.
  virtual errors::Result<std::optional<Time>> ExpiresAt() const = 0;
  virtual errors::Error ValidateBasic() const = 0;
  virtual std::shared_ptr<FeeAllowanceI> Clone() const = 0;
  // The full protobuf name of the kind.
  virtual const std::string& TypeName() const = 0;
};
using AllowancePtr = std::shared_ptr<FeeAllowanceI>;

class BasicAllowance final : public FeeAllowanceI {
 public:
  // An absent limit means no limit; a given empty one is refused by
  // ValidateBasic (only JSON can give one).
  BasicAllowance(std::optional<Coins> spendLimit, std::optional<Time> expiration);
  // Fails when an amount is not an integer. An empty list is absent.
  static errors::Result<std::shared_ptr<BasicAllowance>> FromProto(const fpb::BasicAllowance& msg);

  // In order: expired strictly before the block time (remove,
  // ErrFeeLimitExpired "basic allowance"); no limit (keep, unchanged); a fee
  // above the limit in some denomination (ErrFeeLimitExceeded "basic
  // allowance"); else the limit shrinks, and remove when nothing is left.
  AcceptResult Accept(const Context& ctx, const Coins& fee, const std::vector<MsgPtr>& msgs) override;
  errors::Result<std::optional<Time>> ExpiresAt() const override { return expiration_; }
  // A given limit: "send amount is invalid: %s", then "spend limit must be
  // positive" (ErrInvalidCoins); an expiry before 1970: ErrInvalidDuration
  // "expiration time cannot be negative".
  errors::Error ValidateBasic() const override;
  std::shared_ptr<FeeAllowanceI> Clone() const override { return std::make_shared<BasicAllowance>(*this); }
  const std::string& TypeName() const override;
  const google::protobuf::Message* AsMessage() const override { return &msg_; }

  const std::optional<Coins>& SpendLimit() const { return spendLimit_; }
  const std::optional<Time>& Expiration() const { return expiration_; }
  const fpb::BasicAllowance& Proto() const { return msg_; }
  // Used by the periodic kind, whose basic part shares these rules.
  void SetSpendLimit(std::optional<Coins> limit);

 private:
  std::optional<Coins> spendLimit_;
  std::optional<Time> expiration_;
  fpb::BasicAllowance msg_;
};

class PeriodicAllowance final : public FeeAllowanceI {
 public:
  PeriodicAllowance(BasicAllowance basic, int64_t periodNanos, Coins periodSpendLimit, Coins periodCanSpend,
                    Time periodReset);
  static errors::Result<std::shared_ptr<PeriodicAllowance>> FromProto(const fpb::PeriodicAllowance& msg);

  // Expired basic (remove, ErrFeeLimitExpired "absolute limit"); the period
  // refill at or after period_reset; the period limit ("period limit"),
  // then the basic limit ("absolute limit"), ErrFeeLimitExceeded; remove
  // when the basic limit is used up.
  AcceptResult Accept(const Context& ctx, const Coins& fee, const std::vector<MsgPtr>& msgs) override;
  errors::Result<std::optional<Time>> ExpiresAt() const override { return basic_.Expiration(); }
  errors::Error ValidateBasic() const override;
  std::shared_ptr<FeeAllowanceI> Clone() const override { return std::make_shared<PeriodicAllowance>(*this); }
  const std::string& TypeName() const override;
  const google::protobuf::Message* AsMessage() const override { return &msg_; }

  const BasicAllowance& Basic() const { return basic_; }
  int64_t PeriodNanos() const { return period_; }
  const Coins& PeriodSpendLimit() const { return periodSpendLimit_; }
  const Coins& PeriodCanSpend() const { return periodCanSpend_; }
  const Time& PeriodReset() const { return periodReset_; }
  void SetBasicSpendLimit(std::optional<Coins> limit) {
    basic_.SetSpendLimit(std::move(limit));
    Sync();
  }

 private:
  void TryResetPeriod(const Time& blockTime);
  void Sync();

  BasicAllowance basic_;
  int64_t period_;
  Coins periodSpendLimit_;
  Coins periodCanSpend_;
  Time periodReset_;
  fpb::PeriodicAllowance msg_;
};

class AllowedMsgAllowance final : public FeeAllowanceI {
 public:
  // Packs the allowance; the list is kept as given.
  static errors::Result<std::shared_ptr<AllowedMsgAllowance>> New(const FeeAllowanceI& allowance,
                                                                  std::vector<std::string> allowedMessages);
  // The inner Any is resolved as far as it goes; an unresolvable one makes
  // GetAllowance fail, not the decoding.
  static errors::Result<std::shared_ptr<AllowedMsgAllowance>> FromProto(const fpb::AllowedMsgAllowance& msg, int depth);

  // 10 gas "check msg" per list entry, then per message up to the first
  // refused one (ErrMessageNotAllowed "message does not exist in allowed
  // messages"); then the inner allowance's Accept, whose new state is
  // packed back only when it succeeds without remove.
  AcceptResult Accept(const Context& ctx, const Coins& fee, const std::vector<MsgPtr>& msgs) override;
  errors::Result<std::optional<Time>> ExpiresAt() const override;
  // "allowance should not be empty" (ErrNoAllowance), "allowed messages
  // shouldn't be empty" (ErrNoMessages), GetAllowance's error, then the
  // inner allowance's own check.
  errors::Error ValidateBasic() const override;
  std::shared_ptr<FeeAllowanceI> Clone() const override;
  const std::string& TypeName() const override;
  const google::protobuf::Message* AsMessage() const override { return &msg_; }

  // ErrNoAllowance "failed to get allowance" when absent or unresolved.
  errors::Result<AllowancePtr> GetAllowance() const;
  errors::Error SetAllowance(const FeeAllowanceI& allowance);
  const std::vector<std::string>& AllowedMessages() const { return allowed_; }

 private:
  AllowedMsgAllowance() = default;
  fpb::AllowedMsgAllowance msg_;
  AllowancePtr inner_;
  std::vector<std::string> allowed_;
};

// "/" followed by the kind's full protobuf name.
std::string TypeURL(const FeeAllowanceI& a);
// The allowance packed (type URL and deterministic bytes).
errors::Result<google::protobuf::Any> PackAllowance(const FeeAllowanceI& a);
// Resolves a packed allowance of one of the three kinds, nesting at most
// ten deep. An empty Any is ErrNoAllowance "failed to get allowance"; an
// unknown type URL "unable to resolve type URL %s"; bytes that do not
// decode "failed to decode %s".
errors::Result<AllowancePtr> UnpackAllowance(const google::protobuf::Any& any, int depth = 0);

// time + nanoseconds, saturating at the ends of the representable range.
Time AddNanos(const Time& t, int64_t nanos);

}  // namespace framework::x::feegrant

#endif  // FRAMEWORK_X_FEEGRANT_ALLOWANCES_H_
