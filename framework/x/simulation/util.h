// Delivery of one simulated message: sign it as the simulation account's
// stored account and run it through the engine's block execution road.
#ifndef FRAMEWORK_X_SIMULATION_UTIL_H_
#define FRAMEWORK_X_SIMULATION_UTIL_H_

#include <memory>
#include <string>

#include "framework/types/coin.h"
#include "framework/types/context.h"
#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/types.h"
#include "framework/x/auth/types/account.h"

namespace framework::baseapp {
class BaseApp;
}  // namespace framework::baseapp

namespace framework::codec {
class ProtoCodec;
}  // namespace framework::codec

namespace framework::x::auth::tx {
class TxConfig;
}  // namespace framework::x::auth::tx

namespace framework::x::simulation {

namespace simtypes = ::framework::types::simulation;

// The gas limit of every simulated transaction.
inline constexpr uint64_t kDefaultGenTxGas = 10000000;

// The account keeper as a delivery sees it.
class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;
  // Null when there is no account at the address.
  virtual auth::types::AccountPtr GetAccount(const types::Context& ctx, const types::AccAddress& addr) const = 0;
};

// The bank keeper as a delivery sees it.
class BankKeeper {
 public:
  virtual ~BankKeeper() = default;
  virtual types::Coins SpendableCoins(const types::Context& ctx, const types::AccAddress& addr) const = 0;
};

// Everything one simulated delivery needs. The pointers are borrowed: the
// driver keeps what they point at alive for the call.
struct OperationInput {
  simtypes::Rand* R = nullptr;
  baseapp::BaseApp* App = nullptr;
  const auth::tx::TxConfig* TxGen = nullptr;
  const codec::ProtoCodec* Cdc = nullptr;
  simtypes::MsgPtr Msg;
  types::Coins CoinsSpentInMsg;  // what the message itself spends
  types::Context Context;
  simtypes::Account SimAccount;  // the signer
  std::shared_ptr<const simulation::AccountKeeper> AccountKeeper;
  std::shared_ptr<const simulation::BankKeeper> Bankkeeper;
  std::string ModuleName;
};

// Signs the message (GenSignedMockTx: the fees, kDefaultGenTxGas, the
// context's chain id, the stored account's number and sequence) and runs it
// with SimDeliver. A signer without a stored account: NoOpMsg "account not
// found" with ErrUnknownAddress, nothing drawn. A signing failure: NoOpMsg
// "unable to generate mock tx"; a delivery failure: NoOpMsg "unable to
// deliver tx"; each with the error. Success: NewOperationMsg(msg, true, "").
simtypes::OperationResult GenAndDeliverTx(const OperationInput& input, const types::Coins& fees);

// The spendable coins less CoinsSpentInMsg (a denomination going negative:
// NoOpMsg "message doesn't leave room for fees", no error), fees drawn from
// the rest with RandomFees (an error: NoOpMsg "unable to generate fees" and
// the error), then GenAndDeliverTx.
simtypes::OperationResult GenAndDeliverTxWithRandFees(const OperationInput& input);

}  // namespace framework::x::simulation

#endif  // FRAMEWORK_X_SIMULATION_UTIL_H_
