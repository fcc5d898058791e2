// The bank in the randomised simulation: a random genesis section, the
// weighted send and multi-send operations (signed and delivered through
// the application in finalize mode) and the governance proposal message
// that replaces the parameters. Nothing here runs in a node.
//
// Every function draws only from the source it is given, in the order the
// comments say, so a run repeats from its seed.
#ifndef FRAMEWORK_X_BANK_SIMULATION_SIMULATION_H_
#define FRAMEWORK_X_BANK_SIMULATION_SIMULATION_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/state.h"
#include "framework/types/simulation/types.h"
#include "framework/x/bank/keeper/keeper.h"
#include "framework/x/bank/types/balance.h"
#include "framework/x/bank/types/params.h"

namespace framework::x::bank::simulation {

namespace sim = ::framework::types::simulation;

inline constexpr char OpWeightMsgSend[] = "op_weight_msg_send";
inline constexpr char OpWeightMsgMultiSend[] = "op_weight_msg_multisend";
inline constexpr char OpWeightMsgUpdateParams[] = "op_weight_msg_update_params";
inline constexpr int DefaultWeightMsgSend = 100;
inline constexpr int DefaultWeightMsgMultiSend = 10;
inline constexpr int DefaultWeightMsgUpdateParams = 100;
// The gas of every simulated bank transaction.
inline constexpr uint64_t kSimGas = 10000000;

// Intn(100) below 60: one entry for the bond denomination, enabled when a
// second Intn(100) is below 75; otherwise none.
std::vector<types::SendEnabled> RandomGenesisSendEnabled(sim::Rand& r, const std::string& bondDenom);
// One balance per account, in order, of the initial stake in the bond
// denomination (no coins for a zero stake).
std::vector<types::Balance> RandomGenesisBalances(const sim::SimulationState& state);
// Writes the section under "bank": default sending on, the send-enabled
// draws, the balances, and a supply of the stake times (accounts + bonded).
void RandomizedGenState(sim::SimulationState& state);

// Send first, multi-send second; each weight from the parameters' override
// or its default.
std::vector<std::shared_ptr<sim::WeightedOperation>> WeightedOperations(
    const sim::AppParams& appParams, const x::auth::tx::TxConfig* txConfig,
    std::shared_ptr<const types::AccountKeeper> ak, keeper::BaseKeeper bk);

sim::Operation SimulateMsgSend(const x::auth::tx::TxConfig* txConfig, std::shared_ptr<const types::AccountKeeper> ak,
                               keeper::BaseKeeper bk);
sim::Operation SimulateMsgMultiSend(const x::auth::tx::TxConfig* txConfig,
                                    std::shared_ptr<const types::AccountKeeper> ak, keeper::BaseKeeper bk);

// MsgUpdateParams from the "gov" module address: default parameters with
// default sending on when Intn(2) is 0.
sim::MsgPtr SimulateMsgUpdateParams(sim::Rand& r, const framework::types::Context& ctx,
                                    const std::vector<sim::Account>& accounts);
// The one proposal message: "op_weight_msg_update_params", default 100.
std::vector<std::shared_ptr<sim::WeightedProposalMsg>> ProposalMsgs();

// The comment of the no-op when no account's key differs from the
// sender's: drawing a recipient again could never end.
inline constexpr char kNoRecipient[] = "no recipient with another key";

}  // namespace framework::x::bank::simulation

#endif  // FRAMEWORK_X_BANK_SIMULATION_SIMULATION_H_
