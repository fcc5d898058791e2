/*
 * Checks the transient stores directly and through their branches: what Commit leaves behind, the
 * reported kinds and pruning, object identity, key checks and iteration. Each test builds its own
 * stores, so no state passes between tests. The branch tests cast the result of CacheWrap to a
 * key-value interface and follow buffered writes until Write brings them to the store.
 */
#include "framework/store/transient/store.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace framework::store::transient {
namespace {

using types::Bytes;

TEST(TransientStoreTest, CommitEmptiesTheStore) {
  auto s = NewStore();
  s->Set("a", BytesView("1"));
  s->Set("e", BytesView(""));
  EXPECT_TRUE(s->Has("e"));  // empty but present
  EXPECT_EQ(s->Get("e"), "");
  EXPECT_FALSE(s->Has("missing"));
  const types::CommitID id = s->Commit();
  EXPECT_EQ(id.Version, 0);
  EXPECT_TRUE(id.Hash.empty());
  EXPECT_EQ(s->Get("a"), std::nullopt);
  EXPECT_FALSE(s->Has("a"));
  EXPECT_EQ(s->LastCommitID(), types::CommitID{});
  EXPECT_TRUE(s->WorkingHash().empty());
}

TEST(TransientStoreTest, KindsAndPruning) {
  auto s = NewStore();
  auto o = NewObjStore();
  EXPECT_EQ(s->GetStoreType(), types::StoreType::StoreTypeTransient);
  EXPECT_EQ(o->GetStoreType(), types::StoreType::StoreTypeObject);
  // CacheWrap returns the CacheWrapStore face, which has no GetStoreType; the cast reaches the
  // key-value face of the same branch, and a null result would mean the branch lacks it.
  auto sb = std::dynamic_pointer_cast<types::KVStore>(s->CacheWrap());
  auto ob = std::dynamic_pointer_cast<types::ObjKVStore>(o->CacheWrap());
  ASSERT_NE(sb, nullptr);
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(sb->GetStoreType(), types::StoreType::StoreTypeDB);
  EXPECT_EQ(ob->GetStoreType(), types::StoreType::StoreTypeDB);

  const pruning::PruningOptions want{0, 0, pruning::PruningStrategy::PruningCustom};
  EXPECT_EQ(s->GetPruning(), want);
  // Pins the number behind the enumerator as well as its name.
  EXPECT_EQ(static_cast<int>(s->GetPruning().Strategy), 3);
  // These options differ from the fixed ones in all three fields, so a setter that kept even one
  // of them would fail the comparisons below.
  s->SetPruning(pruning::PruningOptions{100, 10, pruning::PruningStrategy::PruningDefault});
  o->SetPruning(pruning::PruningOptions{100, 10, pruning::PruningStrategy::PruningDefault});
  EXPECT_EQ(s->GetPruning(), want);
  EXPECT_EQ(o->GetPruning(), want);
}

TEST(TransientStoreTest, ObjectStoreKeepsTheObject) {
  struct Thing {
    int n;
  };
  auto o = NewObjStore();
  auto thing = std::make_shared<Thing>(Thing{7});
  o->Set("t", thing);
  types::Object got = o->Get("t");
  EXPECT_EQ(got, thing);  // the same object, not a copy
  EXPECT_EQ(std::static_pointer_cast<Thing>(got)->n, 7);
  EXPECT_TRUE(o->Has("t"));
  EXPECT_EQ(o->Get("none"), nullptr);

  // Through a branch: the absent object is refused, writes reach the store.
  auto b = std::dynamic_pointer_cast<types::GCacheKVStore<types::Object>>(o->CacheWrap());
  ASSERT_NE(b, nullptr);
  EXPECT_THROW(b->Set("n", nullptr), errors::Panic);
  auto other = std::make_shared<Thing>(Thing{8});
  b->Set("u", other);
  b->Delete("t");
  // Both branch writes are still buffered here: "u" is missing from the store until Write, which
  // also carries out the deletion of "t".
  EXPECT_EQ(o->Get("u"), nullptr);
  b->Write();
  EXPECT_EQ(o->Get("u"), other);
  EXPECT_FALSE(o->Has("t"));
  o->Commit();
  EXPECT_FALSE(o->Has("u"));
}

TEST(TransientStoreTest, DirectWritesAreNotCheckedBranchWritesAre) {
  auto s = NewStore();
  s->Set("", BytesView("empty key"));  // accepted as given
  EXPECT_EQ(s->Get(""), "empty key");
  // An absent value differs from the empty one set in the first test: the call does not panic, yet
  // Has reports false afterwards.
  s->Set("nil", std::nullopt);
  EXPECT_FALSE(s->Has("nil"));

  auto b = std::dynamic_pointer_cast<types::CacheKVStore>(s->CacheWrap());
  try {
    b->Set("", BytesView("v"));
    // FAIL leaves the test at once; reaching it means Set let the empty key through, as the
    // refusal is expected at Set and not later at Write.
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "key is nil or empty");
  }
}

TEST(TransientStoreTest, Iterators) {
  auto s = NewStore();
  for (const char* k : {"a", "b", "c"}) s->Set(k, BytesView(k));
  std::vector<Bytes> asc, desc;
  {
    // The end bound is exclusive, so ["a", "c") gives "a" and "b". The reverse scan below has two
    // absent bounds and covers all three keys.
    auto it = s->Iterator("a", "c");
    for (; it->Valid(); it->Next()) asc.emplace_back(it->Key());
    it->Close();
    auto rit = s->ReverseIterator(std::nullopt, std::nullopt);
    for (; rit->Valid(); rit->Next()) desc.emplace_back(rit->Key());
    rit->Close();
  }
  EXPECT_EQ(asc, (std::vector<Bytes>{"a", "b"}));
  EXPECT_EQ(desc, (std::vector<Bytes>{"c", "b", "a"}));
  // An empty bound is not an open one: nullopt leaves a side open, while "" panics. The pairs put
  // the empty bound first at the start, then at the end.
  for (auto [start, end] : {std::pair<OptView, OptView>{"", std::nullopt}, {std::nullopt, ""}}) {
    try {
      s->Iterator(start, end);
      // ADD_FAILURE records the failure and goes on, so the second pair of bounds is still tried.
      ADD_FAILURE() << "no panic";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.error(), cachekv::ErrKeyEmpty());
    }
    EXPECT_THROW(s->ReverseIterator(start, end), errors::Panic);
  }
  // A branch merges its writes with the store's items.
  auto b = std::dynamic_pointer_cast<types::CacheKVStore>(s->CacheWrap());
  // The store holds a, b and c; hiding b and adding d in the branch must give a, c, d, with the
  // store itself unchanged until Write.
  b->Delete("b");
  b->Set("d", BytesView("d"));
  std::vector<Bytes> merged;
  auto it = b->Iterator(std::nullopt, std::nullopt);
  for (; it->Valid(); it->Next()) merged.emplace_back(it->Key());
  it->Close();  // closes the store's iterator, so writes may proceed
  EXPECT_EQ(merged, (std::vector<Bytes>{"a", "c", "d"}));
  b->Write();
  EXPECT_FALSE(s->Has("b"));
  EXPECT_EQ(s->Get("d"), "d");
}

}  // namespace
}  // namespace framework::store::transient
