/*
 * Moves coins between module accounts and user accounts, mints and burns them, and stores the
 * total supply and the denomination records. Module names are resolved through the account keeper,
 * and the balance changes then go through the inherited send-keeper operations. Minting and
 * burning pair each balance change with an equal supply change, so the two must be edited
 * together. Delegation lowers the delegator's balance itself and updates a vesting account's
 * records before the module account is credited. Several operations write in steps and return at
 * the first error, so undoing earlier writes is left to the caller.
 */
#include "framework/x/bank/keeper/keeper.h"

#include "framework/core/json.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/types/query/collections_pagination.h"
#include "framework/x/bank/types/events.h"

namespace framework::x::bank::keeper {

namespace bt = ::framework::x::bank::types;
using framework::types::ErrInsufficientFunds;
using framework::types::ErrInvalidCoins;
using framework::types::ErrUnauthorized;
using framework::types::ErrUnknownAddress;

namespace {

// Being noreturn, this lets callers dereference the looked-up address or account right after the
// null test, with no further branch.
[[noreturn]] void NoModuleAccount(std::string_view name) {
  throw errors::Panic(ErrUnknownAddress.Wrapf("module account {} does not exist", name));
}

// Opens the SDK context just for this one event; code that needs the context for other things as
// well opens its own.
void Emit(const Ctx& ctx, framework::types::Event e) {
  internal::SdkCtx sdk(ctx);
  sdk->EventManager()->EmitEvent(std::move(e));
}

}  // namespace

// The logger is dereferenced here to derive the tagged one, so it must not be null.
BaseKeeper::BaseKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                       std::shared_ptr<const types::AccountKeeper> ak, std::shared_ptr<const BlockedAddrs> blockedAddrs,
                       std::string authority, const std::shared_ptr<core::Logger>& logger)
    : BaseSendKeeper(std::move(cdc), std::move(storeService), std::move(ak), std::move(blockedAddrs),
                     std::move(authority), logger->With({{"module", "x/bank"}})),
      mintCoinsRestrictionFn_(bt::NoOpMintingRestrictionFn()) {}

BaseKeeper NewBaseKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                         std::shared_ptr<const types::AccountKeeper> ak,
                         std::shared_ptr<const BlockedAddrs> blockedAddrs, std::string authority,
                         const std::shared_ptr<core::Logger>& logger) {
  return BaseKeeper(std::move(cdc), std::move(storeService), std::move(ak), std::move(blockedAddrs),
                    std::move(authority), logger);
}

BaseKeeper BaseKeeper::WithObjStoreKey(framework::types::StoreKeyRef key) const {
  // The copy is what lets a const keeper be configured: callers must use the returned value, since
  // the original keeps its old key.
  BaseKeeper k = *this;
  k.objStoreKey_ = std::move(key);
  return k;
}

BaseKeeper BaseKeeper::WithMintCoinsRestriction(bt::MintingRestrictionFn check) const {
  BaseKeeper k = *this;
  // Composing with the present restriction, rather than replacing it, means successive calls build
  // a chain: adding A and then B consults B, then A, then the initial no-op.
  k.mintCoinsRestrictionFn_ = bt::ComposeMintingRestrictions(std::move(check), mintCoinsRestrictionFn_);
  return k;
}

// ---- module accounts ----

errors::Error BaseKeeper::SendCoinsFromModuleToAccount(const Ctx& ctx, std::string_view senderModule,
                                                       const AccAddress& recipient, const Coins& amt) const {
  // The sender is resolved from its name alone, without the context, because only its address is
  // needed to debit it.
  auto from = ak_->GetModuleAddress(senderModule);
  if (!from) NoModuleAccount(senderModule);
  // The blocked test belongs here because the two transfers into a module do not make it; a
  // blocked address can therefore still be funded by way of its module name.
  if (BlockedAddr(recipient)) return ErrUnauthorized.Wrapf("{} is not allowed to receive funds", recipient.String());
  return SendCoins(ctx, *from, recipient, amt);
}

errors::Error BaseKeeper::SendCoinsFromModuleToModule(const Ctx& ctx, std::string_view senderModule,
                                                      std::string_view recipientModule, const Coins& amt) const {
  auto from = ak_->GetModuleAddress(senderModule);
  if (!from) NoModuleAccount(senderModule);
  // The recipient is fetched as an account through the context, not just as an address, so that it
  // exists before the coins arrive.
  auto to = ak_->GetModuleAccount(ctx, recipientModule);
  if (!to) NoModuleAccount(recipientModule);
  return SendCoins(ctx, *from, to->GetAddress(), amt);
}

