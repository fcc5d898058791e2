// BaseKeeper: the full bank keeper. Beyond the send keeper: transfers
// between module accounts and accounts, minting and burning by module
// accounts holding the permission, the total supply, the denomination
// metadata, and the delegation moves of staking (with the vesting accounts'
// delegation records).
//
// Misuse by a calling module (a module name without a permission entry, a
// module account without the permission needed) throws errors::Panic;
// everything a user can cause is a returned error. A With... operation
// returns a changed copy and leaves the keeper it was called on as it was.
#ifndef FRAMEWORK_X_BANK_KEEPER_KEEPER_H_
#define FRAMEWORK_X_BANK_KEEPER_KEEPER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/x/bank/keeper/send.h"
#include "framework/x/bank/types/genesis.h"
#include "halvoro/base/query/v1beta1/pagination.pb.h"

namespace framework::x::bank::keeper {

using PageRequest = halvoro::base::query::v1beta1::PageRequest;
using PageResponse = halvoro::base::query::v1beta1::PageResponse;

// Module-account permissions the bank checks.
inline constexpr std::string_view Minter = "minter";
inline constexpr std::string_view Burner = "burner";
inline constexpr std::string_view Staking = "staking";

class BaseKeeper : public BaseSendKeeper {
 public:
  // The logger gains "module" = "x/bank"; the authority is checked as the
  // send keeper checks it. The minting restriction starts as the no-op.
  BaseKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
             std::shared_ptr<const types::AccountKeeper> ak, std::shared_ptr<const BlockedAddrs> blockedAddrs,
             std::string authority, const std::shared_ptr<core::Logger>& logger);

  BaseKeeper WithObjStoreKey(framework::types::StoreKeyRef key) const;
  // The new restriction runs before the present one.
  BaseKeeper WithMintCoinsRestriction(types::MintingRestrictionFn check) const;

  // ---- module accounts ----

  // Panics for an unknown sender; ErrUnauthorized "%s is not allowed to
  // receive funds" for a blocked recipient.
  errors::Error SendCoinsFromModuleToAccount(const Ctx& ctx, std::string_view senderModule,
                                             const AccAddress& recipient, const Coins& amt) const;
  // Creates the recipient's module account on first use; no blocked check.
  errors::Error SendCoinsFromModuleToModule(const Ctx& ctx, std::string_view senderModule,
                                            std::string_view recipientModule, const Coins& amt) const;
  errors::Error SendCoinsFromAccountToModule(const Ctx& ctx, const AccAddress& sender,
                                             std::string_view recipientModule, const Coins& amt) const;

  // ---- minting and burning ----

  // The restriction first (its refusal logged and returned, nothing
  // written), then the "minter" permission, the amounts, the credit, the
  // supply; events "coin_received", "coinbase".
  errors::Error MintCoins(const Ctx& ctx, std::string_view moduleName, const Coins& amounts) const;
  // "burner", the amounts, the debit, the supply; "coin_spent", "burn".
  errors::Error BurnCoins(const Ctx& ctx, std::string_view moduleName, const Coins& amounts) const;

  // ---- supply and metadata ----

  Coin GetSupply(const Ctx& ctx, std::string_view denom) const;
  bool HasSupply(const Ctx& ctx, std::string_view denom) const;
  // One page of the supply in denomination order; null for no request.
  errors::Result<std::pair<Coins, PageResponse>> GetPaginatedTotalSupply(const Ctx& ctx,
                                                                         const PageRequest* pagination) const;
  std::pair<Metadata, bool> GetDenomMetaData(const Ctx& ctx, std::string_view denom) const;
  bool HasDenomMetaData(const Ctx& ctx, std::string_view denom) const;
  std::vector<Metadata> GetAllDenomMetaData(const Ctx& ctx) const;
  void IterateAllDenomMetaData(const Ctx& ctx, const std::function<bool(const Metadata&)>& cb) const;
  // Stores the record under its base; not validated, store errors ignored.
  void SetDenomMetaData(const Ctx& ctx, const Metadata& metadata) const;
  // Zero removes the entry; store errors ignored.
  void setSupply(const Ctx& ctx, const Coin& coin) const;

  // ---- genesis ----

  // Imports the record into a fresh store: parameters, send-enabled flags,
  // balances (sorted back into `gs` by decoded address), the supply
  // computed from them, metadata. Panics on a parameter or balance store
  // error, an address the codec refuses, two balances of one account
  // ("duplicate balance for address %s"), an amount overflow, and a declared
  // supply other than the computed one ("genesis supply is incorrect,
  // expected %v, got %v"). Does not otherwise validate.
  void InitGenesis(const Ctx& ctx, types::GenesisState& gs) const;
  // The current state as a record, send-enabled entries out of the
  // parameters; panics "unable to fetch total supply %w" when the supply
  // cannot be read.
  types::GenesisState ExportGenesis(const Ctx& ctx) const;

  // ---- delegation ----

  // Panics for a module without an entry or without "staking".
  errors::Error DelegateCoinsFromAccountToModule(const Ctx& ctx, const AccAddress& delegator,
                                                 std::string_view recipientModule, const Coins& amt) const;
  errors::Error UndelegateCoinsFromModuleToAccount(const Ctx& ctx, std::string_view senderModule,
                                                   const AccAddress& recipient, const Coins& amt) const;
  // The whole balance may be delegated, locked vesting coins included; the
  // vesting account records what it delegated. "coin_spent", "coin_received".
  errors::Error DelegateCoins(const Ctx& ctx, const AccAddress& delegator, const AccAddress& moduleAccAddr,
                              const Coins& amt) const;
  errors::Error UndelegateCoins(const Ctx& ctx, const AccAddress& moduleAccAddr, const AccAddress& delegator,
                                const Coins& amt) const;

 private:
  // DelegateCoins and UndelegateCoins after their module-account test, for
  // the callers that have just read that account.
  errors::Error delegateCoins(const Ctx& ctx, const AccAddress& delegator, const AccAddress& moduleAccAddr,
                              const Coins& amt) const;
  errors::Error undelegateCoins(const Ctx& ctx, const AccAddress& moduleAccAddr, const AccAddress& delegator,
                                const Coins& amt) const;
  errors::Error trackDelegation(const Ctx& ctx, const AccAddress& addr, const Coins& balance, const Coins& amt) const;
  errors::Error trackUndelegation(const Ctx& ctx, const AccAddress& addr, const Coins& amt) const;

  // The account keeper, codec, store service and logger are the view
  // keeper's.
  types::MintingRestrictionFn mintCoinsRestrictionFn_;
};

BaseKeeper NewBaseKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                         std::shared_ptr<const types::AccountKeeper> ak,
                         std::shared_ptr<const BlockedAddrs> blockedAddrs, std::string authority,
                         const std::shared_ptr<core::Logger>& logger);

}  // namespace framework::x::bank::keeper

#endif  // FRAMEWORK_X_BANK_KEEPER_KEEPER_H_
