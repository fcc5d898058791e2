// Queries on other threads while the commit thread writes and commits: run
// under ThreadSanitizer (label "concurrency"), where reading the working tree
// or the tree object without the store's lock is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/store/rootmulti/testutil_test.h"
#include "halvoro/store/internal/kv/v1beta1/kv.pb.h"
#include "olvenar/crypto/proof.pb.h"

namespace framework::store::rootmulti {
namespace {

using namespace testing;
using types::StoreType;

TEST(RootMultiQueryConcurrency, QueriesDuringTwoHundredCommits) {
  constexpr int kCommits = 200;
  auto root = NewStore(memDB(), nullptr);
  auto bank = types::NewKVStoreKey("bank");
  root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
  ASSERT_FALSE(root->LoadLatestVersion());

  std::atomic<bool> done{false};
  std::mutex mu;
  std::vector<std::string> failures;
  auto fail = [&](std::string what) {
    std::lock_guard lk(mu);
    if (failures.size() < 5) failures.push_back(std::move(what));
  };
  std::atomic<int> subspaceQueries{0}, keyQueries{0};

  // "/subspace" lists the current pairs: sorted, each value of its key.
  auto subspace = [&] {
    while (!done.load()) {
      try {
        auto res = root->Query(types::RequestQuery{Bytes("k"), "/bank/subspace", 0, false});
        if (!res) {
          fail(res.error().Message());
          continue;
        }
        halvoro::store::internal::kv::v1beta1::Pairs pairs;
        if (!pairs.ParseFromString(res->Value)) fail("undecodable pairs");
        for (int i = 0; i < pairs.pairs_size(); ++i) {
          const auto& p = pairs.pairs(i);
          if (i > 0 && !(pairs.pairs(i - 1).key() < p.key())) fail("pairs out of order");
          if (p.value().rfind(p.key() + "@", 0) != 0) fail("value " + p.value() + " under key " + p.key());
        }
        ++subspaceQueries;
      } catch (const std::exception& e) {
        fail(std::string("subspace panicked: ") + e.what());
      }
    }
  };
  // "/key" at height 0 answers from a saved version: the value written at
  // that version, whatever commits meanwhile.
  auto key = [&] {
    while (!done.load()) {
      try {
        auto res = root->Query(types::RequestQuery{Bytes("height"), "/bank/key", 0, true});
        if (!res) {
          fail(res.error().Message());
          continue;
        }
        if (res->Height > 0 && res->Value != std::to_string(res->Height)) {
          fail(fmt::format("value {} at height {}", res->Value, res->Height));
        }
        if (res->Height > 0 && (!res->ProofOps || res->ProofOps->ops_size() != 2)) fail("missing proof");
        ++keyQueries;
      } catch (const std::exception& e) {
        fail(std::string("key panicked: ") + e.what());
      }
    }
  };
  std::vector<std::thread> readers;
  auto kv = root->GetKVStore(bank);
  // Version 1 first: a proven query of it before its metadata is written
  // would rightly find no commit info.
  for (int v = 1; v <= kCommits + 1; ++v) {
    if (v == 2) {
      readers.emplace_back(subspace);
      readers.emplace_back(key);
    }
    root->SetCommitHeader({v, {}});
    // Several writes per block, so that later ones change the unsaved nodes
    // of earlier ones in place; some deletions too.
    for (int i = 0; i < 12; ++i) {
      const std::string k = fmt::format("k{:03}", (v * 7 + i * 13) % 150);
      kv->Set(k, fmt::format("{}@{}", k, v));
    }
    kv->Delete(fmt::format("k{:03}", (v * 11) % 150));
    kv->Set("height", std::to_string(v));
    ASSERT_EQ(root->Commit().Version, v);
    // Give the readers a chance at every stage of the next block.
    if (v % 20 == 0) std::this_thread::yield();
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GT(subspaceQueries.load(), 0);
  EXPECT_GT(keyQueries.load(), 0);
}

// The tree stores of a commit are saved side by side: with several trees on
// one database and queries meanwhile, every version reopens with the app
// hash and contents it was committed with.
TEST(RootMultiParallelCommit, SeveralTreesOnOneDatabase) {
  TempDir dir;
  constexpr int kTrees = 4, kCommits = 40;
  std::vector<types::CommitID> ids;
  std::vector<std::shared_ptr<types::KVStoreKey>> keys;
  for (int s = 0; s < kTrees; ++s) keys.push_back(types::NewKVStoreKey(fmt::format("tree{}", s)));
  auto transient = types::NewTransientStoreKey("tmp");
  auto mount = [&](Store& root) {
    for (auto& k : keys) root.MountStoreWithDB(k, StoreType::StoreTypeVARNEL, nullptr);
    root.MountStoreWithDB(transient, StoreType::StoreTypeTransient, nullptr);
  };
  {
    auto root = NewStore(openLevelDB(dir), nullptr);
    mount(*root);
    ASSERT_FALSE(root->LoadLatestVersion());
    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::thread reader([&] {
      while (!done.load()) {
        auto res = root->Query(types::RequestQuery{Bytes("last"), "/tree1/key", 0, false});
        if (res) ++queries;
      }
    });
    for (int v = 1; v <= kCommits; ++v) {
      for (int s = 0; s < kTrees; ++s) {
        auto kv = root->GetKVStore(keys[s]);
        // Unequal amounts, so that the saves end at different times.
        for (int i = 0; i < 5 + 40 * s; ++i) kv->Set(fmt::format("k{}", (v * 31 + i * 7) % 500), fmt::format("{}-{}", v, i));
        if (v % 3 == 0) kv->Delete(fmt::format("k{}", v % 500));
        kv->Set("last", std::to_string(v));
      }
      root->GetKVStore(transient)->Set("t", "x");
      ids.push_back(root->Commit());
      ASSERT_EQ(ids.back().Version, v);
    }
    done = true;
    reader.join();
    EXPECT_GT(queries.load(), 0);
  }
  for (int v : {kCommits, kCommits / 2}) {
    auto root = NewStore(openLevelDB(dir), nullptr);
    mount(*root);
    ASSERT_FALSE(root->LoadVersion(v));
    EXPECT_EQ(core::HexLower(root->LastCommitID().Hash), core::HexLower(ids[v - 1].Hash));
    for (int s = 0; s < kTrees; ++s) {
      EXPECT_EQ(root->GetKVStore(keys[s])->Get("last"), core::OptBytes(std::to_string(v)));
    }
  }
}

TEST(RootMultiWorkers, EveryPartRunsOnceOnSeveralThreads) {
  Workers w(3);
  ASSERT_EQ(w.Size(), 3u);
  for (int job = 0; job < 500; ++job) {
    const size_t n = 1 + job % 7;
    std::vector<std::atomic<int>> runs(n);
    w.Run(n, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << "job " << job << " part " << i;
  }
  // Two parts that each wait for the other: done only when a worker takes
  // one while the caller runs the other.
  std::latch both(2);
  w.Run(2, [&](size_t) { both.arrive_and_wait(); });
  // A job posted before the workers have even started still reaches them:
  // again two parts that need a worker, run right after construction.
  for (int round = 0; round < 50; ++round) {
    Workers fresh(1);
    std::latch pair(2);
    fresh.Run(2, [&](size_t) { pair.arrive_and_wait(); });
  }
  // Without threads the caller runs every part.
  Workers none(0);
  int sum = 0;
  none.Run(4, [&](size_t i) { sum += static_cast<int>(i) + 1; });
  EXPECT_EQ(sum, 10);
}

}  // namespace
}  // namespace framework::store::rootmulti
