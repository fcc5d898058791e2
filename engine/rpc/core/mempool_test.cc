// The broadcasts, the mempool's content and the transaction lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/rpc/core/core_test_util.h"
#include "engine/state/txindex/null/null.h"
#include "framework/core/wait_test.h"

namespace engine::rpc::core {
namespace {

using framework::core::testing::WaitFor;
using testing::ChainEnv;
using testing::ErrText;

// Turns readable text into the byte form that the broadcast methods take.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(RPCTxMethods, BroadcastAsyncDoesNotWaitForTheVerdict) {
  ChainEnv e;
  Context ctx;
  // The application refuses this one later; the answer does not say so.
  auto r = e.env->BroadcastTxAsync(ctx, B("no-equals-sign"));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // Code 0 here means that no verdict was waited for, not that the application accepted the
  // transaction.
  EXPECT_EQ(r->Code, 0u);
  EXPECT_TRUE(r->Data.empty() && r->Log.empty() && r->Codespace.empty());
  EXPECT_EQ(r->Hash.Bytes(), engine::types::Tx(std::string("no-equals-sign")).Hash());
}

TEST(RPCTxMethods, BroadcastSyncReportsTheApplicationsCode) {
  ChainEnv e;
  Context ctx;
  auto refused = e.env->BroadcastTxSync(ctx, B("no-equals-sign"));
  // The call itself succeeds; the refusal is found in `Code` and `Log`.
  ASSERT_TRUE(refused.has_value()) << refused.error().Message();
  EXPECT_EQ(refused->Code, 1u);
  EXPECT_EQ(refused->Log, "invalid transaction: want key=value");
  auto ok = e.env->BroadcastTxSync(ctx, B("a=b"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Code, 0u);
  // Two transactions were sent and one is held, so the refused one did not stay in the mempool.
  EXPECT_EQ(e.mempool->Size(), 1);
}

TEST(RPCTxMethods, WaitsWithoutAnEndingContextAreBounded) {
  ChainEnv e;
  e.env->Config.TimeoutBroadcastTxCommit = std::chrono::milliseconds(200);
  // The mempool takes the transaction but never calls back, so the bounded wait alone can end
  // these calls.
  e.mempool->silent = true;
  Context ctx;  // in process: a context that never ends
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrText(e.env->BroadcastTxSync(ctx, B("a=b"))),
            "broadcast confirmation not received: context deadline exceeded");
  EXPECT_EQ(ErrText(e.env->BroadcastTxCommit(ctx, B("c=d"))),
            "broadcast confirmation not received: context deadline exceeded");
  // Two calls one after the other, each waiting its full 200 ms, make at least 400. A shorter time
  // would mean that one of them gave up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  // The commit call had subscribed before its wait failed, so this checks that the guard cleaned
  // up on that path too.
  EXPECT_EQ(e.bus->NumClients(), 0);
}

TEST(RPCTxMethods, BroadcastsRefusedWhileCatchingUp) {
  ChainEnv e;
  // Set on the mempool's sync state, which is what the broadcasts ask; the status test uses the
  // consensus one.
  e.mempoolSync->syncing = true;
  Context ctx;
  const std::string want = "endpoint is closed while node is catching up";
  EXPECT_EQ(ErrText(e.env->BroadcastTxAsync(ctx, B("a=b"))), want);
  EXPECT_EQ(ErrText(e.env->BroadcastTxSync(ctx, B("a=b"))), want);
  EXPECT_EQ(ErrText(e.env->BroadcastTxCommit(ctx, B("a=b"))), want);
  // None of the three calls got as far as the mempool.
  EXPECT_EQ(e.mempool->checks, 0);
}

TEST(RPCTxMethods, CommitLimitsComeBeforeAnyMempoolWork) {
  ChainEnv e;
  // With room for no clients, the very first subscription is over the limit.
  e.env->Config.MaxSubscriptionClients = 0;
  Context ctx;
  EXPECT_EQ(ErrText(e.env->BroadcastTxCommit(ctx, B("a=b"))), "max_subscription_clients 0 reached");
  EXPECT_EQ(e.mempool->checks, 0);
}

TEST(RPCTxMethods, CommitOfARefusedTransactionReturnsAtOnce) {
  ChainEnv e;
  Context ctx;
  auto r = e.env->BroadcastTxCommit(ctx, B("no-equals-sign"));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The application's refusal is reported in `CheckTx`, and the call as a whole is no error.
  EXPECT_EQ(r->CheckTx.Msg.code(), 1u);
  EXPECT_EQ(r->Height, 0);
  // A result that was never filled in is still written with all its fields at zero or empty, so
  // clients can rely on their presence.
  EXPECT_EQ(engine::libs::json::Marshal(r->TxResult).value_or(""),
            R"({"code":0,"data":"","log":"","info":"","gas_wanted":"0","gas_used":"0","events":[],"codespace":""})");
  EXPECT_EQ(e.bus->NumClientSubscriptions(""), 0);
}

TEST(RPCTxMethods, CommitTimesOutAndLeavesNoSubscription) {
  ChainEnv e;
  // The application accepts the transaction but no block is ever made, so the second wait is the
  // one that runs out.
  e.env->Config.TimeoutBroadcastTxCommit = std::chrono::milliseconds(300);
  Context ctx;
  types::ResultBroadcastTxCommit partial;
  auto r = e.env->BroadcastTxCommit(ctx, B("a=b"), &partial);
  EXPECT_EQ(ErrText(r), "timed out waiting for tx to be included in a block");
  // The hash reaches the caller through `partial` although the call returned an error. Height 0
  // says that no block was seen.
  EXPECT_EQ(partial.Hash.Bytes(), engine::types::Tx(std::string("a=b")).Hash());
  EXPECT_EQ(partial.Height, 0);
  EXPECT_EQ(e.bus->NumClientSubscriptions(""), 0);
  // The same client may subscribe to the same transaction again.
  auto again = e.bus->Subscribe(framework::core::Background(), "",
                                engine::types::EventQueryTxFor(engine::types::Tx(std::string("a=b"))));
  EXPECT_TRUE(again.has_value());
}

TEST(RPCTxMethods, CommitAnswersTheBlocksResult) {
  ChainEnv e;
  Context ctx;
  // `BroadcastTxCommit` blocks this thread until a block arrives, so the block has to be made on
  // another one.
  std::thread producer([&] {
    // The transaction reaches the mempool only after the call subscribed.
    if (WaitFor([&] { return e.mempool->Size() > 0; })) e.Step();
  });
  auto r = e.env->BroadcastTxCommit(ctx, B("a=b"));
  // Joined before the first `ASSERT`. A failing `ASSERT` returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  producer.join();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The chain was empty, so the producer's single step makes block 1.
  EXPECT_EQ(r->Height, 1);
  EXPECT_EQ(r->CheckTx.Msg.code(), 0u);
  EXPECT_EQ(r->TxResult.Msg.events_size(), 1);
  EXPECT_EQ(e.bus->NumClientSubscriptions(""), 0);
}

TEST(RPCTxMethods, CommitPassesTheMempoolErrorOn) {
  ChainEnv e;
  e.mempool->Refuse(framework::errors::New("tx already exists in cache"));
  Context ctx;
  // The same mempool error gets a prefix from the commit call and none from the sync call. Clients
  // may compare these texts, so both are fixed here.
  EXPECT_EQ(ErrText(e.env->BroadcastTxCommit(ctx, B("a=b"))), "error on broadcastTxCommit: tx already exists in cache");
  EXPECT_EQ(ErrText(e.env->BroadcastTxSync(ctx, B("a=b"))), "tx already exists in cache");
  // The refusal came after subscribing, so the guard had a subscription to remove.
  EXPECT_EQ(e.bus->NumClientSubscriptions(""), 0);
}

TEST(RPCTxMethods, CheckTxLeavesTheMempoolAlone) {
  ChainEnv e;
  Context ctx;
  auto r = e.env->CheckTx(ctx, B("a=b"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Msg.code(), 0u);
  EXPECT_EQ(r->Msg.gas_wanted(), 1);
  // The application's answer came back with its gas value, yet the mempool's counter did not move:
  // the check goes around it.
  EXPECT_EQ(e.mempool->checks, 0);
  EXPECT_EQ(e.mempool->Size(), 0);
}

TEST(RPCTxMethods, UnconfirmedTxsLimitsAndCounts) {
  ChainEnv e;
  // Each `i` gives a different transaction, so all 150 are held. That is more than the largest
  // page of 100.
  for (int i = 0; i < 150; ++i) (void)e.chain.mempool->CheckTx(engine::types::Tx(testing::KV(0, i)), nullptr, {});
  Context ctx;
  // `want` is the number of transactions returned, which depends on the limit, while `Total` stays
  // at 150 in every row.
  struct Case {
    OptInt limit;
    size_t want;
  };
  // No limit and 0 both fall back to the default of 30, 1 is taken as given, and 1000 is cut to
  // 100.
  for (const Case& c : {Case{std::nullopt, 30}, Case{0, 30}, Case{1, 1}, Case{1000, 100}}) {
    auto r = e.env->UnconfirmedTxs(ctx, c.limit);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Txs->size(), c.want);
    EXPECT_EQ(r->Count, static_cast<int64_t>(c.want));
    EXPECT_EQ(r->Total, 150);
  }
  auto n = e.env->NumUnconfirmedTxs(ctx);
  ASSERT_TRUE(n.has_value());
  // This method returns no transactions, so both counts are the size of the mempool.
  EXPECT_EQ(n->Count, n->Total);
  EXPECT_GT(n->TotalBytes, 0);
  EXPECT_NE(engine::libs::json::Marshal(*n).value_or("").find("\"txs\":null"), std::string::npos);
  ASSERT_TRUE(e.env->UnsafeFlushMempool(ctx).has_value());
  EXPECT_EQ(e.mempool->Size(), 0);
}

TEST(RPCTxMethods, TxLookup) {
  ChainEnv e;
  // Three blocks with two transactions each. `KV(2, 1)` is the second transaction of block 2,
  // hence height 2 and index 1 below.
  e.Grow(3, 2);
  Context ctx;
  const engine::types::Tx tx(testing::KV(2, 1));
  const std::string h = tx.Hash();
  auto r = e.env->Tx(ctx, Bytes(h.begin(), h.end()), true);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Height, 2);
  EXPECT_EQ(r->Index, 1u);
  EXPECT_EQ(r->Tx, tx);
  ASSERT_TRUE(r->Proof.has_value());
  // The proof must lead to the root that the block's own header carries, or a client could not
  // check it against that header.
  EXPECT_EQ(r->Proof->RootHash.Bytes(), e.chain.block_store->LoadBlock(2)->Header.DataHash.Bytes());
  // `Validate` returns an error object, so false means that the proof holds.
  EXPECT_FALSE(r->Proof->Validate(e.chain.block_store->LoadBlock(2)->Header.DataHash.Bytes()));
  auto plain = e.env->Tx(ctx, Bytes(h.begin(), h.end()), false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->Proof.has_value());

