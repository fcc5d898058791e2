/*
 * Draws the auth section of a simulated genesis and stores it as JSON in state.GenState.
 * RandomizedGenState settles the six parameters, calls the accounts function it was given, then
 * converts both to a protobuf message for the codec. RandomGenesisAccounts fits that function's
 * signature and uses the same state.Rand, so the result for a seed depends on the number and order
 * of draws.
 */
#include "framework/x/auth/simulation/genesis.h"

#include "framework/codec/codec.h"
#include "framework/errors/panic.h"
#include "framework/types/coin.h"
#include "framework/x/auth/types/genesis.h"
#include "framework/x/auth/vesting/types/vesting.h"
#include "halvoro/auth/v1beta1/genesis.pb.h"

namespace framework::x::auth::simulation {

namespace vt = ::framework::x::auth::vesting::types;

// Intn excludes its bound, so the four generators give 100 to 199, 5 to 11, 5 to 14 and 500 to
// 999, and never zero.
uint64_t GenMaxMemoChars(simtypes::Rand& r) { return 100 + static_cast<uint64_t>(r.Intn(100)); }
uint64_t GenTxSigLimit(simtypes::Rand& r) { return 5 + static_cast<uint64_t>(r.Intn(7)); }
uint64_t GenTxSizeCostPerByte(simtypes::Rand& r) { return 5 + static_cast<uint64_t>(r.Intn(10)); }
uint64_t GenSigVerifyCost(simtypes::Rand& r) { return 500 + static_cast<uint64_t>(r.Intn(500)); }

types::GenesisAccounts RandomGenesisAccounts(simtypes::SimulationState& state) {
  simtypes::Rand& r = *state.Rand;
  types::GenesisAccounts out;
  out.reserve(state.Accounts.size());
  for (size_t i = 0; i < state.Accounts.size(); ++i) {
    std::shared_ptr<types::BaseAccount> bacc = types::NewBaseAccountWithAddress(state.Accounts[i].Address);
    // The comparison includes NumBonded itself: with 3, indices 0 to 3 stay plain.
    // Short-circuiting skips the draw for them, which keeps the random sequence aligned.
    if (static_cast<int64_t>(i) <= state.NumBonded || r.Intn(100) >= 50) {
      out.push_back(bacc);
      continue;
    }
    const int64_t stake = state.InitialStake.Int64();
    // Int63n needs a positive bound. A stake of 1 passes this test but can only draw 0, which the
    // next check catches.
    if (stake <= 0) {
      out.push_back(bacc);
      continue;
    }
    const int64_t amount = r.Int63n(stake);
    if (amount == 0) {
      out.push_back(bacc);
      continue;
    }
    const ::framework::types::Coins original{
        std::vector<::framework::types::Coin>{{state.BondDenom, math::NewInt(amount)}}};
    const int64_t start = state.GenTimestamp.UnixSeconds();
    // Only the chosen branch draws. The added 1 keeps the end after the start: with start
    // 1700000000 the short range runs from 1700000001 to 1700043199.
    const int64_t end = r.Intn(100) < 50 ? start + 1 + r.Intn(2591999) : start + 1 + r.Intn(43199);
    auto bva = vt::NewBaseVestingAccount(*bacc, original, end);
    if (bva.Err) throw errors::Panic(bva.Err);
    if (r.Intn(100) < 50) {
      auto c = vt::NewContinuousVestingAccountRaw(*bva.Account, start);
      if (c.Err) throw errors::Panic(c.Err);
      out.push_back(c.Account);
    } else {
      auto d = vt::NewDelayedVestingAccountRaw(*bva.Account);
      if (d.Err) throw errors::Panic(d.Err);
      out.push_back(d.Account);
    }
  }
  return out;
}

void RandomizedGenState(simtypes::SimulationState& state, const RandomGenesisAccountsFn& randGenAccountsFn) {
  simtypes::Rand& r = *state.Rand;
  types::Params p;
  // The target is filled either from AppParams or by the callback, and an override consumes no
  // draw.
  auto param = [&](const char* key, uint64_t* target, uint64_t (*gen)(simtypes::Rand&)) {
    state.AppParams.GetOrGenerate(key, target, r, [&](simtypes::Rand& rr) { *target = gen(rr); });
  };
  param(kMaxMemoChars, &p.MaxMemoCharacters, GenMaxMemoChars);
  param(kTxSigLimit, &p.TxSigLimit, GenTxSigLimit);
  param(kTxSizeCostPerByte, &p.TxSizeCostPerByte, GenTxSizeCostPerByte);
  param(kSigVerifyCostED25519, &p.SigVerifyCostED25519, GenSigVerifyCost);
  param(kSigVerifyCostSECP256K1, &p.SigVerifyCostSecp256k1, GenSigVerifyCost);
  param(kSigVerifyCostMlDsa65, &p.SigVerifyCostMlDsa65, GenSigVerifyCost);

  // This must follow the parameters, since both advance the same generator; swapping them would
  // change both results for a given seed.
  types::GenesisAccounts accounts = randGenAccountsFn(state);
  types::GenesisState gs = types::NewGenesisState(p, accounts);
  halvoro::auth::v1beta1::GenesisState msg;
  types::GenesisStateToProto(gs, &msg);
  auto json = state.Cdc->MarshalJSON(&msg);
  if (!json) throw errors::Panic(errors::Wrap(json.error(), "auth simulation genesis"));
  state.GenState["auth"] = *json;
}

}  // namespace framework::x::auth::simulation
