// State sync between two chain applications, each BaseApp behind
// zarvACIWrapper and the engine's in-process client as a node reaches it:
// the serving one takes snapshots, a fresh one restores the latest over the
// in-memory network.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>

#include "engine/aci/client/local_client.h"
#include "engine/p2p/conn/clock.h"
#include "engine/p2p/memnet/memnet.h"
#include "engine/proxy/app_conn.h"
#include "engine/proxy/metrics.h"
#include "engine/statesync/fixtures_test.h"
#include "engine/statesync/reactor.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/core/wait_test.h"
#include "framework/server/aci_wrapper.h"
#include "framework/server/baseapp_aci_test.h"
#include "framework/store/db/memdb.h"
#include "framework/store/db/testutil_test.h"
#include "framework/store/snapshots/manager.h"
#include "framework/store/snapshots/store.h"

namespace framework::server {
namespace {

namespace bt = baseapp::testutil;
namespace ss = engine::statesync;
namespace proxy = engine::proxy;
namespace pb = ::olvenar::aci;
using core::testing::WaitFor;

// A chain application with a snapshot store in its own home: a snapshot
// every 5 blocks, the last two kept.
struct ChainNode {
  // Declared first and so destroyed last: the snapshot files lie under this directory while the
  // fixture and the client are still there.
  store::db::testing::TempDir home;
  std::unique_ptr<bt::Fixture> f;
  std::shared_ptr<engine::aci::client::Client> client;

  ChainNode() {
    // The store gets an in-memory database and a directory of its own under home, so the two nodes
    // of the test share no snapshots.
    auto snaps = store::snapshots::NewStore(store::db::NewMemDB(), home.path() + "/snapshots");
    // A constructor has no result to return an error in, so it throws.
    if (!snaps) throw errors::Panic(snaps.error());
    f = std::make_unique<bt::Fixture>(
        bt::FixtureOptions().WithFakeAnte().WithOption(baseapp::SetSnapshot(std::move(*snaps), {5, 2})));
    client = engine::aci::client::NewLocalClient(
        nullptr, NewZarvACIWrapper(std::make_shared<testutil::BaseAppACI>(f->AppPtr())));
  }
  // Both connections, for snapshots and for queries, run over the node's one client and so reach
  // the same application. The clock is a plain pointer and must outlive the reactor.
  std::shared_ptr<ss::Reactor> Reactor(const std::string& chunkDir, engine::p2p::conn::Clock* clock) {
    return std::make_shared<ss::Reactor>(engine::config::StateSyncConfig{},
                                         proxy::NewAppConnSnapshot(client, proxy::NopMetrics()),
                                         proxy::NewAppConnQuery(client, proxy::NopMetrics()), nullptr, chunkDir, clock);
  }
};

TEST(ZarvACIWrapperStateSync, AFreshNodeRestoresTheLatestBaseAppSnapshot) {
  ChainNode serving, fresh;
  const auto ctx = core::Background();
  std::map<std::string, uint64_t> balances;
  // Balances run from 1000 to 1299, all different, which gives the snapshot enough content to fill
  // several chunks.
  for (uint32_t i = 0; i < 300; ++i) balances[bt::Account(i)] = 1000 + i;
  // Only the serving node gets InitChain; the fresh one has to obtain its whole state from the
  // snapshot.
  ASSERT_TRUE(serving.client->InitChain(ctx, serving.f->InitChainRequest(1, balances)));
  // Small chunks, so that the state (some 3 kB compressed) takes several.
  serving.f->App().SnapshotManager()->SetChunkSize(1000);
  auto provider = std::make_shared<ss::testutil::TrustingProvider>();
  // With a snapshot every 5 blocks, 12 blocks leave those of heights 5 and 10. Going on to 12
  // keeps the snapshot height apart from the chain's last height, so the 10 expected below can
  // only come from the snapshot.
  for (int64_t h = 1; h <= 12; ++h) {
    auto block = serving.client->FinalizeBlock(ctx, bt::Fixture::Block(h, {serving.f->DogTx({"rex" + std::to_string(h)})}));
    ASSERT_TRUE(block) << block.error().Message();
    ASSERT_TRUE(serving.client->Commit(ctx, pb::RequestCommit()));
    // Waits for the snapshot manager after each commit, so that both snapshots are complete before
    // they are listed.
    serving.f->App().SnapshotManager()->Wait();
    // Kept by height, because the restored application is compared with the hash of block 10, not
    // with the latest one.
    provider->hashes[static_cast<uint64_t>(h)] = block->app_hash();
  }
  auto listed = serving.client->ListSnapshots(ctx, pb::RequestListSnapshots());
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->snapshots_size(), 2);
  // Stays 0 if no snapshot of height 10 is listed, and the check for at least 3 chunks then fails.
  uint32_t chunks = 0;
  for (const auto& s : listed->snapshots())
    if (s.height() == 10) chunks = s.chunks();
  ASSERT_GE(chunks, 3u);
  auto servingInfo = serving.client->Info(ctx, pb::RequestInfo());
  ASSERT_TRUE(servingInfo);
  provider->appVersion = servingInfo->app_version();

  store::db::testing::TempDir chunkDir;
  // Time stands still until the test calls Advance, so the waiting in Sync takes no real time.
  engine::p2p::conn::VirtualClock clock;
  auto log = ss::testutil::NewCaptureLogger();
  auto restoring = fresh.Reactor(chunkDir.path(), &clock);
  restoring->SetLogger(log);
  const std::string servingID(40, 'a'), freshID(40, 'b');
  engine::p2p::memnet::MemNetwork net;
  net.AddSwitch(servingID)->AddReactor("STATESYNC", serving.Reactor("", &clock));
  net.AddSwitch(freshID)->AddReactor("STATESYNC", restoring);
  for (const auto& id : {servingID, freshID}) ASSERT_FALSE(net.Switch(id)->Start());
  ASSERT_FALSE(net.Connect(freshID, servingID));

  // Sync blocks until it is done, so it runs on its own thread while this one moves the clock.
  auto run = std::async(std::launch::async, [&] { return restoring->Sync(provider, std::chrono::seconds(5)); });
  // The clock may move only once Sync is asleep on it and both snapshots are known, or the
  // discovery time could run out too early. A failed EXPECT lets the test go on: returning here
  // would wait in the destructor of run with nobody left to advance the clock.
  EXPECT_TRUE(WaitFor([&] { return clock.Sleepers() == 1 && log->Count("Discovered new snapshot") == 2; }));
  while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(std::chrono::seconds(1));
  auto r = run.get();
  // Stopped before the assertion on the result, which may leave the test.
  net.Stop();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->State.LastBlockHeight, 10);
  EXPECT_EQ(log->Count("Snapshot restored"), 1);
  EXPECT_EQ(log->Count("Verified ACI app"), 1);
  // Each chunk went to the application exactly once, with no repeats.
  EXPECT_EQ(log->Count("Applied snapshot chunk to ACI app"), static_cast<int>(chunks));
  auto info = fresh.client->Info(ctx, pb::RequestInfo());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->last_block_height(), 10);
  // The wrapper's Info and BaseApp's own last commit must both show the hash that the serving node
  // had at height 10.
  EXPECT_EQ(info->last_block_app_hash(), provider->hashes[10]);
  EXPECT_EQ(fresh.f->App().LastCommitID().Hash, provider->hashes[10]);
  // The chunk files written during the restore are gone again.
  EXPECT_TRUE(std::filesystem::is_empty(chunkDir.path()));
}

}  // namespace
}  // namespace framework::server