  // A one-byte hash is no special case: it is looked up like any other and simply not found.
  EXPECT_EQ(ErrText(e.env->Tx(ctx, Bytes{0xAB}, false)), "tx (AB) not found");
  // The null indexer is recognised by its type, and both the lookup and the search refuse before
  // asking it anything.
  e.env->TxIndexer = std::make_shared<engine::state::txindex::null::TxIndex>();
  EXPECT_EQ(ErrText(e.env->Tx(ctx, Bytes(h.begin(), h.end()), false)), "transaction indexing is disabled");
  EXPECT_EQ(ErrText(e.env->TxSearch(ctx, "tx.height > 0", false, std::nullopt, std::nullopt, "")),
            "transaction indexing is disabled");
}

TEST(RPCTxMethods, TxOfAPrunedBlockHasNoProof) {
  ChainEnv e;
  e.Grow(5, 1);
  // Keeps blocks 4 and 5. The transaction looked up below is from block 1, which is gone from the
  // block store but still in the index.
  ASSERT_TRUE(e.chain.block_store->PruneBlocks(4, e.chain.state).has_value());
  Context ctx;
  const std::string h = engine::types::Tx(testing::KV(1, 0)).Hash();
  auto r = e.env->Tx(ctx, Bytes(h.begin(), h.end()), true);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(r->Proof.has_value());
  // A missing proof leaves the key out of the JSON altogether; it is not written as `null`.
  EXPECT_EQ(engine::libs::json::Marshal(*r).value_or("").find("\"proof\""), std::string::npos);
}

