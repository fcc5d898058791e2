// Transaction contexts built on four threads while the states are replaced:
// the engine's lock, the state manager's and each state's keep every read
// whole (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/baseapp/baseapp.h"
#include "framework/store/db/memdb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {
namespace {

TEST(ModeState, ContextsBuiltWhileStatesAreReplaced) {
  auto app = NewBaseApp("race", nullptr, store::db::NewMemDB(), nullptr, {SetChainID("demo")});
  auto key = store::types::NewKVStoreKey("main");
  app->MountStores({key});
  ASSERT_FALSE(app->LoadLatestVersion());
  olvenar::types::Header header;
  header.set_chain_id("demo");
  header.set_height(1);
  (void)app->NewNextBlockContext(header);

  std::atomic<bool> stop{false};
  std::atomic<int> built{0};
  std::vector<std::thread> builders;
  for (int t = 0; t < 4; ++t) {
    builders.emplace_back([&, t] {
      const ExecMode modes[] = {ExecMode::ExecModeCheck, ExecMode::ExecModeReCheck, ExecMode::ExecModeSimulate};
      for (int i = 0; !stop.load() || i < 200; ++i) {
        types::Context ctx = app->getContextForTx(modes[(i + t) % 3], "tx", i);
        // Each context reads its own branch of whichever check state it got.
        (void)ctx.KVStore(key)->Get("k");
        EXPECT_EQ(ctx.ChainID(), "demo");
        built.fetch_add(1);
        if (i > 2000) break;
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    header.set_height(round + 2);
    app->StateManager().SetState(ExecMode::ExecModeCheck, app->CommitMultiStore(), header, nullptr, {});
    app->StateManager().SetState(ExecMode::ExecModeFinalize, app->CommitMultiStore(), header, nullptr, {});
    app->StateManager().ClearState(ExecMode::ExecModeFinalize);
  }
  stop.store(true);
  for (auto& b : builders) b.join();
  EXPECT_GE(built.load(), 800);
}

}  // namespace
}  // namespace framework::baseapp
