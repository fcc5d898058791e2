#include "framework/x/bank/keeper/send.h"

#include <any>

#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "framework/telemetry/metrics.h"
#include "framework/types/errors.h"
#include "framework/x/bank/types/errors.h"
#include "framework/x/bank/types/events.h"
#include "framework/x/bank/types/keys.h"

namespace framework::x::bank::keeper {

namespace bt = ::framework::x::bank::types;
using framework::types::ErrInsufficientFunds;
using framework::types::ErrInvalidCoins;
using framework::types::Event;

namespace {

void Emit(const Ctx& ctx, Event e) {
  internal::SdkCtx sdk(ctx);
  sdk->EventManager()->EmitEvent(std::move(e));
}

void CountNewAccounts(int n) {
  for (int i = 0; i < n; ++i) telemetry::IncrCounter(1, {"new", "account"});
}

}  // namespace

BaseSendKeeper::BaseSendKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                               std::shared_ptr<const types::AccountKeeper> ak,
                               std::shared_ptr<const BlockedAddrs> blockedAddrs, std::string authority,
                               std::shared_ptr<core::Logger> logger)
    : BaseViewKeeper([&]() -> codec::ProtoCodec {
        if (auto a = ak->AddressCodec().StringToBytes(authority); !a) {
          throw errors::Panic(errors::WithCause("invalid bank authority address: " + a.error().Message(), a.error()));
        }
        return std::move(cdc);
      }(),
                     std::move(storeService), ak, std::move(logger)),
      blockedAddrs_(blockedAddrs ? std::move(blockedAddrs) : std::make_shared<const BlockedAddrs>()),
      authority_(std::move(authority)),
      sendRestriction_(std::make_shared<sendRestriction>()) {}

BaseSendKeeper NewBaseSendKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                                 std::shared_ptr<const types::AccountKeeper> ak,
                                 std::shared_ptr<const BlockedAddrs> blockedAddrs, std::string authority,
                                 std::shared_ptr<core::Logger> logger) {
  return BaseSendKeeper(std::move(cdc), std::move(storeService), std::move(ak), std::move(blockedAddrs),
                        std::move(authority), std::move(logger));
}

// ---- sends ----

errors::Error BaseSendKeeper::SendCoins(const Ctx& ctx, const AccAddress& from, const AccAddress& to,
                                        const Coins& amt) const {
  if (!amt.IsValid()) return ErrInvalidCoins.Wrap(amt.String());
  auto [recipient, rerr] = sendRestriction_->apply(ctx, from, to, amt);
  if (rerr) return rerr;
  if (auto err = subUnlockedCoins(ctx, from, amt)) return err;
  if (auto err = addCoins(ctx, recipient, amt)) return err;
  ensureAccountCreated(ctx, recipient);
  return emitSendCoinsEvents(ctx, from, recipient, amt);
}

errors::Error BaseSendKeeper::InputOutputCoins(const Ctx& ctx, const bt::Input& input,
                                               std::span<const bt::Output> outputs) const {
  if (auto err = bt::ValidateInputOutputs(input, outputs)) return err;
  const auto& codec = ak_->AddressCodec();
  auto inBytes = codec.StringToBytes(input.Address);
  if (!inBytes) return inBytes.error();
  AccAddress inAddress(std::move(*inBytes));
  Emit(ctx, framework::types::NewEvent(std::string(bt::EventTypeMessage),
                                       {framework::types::NewAttribute(std::string(bt::AttributeKeySender), input.Address)}));

  struct toSend {  // NOLINT: the system's own name
    std::string AddressStr;
    AccAddress AddressBz;
    const framework::types::Coins* Coins;
  };
  std::vector<toSend> sends;
  sends.reserve(outputs.size());
  // Accounts created here are counted when the call returns, failed or not.
  int created = 0;
  struct Counter {
    int& n;
    ~Counter() { CountNewAccounts(n); }
  } counter{created};

  for (const auto& out : outputs) {
    auto outBytes = codec.StringToBytes(out.Address);
    if (!outBytes) return outBytes.error();
    auto [recipient, rerr] = sendRestriction_->apply(ctx, inAddress, AccAddress(std::move(*outBytes)), out.Coins);
    if (rerr) return rerr;
    auto text = codec.BytesToString(recipient.Bytes());
    if (!text) return text.error();
    sends.push_back(toSend{std::move(*text), recipient, &out.Coins});
    if (!ak_->HasAccount(ctx, recipient)) {
      ak_->SetAccount(ctx, ak_->NewAccountWithAddress(ctx, recipient));
      ++created;
    }
  }

  if (auto err = subUnlockedCoins(ctx, inAddress, input.Coins)) return err;
  for (const auto& s : sends) {
    if (auto err = addCoins(ctx, s.AddressBz, *s.Coins)) return err;
    Emit(ctx, framework::types::NewEvent(
                  std::string(bt::EventTypeTransfer),
                  {framework::types::NewAttribute(std::string(bt::AttributeKeyRecipient), s.AddressStr),
                   framework::types::NewAttribute(std::string(bt::AttributeKeySender), input.Address),
                   framework::types::NewAttribute(std::string(bt::AttributeKeyAmount), s.Coins->String())}));
  }
  return {};
}

