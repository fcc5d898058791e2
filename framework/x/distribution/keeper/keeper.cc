/*
 * Wires the distribution keeper to its store and to the account, bank and staking keepers, and
 * answers simple reads of parameters and outstanding rewards. The constructor takes over the
 * handles, then registers two collections in one schema, and a failure there is a panic. The reads
 * take the caller's Context, and those that return a Result pass a store or decode failure back as
 * an error.
 */
#include "framework/x/distribution/keeper/keeper.h"

#include <fmt/format.h>

#include "framework/codec/collections.h"
#include "framework/types/coin_proto.h"
#include "framework/errors/panic.h"
#include "framework/x/distribution/types/keys.h"

namespace framework::x::distribution::keeper {

// The fee collector name comes before the authority, the reverse of the member order. Both are
// strings, so a swapped pair would compile.
Keeper::Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
               std::shared_ptr<const dt::AccountKeeper> auth_keeper,
               std::shared_ptr<const dt::BankKeeper> bank_keeper,
               std::shared_ptr<const dt::StakingKeeper> staking_keeper, std::string fee_collector_name,
               std::string authority)
    : storeService_(std::move(store_service)),
      cdc_(std::move(cdc)),
      authKeeper_(std::move(auth_keeper)),
      bankKeeper_(std::move(bank_keeper)),
      stakingKeeper_(std::move(staking_keeper)),
      authority_(std::move(authority)),
      feeCollectorName_(std::move(fee_collector_name)) {
  // A wiring mistake of the application: without its module account the
  // module can hold no rewards.
  if (!authKeeper_->GetModuleAddress(dt::ModuleName)) {
    throw errors::Panic(fmt::format("{} module account has not been set", dt::ModuleName));
  }
  auto sb = collections::NewSchemaBuilder(storeService_);
  Params = collections::NewItem(sb, collections::Prefix(std::string(dt::ParamsKey)), "params",
                                codec::CollValue<dt::Params>(cdc_));
  FeePool = collections::NewItem(sb, collections::Prefix(std::string(dt::FeePoolKey)), "fee_pool",
                                 codec::CollValue<dt::FeePool>(cdc_));
  // Build closes the schema over the collections registered so far, so a further one must be
  // created above this line.
  auto schema = sb.Build();
  if (!schema) throw errors::Panic(schema.error());
  // Shared, so copies of the keeper point to one schema.
  Schema = std::make_shared<const collections::Schema>(std::move(*schema));
}

std::shared_ptr<core::Logger> Keeper::Logger(const Context& ctx) const {
  return ctx.Logger()->With({{"module", "x/distribution"}});
}

std::shared_ptr<::core::store::KVStore> Keeper::Open(const Context& ctx) const { return storeService_->OpenKVStore(ctx); }

errors::Result<LegacyDec> Keeper::GetCommunityTax(const Context& ctx) const {
  auto p = Params.Get(ctx);
  if (!p) return errors::Fail(p.error());
  // A stored tax that does not parse comes back as an error through the same Result.
  return dt::DecFromWire(p->community_tax());
}

errors::Result<bool> Keeper::GetWithdrawAddrEnabled(const Context& ctx) const {
  auto p = Params.Get(ctx);
  if (!p) return errors::Fail(p.error());
  return p->withdraw_addr_enabled();
}

// A validator without a record yields empty coins, not an error.
errors::Result<DecCoins> Keeper::GetValidatorOutstandingRewardsCoins(const Context& ctx, BytesView val) const {
  auto r = GetValidatorOutstandingRewards(ctx, val);
  if (!r) return errors::Fail(r.error());
  return framework::types::DecCoinsFromProto(r->rewards());
}

bank::types::ModuleAccountPtr Keeper::GetDistributionAccount(const Context& ctx) const {
  return authKeeper_->GetModuleAccount(ctx, dt::ModuleName);
}

}  // namespace framework::x::distribution::keeper