TEST(RPCTxMethods, TxSearchOrdersPagesAndLimits) {
  ChainEnv e;
  e.Grow(10, 2);
  Context ctx;
  auto desc = e.env->TxSearch(ctx, "tx.height >= 9", false, std::nullopt, std::nullopt, "desc");
  ASSERT_TRUE(desc.has_value()) << desc.error().Message();
  // Heights 9 and 10 with two transactions each give four matches.
  ASSERT_EQ(desc->Txs.size(), 4u);
  EXPECT_EQ(desc->TotalCount, 4);
  std::vector<std::pair<int64_t, uint32_t>> got;
  for (const auto& t : desc->Txs) got.emplace_back(t.Height, t.Index);
  // Descending order turns the index around as well as the height, so `{10, 1}` comes before `{10,
  // 0}`.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, uint32_t>>{{10, 1}, {10, 0}, {9, 1}, {9, 0}}));
  EXPECT_EQ(desc->Txs[0].Hash.Bytes(), engine::types::Tx(testing::KV(10, 1)).Hash());

  // Page 2 with 7 per page starts at position 7, counted from 0. With two transactions per block
  // that is height 7 / 2 + 1 = 4 and index 7 % 2 = 1.
  auto page = e.env->TxSearch(ctx, "tx.height > 0", false, 2, 7, "");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->TotalCount, 20);
  ASSERT_EQ(page->Txs.size(), 7u);
  EXPECT_EQ(page->Txs[0].Height, 4);  // ascending: entries 7..13 are heights 4..7
  EXPECT_EQ(page->Txs[0].Index, 1u);

  // The order is matched exactly, so upper case is refused and not taken as `desc`.
  EXPECT_EQ(ErrText(e.env->TxSearch(ctx, "tx.height > 0", false, std::nullopt, std::nullopt, "DESC")),
            "expected order_by to be either `asc` or `desc` or empty");
  const std::string head = "tx.height >= 1 AND tx.height < 1";
  // The head has 32 characters, so 480 zeros follow and the upper bound becomes 10 to the power of
  // 480. That is far beyond a 64-bit integer, yet the query must parse and match all 20
  // transactions.
  const std::string q512 = head + std::string(512 - head.size(), '0');
  auto ok = e.env->TxSearch(ctx, q512, false, std::nullopt, std::nullopt, "");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->TotalCount, 20);
  // One more character makes 513, so 512 is the longest query accepted.
  EXPECT_EQ(ErrText(e.env->TxSearch(ctx, q512 + "0", false, std::nullopt, std::nullopt, "")),
            "maximum query length exceeded");
}

