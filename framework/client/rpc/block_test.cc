/*
 * Runs the block, search and height queries against an in-memory node, and checks how a commit
 * result becomes a transaction response. The fixture wraps one fake node in a context for each
 * query, and a test steers the next answer by changing the node's public fields between calls.
 * Blocks are recognised by their height alone.
 */
#include "framework/client/rpc/block.h"

#include <gtest/gtest.h>

#include "engine/types/block.h"
#include "framework/client/rpc/tx.h"
#include "framework/client/zarv_rpc_test_util.h"
#include "olvenar/types/block.pb.h"

namespace framework::client::rpc {
namespace {

// Overrides just the four calls the tested queries make; the others stay as the base class has
// them.
class FakeNode final : public testutil::UnimplementedZarvRPC {
 public:
  int64_t total = 25;
  // Read by Status alone; the block calls succeed regardless.
  bool fail = false;
  // Makes Block answer without a block and adds an empty result to BlockSearch; BlockByHash
  // ignores it.
  bool blockless = false;

  static ResultBlock blockAt(int64_t h) {
    ResultBlock r;
    r.Block = std::make_shared<engine::types::Block>();
    r.Block->Header.ChainID = "c";
    r.Block->Header.Height = h;
    return r;
  }
  Result<ResultStatus> Status(const RequestContextRef&) override {
    if (fail) return errors::Fail(errors::New("connection refused"));
    ResultStatus s;
    s.SyncInfo.LatestBlockHeight = 42;
    return s;
  }
  Result<ResultBlock> Block(const RequestContextRef&, std::optional<int64_t> h) override {
    if (blockless) return ResultBlock{};
    // No height means the latest, which agrees with the 42 that Status reports.
    return blockAt(h.value_or(42));
  }
  Result<ResultBlock> BlockByHash(const RequestContextRef&, const Bytes& hash) override {
    // Only the two bytes AB CD are known, so the text "abcd" matches only if it was hex-decoded
    // first. Other hashes get a success without a block, the case GetBlockByHash must turn into
    // "block not found".
    if (hash != std::string("\xAB\xCD", 2)) return ResultBlock{};
    return blockAt(3);
  }
  Result<ResultBlockSearch> BlockSearch(const RequestContextRef&, const std::string&, std::optional<int>,
                                        std::optional<int>, const std::string&) override {
    ResultBlockSearch r;
    r.TotalCount = total;
    r.Blocks.push_back(blockAt(3));
    // Placed between two good results, so the conversion fails after it has already produced a
    // block.
    if (blockless) r.Blocks.push_back(ResultBlock{});
    r.Blocks.push_back(blockAt(4));
    return r;
  }
};

// ctx() builds a new context on each call around the same node, so a field changed on node takes
// effect in the next query.
class RPCQueryHelpers : public ::testing::Test {
 protected:
  std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
  Context ctx() const {
    Context c;
    c.Client = node;
    return c;
  }
};

// A context with no client fails in GetNode, so all four helpers give the same message. The hash
// is valid hex, which leaves the missing client as the only cause.
TEST_F(RPCQueryHelpers, OfflineContextFailsEveryHelper) {
  const Context offline;
  const std::string want = "no RPC client is defined in offline mode";
  auto [h, err] = GetChainHeight(offline);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(err.Message(), want);
  EXPECT_EQ(QueryBlocks(offline, 1, 10, "q", "").error().Message(), want);
  EXPECT_EQ(GetBlockByHeight(offline, 1).error().Message(), want);
  EXPECT_EQ(GetBlockByHash(offline, "abcd").error().Message(), want);
}

TEST_F(RPCQueryHelpers, ChainHeightIsMinusOneOnFailure) {
  auto [h, err] = GetChainHeight(ctx());
  EXPECT_EQ(h, 42);
  EXPECT_FALSE(err);
  node->fail = true;
  auto [h2, err2] = GetChainHeight(ctx());
  EXPECT_EQ(h2, -1);
  EXPECT_EQ(err2.Message(), "connection refused");
}

// 25 over 10 rounds up to 3 and 20 over 10 stays at 2, while a zero limit or total gives 0 pages.
// Count remains 2 whatever the total, because the fake returns the blocks at heights 3 and 4 each
// time.
TEST_F(RPCQueryHelpers, PageTotalsRoundUp) {
  struct Case {
    int64_t total;
    int limit;
    int64_t pages;
  };
  for (const Case& c : std::vector<Case>{{25, 10, 3}, {20, 10, 2}, {1, 100, 1}, {25, 0, 0}, {0, 10, 0}}) {
    node->total = c.total;
    auto r = QueryBlocks(ctx(), 2, c.limit, "block.height > 1", "asc");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->PageTotal, c.pages) << c.total << "/" << c.limit;
    EXPECT_EQ(r->TotalCount, c.total);
    EXPECT_EQ(r->Count, 2);
    EXPECT_EQ(r->PageNumber, 2);
    EXPECT_EQ(r->Limit, c.limit);
    ASSERT_EQ(r->Blocks.size(), 2u);
    EXPECT_EQ(r->Blocks[1]->header().height(), 4);
  }
  // A result without a block stops the conversion.
  node->blockless = true;
  auto r = QueryBlocks(ctx(), 1, 10, "q", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("unable to create response block from zarv result block: "))
      << r.error().Message();
}

TEST_F(RPCQueryHelpers, BlocksByHeightAndHash) {
  auto b = GetBlockByHeight(ctx(), std::nullopt);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->header().height(), 42);
  b = GetBlockByHeight(ctx(), 5);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->header().height(), 5);
  b = GetBlockByHash(ctx(), "abcd");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->header().height(), 3);
  // Valid hex that the fake does not know, as opposed to "zz" below, which fails in decoding
  // before the node is asked.
  b = GetBlockByHash(ctx(), "0011");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(), "block not found with hash: 0011");
  b = GetBlockByHash(ctx(), "zz");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(), "encoding/hex: invalid byte in \"zz\"");
  node->blockless = true;
  b = GetBlockByHeight(ctx(), 5);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().Message().starts_with("unable to create response block from zarv result block: "));
}

