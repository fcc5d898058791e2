// The bank's message factories for the newer simulation framework: they
// only pick signers and build messages from the chain data; signing and
// delivery are the driver's.
#ifndef FRAMEWORK_X_BANK_SIMULATION_MSG_FACTORY_H_
#define FRAMEWORK_X_BANK_SIMULATION_MSG_FACTORY_H_

#include <memory>

#include "framework/testutil/simsx/msg_factory.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::x::bank::simulation {

namespace simsx = ::framework::testutil::simsx;

inline constexpr char WeightMsgSend[] = "msg_send";
inline constexpr char WeightMsgMultiSend[] = "msg_multisend";
inline constexpr char WeightMsgUpdateParams[] = "msg_update_params";

// A sender with a spendable balance, a recipient other than the sender,
// and a send-enabled random subset of the sender's balance (taken out of
// its cached balance). The sender signs.
std::shared_ptr<simsx::SimMsgFactoryFn<::halvoro::bank::v1beta1::MsgSend>> MsgSendFactory();
// One input from a sender with a spendable balance, one to three outputs
// to any accounts (the last takes what is left); outputs without address
// or coins are dropped in order. Nothing when a pick was skipped.
std::shared_ptr<simsx::SimMsgFactoryFn<::halvoro::bank::v1beta1::MsgMultiSend>> MsgMultiSendFactory();
// Default parameters with default sending on when Intn(2) is 0, from the
// "gov" module account; no signer.
std::shared_ptr<simsx::SimMsgFactoryFn<::halvoro::bank::v1beta1::MsgUpdateParams>> MsgUpdateParamsFactory();

// Send ("msg_send", 100), then multi-send ("msg_multisend", 10).
void WeightedOperationsX(simsx::WeightSource& weights, simsx::Registry& reg);
// The parameter update ("msg_update_params", 100).
void ProposalMsgsX(simsx::WeightSource& weights, simsx::Registry& reg);

}  // namespace framework::x::bank::simulation

#endif  // FRAMEWORK_X_BANK_SIMULATION_MSG_FACTORY_H_
