// BaseViewKeeper: the read side of the bank keeper, over the bank store.
//
// The bank store holds six collections, each under a one-byte prefix:
//   0x00 "supply"                 denomination -> Int (decimal text)
//   0x01 "denom_metadata"         base denomination -> Metadata (protobuf)
//   0x02 "balances"               (address, denomination) -> Int, the
//                                 address length-prefixed, the denomination
//                                 raw; read also from a stored Coin record
//   0x03 "address_by_denom_index" (denomination, address) -> empty: the
//                                 reverse index, the denomination 0x00-ended,
//                                 the address length-prefixed even though last
//   0x04 "send_enabled"           denomination -> protobuf BoolValue
//   0x05 "params"                 Params (protobuf), key the prefix alone
//
// Every operation opens the store through the store service with the call's
// context, so every access is gas-metered in the context's branch; the
// sequence of accesses each operation makes is part of the chain's result
// and nothing is cached between calls. Keepers are plain values: copies
// share the store service, the account keeper and the collections.
//
// Fatal faults (walk errors, invalid denominations handed to the coin
// constructor) throw errors::Panic.
#ifndef FRAMEWORK_X_BANK_KEEPER_VIEW_H_
#define FRAMEWORK_X_BANK_KEEPER_VIEW_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collections/indexes/reverse_pair.h"
#include "collections/map.h"
#include "collections/pair.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/math/int.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/context.h"
#include "framework/x/bank/types/balance.h"
#include "framework/x/bank/types/expected_keepers.h"
#include "framework/x/bank/types/params.h"
#include "halvoro/bank/v1beta1/bank.pb.h"

namespace framework::x::bank::keeper {

using framework::types::AccAddress;
using framework::types::Coin;
using framework::types::Coins;
using math::Int;
using types::Ctx;
using BalanceKey = collections::Pair<AccAddress, std::string>;
using Metadata = halvoro::bank::v1beta1::Metadata;

struct BalancesIndexes final : collections::Indexes<BalanceKey, Int> {
  collections::indexes::ReversePair<AccAddress, std::string, Int> Denom;
  explicit BalancesIndexes(collections::SchemaBuilder& sb);
  std::vector<const collections::Index<BalanceKey, Int>*> IndexesList() const override { return {&Denom}; }
};

class BaseViewKeeper {
 public:
  // Builds the schema of the six collections; a failure is fatal.
  BaseViewKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                 std::shared_ptr<const types::AccountKeeper> ak, std::shared_ptr<core::Logger> logger);

  const std::shared_ptr<core::Logger>& Logger() const { return logger_; }
  // The account keeper's address codec.
  const x::tx::signing::AddressCodec& AccountAddressCodec() const { return ak_->AddressCodec(); }
  const std::shared_ptr<const types::AccountKeeper>& AccountKeeper() const { return ak_; }
  const codec::ProtoCodec& Codec() const { return cdc_; }
  const std::shared_ptr<const ::core::store::KVStoreService>& StoreService() const { return storeService_; }

  // The balance of the denomination: one read; absent or undecodable reads
  // as zero. The denomination must be valid.
  Coin GetBalance(const Ctx& ctx, const AccAddress& addr, std::string_view denom) const;
  bool HasBalance(const Ctx& ctx, const AccAddress& addr, const Coin& amt) const;
  // One walk of the address's entries, sorted by denomination.
  Coins GetAllBalances(const Ctx& ctx, const AccAddress& addr) const;
  // cb(coin) gives whether to stop.
  void IterateAccountBalances(const Ctx& ctx, const AccAddress& addr, const std::function<bool(const Coin&)>& cb) const;
  // In key order: address length, address bytes, denomination.
  void IterateAllBalances(const Ctx& ctx,
                          const std::function<bool(const AccAddress&, const Coin&)>& cb) const;
  // One record per address holding anything, in walk order.
  std::vector<types::Balance> GetAccountsBalances(const Ctx& ctx) const;
  // The vesting account's locked coins at the block time; empty otherwise.
  Coins LockedCoins(const Ctx& ctx, const AccAddress& addr) const;
  // The balances less the locked coins; empty when any denomination is
  // locked beyond its balance.
  Coins SpendableCoins(const Ctx& ctx, const AccAddress& addr) const;
  // The balance less its locked part; a negative result panics "negative
  // coin amount".
  Coin SpendableCoin(const Ctx& ctx, const AccAddress& addr, std::string_view denom) const;
  // (spendable, total), as SpendableCoins computes them.
  std::pair<Coins, Coins> spendableCoins(const Ctx& ctx, const AccAddress& addr) const;
  // The genesis check of one account's balances: "unknown address" wrapped
  // "account %s does not exist"; "account balance of %s is invalid";
  // "vesting amount %s cannot be greater than total amount %s".
  errors::Error ValidateBalance(const Ctx& ctx, const AccAddress& addr) const;

  // Supply walk (every keeper level offers it): cb gives whether to stop.
  void IterateTotalSupply(const Ctx& ctx, const std::function<bool(const Coin&)>& cb) const;

  const collections::Schema& Schema() const { return *schema_; }

  // The collections.
  collections::Map<std::string, Int> Supply;
  collections::Map<std::string, Metadata> DenomMetadata;
  collections::Map<std::string, bool> SendEnabled;
  collections::IndexedMap<BalanceKey, Int, BalancesIndexes> Balances;
  collections::Item<types::Params> Params;

 protected:
  codec::ProtoCodec cdc_;
  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  std::shared_ptr<const types::AccountKeeper> ak_;
  std::shared_ptr<core::Logger> logger_;
  std::shared_ptr<const collections::Schema> schema_;

 private:
  struct Built;
  BaseViewKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                 std::shared_ptr<const types::AccountKeeper> ak, std::shared_ptr<core::Logger> logger, Built built);
};

BaseViewKeeper NewBaseViewKeeper(codec::ProtoCodec cdc,
                                 std::shared_ptr<const ::core::store::KVStoreService> storeService,
                                 std::shared_ptr<const types::AccountKeeper> ak, std::shared_ptr<core::Logger> logger);

namespace internal {
// The Context a call's context carries, copied only when the call's context
// is not itself a Context.
class SdkCtx {
 public:
  explicit SdkCtx(const Ctx& ctx);
  const framework::types::Context& operator*() const { return *p_; }
  const framework::types::Context* operator->() const { return p_; }

 private:
  std::optional<framework::types::Context> held_;
  const framework::types::Context* p_;
};
}  // namespace internal

}  // namespace framework::x::bank::keeper

#endif  // FRAMEWORK_X_BANK_KEEPER_VIEW_H_
