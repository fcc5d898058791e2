/*
 * Moves the bank's state between its genesis record and the store. Import writes the parameters
 * and send-enabled flags, then the balances in sorted order while adding up their coins, and
 * stores that sum as the supply. Export reads the same state back into a new record. Failed checks
 * on both paths are thrown as errors::Panic, so an import can stop after some of its writes are
 * made.
 */
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/types/dec_coin.h"
#include "framework/x/bank/keeper/keeper.h"

namespace framework::x::bank::keeper {

void BaseKeeper::InitGenesis(const Ctx& ctx, types::GenesisState& gs) const {
  if (auto err = SetParams(ctx, gs.params())) throw errors::Panic(err);
  for (const auto& se : types::GetAllSendEnabled(gs)) SetSendEnabled(ctx, se.denom(), se.enabled());

  auto balances = types::BalancesFromProto(gs);
  if (!balances) throw errors::Panic(balances.error());
  types::SanitizeGenesisBalances(*balances);
  // The sorted list goes back into the caller's record, which is why gs is not const.
  types::BalancesToProto(*balances, gs);

  const auto& codec = AccountAddressCodec();
  framework::types::MapCoins total;
  core::Bytes previous;
  bool first = true;
  for (const auto& b : *balances) {
    auto addr = codec.StringToBytes(b.Address);
    if (!addr) throw errors::Panic(addr.error());
    // Sorted by decoded bytes, so two texts of one account (bech32 accepts
    // the upper-case one) are neighbours; both imported, the stored supply
    // would exceed the stored balances.
    if (!first && *addr == previous) {
      throw errors::Panic(errors::Newf("duplicate balance for address {}", b.Address));
    }
    first = false;
    // Copied before the move below takes the bytes; the next round compares against it.
    previous = *addr;
    const AccAddress account(std::move(*addr));
    for (const auto& coin : b.Coins) {
      if (auto err = Balances.Set(ctx, BalanceKey(account, coin.Denom), coin.Amount)) throw errors::Panic(err);
    }
    total.Add(b.Coins);
  }

  Coins computed = total.ToCoins();
  // Without a declared supply the computed sum is stored unchecked. With one, 6stake in balances
  // against a declared 5stake panics.
  if (gs.supply_size() > 0) {
    auto declared = framework::types::CoinsFromProto(gs.supply());
    if (!declared) throw errors::Panic(declared.error());
    if (!declared->Equal(computed)) {
      throw errors::Panic(
          errors::Newf("genesis supply is incorrect, expected {}, got {}", declared->String(), computed.String()));
    }
  }
  for (const auto& c : computed) setSupply(ctx, c);
  for (const auto& md : gs.denom_metadata()) SetDenomMetaData(ctx, md);
}

types::GenesisState BaseKeeper::ExportGenesis(const Ctx& ctx) const {
  PageRequest all;
  // The largest limit asks for the whole supply as one page, so no next key is followed.
  all.set_limit(std::numeric_limits<uint64_t>::max());
  auto supply = GetPaginatedTotalSupply(ctx, &all);
  if (!supply) {
    throw errors::Panic(errors::WithCause("unable to fetch total supply " + supply.error().Message(), supply.error()));
  }
  types::GenesisState gs;
  *gs.mutable_params() = GetParams(ctx);
  types::BalancesToProto(GetAccountsBalances(ctx), gs);
  framework::types::CoinsToProto(supply->first, gs.mutable_supply());
  for (auto& md : GetAllDenomMetaData(ctx)) *gs.add_denom_metadata() = std::move(md);
  for (auto& se : GetAllSendEnabledEntries(ctx)) *gs.add_send_enabled() = std::move(se);
  // Runs last because it needs both lists filled: entries left in the params join the top-level
  // list, where an existing entry for the same denomination wins.
  types::MigrateSendEnabled(gs);
  return gs;
}

}  // namespace framework::x::bank::keeper