// The first half has both codes at 0, so the response must come from TxResult: gas used is 150,
// and the JSON list in the log is parsed into one entry.
TEST_F(RPCQueryHelpers, CommitResultsChooseTheFailedCheck) {
  ResultBroadcastTxCommit res;
  res.Height = 9;
  res.Hash = engine::libs::bytes::HexBytes(std::string("\x0a\xbc", 2));
  res.CheckTx.Msg.set_code(0);
  res.CheckTx.Msg.set_gas_wanted(10);
  res.TxResult.Msg.set_code(0);
  res.TxResult.Msg.set_data(std::string("\x01\xff", 2));
  res.TxResult.Msg.set_log(R"([{"msg_index":0,"log":"","events":[]}])");
  res.TxResult.Msg.set_gas_wanted(200);
  res.TxResult.Msg.set_gas_used(150);
  res.TxResult.Msg.add_events()->set_type("transfer");
  auto ok = newResponseFormatBroadcastTxCommit(&res);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Height, 9);
  EXPECT_EQ(ok->TxHash, "0ABC");
  EXPECT_EQ(ok->Data, "01FF");
  EXPECT_EQ(ok->GasUsed, 150);
  ASSERT_TRUE(ok->Logs.has_value());
  EXPECT_EQ(ok->Logs->size(), 1u);
  ASSERT_EQ(ok->Events.size(), 1u);
  EXPECT_EQ(ok->Events[0].Type, "transfer");

  // A nonzero check code now selects CheckTx, although TxResult still holds its successful values.
  // Gas wanted is therefore the 10 set earlier and not 200, while the hash, taken from the outer
  // result, stays the same.
  res.CheckTx.Msg.set_code(13);
  res.CheckTx.Msg.set_codespace("sdk");
  res.CheckTx.Msg.set_log("insufficient fee");
  res.CheckTx.Msg.set_gas_used(7);
  auto failed = newResponseFormatBroadcastTxCommit(&res);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Code, 13u);
  EXPECT_EQ(failed->Codespace, "sdk");
  EXPECT_EQ(failed->RawLog, "insufficient fee");
  EXPECT_FALSE(failed->Logs.has_value());  // the log is no JSON list
  EXPECT_EQ(failed->GasWanted, 10);
  EXPECT_EQ(failed->GasUsed, 7);
  EXPECT_EQ(failed->TxHash, "0ABC");
  // A null result gives an empty optional, not a crash or a blank response.
  EXPECT_FALSE(newResponseFormatBroadcastTxCommit(nullptr));
}

}  // namespace
}  // namespace framework::client::rpc
