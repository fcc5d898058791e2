/*
 * Checks that the no-op mempool refuses submissions and removals, reports itself empty whatever it
 * is told, and that its reactor has no channels and never waits for sync.
 */
#include "engine/mempool/nop_mempool.h"

#include <gtest/gtest.h>

#include "olvenar/aci/types.pb.h"

namespace engine::mempool {
namespace {

TEST(NopMempool, RefusesAndHoldsNothing) {
  NopMempool m;
  // Empty, ordinary and non-UTF-8 input must all get the same refusal.
  for (const char* tx : {"", "a=1", "\xff"}) {
    Error err = m.CheckTx(types::Tx(tx), nullptr, {});
    EXPECT_EQ(err.Message(), "not allowed with `nop` mempool");
  }
  EXPECT_TRUE(framework::errors::Is(m.RemoveTxByKey(types::Tx("a=1").Key()), m.CheckTx(types::Tx("b"), nullptr, {})));
  ExecTxResults results;
  results.Add()->set_code(0);
  // An error converts to true, so false here means the update succeeded.
  EXPECT_FALSE(m.Update(5, types::Txs{types::Tx("a=1")}, results, nullptr, nullptr));
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.SizeBytes(), 0);
  EXPECT_TRUE(m.ReapMaxBytesMaxGas(-1, -1).empty());
  EXPECT_TRUE(m.ReapMaxTxs(-1).empty());
  m.EnableTxsAvailable();
  // Enabling the notice leaves the queue null.
  EXPECT_EQ(m.TxsAvailable(), nullptr);
  EXPECT_FALSE(m.FlushAppConn());
}

TEST(NopMempool, ReactorNeverWaitsAndOwnsNoChannel) {
  NopMempoolReactor r;
  EXPECT_EQ(r.String().find("NopMempoolReactor") != std::string::npos, true);
  EXPECT_FALSE(r.WaitSync());
  EXPECT_TRUE(r.GetChannels().empty());
  EXPECT_EQ(r.InitPeer(nullptr), nullptr);
}

}  // namespace
}  // namespace engine::mempool
