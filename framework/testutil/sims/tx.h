// Simulation support, never on a node's road: a signed transaction of
// random memo for simulated chains to deliver, and the plain weighted
// records.
#ifndef FRAMEWORK_TESTUTIL_SIMS_TX_H_
#define FRAMEWORK_TESTUTIL_SIMS_TX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/crypto/keys/keys.h"
#include "framework/errors/result.h"
#include "framework/types/coin.h"
#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/types.h"
#include "framework/x/auth/tx/builder.h"
#include "framework/x/auth/tx/config.h"

namespace framework::testutil::sims {

// The messages with the fee and gas, a memo of RandIntBetween(r, 0, 100)
// random letters, and one direct-mode signature per key over the chain id
// and that key's account number and sequence (all three lists of one
// length). Builder and signing errors are returned.
errors::Result<std::shared_ptr<x::auth::tx::Wrapper>> GenSignedMockTx(
    types::simulation::Rand& r, const x::auth::tx::TxConfig& txConfig, const std::vector<x::auth::tx::MsgPtr>& msgs,
    const types::Coins& fee, uint64_t gas, const std::string& chainID, const std::vector<uint64_t>& accNums,
    const std::vector<uint64_t>& accSeqs, const std::vector<crypto::keys::PrivKeyPtr>& priv);

// The plain records of a weighted operation and a weighted proposal
// message.
std::shared_ptr<types::simulation::WeightedOperation> NewWeightedOperation(int weight, types::simulation::Operation op);
std::shared_ptr<types::simulation::WeightedProposalMsg> NewWeightedProposalMsg(
    std::string appParamsKey, int defaultWeight, types::simulation::MsgSimulatorFn fn);

}  // namespace framework::testutil::sims

#endif  // FRAMEWORK_TESTUTIL_SIMS_TX_H_
