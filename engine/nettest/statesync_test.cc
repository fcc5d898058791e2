// State sync over the test network: three validators take snapshots of
// their application every ten heights; a fresh node restores one from
// them, bootstraps its stores, block-syncs to the head and then decides
// with consensus.
#include "engine/nettest/statesync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "framework/core/wait_test.h"

namespace engine::nettest {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::WaitFor;

constexpr int64_t kSnapshotInterval = 10;
constexpr size_t kChunkBytes = 256;
// The light client's servers know the chain up to here: the snapshots
// above it cannot be verified yet (their app hash is in a later header).
constexpr int64_t kServedUpTo = 45;

// A validator serving snapshots (its chunks edited by `served` when given);
// blocks a little apart, so that the chain does not run far past the
// snapshots while the fresh node discovers them.
NodeOptions SnapshotValidator(EditedChunksConn::Edit served = nullptr) {
  NodeOptions o = WithStateSync(false, kSnapshotInterval, kChunkBytes, std::move(served));
  o.consensus = [](config::ConsensusConfig& c) { c.TimeoutCommit = 100ms; };
  return o;
}

uint32_t SnapshotChunks(Node& n, uint64_t height) {
  auto list = n.chain->conns->Snapshot()->ListSnapshots(framework::core::Background(), {});
  if (!list) return 0;
  for (const auto& s : list->snapshots()) {
    if (s.height() == height) return s.chunks();
  }
  return 0;
}

// Three validators at height 50 or more and a fresh node linked to all of
// them, state-syncing with the light client served by the first two.
struct FreshNode {
  explicit FreshNode(std::function<NodeOptions(int)> validators)
      : net(3, std::move(validators)), fresh(3, net.Home("fresh"), net.Genesis(), WithStateSync(true)) {}

  // Until the run and its hand-over are done; the height-40 snapshot's
  // chunk count in `chunks`.
  void Sync() {
    ASSERT_FALSE(net.Start());
    feed = std::make_unique<tu::TxFeeder>(net[0].chain->mempool);
    ASSERT_TRUE(net.WaitHeight({0, 1, 2}, 50));
    chunks = SnapshotChunks(net[0], 40);
    ASSERT_GE(chunks, 3u);
    for (size_t i = 0; i < net.Size(); ++i) fresh.dialAtStart.push_back(net[i].Addr().String());
    fresh.persistentPeers = fresh.dialAtStart;
    ASSERT_FALSE(fresh.Start());
    // The run asks the peers it has when it starts for their snapshots: all
    // three must be linked, or a loaded machine may leave some validators
    // unasked and the corrupting ones would never serve a chunk.
    ASSERT_TRUE(WaitFor([&] { return fresh.sw->Peers().Size() == static_cast<int>(net.Size()); }, 60s));
    auto provider = StoreStateProvider(fresh, {&net[0], &net[1]}, kServedUpTo);
    ASSERT_TRUE(provider) << provider.error().Message();
    run = std::make_unique<StateSyncRun>(fresh, *provider, 5s);
    ASSERT_TRUE(WaitFor([&] { return run->Done(); }, 120s));
    ASSERT_FALSE(run->Err()) << run->Err().Message();
    ASSERT_TRUE(run->Restored());
  }
  // The snapshot at 40 was restored and checked against the application,
  // and the stores start there: its commit is the seen commit at 40.
  void ExpectRestoredAt40() {
    const auto restored = run->Restored();
    EXPECT_EQ(restored->State.LastBlockHeight, 40);
    EXPECT_EQ(fresh.log->Count("Snapshot restored"), 1);
    EXPECT_EQ(fresh.log->Count("Verified ACI app"), 1);
    const auto meta40 = net[0].chain->block_store->LoadBlockMeta(40);
    ASSERT_TRUE(meta40);
    EXPECT_EQ(restored->Commit->BlockID.Hash.Bytes(), meta40->BlockID.Hash.Bytes());
    auto seen = fresh.chain->block_store->LoadSeenCommit(40);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->BlockID.Hash.Bytes(), meta40->BlockID.Hash.Bytes());
  }