errors::Error BaseKeeper::SendCoinsFromAccountToModule(const Ctx& ctx, const AccAddress& sender,
                                                       std::string_view recipientModule, const Coins& amt) const {
  auto to = ak_->GetModuleAccount(ctx, recipientModule);
  if (!to) NoModuleAccount(recipientModule);
  return SendCoins(ctx, sender, to->GetAddress(), amt);
}

// ---- minting and burning ----

errors::Error BaseKeeper::MintCoins(const Ctx& ctx, std::string_view moduleName, const Coins& amounts) const {
  internal::SdkCtx sdk(ctx);
  // The restriction sees the amounts before they are validated, so a restriction function must
  // cope with an invalid set of coins.
  if (auto err = mintCoinsRestrictionFn_(*sdk, amounts)) {
    logger_->Error(fmt::format("Module {} attempted to mint coins {} it doesn't have permission for, error {}",
                               core::QuoteJSONString(moduleName), amounts.String(), err.Message()));
    return err;
  }
  auto acc = ak_->GetModuleAccount(ctx, moduleName);
  if (!acc) NoModuleAccount(moduleName);
  // A missing permission is a wiring mistake in the calling module and panics, while bad amounts
  // below are an ordinary returned error.
  if (!acc->HasPermission(Minter)) {
    throw errors::Panic(ErrUnauthorized.Wrapf("module account {} does not have permissions to mint tokens", moduleName));
  }
  if (!amounts.IsValid()) return ErrInvalidCoins.Wrap(amounts.String());
  const AccAddress addr = acc->GetAddress();
  // The credit comes before the supply, so a failed credit returns with the supply untouched.
  if (auto err = addCoins(ctx, addr, amounts)) return err;
  // Supply is read, raised and written one denomination at a time: with 100 stored and 25 minted,
  // 125 is written. A denomination without an entry starts from zero.
  for (const Coin& c : amounts) setSupply(ctx, GetSupply(ctx, c.Denom).Add(c));
  logger_->Debug("minted coins from module account", {{"amount", amounts.String()}, {"from", std::string(moduleName)}});
  sdk->EventManager()->EmitEvent(bt::NewCoinMintEvent(addr, amounts));
  return {};
}

errors::Error BaseKeeper::BurnCoins(const Ctx& ctx, std::string_view moduleName, const Coins& amounts) const {
  auto acc = ak_->GetModuleAccount(ctx, moduleName);
  if (!acc) NoModuleAccount(moduleName);
  if (!acc->HasPermission(Burner)) {
    throw errors::Panic(ErrUnauthorized.Wrapf("module account {} does not have permissions to burn tokens", moduleName));
  }
  if (!amounts.IsValid()) return ErrInvalidCoins.Wrap(amounts.String());
  const AccAddress addr = acc->GetAddress();
  // The debit must precede the supply change: it fails when the module cannot cover the amounts,
  // and the supply then stays as it was. Unlike minting, no restriction function is consulted.
  if (auto err = subUnlockedCoins(ctx, addr, amounts)) return err;
  // Burning the last units brings the result to zero, and setSupply then drops the entry: 125
  // stored less 125 burned leaves no record for the denomination.
  for (const Coin& c : amounts) setSupply(ctx, GetSupply(ctx, c.Denom).Sub(c));
  logger_->Debug("burned tokens from module account", {{"amount", amounts.String()}, {"from", std::string(moduleName)}});
  Emit(ctx, bt::NewCoinBurnEvent(addr, amounts));
  return {};
}

// ---- supply and metadata ----

void BaseKeeper::setSupply(const Ctx& ctx, const Coin& coin) const {
  // Zero is never stored here, so a fully burned denomination looks the same as one that was never
  // minted: HasSupply is false and it takes no place in the paginated supply.
  if (coin.IsZero()) {
    (void)Supply.Remove(ctx, coin.Denom);
  } else {
    (void)Supply.Set(ctx, coin.Denom, coin.Amount);
  }
}

