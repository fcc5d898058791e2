/*
 * Checks the cached view and its manager against a store that counts its reads. An unchanged gets
 * counter shows that the cache answered; a higher one shows that the call reached the store. The
 * failSets switch makes writes throw, which exercises the rollback in Set.
 */
#include "framework/store/cache/cache.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"

namespace framework::store::cache {
namespace {

// A committing store over a database that counts reads and can fail writes.
class countingStore final : public types::CommitKVStore, public std::enable_shared_from_this<countingStore> {
 public:
  countingStore() : kv_(dbadapter::NewStore(db::NewMemDB())) {}
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override { return kv_->CacheWrap(); }
  void Delete(BytesView key) override { kv_->Delete(key); }
  OptBytes Get(BytesView key) override {
    ++gets;
    return kv_->Get(key);
  }
  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeVARNEL; }
  bool Has(BytesView key) override {
    ++has;
    return kv_->Has(key);
  }
  std::unique_ptr<types::Iterator> Iterator(OptView s, OptView e) override { return kv_->Iterator(s, e); }
  std::unique_ptr<types::Iterator> ReverseIterator(OptView s, OptView e) override {
    return kv_->ReverseIterator(s, e);
  }
  void Set(BytesView key, OptView value) override {
    if (failSets) throw errors::Panic("write refused");
    kv_->Set(key, value);
  }
  types::CommitID Commit() override { return {1, "h"}; }
  types::CommitID LastCommitID() const override { return {1, "h"}; }
  Bytes WorkingHash() override { return "h"; }
  pruning::PruningOptions GetPruning() const override { return {}; }
  void SetPruning(const pruning::PruningOptions&) override {}

  int gets = 0;
  int has = 0;
  bool failSets = false;

 private:
  std::shared_ptr<dbadapter::Store> kv_;
};

// Turns a panic into its text for comparison. Other exception types pass through and fail the
// test, and a quiet return gives a marker text.
std::string panicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

TEST(InterBlockCache, ReadsWritesAndMisses) {
  auto inner = std::make_shared<countingStore>();
  auto view = NewCommitKVStoreCache(inner, 100);

  EXPECT_EQ(view->Get("missing"), std::nullopt);
  EXPECT_EQ(view->Get("missing"), std::nullopt);
  EXPECT_EQ(inner->gets, 1);  // the miss is remembered

  // Set stores the value in the cache as well, so the Get after it leaves the counter at 1.
  view->Set("a", "1");
  EXPECT_EQ(view->Get("a"), "1");
  EXPECT_EQ(inner->gets, 1);

  view->Delete("a");
  EXPECT_EQ(view->Get("a"), std::nullopt);
  EXPECT_EQ(inner->gets, 2);  // read through after a delete

  view->Set("b", "2");
  EXPECT_TRUE(view->Has("b"));
  EXPECT_EQ(inner->has, 1);  // Has always reaches the store
  // Iteration bypasses the cache, yet finds b because Set has already written it to the store.
  auto it = view->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Key(), "b");
  (void)it->Close();
  EXPECT_EQ(inner->gets, 2);

  EXPECT_EQ(view->LastCommitID().Hash, "h");
  EXPECT_EQ(view->GetStoreType(), types::StoreType::StoreTypeVARNEL);
}

TEST(InterBlockCache, BranchWritesGoThroughTheCache) {
  auto inner = std::make_shared<countingStore>();
  auto view = NewCommitKVStoreCache(inner, 100);
  auto branch = std::dynamic_pointer_cast<types::KVStore>(view->CacheWrap());
  ASSERT_TRUE(branch);
  branch->Set("k", "v");
  // The branch still buffers its write, so this read reaches the store and caches k as absent.
  // Write must replace that remembered miss, or the later Get would still return nothing.
  EXPECT_EQ(view->Get("k"), std::nullopt);
  view->CacheWrap();  // an unrelated branch changes nothing
  std::dynamic_pointer_cast<types::CacheWrapStore>(branch)->Write();
  int before = inner->gets;
  EXPECT_EQ(view->Get("k"), "v");
  EXPECT_EQ(inner->gets, before);
}

TEST(InterBlockCache, InvalidInputAndRefusedWrites) {
  auto inner = std::make_shared<countingStore>();
  auto view = NewCommitKVStoreCache(inner, 10);
  EXPECT_EQ(panicText([&] { view->Get(""); }), "key is nil or empty");
  EXPECT_EQ(panicText([&] { view->Set("k", std::nullopt); }), "value is nil");
  // Both assertions run before the cache lookup and the store call, so the counter is still 0.
  EXPECT_EQ(inner->gets, 0);

  view->Set("k", "old");
  inner->failSets = true;
  // Set first replaces "old" with "new" in the cache, then the store throws and the entry is
  // removed. The next Get therefore misses and fetches "old" from the store.
  EXPECT_EQ(panicText([&] { view->Set("k", "new"); }), "write refused");
  inner->failSets = false;
  // The refused value is not served from the cache.
  EXPECT_EQ(view->Get("k"), "old");
}

TEST(InterBlockCache, ManagerViewsByName) {
  auto mgr = NewCommitKVStoreCacheManager(DefaultCommitKVStoreCacheSize);
  auto key = types::NewKVStoreKey("bank");
  auto first = std::make_shared<countingStore>();
  auto second = std::make_shared<countingStore>();
  EXPECT_EQ(mgr->Unwrap(key), nullptr);
  auto v1 = mgr->GetStoreCache(key, first);
  // A separate key object with the same name finds the same view; second is ignored, as the Unwrap
  // below confirms.
  auto v2 = mgr->GetStoreCache(types::NewKVStoreKey("bank"), second);
  EXPECT_EQ(v1, v2);
  EXPECT_EQ(mgr->Unwrap(key), first);
  mgr->Reset();
  EXPECT_EQ(mgr->Unwrap(key), nullptr);
  // v1 still holds the old view after Reset, so the new view cannot reuse its address and the
  // comparison is meaningful.
  EXPECT_NE(mgr->GetStoreCache(key, second), v1);
  EXPECT_EQ(mgr->Unwrap(key), second);

  // The manager accepts 0 without complaint; the panic comes when the first GetStoreCache tries to
  // build a view.
  auto zero = NewCommitKVStoreCacheManager(0);
  EXPECT_EQ(panicText([&] { zero->GetStoreCache(key, first); }),
            "failed to create KVStore cache: must provide a positive size");
}

}  // namespace
}  // namespace framework::store::cache
