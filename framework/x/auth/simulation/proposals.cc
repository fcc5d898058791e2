/*
 * Supplies the parameter-update proposal in two styles, along with the store decoder and an empty
 * operation list. SimulateMsgUpdateParams and MsgUpdateParamsFactory share UpdateParamsMsg and
 * differ in the source of their draws and in how they find the authority. ProposalMsgs wraps the
 * first in a weighted record, and ProposalMsgsX registers the second under the weight its source
 * returns.
 */
#include "framework/x/auth/simulation/proposals.h"

#include "framework/types/simulation/decoder.h"
#include "framework/x/auth/types/account.h"
#include "framework/x/auth/types/params.h"
#include "framework/x/simulation/operations.h"

namespace framework::x::auth::simulation {

namespace {

using MsgUpdateParams = halvoro::auth::v1beta1::MsgUpdateParams;

// The defaults with the five drawn fields, in their order.
template <typename Draw>
std::shared_ptr<MsgUpdateParams> UpdateParamsMsg(std::string authority, Draw draw) {
  // Starting from the defaults keeps the ML-DSA cost, which is not drawn, at its default value.
  // Each draw is a statement of its own, so the order is fixed; reordering them would give
  // different fields for the same seed.
  types::Params p = types::DefaultParams();
  p.MaxMemoCharacters = draw();
  p.TxSigLimit = draw();
  p.TxSizeCostPerByte = draw();
  p.SigVerifyCostED25519 = draw();
  p.SigVerifyCostSecp256k1 = draw();
  auto msg = std::make_shared<MsgUpdateParams>();
  msg->set_authority(std::move(authority));
  types::ParamsToProto(p, msg->mutable_params());
  return msg;
}

}  // namespace

simtypes::MsgPtr SimulateMsgUpdateParams(simtypes::Rand& r, const ::framework::types::Context& /*ctx*/,
                                         const std::vector<simtypes::Account>& /*accounts*/) {
  // Intn(999) gives 0 to 998, so the values run from 1 to 999 and no limit or cost becomes zero.
  return UpdateParamsMsg(types::NewModuleAddressOrBech32Address("gov").String(),
                         [&] { return 1 + static_cast<uint64_t>(r.Intn(999)); });
}

std::vector<std::shared_ptr<simtypes::WeightedProposalMsg>> ProposalMsgs(const simtypes::SimulationState& /*state*/) {
  return {x::simulation::NewWeightedProposalMsg(kOpWeightMsgUpdateParams, kDefaultWeightMsgUpdateParams,
                                                SimulateMsgUpdateParams)};
}

std::shared_ptr<simsx::SimMsgFactoryFn<MsgUpdateParams>> MsgUpdateParamsFactory() {
  return std::make_shared<simsx::SimMsgFactoryFn<MsgUpdateParams>>(
      [](const core::RequestContext&, simsx::ChainDataSource& testData, simsx::SimulationReporter& reporter) {
        simsx::XRand r = testData.Rand();
        // The draws come before the authority's lookup, as they are listed.
        auto msg = UpdateParamsMsg("", [&] { return r.Uint64InRange(1, 1000); });
        // If the lookup finds no "gov" account, the reporter records a skip and the message is
        // still returned, with an empty authority.
        msg->set_authority(testData.ModuleAccountAddress(reporter, "gov"));
        return std::pair<std::vector<simsx::SimAccount>, std::shared_ptr<MsgUpdateParams>>({}, msg);
      });
}

void ProposalMsgsX(simsx::WeightSource& weights, simsx::Registry& reg) {
  reg.Add(weights.Get(kMsgUpdateParams, kDefaultWeightMsgUpdateParams), MsgUpdateParamsFactory());
}

void RegisterStoreDecoder(simtypes::StoreDecoderRegistry& registry, const collections::Schema& schema) {
  // Assignment replaces a decoder already registered under "acc".
  registry["acc"] = simtypes::NewStoreDecoderFuncFromCollectionsSchema(schema);
}

std::vector<std::shared_ptr<simtypes::WeightedOperation>> WeightedOperations(
    const simtypes::SimulationState& /*state*/) {
  return {};
}

}  // namespace framework::x::auth::simulation