// The paged search holds keys only, yet its pages are those of a search
// that loads every record.
TEST(RPCTxMethods, TxSearchPagesEqualTheFullSearch) {
  ChainEnv e;
  // Twelve blocks of five. Heights 3 to 12 match the query, which makes 50 transactions.
  e.Grow(12, 5);
  Context ctx;
  auto all = e.txidx->Search(nullptr, *engine::libs::pubsub::query::New("tx.height > 2"));
  ASSERT_TRUE(all.has_value());
  std::vector<std::pair<int64_t, uint32_t>> want;
  for (const auto& r : *all) want.emplace_back(r.height(), r.index());
  // Sorted by height and then index, so the comparison does not depend on the order in which
  // `Search` returns its records.
  std::sort(want.begin(), want.end());
  std::vector<std::pair<int64_t, uint32_t>> got;
  for (int64_t p = 1;; ++p) {
    auto page = e.env->TxSearch(ctx, "tx.height > 2", false, p, 7, "asc");
    // Asking for a page past the end is an error, and that ends the loop. 50 matches at 7 per page
    // fill seven pages and put one on the eighth, so page 9 stops it.
    if (!page) break;
    EXPECT_EQ(page->TotalCount, static_cast<int64_t>(want.size()));
    for (const auto& t : page->Txs) got.emplace_back(t.Height, t.Index);
  }
  // An early failure would also leave the loop, but `got` would then be too short and this check
  // would catch it.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace engine::rpc::core
