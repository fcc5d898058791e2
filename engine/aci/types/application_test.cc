/*
 * Pins down the defaults that derived applications inherit when they leave a call alone. One test
 * goes through the fixed answers, the other through the selection of transactions for a proposal,
 * case by case. The calls go straight to a BaseApplication, with no client or lock between.
 */
#include "engine/aci/types/application.h"

#include <gtest/gtest.h>

#include "olvenar/aci/types.pb.h"

namespace engine::aci::types {
namespace {

namespace pb = ::olvenar::aci;

const CallContext kCtx = framework::core::Background();

TEST(ACIApplication, BaseApplicationDefaults) {
  BaseApplication app;
  // Every empty answer is the default record, byte for byte: nothing set.
#define QV_EXPECT_EMPTY(Name)                                          \
  {                                                                    \
    auto r = app.Name(kCtx, pb::Request##Name());                      \
    ASSERT_TRUE(r) << #Name;                                           \
    EXPECT_EQ(r->ByteSizeLong(), 0u) << #Name;                         \
  }
  // A size of 0 means that no field is set. An enum at its zero value is not serialised either, so
  // the results of the two snapshot calls are also checked by name below.
  QV_EXPECT_EMPTY(Info)
  QV_EXPECT_EMPTY(Query)
  QV_EXPECT_EMPTY(InitChain)
  QV_EXPECT_EMPTY(Commit)
  QV_EXPECT_EMPTY(ListSnapshots)
  QV_EXPECT_EMPTY(LoadSnapshotChunk)
  QV_EXPECT_EMPTY(ExtendVote)
  QV_EXPECT_EMPTY(ReapTxs)
  QV_EXPECT_EMPTY(CheckTx)
  QV_EXPECT_EMPTY(InsertTx)
  QV_EXPECT_EMPTY(OfferSnapshot)
  QV_EXPECT_EMPTY(ApplySnapshotChunk)
#undef QV_EXPECT_EMPTY
  EXPECT_EQ(app.OfferSnapshot(kCtx, {})->result(), pb::ResponseOfferSnapshot::UNKNOWN);
  EXPECT_EQ(app.ApplySnapshotChunk(kCtx, {})->result(), pb::ResponseApplySnapshotChunk::UNKNOWN);
  EXPECT_EQ(app.ProcessProposal(kCtx, {})->status(), pb::ResponseProcessProposal::ACCEPT);
  EXPECT_EQ(app.VerifyVoteExtension(kCtx, {})->status(), pb::ResponseVerifyVoteExtension::ACCEPT);

  // One empty result per transaction, in order; nothing else.
  pb::RequestFinalizeBlock fb;
  // The empty transaction in the middle must get a result like the others; skipping it would shift
  // the results after it.
  for (const char* tx : {"a", "", "ccc"}) fb.add_txs(tx);
  auto r = app.FinalizeBlock(kCtx, fb);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->tx_results_size(), 3);
  for (const auto& res : r->tx_results()) EXPECT_EQ(res.ByteSizeLong(), 0u);
  // Even an empty result takes bytes in its parent's encoding, so the list is cleared before the
  // size can show that no other field, such as an app hash, was set.
  r->clear_tx_results();
  EXPECT_EQ(r->ByteSizeLong(), 0u);
}

// The cases sit on the edges of the cut. With budget 6, sizes 3 and 4 total 7, so only the first
// stays. With budget 5, 3 + 8 stops the selection although the last transaction would fit (3 + 1 =
// 4). Empty transactions pass a budget of 0, since a total of 0 does not exceed it.
TEST(ACIApplication, DefaultSelectionCutsAtTheFirstTransactionPastTheBudget) {
  struct Case {
    std::string name;
    std::vector<std::string> txs;
    int64_t max;
    std::vector<std::string> want;
  } cases[] = {
      {"two of three fit", {"aaa", "bbbb", "ccccc"}, 7, {"aaa", "bbbb"}},
      {"one fits", {"aaa", "bbbb", "ccccc"}, 6, {"aaa"}},
      {"none fits", {"aaa", "bbbb", "ccccc"}, 2, {}},
      {"negative budget", {"aaa", "bbbb"}, -1, {}},
      {"a later, smaller one is not tried", {"aaa", "bbbbbbbb", "c"}, 5, {"aaa"}},
      {"empty ones at the front with budget 0", {"", "", "a"}, 0, {"", ""}},
      {"exactly the budget", {"aa", "bb"}, 4, {"aa", "bb"}},
      {"nothing offered", {}, 10, {}},
  };
  // One instance can serve all cases because it keeps no state between calls.
  BaseApplication app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::RequestPrepareProposal req;
    req.set_max_tx_bytes(c.max);
    for (const auto& tx : c.txs) req.add_txs(tx);
    auto r = app.PrepareProposal(kCtx, req);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::vector<std::string>(r->txs().begin(), r->txs().end()), c.want);
  }
}

}  // namespace
}  // namespace engine::aci::types