Coin BaseKeeper::GetSupply(const Ctx& ctx, std::string_view denom) const {
  auto v = Supply.Get(ctx, std::string(denom));
  // Counterpart of the removal in setSupply: an absent entry reads as a zero coin of the asked
  // denomination, so callers can add to the result without testing for presence.
  if (!v || v->IsNil()) return framework::types::NewCoin(std::string(denom), math::ZeroInt());
  return framework::types::NewCoin(std::string(denom), std::move(*v));
}

bool BaseKeeper::HasSupply(const Ctx& ctx, std::string_view denom) const {
  auto v = Supply.Has(ctx, std::string(denom));
  // A failed lookup counts as absent, as the return type has no room for an error.
  return v && *v;
}

errors::Result<std::pair<Coins, PageResponse>> BaseKeeper::GetPaginatedTotalSupply(
    const Ctx& ctx, const PageRequest* pagination) const {
  // The supply map holds bare amounts keyed by denomination; the function passed here joins key
  // and value into a coin for each entry of the page.
  auto page = framework::types::query::CollectionPaginate<Coin>(
      ctx, Supply, pagination,
      std::function<errors::Result<Coin>(const std::string&, const Int&)>(
          [](const std::string& denom, const Int& amount) -> errors::Result<Coin> { return Coin{denom, amount}; }));
  if (!page) return errors::Fail(page.error());
  return std::pair<Coins, PageResponse>(Coins(std::move(page->first)), std::move(page->second));
}

std::pair<Metadata, bool> BaseKeeper::GetDenomMetaData(const Ctx& ctx, std::string_view denom) const {
  auto m = DenomMetadata.Get(ctx, std::string(denom));
  // The flag tells a missing record from a stored one whose fields are empty, so callers should
  // test it before using the metadata.
  if (!m) return {Metadata(), false};
  return {std::move(*m), true};
}

bool BaseKeeper::HasDenomMetaData(const Ctx& ctx, std::string_view denom) const {
  auto v = DenomMetadata.Has(ctx, std::string(denom));
  return v && *v;
}

std::vector<Metadata> BaseKeeper::GetAllDenomMetaData(const Ctx& ctx) const {
  std::vector<Metadata> out;
  IterateAllDenomMetaData(ctx, [&](const Metadata& m) {
    out.push_back(m);
    // False means carry on; returning true would end the walk and cut the list short.
    return false;
  });
  return out;
}

void BaseKeeper::IterateAllDenomMetaData(const Ctx& ctx, const std::function<bool(const Metadata&)>& cb) const {
  // The null range covers the whole map. The callback's answer is handed on as the walk's stop
  // flag, and a walk error panics because this method returns nothing.
  auto err = DenomMetadata.Walk(ctx, nullptr, [&](const std::string&, const Metadata& m) -> errors::Result<bool> {
    return cb(m);
  });
  if (err) throw errors::Panic(err);
}

void BaseKeeper::SetDenomMetaData(const Ctx& ctx, const Metadata& metadata) const {
  (void)DenomMetadata.Set(ctx, metadata.base(), metadata);
}

// ---- delegation ----

errors::Error BaseKeeper::DelegateCoinsFromAccountToModule(const Ctx& ctx, const AccAddress& delegator,
                                                           std::string_view recipientModule, const Coins& amt) const {
  auto acc = ak_->GetModuleAccount(ctx, recipientModule);
  if (!acc) NoModuleAccount(recipientModule);
  // The permission is tested only on this path by module name; DelegateCoins, which takes an
  // address, does not test it.
  if (!acc->HasPermission(Staking)) {
    throw errors::Panic(ErrUnauthorized.Wrapf("module account {} does not have permissions to receive delegated coins",
                                              recipientModule));
  }
  return DelegateCoins(ctx, delegator, acc->GetAddress(), amt);
}

errors::Error BaseKeeper::UndelegateCoinsFromModuleToAccount(const Ctx& ctx, std::string_view senderModule,
                                                             const AccAddress& recipient, const Coins& amt) const {
  auto acc = ak_->GetModuleAccount(ctx, senderModule);
  if (!acc) NoModuleAccount(senderModule);
  if (!acc->HasPermission(Staking)) {
    throw errors::Panic(
        ErrUnauthorized.Wrapf("module account {} does not have permissions to undelegate coins", senderModule));
  }
  return UndelegateCoins(ctx, acc->GetAddress(), recipient, amt);
}