  Network net;
  Node fresh;
  std::unique_ptr<tu::TxFeeder> feed;
  std::unique_ptr<StateSyncRun> run;  // stopped before the nodes
  uint32_t chunks = 0;
};

TEST(NetNodeStateSync, AFreshNodeRestoresASnapshotThenBlockSyncsAndFollowsConsensus) {
  FreshNode t([](int) { return SnapshotValidator(); });
  t.Sync();
  if (HasFatalFailure()) return;
  t.ExpectRestoredAt40();
  // The snapshots above the served height were rejected; 40 was applied
  // chunk by chunk.
  EXPECT_GE(t.fresh.log->Count("Snapshot rejected"), 1);
  EXPECT_GE(t.fresh.log->Count("Applied snapshot chunk to ACI app"), static_cast<int>(t.chunks));

  // Block sync takes it to the head, then consensus decides on with the
  // validators.
  Node& fresh = t.fresh;
  ASSERT_TRUE(WaitFor([&] { return fresh.log->Count("Time to switch to consensus mode!") == 1; }, 120s));
  const int64_t after = t.net[0].Height() + 5;
  ASSERT_TRUE(t.net.WaitHeight({0}, after));
  ASSERT_TRUE(WaitFor([&] { return fresh.Height() >= after; }, 120s));
  ASSERT_TRUE(WaitFor([&] {
    auto c = fresh.Commits();
    return !c.empty() && c.back().height >= after;
  }));
  t.feed->Stop();

  const auto want = Network::Chain(t.net[0], after);
  const auto got = Network::Chain(fresh, after);
  EXPECT_EQ(fresh.chain->block_store->Base(), 41);
  for (int64_t h = 41; h <= after; ++h) {
    const auto i = static_cast<size_t>(h - 1);
    ASSERT_FALSE(got[i].first.empty()) << h;
    EXPECT_EQ(got[i], want[i]) << h;
  }
  std::map<int64_t, std::string> appHashes;
  for (const auto& c : t.net[0].Commits()) appHashes[c.height] = c.appHash;
  for (const auto& c : fresh.Commits()) {
    ASSERT_EQ(appHashes.count(c.height), 1u) << c.height;
    EXPECT_EQ(c.appHash, appHashes[c.height]) << c.height;
  }

  // Nothing of the restore is left in the data directory.
  for (const auto& e : std::filesystem::directory_iterator(fresh.Home() + "/data")) {
    EXPECT_NE(e.path().filename().string().rfind("ov-statesync", 0), 0u) << e.path();
  }
}

// Two of the three validators corrupt every chunk they send: each corrupt
// chunk is answered RETRY with its sender rejected, applied again once it
// came from the honest one, and the restored application still checks out.
TEST(NetNodeStateSync, ChunksOfCorruptingServersAreRefetchedFromAnHonestOne) {
  std::atomic<int> corrupted{0};
  FreshNode t([&](int i) {
    if (i == 0) return SnapshotValidator();
    return SnapshotValidator([&](olvenar::aci::ResponseLoadSnapshotChunk& r) {
      r.mutable_chunk()->append("!");
      ++corrupted;
    });
  });
  t.Sync();
  if (HasFatalFailure()) return;
  t.ExpectRestoredAt40();
  EXPECT_GE(corrupted.load(), 1);
  // Every chunk once, and each corrupt one that reached the application
  // once more.
  EXPECT_GT(t.fresh.log->Count("Applied snapshot chunk to ACI app"), static_cast<int>(t.chunks));
  ASSERT_TRUE(WaitFor([&] { return t.fresh.log->Count("Time to switch to consensus mode!") == 1; }, 120s));
  t.feed->Stop();
}

}  // namespace
}  // namespace engine::nettest
