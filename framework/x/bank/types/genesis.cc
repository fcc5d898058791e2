/*
 * Builds, converts, checks and orders the bank's genesis state. Send-enabled entries may sit in
 * the top-level list or in the older one inside params; one merge function serves both migration
 * and validation. Balances pass between their protobuf form and Balance records, which validation
 * sums to compare with the stated supply.
 */
#include "framework/x/bank/types/genesis.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/x/bank/types/metadata.h"
#include "framework/x/bank/types/params.h"

namespace framework::x::bank::types {

GenesisState DefaultGenesisState() {
  GenesisState gs;
  *gs.mutable_params() = DefaultParams();
  MigrateSendEnabled(gs);
  return gs;
}

// Top-level entries win over params entries of the same denomination: top {stake: true} with
// params {stake: false, lumo: true} gives stake true, lumo true. Repeats within one list are kept,
// which lets ValidateGenesis report them.
std::vector<SendEnabled> GetAllSendEnabled(const GenesisState& gs) {
  std::vector<SendEnabled> out(gs.send_enabled().begin(), gs.send_enabled().end());
  if (gs.params().send_enabled_size() == 0) return out;
  std::set<std::string_view> top;
  for (const auto& se : gs.send_enabled()) top.insert(se.denom());
  for (const auto& se : gs.params().send_enabled()) {
    if (!top.contains(se.denom())) out.push_back(se);
  }
  return out;
}

void MigrateSendEnabled(GenesisState& gs) {
  // The merged copy must be taken before either list is cleared, since it is read from both.
  auto all = GetAllSendEnabled(gs);
  gs.clear_send_enabled();
  for (auto& se : all) *gs.add_send_enabled() = std::move(se);
  gs.mutable_params()->clear_send_enabled();
}

// Stops at the first coin list that does not convert and returns its error without a partial
// result. Addresses are copied as text and not checked.
errors::Result<std::vector<Balance>> BalancesFromProto(const GenesisState& gs) {
  std::vector<Balance> out;
  out.reserve(gs.balances_size());
  for (const auto& b : gs.balances()) {
    auto coins = framework::types::CoinsFromProto(b.coins());
    if (!coins) return errors::Fail(coins.error());
    out.emplace_back(b.address(), std::move(*coins));
  }
  return out;
}

void BalancesToProto(const std::vector<Balance>& balances, GenesisState& gs) {
  gs.clear_balances();
  gs.mutable_balances()->Reserve(static_cast<int>(balances.size()));
  for (const auto& b : balances) {
    auto* pb = gs.add_balances();
    pb->set_address(b.Address);
    framework::types::CoinsToProto(b.Coins, pb->mutable_coins());
  }
}

// Returns the first problem found, or an empty error. Having both send-enabled lists filled is
// refused up front, because the merge would hide a denomination present in both.
errors::Error ValidateGenesis(const GenesisState& gs) {
  if (gs.params().send_enabled_size() > 0 && gs.send_enabled_size() > 0) {
    return errors::New("send_enabled defined in both the send_enabled field and in params (deprecated)");
  }
  if (auto err = ValidateParams(gs.params())) return err;

  std::set<std::string, std::less<>> seenSend;
  for (const auto& se : GetAllSendEnabled(gs)) {
    if (seenSend.contains(se.denom())) return errors::Newf("duplicate send enabled found: '{}'", se.denom());
    if (auto err = ValidateSendEnabled(se)) return err;
    seenSend.insert(se.denom());
  }

  // One account is one set of decoded bytes, whatever the letter case of
  // its text; undecodable texts are kept apart (Validate refuses them).
  std::set<std::string, std::less<>> seenAccounts;
  framework::types::Coins total;
  for (const auto& pb : gs.balances()) {
    auto decoded = framework::types::AccAddressFromBech32(pb.address());
    // The prefixes keep the two kinds of key apart, so raw address bytes can never equal an
    // undecodable text.
    std::string key = decoded ? "b" + decoded->Bytes() : "t" + pb.address();
    if (seenAccounts.contains(key)) return errors::Newf("duplicate balance for address {}", pb.address());
    auto coins = framework::types::CoinsFromProto(pb.coins());
    if (!coins) return coins.error();
    Balance b(pb.address(), std::move(*coins));
    if (auto err = b.Validate()) return err;
    seenAccounts.insert(std::move(key));
    // Added after Validate has passed, so the total is built from valid coin lists alone.
    total = total.Add(b.Coins);
  }

  std::set<std::string, std::less<>> seenMetadata;
  for (const auto& md : gs.denom_metadata()) {
    if (seenMetadata.contains(md.base())) return errors::Newf("duplicate client metadata for denom {}", md.base());
    if (auto err = ValidateMetadata(md)) return err;
    seenMetadata.insert(md.base());
  }

  // An empty supply skips the comparison; a stated one must equal the sum of the balances exactly.
  if (gs.supply_size() > 0) {
    auto supply = framework::types::CoinsFromProto(gs.supply());
    if (!supply) return supply.error();
    if (auto err = supply->Validate()) return err;
    if (!supply->Equal(total)) {
      return errors::Newf("genesis supply is incorrect, expected {}, got {}", supply->String(), total.String());
    }
  }
  return {};
}

// Reorders the caller's list in place and returns the same reference. An address that does not
// decode gets an empty key and so sorts to the front; nothing is dropped or merged.
std::vector<Balance>& SanitizeGenesisBalances(std::vector<Balance>& balances) {
  std::vector<core::Bytes> addresses;
  addresses.reserve(balances.size());
  for (const auto& b : balances) {
    auto a = framework::types::AccAddressFromBech32(b.Address);
    addresses.push_back(a ? a->Bytes() : core::Bytes());
  }
  balanceByAddress(balances, addresses).Sort();
  return balances;
}

// A state without a "bank" section succeeds with no calls. The balances are all converted before
// the first call, so one bad coin list means cb never runs.
errors::Error GenesisBalancesIterator::IterateGenesisBalances(
    const codec::ProtoCodec& cdc, const std::map<std::string, std::string, std::less<>>& appState,
    const std::function<bool(const GenesisBalance&)>& cb) const {
  auto it = appState.find("bank");
  if (it == appState.end()) return {};
  GenesisState gs;
  if (auto err = cdc.UnmarshalJSON(it->second, &gs)) return err;
  auto balances = BalancesFromProto(gs);
  if (!balances) return balances.error();
  for (const auto& b : *balances) {
    // True from cb ends the walk early and still counts as success. The reference it receives is
    // valid just during this function.
    if (cb(b)) break;
  }
  return {};
}

}  // namespace framework::x::bank::types