errors::Error BaseKeeper::DelegateCoins(const Ctx& ctx, const AccAddress& delegator, const AccAddress& moduleAccAddr,
                                        const Coins& amt) const {
  // Tested before any balance is touched, so a wrong module address cannot leave the delegator
  // debited.
  if (!ak_->GetAccount(ctx, moduleAccAddr)) {
    return ErrUnknownAddress.Wrapf("module account {} does not exist", moduleAccAddr.String());
  }
  if (!amt.IsValid()) return ErrInvalidCoins.Wrap(amt.String());
  // Collects the delegator's balances as they were before the debit, for the delegated
  // denominations only; trackDelegation needs these, not the reduced ones.
  Coins balances;
  for (const Coin& coin : amt) {
    Coin balance = GetBalance(ctx, delegator, coin.Denom);
    // This test must stay ahead of the write, because the balance is set without a check of its
    // own. The error shows the one short balance next to the whole requested set.
    if (balance.IsLT(coin)) {
      return ErrInsufficientFunds.Wrapf("failed to delegate; {} is smaller than {}", balance.String(), amt.String());
    }
    balances = balances.Add(balance);
    // With a balance of 100 and 30 delegated, 100 goes into the collected balances and 70 is
    // stored. Coins are written one by one, so a shortfall in a later denomination returns after
    // earlier ones have been written.
    if (auto err = UncheckedSetBalance(ctx, delegator, balance.Sub(coin))) return err;
  }
  if (auto err = trackDelegation(ctx, delegator, balances, amt)) return errors::Wrap(err, "failed to track delegation");
  // The balances were set directly, without subUnlockedCoins, so the spent event has to be emitted
  // by hand.
  Emit(ctx, bt::NewCoinSpentEvent(delegator, amt));
  return addCoins(ctx, moduleAccAddr, amt);
}

errors::Error BaseKeeper::UndelegateCoins(const Ctx& ctx, const AccAddress& moduleAccAddr, const AccAddress& delegator,
                                          const Coins& amt) const {
  if (!ak_->GetAccount(ctx, moduleAccAddr)) {
    return ErrUnknownAddress.Wrapf("module account {} does not exist", moduleAccAddr.String());
  }
  if (!amt.IsValid()) return ErrInvalidCoins.Wrap(amt.String());
  // The module side is debited through the ordinary unlocked-coins path; the whole-balance
  // allowance applies to delegating alone.
  if (auto err = subUnlockedCoins(ctx, moduleAccAddr, amt)) return err;
  // Tracking runs before the credit, so the delegator must already have an account: an unknown one
  // stops the undelegation here.
  if (auto err = trackUndelegation(ctx, delegator, amt)) return errors::Wrap(err, "failed to track undelegation");
  return addCoins(ctx, delegator, amt);
}

errors::Error BaseKeeper::trackDelegation(const Ctx& ctx, const AccAddress& addr, const Coins& balance,
                                          const Coins& amt) const {
  // Only a vesting account tracks delegations: a plain one is not decoded.
  auto [exists, acc] = ak_->GetAccountUnlessPlain(ctx, addr);
  if (!exists) return ErrUnknownAddress.Wrapf("account {} does not exist", addr.String());
  // A plain account exists but comes back as a null pointer, hence the separate flag; both a null
  // and a non-vesting account leave nothing to record.
  if (auto* vacc = acc ? types::AsVesting(acc.get()) : nullptr) {
    internal::SdkCtx sdk(ctx);
    vacc->TrackDelegation(sdk->BlockTime(), balance, amt);
    // The tracking call changes only the decoded object in memory; without this write the
    // delegation record would be lost.
    ak_->SetAccount(ctx, acc);
  }
  return {};
}

errors::Error BaseKeeper::trackUndelegation(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const {
  auto [exists, acc] = ak_->GetAccountUnlessPlain(ctx, addr);
  if (!exists) return ErrUnknownAddress.Wrapf("account {} does not exist", addr.String());
  if (auto* vacc = acc ? types::AsVesting(acc.get()) : nullptr) {
    // Needs neither the block time nor the balances, unlike the delegation side, and must likewise
    // be followed by the write below.
    vacc->TrackUndelegation(amt);
    ak_->SetAccount(ctx, acc);
  }
  return {};
}

}  // namespace framework::x::bank::keeper
