/*
 * Builds bank messages from accounts and balances that a chain data source hands out. Each factory
 * wraps a lambda that returns the signers together with the message. Failure is not returned as an
 * error: a pick that cannot be made marks the reporter as skipped, so a caller has to look at the
 * reporter before using the answer. The two registration functions pair the factories with
 * weights, keeping the parameter update apart as a proposal message.
 */
#include "framework/x/bank/simulation/msg_factory.h"

#include <string>
#include <utility>
#include <vector>

#include "framework/testutil/simsx/environment.h"
#include "framework/types/coin_proto.h"
#include "framework/x/bank/types/params.h"

namespace framework::x::bank::simulation {

namespace {

namespace bpb = ::halvoro::bank::v1beta1;
namespace ft = ::framework::types;
using simsx::SimAccount;

// The accounts that must sign, then the message. A value-initialised answer has no signers and a
// null message.
template <typename T>
using Answer = std::pair<std::vector<SimAccount>, std::shared_ptr<T>>;

}  // namespace

std::shared_ptr<simsx::SimMsgFactoryFn<bpb::MsgSend>> MsgSendFactory() {
  return std::make_shared<simsx::SimMsgFactoryFn<bpb::MsgSend>>(
      [](const core::RequestContext&, simsx::ChainDataSource& data,
         simsx::SimulationReporter& reporter) -> Answer<bpb::MsgSend> {
        // Skips are not checked between the picks here, unlike in the multi-send: a message comes
        // back even when the reporter is marked as skipped.
        SimAccount from = data.AnyAccount(reporter, {simsx::WithSpendableBalance()});
        SimAccount to = data.AnyAccount(reporter, {simsx::ExcludeAccounts({from})});
        ft::Coins coins = from.LiquidBalance().RandSubsetCoins(reporter, {simsx::WithSendEnabledCoins()});
        auto msg = std::make_shared<bpb::MsgSend>();
        msg->set_from_address(from.AddressBech32);
        msg->set_to_address(to.AddressBech32);
        ft::CoinsToProto(coins, msg->mutable_amount());
        // The returned account is a copy made after the draw, so its cached balance is already
        // reduced by the amount sent.
        return {{from}, msg};
      });
}

std::shared_ptr<simsx::SimMsgFactoryFn<bpb::MsgMultiSend>> MsgMultiSendFactory() {
  return std::make_shared<simsx::SimMsgFactoryFn<bpb::MsgMultiSend>>(
      [](const core::RequestContext&, simsx::ChainDataSource& data,
         simsx::SimulationReporter& reporter) -> Answer<bpb::MsgMultiSend> {
        const int64_t numOutputs = data.Rand().Intn(3) + 1;
        // The filter is applied to the sender only. Recipients are picked without it, so the
        // sender may be among them and one account may appear twice.
        auto unique = simsx::UniqueAccounts();
        SimAccount sender = data.AnyAccount(reporter, {simsx::WithSpendableBalance(), unique});
        if (reporter.IsSkipped()) return {};
        ft::Coins total = sender.LiquidBalance().RandSubsetCoins(reporter, {simsx::WithSendEnabledCoins()});
        auto msg = std::make_shared<bpb::MsgMultiSend>();
        auto* in = msg->add_inputs();
        in->set_address(sender.AddressBech32);
        // The input is written before the loop below starts to reduce total, so it keeps the full
        // amount.
        ft::CoinsToProto(total, in->mutable_coins());

        std::vector<std::pair<std::string, ft::Coins>> outputs;
        for (int64_t i = 0; i < numOutputs; ++i) {
          SimAccount to = data.AnyAccount(reporter);
          if (reporter.IsSkipped()) return {};
          ft::Coins coins;
          // The last output takes the rest, which keeps inputs and outputs equal. With 100 stake
          // and three outputs, draws of 30 and 50 leave 20 for the last.
          if (i == numOutputs - 1) {
            coins = total;
          } else {
            coins = data.Rand().SubsetCoins(total);
            total = total.Sub(coins);
          }
          outputs.emplace_back(to.AddressBech32, std::move(coins));
        }
        for (const auto& [addr, coins] : outputs) {
          // Leaving out an output without coins does not change the sum, so the message still
          // balances.
          if (addr.empty() || coins.empty()) continue;
          auto* out = msg->add_outputs();
          out->set_address(addr);
          ft::CoinsToProto(coins, out->mutable_coins());
        }
        return {{sender}, msg};
      });
}

std::shared_ptr<simsx::SimMsgFactoryFn<bpb::MsgUpdateParams>> MsgUpdateParamsFactory() {
  return std::make_shared<simsx::SimMsgFactoryFn<bpb::MsgUpdateParams>>(
      [](const core::RequestContext&, simsx::ChainDataSource& data,
         simsx::SimulationReporter& reporter) -> Answer<bpb::MsgUpdateParams> {
        types::Params params = types::DefaultParams();
        params.set_default_send_enabled(data.Rand().Intn(2) == 0);
        params.clear_send_enabled();
        auto msg = std::make_shared<bpb::MsgUpdateParams>();
        // If the "gov" module account is unknown, the reporter records that and the message is
        // still returned.
        msg->set_authority(data.ModuleAccountAddress(reporter, "gov"));
        *msg->mutable_params() = std::move(params);
        return {{}, msg};
      });
}

// The names passed to Get are the keys under which a weight source can override the default given
// beside them.
void WeightedOperationsX(simsx::WeightSource& weights, simsx::Registry& reg) {
  reg.Add(weights.Get(WeightMsgSend, 100), MsgSendFactory());
  reg.Add(weights.Get(WeightMsgMultiSend, 10), MsgMultiSendFactory());
}

void ProposalMsgsX(simsx::WeightSource& weights, simsx::Registry& reg) {
  reg.Add(weights.Get(WeightMsgUpdateParams, 100), MsgUpdateParamsFactory());
}

}  // namespace framework::x::bank::simulation
