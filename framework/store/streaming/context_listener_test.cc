/*
 * Runs one block through a root multistore and a plugin, then reads back the request that the
 * plugin recorded. Writes go from a branch to the root, the commit follows, and the collected
 * changes are popped and handed to the listeners held by the context. The recorded file is then
 * parsed and compared with the writes.
 */
#include "framework/store/streaming/context_listener.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/store/db/memdb.h"
#include "framework/store/rootmulti/store.h"
#include "framework/store/streaming/streaming.h"
#include "framework/store/streaming/test_util_test.h"
#include "framework/types/context.h"
#include "halvoro/store/streaming/aci/grpc.pb.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::store::streaming {
namespace {

// A committed block of a real root multistore reaches the plugin: the changes
// the listener of the bank store collected during the block, in key order,
// and none of the unlistened store's.
TEST(ContextListenerTest, PluginGetsTheChangeSetOfACommittedBlock) {
  // The plugin command in the environment variable carries this directory as its argument, which
  // is how the test knows where to find the recording.
  testing::TempDir rec;
  ::setenv("HALVORO_SDK_ACI", (std::string(testing::kTestPlugin) + " " + rec.path()).c_str(), 1);
  auto plugin = NewStreamingPlugin("aci", "info");
  ::unsetenv("HALVORO_SDK_ACI");
  ASSERT_TRUE(plugin.has_value()) << plugin.error().Message();

  auto root = rootmulti::NewStore(db::NewMemDB(), core::NewNopLogger());
  auto bank = types::NewKVStoreKey("bank");
  auto acc = types::NewKVStoreKey("acc");
  root->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
  root->MountStoreWithDB(acc, types::StoreType::StoreTypeVARNEL, nullptr);
  ASSERT_FALSE(root->LoadLatestVersion());
  root->AddListeners({bank});

  // One block: writes through a branch, written back, then committed.
  olvenar::types::Header header;
  // This height reaches the plugin through the context and matches the 1 in the name of the file
  // read below.
  header.set_height(1);
  types::StreamingManager sm;
  sm.ACIListeners.push_back(NewContextListener(*plugin));
  const ::framework::types::Context ctx = ::framework::types::NewContext(root, header, false, core::NewNopLogger()).WithStreamingManager(sm);
  auto branch = root->CacheMultiStore();
  // Written as z before a, so a change set in order of writing would fail the key checks below.
  branch->GetKVStore(bank)->Set("z", types::BytesView("26"));
  branch->GetKVStore(bank)->Set("a", types::BytesView("1"));
  branch->GetKVStore(acc)->Set("x", types::BytesView("not listened"));
  // Until this call the writes exist only in the branch, so a commit before it would not include
  // them.
  branch->Write();
  root->Commit();

  olvenar::aci::ResponseCommit res;
  // Popping empties the cache, so the changes are taken once, before the loop, and every listener
  // gets the same list. The last check confirms that a second pop finds nothing.
  const auto changes = root->PopStateCache();
  for (const auto& l : ctx.StreamingManager().ACIListeners) ASSERT_FALSE(l->ListenCommit(ctx, res, changes));

  halvoro::store::streaming::aci::ListenCommitRequest got;
  ASSERT_TRUE(got.ParseFromString(testing::ReadFile(rec.path() + "/commit-1.bin")));
  // The size check is an ASSERT because the lines below index entries 0 and 1, which must exist.
  ASSERT_EQ(got.change_set_size(), 2);
  EXPECT_EQ(got.change_set(0).store_key(), "bank");
  EXPECT_EQ(got.change_set(0).key(), "a");
  EXPECT_EQ(got.change_set(0).value(), "1");
  EXPECT_EQ(got.change_set(1).key(), "z");
  EXPECT_EQ(got.change_set(1).value(), "26");
  EXPECT_TRUE(root->PopStateCache().empty());
}

}  // namespace
}  // namespace framework::store::streaming
