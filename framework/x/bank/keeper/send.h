// BaseSendKeeper: the bank keeper's middle layer. Moves coins between
// accounts (SendCoins, InputOutputCoins) through the send restriction, keeps
// the send-enabled table and the parameters, answers whether a recipient is
// blocked, and defers module-account credits to the block's end when it
// holds an object-store key.
//
// Errors a user can cause are returned (registered errors wrapped with the
// texts below); a bad authority at construction, an amount overflow and
// walk errors throw errors::Panic. No operation undoes its own partial
// writes: the transaction's branch is dropped when it fails.
//
// Copies share the blocked-address set (never changed) and the holder of
// the composed send restriction: a restriction appended through one copy is
// applied by all.
#ifndef FRAMEWORK_X_BANK_KEEPER_SEND_H_
#define FRAMEWORK_X_BANK_KEEPER_SEND_H_

#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/x/bank/keeper/view.h"
#include "framework/x/bank/types/msgs.h"
#include "framework/x/bank/types/restrictions.h"

namespace framework::x::bank::keeper {

// Account addresses in their bech32 text.
using BlockedAddrs = std::set<std::string, std::less<>>;

class BaseSendKeeper : public BaseViewKeeper {
 public:
  // Panics "invalid bank authority address: <codec error>" when the
  // authority does not decode with the account keeper's codec.
  BaseSendKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                 std::shared_ptr<const types::AccountKeeper> ak, std::shared_ptr<const BlockedAddrs> blockedAddrs,
                 std::string authority, std::shared_ptr<core::Logger> logger);

  // ---- sends ----

  // Valid amount (else ErrInvalidCoins wrapped with its text), restriction,
  // debit of unlocked coins, credit, recipient account created when missing;
  // events "coin_spent", "coin_received", "transfer", "message".
  errors::Error SendCoins(const Ctx& ctx, const AccAddress& from, const AccAddress& to, const Coins& amt) const;
  // The multi-send: validation, "message", restriction and account creation
  // per output, one debit, then a credit and "transfer" per output.
  errors::Error InputOutputCoins(const Ctx& ctx, const types::Input& input,
                                 std::span<const types::Output> outputs) const;
  // Writes the balance as given: a zero amount deletes it (index first),
  // else index then balance. No lock, restriction or gate is checked.
  errors::Error UncheckedSetBalance(const Ctx& ctx, const AccAddress& addr, const Coin& balance) const;

  // ---- parameters ----

  // The stored parameters; absent or undecodable reads as the zero record.
  types::Params GetParams(const Ctx& ctx) const;
  // Moves send_enabled entries into their collection, then stores the rest.
  errors::Error SetParams(const Ctx& ctx, const types::Params& params) const;
  const std::string& GetAuthority() const { return authority_; }

  // ---- send enabling ----

  bool IsSendEnabledDenom(const Ctx& ctx, std::string_view denom) const;
  bool IsSendEnabledCoin(const Ctx& ctx, const Coin& coin) const;
  // ErrSendDisabled wrapped "%s transfers are currently disabled" at the
  // first disabled denomination; no coins read nothing.
  errors::Error IsSendEnabledCoins(const Ctx& ctx, std::span<const Coin> coins) const;
  std::pair<types::SendEnabled, bool> GetSendEnabledEntry(const Ctx& ctx, std::string_view denom) const;
  // Store errors are ignored by the three writers.
  void SetSendEnabled(const Ctx& ctx, std::string_view denom, bool value) const;
  void SetAllSendEnabled(const Ctx& ctx, std::span<const types::SendEnabled* const> entries) const;
  void DeleteSendEnabled(const Ctx& ctx, std::span<const std::string> denoms) const;
  void IterateSendEnabledEntries(const Ctx& ctx, const std::function<bool(const std::string&, bool)>& cb) const;
  std::vector<types::SendEnabled> GetAllSendEnabledEntries(const Ctx& ctx) const;
  // (value, found); a failed read counts as not found.
  std::pair<bool, bool> getSendEnabled(const Ctx& ctx, std::string_view denom) const;

  // ---- blocked addresses and restrictions ----

  bool BlockedAddr(const AccAddress& addr) const;
  // The shared set itself.
  const std::shared_ptr<const BlockedAddrs>& GetBlockedAddresses() const { return blockedAddrs_; }
  void AppendSendRestriction(types::SendRestrictionFn restriction) const;
  void PrependSendRestriction(types::SendRestrictionFn restriction) const;
  void ClearSendRestriction() const;

  // ---- deferred credits (need an object-store key) ----

  errors::Error SendCoinsFromAccountToModuleVirtual(const Ctx& ctx, const AccAddress& from,
                                                    std::string_view recipientModule, const Coins& amt) const;
  errors::Error SendCoinsFromModuleToAccountVirtual(const Ctx& ctx, std::string_view senderModule,
                                                    const AccAddress& to, const Coins& amt) const;
  // Debits now, records the credit for the block's end.
  errors::Error SendCoinsToVirtual(const Ctx& ctx, const AccAddress& from, const AccAddress& to,
                                   const Coins& amt) const;
  // Pays out of what this transaction deferred to `from`.
  errors::Error SendCoinsFromVirtual(const Ctx& ctx, const AccAddress& from, const AccAddress& to,
                                     const Coins& amt) const;
  // Credits every record of the block, once per address; succeeds at once
  // without an object-store key.
  errors::Error CreditVirtualAccounts(const Ctx& ctx) const;

 protected:
  // The shared holder of the composed send restriction.
  struct sendRestriction {  // NOLINT: the system's own name
    types::SendRestrictionFn fn;
    types::SendRestrictionResult apply(const Ctx& ctx, const AccAddress& from, const AccAddress& to,
                                       const Coins& amt) const;
  };

  errors::Error subUnlockedCoins(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const;
  errors::Error addCoins(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const;
  // Creates and stores a base account when none exists; counts it under the
  // telemetry counter "new", "account".
  void ensureAccountCreated(const Ctx& ctx, const AccAddress& addr) const;
  errors::Error emitSendCoinsEvents(const Ctx& ctx, const AccAddress& from, const AccAddress& to,
                                    const Coins& amt) const;
  void addVirtualCoins(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const;
  errors::Error subVirtualCoins(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const;

  // Codec, store service, account keeper and logger are the view keeper's.
  framework::types::StoreKeyRef objStoreKey_;  // unset: no deferred credits
  std::shared_ptr<const BlockedAddrs> blockedAddrs_;
  std::string authority_;
  std::shared_ptr<sendRestriction> sendRestriction_;

  friend class BaseKeeper;
};

BaseSendKeeper NewBaseSendKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                                 std::shared_ptr<const types::AccountKeeper> ak,
                                 std::shared_ptr<const BlockedAddrs> blockedAddrs, std::string authority,
                                 std::shared_ptr<core::Logger> logger);

}  // namespace framework::x::bank::keeper

#endif  // FRAMEWORK_X_BANK_KEEPER_SEND_H_
