/*
 * Estimates the gas for a set of messages. CalculateGas has the factory build the simulation
 * bytes, sends them over the connection and hands the gas used, with the factory's adjustment, to
 * AdjustGas; the first step that fails ends the run and its error is returned.
 */
#include "framework/client/tx/gas.h"

#include <cmath>

#include <fmt/format.h>

namespace framework::client::tx {

std::string GasEstimateResponse::String() const { return fmt::format("gas estimate: {}", GasEstimate); }

errors::Result<uint64_t> AdjustGas(uint64_t gas_used, double adjustment) {
  const double product = adjustment * static_cast<double>(gas_used);
  // 2^64 exactly: every double below it converts to a uint64_t.
  constexpr double kLimit = 18446744073709551616.0;
  // The check has to precede the cast, because converting a NaN or an out-of-range double to
  // uint64_t is undefined. An infinite adjustment is refused even for zero gas, as 0 times
  // infinity is NaN, while -1 times 0 gives -0.0, which passes as 0.
  if (!std::isfinite(product) || product < 0 || product >= kLimit) {
    // %v of a float: NaN, +Inf, -Inf, otherwise the shortest form.
    const std::string shown = std::isnan(adjustment)   ? "NaN"
                              : std::isinf(adjustment) ? (adjustment > 0 ? "+Inf" : "-Inf")
                                                       : fmt::format("{}", adjustment);
    return errors::Fail(errors::Newf("invalid gas adjustment {}: adjusted gas out of range", shown));
  }
  return static_cast<uint64_t>(product);
}

errors::Result<GasCalculation> CalculateGas(const GRPCClientConn& conn, const Factory& factory,
                                            const std::vector<MsgPtr>& msgs) {
  auto tx = factory.BuildSimTx(msgs);
  if (!tx) return errors::Fail(tx.error());
  halvoro::tx::v1beta1::SimulateRequest req;
  req.set_tx_bytes(std::move(*tx));
  GasCalculation out;
  if (auto err = conn.Invoke(core::Background(), kSimulateMethod, &req, &out.Response, CallOptions{})) {
    return errors::Fail(err);
  }
  auto adjusted = AdjustGas(out.Response.gas_info().gas_used(), factory.GasAdjustment());
  if (!adjusted) return errors::Fail(adjusted.error());
  out.Adjusted = *adjusted;
  return out;
}

}  // namespace framework::client::tx
