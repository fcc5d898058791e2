// Gas estimation: the transaction simulated by the node's transaction
// service, its gas used scaled by the factory's gas adjustment.
#ifndef FRAMEWORK_CLIENT_TX_GAS_H_
#define FRAMEWORK_CLIENT_TX_GAS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/client/grpc_client_conn.h"
#include "framework/client/tx/factory.h"
#include "halvoro/tx/v1beta1/service.pb.h"

namespace framework::client::tx {

inline constexpr std::string_view kSimulateMethod = "/halvoro.tx.v1beta1.Service/Simulate";

// What a gas estimate reports; JSON and YAML key "gas_estimate".
struct GasEstimateResponse {
  uint64_t GasEstimate = 0;
  // "gas estimate: %d".
  std::string String() const;
};

struct GasCalculation {
  halvoro::tx::v1beta1::SimulateResponse Response;
  uint64_t Adjusted = 0;
};

// The adjustment times the gas used, truncated toward zero. A product
// that is not finite, negative or not below 2^64 has no gas limit to
// stand for: "invalid gas adjustment %v: adjusted gas out of range".
errors::Result<uint64_t> AdjustGas(uint64_t gas_used, double adjustment);

// Simulates the factory's transaction of `msgs` (BuildSimTx) through
// `conn` (the client context as a connection). The call runs under a
// background context: it is not cancelled with the command, and ends only
// with the connection's own deadline.
errors::Result<GasCalculation> CalculateGas(const GRPCClientConn& conn, const Factory& factory,
                                            const std::vector<MsgPtr>& msgs);

}  // namespace framework::client::tx

#endif  // FRAMEWORK_CLIENT_TX_GAS_H_
