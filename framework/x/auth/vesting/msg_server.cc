/*
 * Turns three kinds of vesting message into a stored account followed by a coin transfer. Each
 * handler unwraps the context, decodes both addresses, checks the message, takes a numbered base
 * account from the account keeper, wraps it in a vesting type, stores it and then has the bank
 * send the coins. The first refused check ends the handler, so the order of the checks decides
 * which error a caller sees. The service descriptor at the end binds the handlers to their method
 * names.
 */
#include "framework/x/auth/vesting/msg_server.h"

#include <string_view>

#include "framework/telemetry/metrics.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/x/auth/vesting/types/vesting.h"
#include "halvoro/vesting/v1beta1/tx.pb.h"

namespace framework::x::auth::vesting {

namespace {

namespace sdk = ::framework::types;
using sdk::Coins;
using CoinList = google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>;

// A valid, non-empty list of positive amounts; otherwise invalid coins with
// the list's text.
errors::Result<Coins> ValidateAmount(const CoinList& list) {
  auto coins = sdk::CoinsFromProto(list);
  // A failed conversion leaves no coins to print, so the converter's own message is wrapped
  // instead.
  if (!coins) return errors::Fail(sdk::ErrInvalidCoins.Wrap(coins.error().Message()));
  // Validate gives an error that tests true on refusal. Emptiness is tested separately: an empty
  // list prints as empty text, so its error reads ": invalid coins".
  if (coins->Validate() || coins->empty() || !coins->IsAllPositive()) {
    return errors::Fail(sdk::ErrInvalidCoins.Wrap(coins->String()));
  }
  return *coins;
}

// The label in which ends up in the error text, so a caller can tell which of the two addresses
// was refused.
errors::Result<sdk::AccAddress> Address(const keeper::AccountKeeper& ak, const std::string& text, std::string_view which) {
  auto bz = ak.AddressCodec().StringToBytes(text);
  if (!bz) return errors::Fail(sdk::ErrInvalidAddress.Wrapf("invalid '{}' address: {}", which, bz.error().Message()));
  return sdk::AccAddress(std::move(*bz));
}

// Recorded when the handler returns, once the account is stored.
class NewAccountTelemetry {
 public:
  // Both arguments are kept by view and by reference, so they must outlive the object. The
  // handlers pass a string literal and coins declared earlier in the same function, which are
  // destroyed after it.
  NewAccountTelemetry(std::string_view metric, const Coins& amount) : metric_(metric), amount_(amount) {}
  // Runs on each return that follows the declaration, a failed SendCoins included, so an account
  // whose funding is refused still counts.
  ~NewAccountTelemetry() {
    if (!telemetry::IsTelemetryEnabled()) return;
    telemetry::IncrCounter(1, {"new", "account"});
    for (const sdk::Coin& c : amount_) {
      // An amount beyond int64 gets no gauge, but the account has already been counted above.
      if (!c.Amount.IsInt64()) continue;
      // A float holds whole numbers exactly only up to 2^24, so 16777217 is reported as 16777216.
      telemetry::SetGaugeWithLabels({"tx", "msg", metric_}, static_cast<float>(c.Amount.Int64()),
                                    {{"denom", c.Denom}});
    }
  }
  // A copy would run the destructor a second time and count the same account twice.
  NewAccountTelemetry(const NewAccountTelemetry&) = delete;
  NewAccountTelemetry& operator=(const NewAccountTelemetry&) = delete;

