// Random genesis for the accounts module: parameters drawn (or taken from
// the operator's overrides) and genesis accounts, some of them vesting.
#ifndef FRAMEWORK_X_AUTH_SIMULATION_GENESIS_H_
#define FRAMEWORK_X_AUTH_SIMULATION_GENESIS_H_

#include <functional>

#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/state.h"
#include "framework/x/auth/types/account.h"
#include "framework/x/auth/types/params.h"

namespace framework::x::auth::simulation {

namespace simtypes = ::framework::types::simulation;

// Simulation parameter keys, in the order the parameters are drawn.
inline constexpr char kMaxMemoChars[] = "max_memo_characters";
inline constexpr char kTxSigLimit[] = "tx_sig_limit";
inline constexpr char kTxSizeCostPerByte[] = "tx_size_cost_per_byte";
inline constexpr char kSigVerifyCostED25519[] = "sig_verify_cost_ed25519";
inline constexpr char kSigVerifyCostSECP256K1[] = "sig_verify_cost_secp256k1";
inline constexpr char kSigVerifyCostMlDsa65[] = "sig_verify_cost_mldsa65";

using RandomGenesisAccountsFn = std::function<types::GenesisAccounts(simtypes::SimulationState& state)>;

// 100 + Intn(100).
uint64_t GenMaxMemoChars(simtypes::Rand& r);
// 5 + Intn(7).
uint64_t GenTxSigLimit(simtypes::Rand& r);
// 5 + Intn(10).
uint64_t GenTxSizeCostPerByte(simtypes::Rand& r);
// 500 + Intn(500), for each of the three signature costs.
uint64_t GenSigVerifyCost(simtypes::Rand& r);

// One genesis account per simulation account, in order: a base account with
// the address only. Index i above NumBonded draws r1 = Intn(100); below 50 it
// vests: amount Int63n(InitialStake) of BondDenom; r2 = Intn(100) picks an
// end within 30 days (start + 1 + Intn(2591999)) below 50, else within 12
// hours (start + 1 + Intn(43199)), start being the genesis time in Unix
// seconds; r3 = Intn(100) picks continuous (from start) below 50, else
// delayed. A non-positive InitialStake or a zero amount leaves the base
// account and draws nothing further, since a vesting account without coins
// fails its own validation.
types::GenesisAccounts RandomGenesisAccounts(simtypes::SimulationState& state);

// The six parameters (GetOrGenerate, in the keys' order), then the accounts
// function, then the section under "auth" encoded with the state's codec.
// An encoding failure throws errors::Panic.
void RandomizedGenState(simtypes::SimulationState& state, const RandomGenesisAccountsFn& randGenAccountsFn);

}  // namespace framework::x::auth::simulation

#endif  // FRAMEWORK_X_AUTH_SIMULATION_GENESIS_H_
