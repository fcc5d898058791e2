/*
 * Tests the gas arithmetic alone and then the whole estimate against an in-memory application. The
 * first test runs a table through AdjustGas. The second builds a factory from the default
 * transaction flags, simulates a bank send through the client context and compares later results
 * with the gas of that first run. The node's simulation counter shows whether a call reached the
 * application.
 */
#include "framework/client/tx/gas.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/client/flags/flags.h"
#include "framework/client/tx/inprocess_app_test.h"

namespace framework::client::tx {
namespace {

TEST(CalculateGas, AdjustmentTruncatesAndRefusesWhatFitsNoLimit) {
  struct Case {
    uint64_t used;
    double adjustment;
    // Not compared in the refused rows, where 0 only fills the slot.
    uint64_t want;
    std::string err;  // empty: in range
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {100000, 1.5, 150000, ""},
      {33333, 1.5, 49999, ""},  // 49999.5, truncated
      {100000, 1.0, 100000, ""},
      {100000, 0.0, 0, ""},
      {0, 1e30, 0, ""},
      // 2^63 × 1.5 is below 2^64.
      {uint64_t{1} << 63, 1.5, 13835058055282163712u, ""},
      {100000, -1, 0, "invalid gas adjustment -1: adjusted gas out of range"},
      {100000, nan, 0, "invalid gas adjustment NaN: adjusted gas out of range"},
      {100000, 1e30, 0, "invalid gas adjustment 1e+30: adjusted gas out of range"},
      {100000, inf, 0, "invalid gas adjustment +Inf: adjusted gas out of range"},
      // 2^63 × 2 is 2^64 itself.
      {uint64_t{1} << 63, 2, 0, "invalid gas adjustment 2: adjusted gas out of range"},
  };
  for (const Case& c : cases) {
    auto got = AdjustGas(c.used, c.adjustment);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.has_value()) << c.adjustment;
      EXPECT_EQ(got.error().Message(), c.err);
      // A refused row holds no value, so it must not fall through to the dereference below.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.used << " x " << c.adjustment;
  }
  EXPECT_EQ(GasEstimateResponse{49999}.String(), "gas estimate: 49999");
}

// Bundles the application, a command carrying the transaction flags and a signing context. The
// context is initialised from node, so node must stay declared before it.
struct GasEnv {
  testutil::InProcessApp node;
  cli::Command cmd;
  Context ctx = node.ClientContext();
  GasEnv() { flags::AddTxFlagsToCmd(cmd); }
  std::vector<MsgPtr> Send(const std::string& amount) const {
    return {testutil::BankSend(node.AliceText, node.BobText, amount)};
  }
};

TEST(CalculateGas, SimulatesThroughTheContext) {
  GasEnv env;
  const Factory f = NewFactoryCLI(env.ctx, env.cmd.Flags()).value();
  auto plain = CalculateGas(env.ctx, f, env.Send("5"));
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  // The baseline for the runs below: the adjustment may change Adjusted but not the simulated gas.
  const uint64_t used = plain->Response.gas_info().gas_used();
  EXPECT_GT(used, 10000u);
  EXPECT_EQ(plain->Adjusted, used);  // the flag's default adjustment, 1
  EXPECT_EQ(env.node.Node->simulations, 1);

  for (double adj : {1.5, 1.3333, 2.0}) {
    auto got = CalculateGas(env.ctx, f.WithGasAdjustment(adj), env.Send("5"));
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Response.gas_info().gas_used(), used);
    // Repeats AdjustGas's own multiplication in double and its truncation, so both sides round
    // alike.
    EXPECT_EQ(got->Adjusted, static_cast<uint64_t>(adj * static_cast<double>(used))) << adj;
  }
  // The mend: an adjustment that gives no gas limit fails before anything
  // is signed.
  for (double adj : {-1.0, std::numeric_limits<double>::quiet_NaN(), 1e30}) {
    // The adjustment is applied after the simulation, so these calls still reach the node and fail
    // only on its answer.
    auto bad = CalculateGas(env.ctx, f.WithGasAdjustment(adj), env.Send("5"));
    ASSERT_FALSE(bad.has_value()) << adj;
    EXPECT_NE(bad.error().Message().find("adjusted gas out of range"), std::string::npos) << bad.error().Message();
  }

  // A send beyond the balance fails in simulation: the node's error comes
  // back through the query path.
  auto broke = CalculateGas(env.ctx, f, env.Send("999999999"));
  ASSERT_FALSE(broke.has_value());
  EXPECT_NE(broke.error().Message().find("insufficient funds"), std::string::npos) << broke.error().Message();

  // The simulation transaction's own errors come first, with no call.
  const int before = env.node.Node->simulations;
  // An empty chain ID makes BuildSimTx fail, and CalculateGas returns that error before it invokes
  // the connection.
  EXPECT_EQ(CalculateGas(env.ctx, f.WithChainID(""), env.Send("5")).error().Message(),
            "chain ID required but not specified");
  EXPECT_EQ(env.node.Node->simulations, before);
}

}  // namespace
}  // namespace framework::client::tx