errors::Error BaseSendKeeper::subUnlockedCoins(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const {
  Coins locked = LockedCoins(ctx, addr);
  for (const Coin& coin : amt) {
    Coin balance = GetBalance(ctx, addr, coin.Denom);
    const Coin* lockedCoin = locked.FindPtr(coin.Denom);
    Int lockedAmount = lockedCoin ? lockedCoin->Amount : math::ZeroInt();
    Int spendable = balance.Amount.Sub(lockedAmount);
    if (spendable.IsNegative()) {
      return ErrInsufficientFunds.Wrapf("locked amount exceeds account balance funds: {} > {}",
                                        Coin{coin.Denom, lockedAmount}.String(), balance.String());
    }
    // A negative coin is refused as the coin-set constructor refuses it.
    if (coin.Amount.IsNegative()) (void)framework::types::NewCoins(Coins{coin});
    if (spendable.LT(coin.Amount)) {
      return ErrInsufficientFunds.Wrapf("spendable balance {} is smaller than {}",
                                        Coin{coin.Denom, spendable}.String(), coin.String());
    }
    if (auto err = UncheckedSetBalance(ctx, addr, balance.Sub(coin))) return err;
  }
  Emit(ctx, bt::NewCoinSpentEvent(addr, amt));
  return {};
}

errors::Error BaseSendKeeper::addCoins(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const {
  for (const Coin& coin : amt) {
    Coin balance = GetBalance(ctx, addr, coin.Denom);
    if (auto err = UncheckedSetBalance(ctx, addr, balance.Add(coin))) return err;
  }
  Emit(ctx, bt::NewCoinReceivedEvent(addr, amt));
  return {};
}

errors::Error BaseSendKeeper::UncheckedSetBalance(const Ctx& ctx, const AccAddress& addr, const Coin& balance) const {
  if (!balance.IsValid()) return ErrInvalidCoins.Wrap(balance.String());
  BalanceKey key(addr, balance.Denom);
  if (balance.IsZero()) return Balances.Remove(ctx, key);
  return Balances.Set(ctx, key, balance.Amount);
}

void BaseSendKeeper::ensureAccountCreated(const Ctx& ctx, const AccAddress& addr) const {
  if (ak_->HasAccount(ctx, addr)) return;
  ak_->SetAccount(ctx, ak_->NewAccountWithAddress(ctx, addr));
  CountNewAccounts(1);
}

errors::Error BaseSendKeeper::emitSendCoinsEvents(const Ctx& ctx, const AccAddress& from, const AccAddress& to,
                                                  const Coins& amt) const {
  const auto& codec = ak_->AddressCodec();
  auto fromText = codec.BytesToString(from.Bytes());
  if (!fromText) return fromText.error();
  auto toText = codec.BytesToString(to.Bytes());
  if (!toText) return toText.error();
  internal::SdkCtx sdk(ctx);
  auto& em = *sdk->EventManager();
  em.EmitEvent(framework::types::NewEvent(
      std::string(bt::EventTypeTransfer),
      {framework::types::NewAttribute(std::string(bt::AttributeKeyRecipient), std::move(*toText)),
       framework::types::NewAttribute(std::string(bt::AttributeKeySender), *fromText),
       framework::types::NewAttribute(std::string(bt::AttributeKeyAmount), amt.String())}));
  em.EmitEvent(framework::types::NewEvent(
      std::string(bt::EventTypeMessage),
      {framework::types::NewAttribute(std::string(bt::AttributeKeySender), std::move(*fromText))}));
  return {};
}

// ---- parameters ----

bt::Params BaseSendKeeper::GetParams(const Ctx& ctx) const {
  auto p = Params.Get(ctx);
  if (!p) return bt::Params();
  return std::move(*p);
}

errors::Error BaseSendKeeper::SetParams(const Ctx& ctx, const bt::Params& params) const {
  if (params.send_enabled_size() > 0) {
    for (const auto& se : params.send_enabled()) SetSendEnabled(ctx, se.denom(), se.enabled());
    bt::Params rest;
    rest.set_default_send_enabled(params.default_send_enabled());
    return Params.Set(ctx, rest);
  }
  return Params.Set(ctx, params);
}

// ---- send enabling ----

std::pair<bool, bool> BaseSendKeeper::getSendEnabled(const Ctx& ctx, std::string_view denom) const {
  std::string key(denom);
  auto has = SendEnabled.Has(ctx, key);
  if (!has || !*has) return {false, false};
  auto v = SendEnabled.Get(ctx, key);
  if (!v) return {false, false};
  return {*v, true};
}

bool BaseSendKeeper::IsSendEnabledDenom(const Ctx& ctx, std::string_view denom) const {
  bool def = GetParams(ctx).default_send_enabled();
  auto [value, found] = getSendEnabled(ctx, denom);
  return found ? value : def;
}

bool BaseSendKeeper::IsSendEnabledCoin(const Ctx& ctx, const Coin& coin) const {
  return IsSendEnabledDenom(ctx, coin.Denom);
}

errors::Error BaseSendKeeper::IsSendEnabledCoins(const Ctx& ctx, std::span<const Coin> coins) const {
  if (coins.empty()) return {};
  bool def = GetParams(ctx).default_send_enabled();
  for (const Coin& coin : coins) {
    auto [value, found] = getSendEnabled(ctx, coin.Denom);
    if (!(found ? value : def)) return bt::ErrSendDisabled.Wrapf("{} transfers are currently disabled", coin.Denom);
  }
  return {};
}

std::pair<bt::SendEnabled, bool> BaseSendKeeper::GetSendEnabledEntry(const Ctx& ctx, std::string_view denom) const {
  auto [value, found] = getSendEnabled(ctx, denom);
  if (!found) return {bt::SendEnabled(), false};
  return {bt::NewSendEnabled(std::string(denom), value), true};
}

void BaseSendKeeper::SetSendEnabled(const Ctx& ctx, std::string_view denom, bool value) const {
  (void)SendEnabled.Set(ctx, std::string(denom), value);
}

void BaseSendKeeper::SetAllSendEnabled(const Ctx& ctx, std::span<const bt::SendEnabled* const> entries) const {
  for (const auto* se : entries) SetSendEnabled(ctx, se->denom(), se->enabled());
}

void BaseSendKeeper::DeleteSendEnabled(const Ctx& ctx, std::span<const std::string> denoms) const {
  for (const auto& d : denoms) (void)SendEnabled.Remove(ctx, d);
}

void BaseSendKeeper::IterateSendEnabledEntries(const Ctx& ctx,
                                               const std::function<bool(const std::string&, bool)>& cb) const {
  auto err = SendEnabled.Walk(ctx, nullptr, [&](const std::string& d, const bool& v) -> errors::Result<bool> {
    return cb(d, v);
  });
  if (err) throw errors::Panic(err);
}

std::vector<bt::SendEnabled> BaseSendKeeper::GetAllSendEnabledEntries(const Ctx& ctx) const {
  std::vector<bt::SendEnabled> out;
  IterateSendEnabledEntries(ctx, [&](const std::string& d, bool v) {
    out.push_back(bt::NewSendEnabled(d, v));
    return false;
  });
  return out;
}

// ---- blocked addresses and restrictions ----

bool BaseSendKeeper::BlockedAddr(const AccAddress& addr) const {
  if (blockedAddrs_->empty()) return false;
  return blockedAddrs_->contains(addr.String());
}

void BaseSendKeeper::AppendSendRestriction(bt::SendRestrictionFn restriction) const {
  sendRestriction_->fn = bt::Then(std::move(sendRestriction_->fn), std::move(restriction));
}

void BaseSendKeeper::PrependSendRestriction(bt::SendRestrictionFn restriction) const {
  sendRestriction_->fn = bt::Then(std::move(restriction), std::move(sendRestriction_->fn));
}

void BaseSendKeeper::ClearSendRestriction() const { sendRestriction_->fn = nullptr; }

bt::SendRestrictionResult BaseSendKeeper::sendRestriction::apply(const Ctx& ctx, const AccAddress& from,
                                                                 const AccAddress& to, const Coins& amt) const {
  if (!fn) return {to, {}};
  return fn(ctx, from, to, amt);
}

}  // namespace framework::x::bank::keeper
