// The accounts module's other simulation hooks: the parameter-update
// proposal message in both simulation styles, the store decoder and the
// (empty) weighted operations. The module object calls these.
#ifndef FRAMEWORK_X_AUTH_SIMULATION_PROPOSALS_H_
#define FRAMEWORK_X_AUTH_SIMULATION_PROPOSALS_H_

#include <memory>
#include <vector>

#include "collections/schema.h"
#include "framework/testutil/simsx/msg_factory.h"
#include "framework/types/simulation/state.h"
#include "framework/types/simulation/types.h"
#include "halvoro/auth/v1beta1/tx.pb.h"

namespace framework::x::auth::simulation {

namespace simtypes = ::framework::types::simulation;
namespace simsx = ::framework::testutil::simsx;

// The weight keys of the two styles and their default weight.
inline constexpr char kOpWeightMsgUpdateParams[] = "op_weight_msg_update_params";
inline constexpr char kMsgUpdateParams[] = "msg_update_params";
inline constexpr int kDefaultWeightMsgUpdateParams = 100;

// Authority: the "gov" module address; parameters: the defaults with the
// memo limit, signature limit, size cost and the ed25519 and secp256k1 costs
// replaced, in that order, by 1 + Intn(999). Context and accounts unused.
simtypes::MsgPtr SimulateMsgUpdateParams(simtypes::Rand& r, const ::framework::types::Context& ctx,
                                         const std::vector<simtypes::Account>& accounts);

// One proposal message: "op_weight_msg_update_params", weight 100.
std::vector<std::shared_ptr<simtypes::WeightedProposalMsg>> ProposalMsgs(const simtypes::SimulationState& state);

// The same five fields by Uint64InRange(1, 1000), the authority from the
// data source's "gov" module address; no signers.
std::shared_ptr<simsx::SimMsgFactoryFn<halvoro::auth::v1beta1::MsgUpdateParams>> MsgUpdateParamsFactory();

// Adds MsgUpdateParamsFactory with the weight the source gives for
// "msg_update_params" (default 100).
void ProposalMsgsX(simsx::WeightSource& weights, simsx::Registry& reg);

// Sets "acc" to the decoder of the keeper's collections.
void RegisterStoreDecoder(simtypes::StoreDecoderRegistry& registry, const collections::Schema& schema);

// None.
std::vector<std::shared_ptr<simtypes::WeightedOperation>> WeightedOperations(const simtypes::SimulationState& state);

}  // namespace framework::x::auth::simulation

#endif  // FRAMEWORK_X_AUTH_SIMULATION_PROPOSALS_H_