 private:
  std::string_view metric_;
  const Coins& amount_;
};

// The recipient's checks that every message shares, in the given order.
errors::Error CheckBlocked(const BankKeeper& bk, const sdk::AccAddress& to, const std::string& text) {
  if (bk.BlockedAddr(to)) return sdk::ErrUnauthorized.Wrapf("{} is not allowed to receive funds", text);
  return errors::Error();
}
// An account without coins counts as existing too. Without this check the handler would go on to
// store a vesting account at an address already in use.
errors::Error CheckAbsent(const keeper::AccountKeeper& ak, const sdk::Context& ctx, const sdk::AccAddress& to,
                          const std::string& text) {
  if (ak.GetAccount(ctx, to)) return sdk::ErrInvalidRequest.Wrapf("account {} already exists", text);
  return errors::Error();
}

// A fresh base account at the address, numbered by the keeper.
errors::Result<std::shared_ptr<auth::types::BaseAccount>> FreshBase(const keeper::AccountKeeper& ak,
                                                                     const sdk::Context& ctx, const sdk::AccAddress& to) {
  auto acc = ak.NewAccount(ctx, auth::types::NewBaseAccountWithAddress(to));
  // The vesting constructors need the concrete base type, while the keeper hands back a general
  // account pointer. A failed cast gives null, which becomes a logic error here instead of being
  // dereferenced by the handlers.
  auto base = std::dynamic_pointer_cast<auth::types::BaseAccount>(acc);
  if (!base) return errors::Fail(sdk::ErrLogic.Wrap("the account keeper did not give back a base account"));
  return base;
}

// The sender's and the recipient's address bytes.
struct Parties {
  sdk::AccAddress From, To;
};
// The sender is decoded first, so a message with two bad addresses reports "from".
template <class M>
errors::Result<Parties> ReadParties(const keeper::AccountKeeper& ak, const M& msg) {
  auto from = Address(ak, msg.from_address(), "from");
  if (!from) return errors::Fail(from.error());
  auto to = Address(ak, msg.to_address(), "to");
  if (!to) return errors::Fail(to.error());
  return Parties{std::move(*from), std::move(*to)};
}

// What the two amount messages check after the addresses, in order: the
// amount, its send enabling (after the end time, which only one has), the
// recipient; then the fresh base account.
struct Checked {
  Coins Amount;
  std::shared_ptr<auth::types::BaseAccount> Base;
};
template <class M>
errors::Result<Checked> CheckAmountMsg(const keeper::AccountKeeper& ak, const BankKeeper& bk, const sdk::Context& ctx,
                                       const M& msg, const sdk::AccAddress& to) {
  auto amount = ValidateAmount(msg.amount());
  if (!amount) return errors::Fail(amount.error());
  // Decided at compile time: a message type without end_time() skips this check, which lets the
  // permanent lock message share the function.
  if constexpr (requires { msg.end_time(); }) {
    if (msg.end_time() <= 0) return errors::Fail(sdk::ErrInvalidRequest.Wrap("invalid end time"));
  }
  if (auto err = bk.IsSendEnabledCoins(ctx, *amount)) return errors::Fail(err);
  if (auto err = CheckBlocked(bk, to, msg.to_address())) return errors::Fail(err);
  if (auto err = CheckAbsent(ak, ctx, to, msg.to_address())) return errors::Fail(err);
  // Comes last because it numbers an account, which is wanted only once the message has passed the
  // checks above.
  auto base = FreshBase(ak, ctx, to);
  if (!base) return errors::Fail(base.error());
  return Checked{std::move(*amount), std::move(*base)};
}

}  // namespace

errors::Result<vestingpb::MsgCreateVestingAccountResponse> MsgServer::CreateVestingAccount(
    const core::RequestContextRef& rctx, const vestingpb::MsgCreateVestingAccount* msg) const {
  const sdk::Context ctx = sdk::UnwrapSDKContext(*rctx);
  auto parties = ReadParties(*ak_, *msg);
  if (!parties) return errors::Fail(parties.error());
  auto checked = CheckAmountMsg(*ak_, *bk_, ctx, *msg, parties->To);
  if (!checked) return errors::Fail(checked.error());
  // A reference, so the sort below works on the same coins that are stored, reported and sent.
  Coins& amount = checked->Amount;

  amount.Sort();
  auto bva = types::NewBaseVestingAccount(*checked->Base, amount, msg->end_time());
  if (bva.Err) return errors::Fail(sdk::ErrInvalidRequest.Wrap(bva.Err.Message()));
  auth::types::AccountPtr account;
  // A delayed account is built without a start time, so an end in the past is accepted and its
  // coins are vested at once. A continuous one starts at the block time: with a block at
  // 1700000000, an end of 1700000000 or less is refused by its constructor.
  if (msg->delayed()) {
    auto d = types::NewDelayedVestingAccountRaw(*bva.Account);
    account = d.Account;
  } else {
    auto c = types::NewContinuousVestingAccountRaw(*bva.Account, ctx.BlockTime().UnixSeconds());
    if (c.Err) return errors::Fail(sdk::ErrInvalidRequest.Wrap(c.Err.Message()));
    account = c.Account;
  }
  // Stored before the transfer, so the coins arrive at an address that already has its vesting
  // account.
  ak_->SetAccount(ctx, account);
  // Declared only after SetAccount, so the refusals above record nothing.
  NewAccountTelemetry telemetry("create_vesting_account", amount);
  if (auto err = bk_->SendCoins(ctx, parties->From, parties->To, amount)) return errors::Fail(err);
  return vestingpb::MsgCreateVestingAccountResponse();
}

errors::Result<vestingpb::MsgCreatePermanentLockedAccountResponse> MsgServer::CreatePermanentLockedAccount(
    const core::RequestContextRef& rctx, const vestingpb::MsgCreatePermanentLockedAccount* msg) const {
  const sdk::Context ctx = sdk::UnwrapSDKContext(*rctx);
  auto parties = ReadParties(*ak_, *msg);
  if (!parties) return errors::Fail(parties.error());
  auto checked = CheckAmountMsg(*ak_, *bk_, ctx, *msg, parties->To);
  if (!checked) return errors::Fail(checked.error());

  // No end time is passed, as this kind of account does not release its coins with time.
  auto locked = types::NewPermanentLockedAccount(*checked->Base, checked->Amount);
  if (locked.Err) return errors::Fail(sdk::ErrInvalidRequest.Wrap(locked.Err.Message()));
  ak_->SetAccount(ctx, locked.Account);
  NewAccountTelemetry telemetry("create_permanent_locked_account", checked->Amount);
  if (auto err = bk_->SendCoins(ctx, parties->From, parties->To, checked->Amount)) return errors::Fail(err);
  return vestingpb::MsgCreatePermanentLockedAccountResponse();
}

errors::Result<vestingpb::MsgCreatePeriodicVestingAccountResponse> MsgServer::CreatePeriodicVestingAccount(
    const core::RequestContextRef& rctx, const vestingpb::MsgCreatePeriodicVestingAccount* msg) const {
  const sdk::Context ctx = sdk::UnwrapSDKContext(*rctx);
  auto parties = ReadParties(*ak_, *msg);
  if (!parties) return errors::Fail(parties.error());
  const sdk::AccAddress& to = parties->To;
  // Only the lower bound is checked; the start is not compared with the block time and may lie
  // before or after it.
  if (msg->start_time() < 1) {
    return errors::Fail(
        sdk::ErrInvalidRequest.Wrapf("invalid start time of {}, length must be greater than 0", msg->start_time()));
  }
  Coins total;
  types::Periods periods;
  for (int i = 0; i < msg->vesting_periods_size(); ++i) {
    const auto& p = msg->vesting_periods(i);
    // The index in the error counts from zero, so a bad second period is reported as period 1.
    if (p.length() < 1) {
      return errors::Fail(sdk::ErrInvalidRequest.Wrapf(
          "invalid period length of {} in period {}, length must be greater than 0", p.length(), i));
    }
    auto amount = ValidateAmount(p.amount());
    if (!amount) return errors::Fail(amount.error());
    // Must come before the push_back, which moves the coins out of amount. Periods of 3uatom and
    // of 2stake,1uatom add up to 2stake,4uatom.
    total = total.Add(*amount);
    periods.push_back(types::Period{p.length(), std::move(*amount)});
  }
  // CheckAmountMsg asks about send enabling before the recipient; here the recipient comes first,
  // so a blocked recipient of a disabled coin gets the blocked error.
  if (auto err = CheckBlocked(*bk_, to, msg->to_address())) return errors::Fail(err);
  if (auto err = CheckAbsent(*ak_, ctx, to, msg->to_address())) return errors::Fail(err);
  if (auto err = bk_->IsSendEnabledCoins(ctx, total)) return errors::Fail(err);
  auto base = FreshBase(*ak_, ctx, to);
  if (!base) return errors::Fail(base.error());

  total.Sort();
  // A message without periods passes the loop with an empty total and is refused here, by the
  // constructor's check of start against end.
  auto periodic = types::NewPeriodicVestingAccount(**base, total, msg->start_time(), periods);
  if (periodic.Err) return errors::Fail(sdk::ErrInvalidRequest.Wrap(periodic.Err.Message()));
  ak_->SetAccount(ctx, periodic.Account);
  NewAccountTelemetry telemetry("create_periodic_vesting_account", total);
  if (auto err = bk_->SendCoins(ctx, parties->From, to, total)) return errors::Fail(err);
  return vestingpb::MsgCreatePeriodicVestingAccountResponse();
}

// The service name and metadata path are the same strings that RegisterInterfaces in
// types/codec.cc registers, so they have to change together.
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> s) {
  codec::ServiceDesc d;
  d.ServiceName = "halvoro.vesting.v1beta1.Msg";
  d.Metadata = "halvoro/vesting/v1beta1/tx.proto";
  d.Methods = {codec::Method<&MsgServer::CreateVestingAccount>(s, "CreateVestingAccount"),
               codec::Method<&MsgServer::CreatePermanentLockedAccount>(s, "CreatePermanentLockedAccount"),
               codec::Method<&MsgServer::CreatePeriodicVestingAccount>(s, "CreatePeriodicVestingAccount")};
  return d;
}

}  // namespace framework::x::auth::vesting
