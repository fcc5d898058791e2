/*
 * Exercises the listening store over a database adapter on an in-memory database, comparing what
 * reaches the listener with what reaches the parent. Each test builds its own Fixture, acts
 * through the store or a branch of it, then takes the records with PopStateCache. Data that must
 * not show up in the records is put into the parent directly.
 */
#include "framework/store/listenkv/store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"

namespace framework::store::listenkv {
namespace {

using types::Bytes;
using types::StoreKVPair;

using Row = std::tuple<std::string, bool, Bytes, types::OptBytes>;

// Turns records into tuples, whose == lets EXPECT_EQ compare whole vectors; the order of the
// records is kept.
std::vector<Row> Rows(const std::vector<StoreKVPair>& pairs) {
  std::vector<Row> out;
  for (const auto& p : pairs) out.emplace_back(p.StoreKey, p.Delete, p.Key, p.Value);
  return out;
}

// Members are initialised in declaration order, so store must stay last: its initialiser uses the
// three above it.
struct Fixture {
  std::shared_ptr<dbadapter::Store> parent = dbadapter::NewStore(db::NewMemDB());
  std::shared_ptr<types::KVStoreKey> key = types::NewKVStoreKey("bank");
  std::shared_ptr<types::MemoryListener> listener = types::NewMemoryListener();
  std::shared_ptr<Store> store = NewStore(parent, key, listener);
};

TEST(ListenKVStoreTest, WritesAreRecordedAfterTheParentWrite) {
  Fixture f;
  f.store->Set("k", types::BytesView("v"));
  f.store->Set("e", types::BytesView(""));
  f.store->Delete("k");
  // The parent never held this key, yet the deletion is expected in the records below.
  f.store->Delete("missing");
  EXPECT_EQ(f.parent->Get("e"), types::OptBytes(""));
  EXPECT_FALSE(f.parent->Has("k"));
  EXPECT_EQ(Rows(f.listener->PopStateCache()), (std::vector<Row>{
                                             {"bank", false, "k", "v"},
                                             {"bank", false, "e", ""},
                                             {"bank", true, "k", std::nullopt},
                                             {"bank", true, "missing", std::nullopt},
                                         }));
  EXPECT_EQ(f.store->GetStoreType(), types::StoreType::StoreTypeDB);
}

TEST(ListenKVStoreTest, FailedWritesAreNotRecorded) {
  Fixture f;
  const std::function<void()> calls[] = {
      [&] { f.store->Set("", types::BytesView("v")); },  // refused here
      [&] { f.store->Set("k", std::nullopt); },          // refused by the parent
      [&] { f.store->Delete(""); },                      // refused by the database
  };
  for (const auto& call : calls) EXPECT_THROW(call(), errors::Panic);
  // The three calls share one listener, so a record left by any of them would show here.
  EXPECT_TRUE(f.listener->PopStateCache().empty());
}

TEST(ListenKVStoreTest, ReadsAndIterationRecordNothing) {
  Fixture f;
  f.parent->Set("a", types::BytesView("1"));
  f.parent->Set("b", types::BytesView("2"));
  EXPECT_EQ(f.store->Get("a"), types::OptBytes("1"));
  EXPECT_TRUE(f.store->Has("b"));
  std::vector<Bytes> fwd, rev;
  for (auto it = f.store->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) fwd.emplace_back(it->Key());
  auto it = f.store->ReverseIterator(types::BytesView("a"), types::BytesView("c"));
  EXPECT_EQ(it->Domain(), (std::pair<types::OptView, types::OptView>{types::BytesView("a"), types::BytesView("c")}));
  // Key and value are joined to check both at once: walking down from b gives "b2", then "a1".
  for (; it->Valid(); it->Next()) rev.emplace_back(Bytes(it->Key()) + Bytes(*it->Value()));
  EXPECT_FALSE(it->Error());
  EXPECT_FALSE(it->Close());
  EXPECT_EQ(fwd, (std::vector<Bytes>{"a", "b"}));
  EXPECT_EQ(rev, (std::vector<Bytes>{"b2", "a1"}));
  EXPECT_TRUE(f.listener->PopStateCache().empty());
}

TEST(ListenKVStoreTest, BranchWriteRecordsEachChangeInKeyOrder) {
  Fixture f;
  f.parent->Set("c", types::BytesView("old"));
  auto branch = f.store->CacheWrap();
  // The branch comes back as a CacheWrapStore; the cast reaches Set and Delete on the same object.
  auto kv = std::dynamic_pointer_cast<types::KVStore>(branch);
  ASSERT_NE(kv, nullptr);
  kv->Set("b", types::BytesView("2"));
  kv->Set("a", types::BytesView("1"));
  kv->Delete("c");
  EXPECT_TRUE(f.listener->PopStateCache().empty());
  branch->Write();
  // The branch took b, a, c in that order, but the write-back yields a, b, c. The seeding of c is
  // absent because it went to the parent directly.
  EXPECT_EQ(Rows(f.listener->PopStateCache()), (std::vector<Row>{
                                             {"bank", false, "a", "1"},
                                             {"bank", false, "b", "2"},
                                             {"bank", true, "c", std::nullopt},
                                         }));
  EXPECT_FALSE(f.parent->Has("c"));
  EXPECT_EQ(f.parent->Get("a"), types::OptBytes("1"));
}

}  // namespace
}  // namespace framework::store::listenkv
