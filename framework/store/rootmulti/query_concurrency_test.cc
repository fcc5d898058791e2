// Queries on other threads while the commit thread writes and commits: run
// under ThreadSanitizer (label "concurrency"), where reading the working tree
// or the tree object without the store's lock is reported.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace framework::store::rootmulti
