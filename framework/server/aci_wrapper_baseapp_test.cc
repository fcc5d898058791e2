// zarvACIWrapper over BaseApp behind the engine's in-process client: the
// chain's application as the consensus engine reaches it.
#include <gtest/gtest.h>

#include "engine/aci/client/local_client.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/core/bytes.h"
#include "framework/server/aci_wrapper.h"
#include "framework/server/baseapp_aci_test.h"
#include "olvenar/aci/types.pb.h"

namespace framework::server {
namespace {

namespace pb = ::olvenar::aci;
namespace bt = baseapp::testutil;
using engine::aci::client::NewLocalClient;
using testutil::BaseAppACI;

// Runs two blocks through client, wrapper and BaseApp: Info and InitChain first, then
// FinalizeBlock, Commit and Info for each height.
TEST(ZarvACIWrapper, BaseAppBehindTheInProcessClientRunsBlocks) {
  bt::Fixture f(bt::FixtureOptions().WithFakeAnte());
  auto client = NewLocalClient(nullptr, NewZarvACIWrapper(std::make_shared<BaseAppACI>(f.AppPtr())));
  const auto ctx = core::Background();

  auto info = client->Info(ctx, pb::RequestInfo());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->last_block_height(), 0);
  // Nothing committed: the hash of the empty store set, SHA-256("").
  EXPECT_EQ(core::HexLower(info->last_block_app_hash()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  ASSERT_TRUE(client->InitChain(ctx, f.InitChainRequest(1, {{bt::Account(1), 100}})));

  // Empty at first, so the comparison below says nothing about block 1; for block 2 it holds the
  // hash of block 1.
  std::string last_hash;
  for (int64_t h = 1; h <= 2; ++h) {
    SCOPED_TRACE(h);
    // The transaction carries another name in each block, rex1 and then rex2, so the state changes
    // and the application hash has to change with it.
    auto block = client->FinalizeBlock(ctx, bt::Fixture::Block(h, {f.DogTx({"rex" + std::to_string(h)})}));
    ASSERT_TRUE(block) << block.error().Message();
    // Stops the test here if there is no result, because the next line reads element 0.
    ASSERT_EQ(block->tx_results_size(), 1);
    EXPECT_EQ(block->tx_results(0).code(), 0u) << block->tx_results(0).log();
    EXPECT_EQ(block->app_hash().size(), 32u);
    EXPECT_NE(block->app_hash(), last_hash);
    ASSERT_TRUE(client->Commit(ctx, pb::RequestCommit()));
    // Info answers the block just committed.
    info = client->Info(ctx, pb::RequestInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->last_block_height(), h);
    EXPECT_EQ(info->last_block_app_hash(), block->app_hash());
    last_hash = block->app_hash();
  }

  // BaseApp's refusals reach the engine unchanged.
  auto skipped = client->FinalizeBlock(ctx, bt::Fixture::Block(4, {}));
  // Heights 1 and 2 are committed, so BaseApp takes only 3 next and turns 4 down.
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().Message(), "invalid height: 4; expected: 3");
  // Nothing has been finalized since the Commit of height 2, the block at 4 having been refused,
  // so one more Commit has to fail.
  auto again = client->Commit(ctx, pb::RequestCommit());
  EXPECT_FALSE(again);
}

}  // namespace
}  // namespace framework::server
