#include "framework/store/cachekv/store.h"

#include <algorithm>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/store/cachekv/map_store_testutil.h"

namespace framework::store::cachekv {
namespace {

using testutil::Drain;
using testutil::MapStore;
using KVs = std::vector<std::pair<Bytes, Bytes>>;

// Runs `f` and returns the text of the Panic it throws ("" for none).
template <typename F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "";
}

class CacheKVTest : public ::testing::Test {
 protected:
  std::shared_ptr<MapStore> parent = std::make_shared<MapStore>();
  std::shared_ptr<GStore<Bytes>> store = std::make_shared<GStore<Bytes>>(parent);
};

TEST_F(CacheKVTest, ReadsGoThroughOnceAndDeletesHideTheParent) {
  parent->data = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(store->Get("a"), "1");
  EXPECT_EQ(store->Get("a"), "1");
  EXPECT_FALSE(store->Has("x"));
  EXPECT_FALSE(store->Has("x"));  // an absent result is remembered too
  EXPECT_EQ(parent->gets, 2);

  store->Delete("b");
  EXPECT_EQ(store->Get("b"), std::nullopt);
  EXPECT_FALSE(store->Has("b"));
  EXPECT_EQ(parent->gets, 2);  // the deleted key is not read from the parent
  EXPECT_EQ(parent->data.at("b"), "2");
}

TEST_F(CacheKVTest, EmptyValueIsPresentAndWrittenBack) {
  store->Set("e", BytesView(""));
  EXPECT_EQ(store->Get("e"), "");
  EXPECT_TRUE(store->Has("e"));
  store->Write();
  EXPECT_EQ(parent->log, (std::vector<MapStore::Op>{{false, "e", ""}}));
}

TEST_F(CacheKVTest, RefusedKeysAndValues) {
  const Bytes tooLong(131072, 'k');
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[&] { store->Set("k", std::nullopt); }, "value is nil"},
      {[&] { store->Set("", BytesView("v")); }, "key is nil or empty"},
      {[&] { store->Get(""); }, "key is nil or empty"},
      {[&] { store->Has(""); }, "key is nil or empty"},
      {[&] { store->Delete(""); }, "key is nil or empty"},
      {[&] { store->Set(tooLong, BytesView("v")); }, "key is too large"},
      {[&] { store->Get(tooLong); }, "key is too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(PanicText(c.call), c.text);
  EXPECT_EQ(store->Get("k"), std::nullopt);  // the refused Set left nothing
  store->Set(Bytes(131071, 'k'), BytesView("v"));
  EXPECT_EQ(store->Get(Bytes(131071, 'k')), "v");
  EXPECT_EQ(PanicText([&] { store->Iterator("", std::nullopt); }), "key cannot be empty");
  EXPECT_EQ(PanicText([&] { store->ReverseIterator(std::nullopt, ""); }), "key cannot be empty");
  EXPECT_EQ(PanicText([&] { store->Iterator("a", ""); }), "key cannot be empty");
}

TEST_F(CacheKVTest, WriteAppliesOnlyWritesInKeyOrder) {
  parent->data = {{"r", "read"}, {"b", "old"}};
  store->Get("r");
  store->Has("q");
  store->Set("c", BytesView("3"));
  store->Set("a", BytesView("1"));
  store->Delete("b");
  store->Set("d", BytesView("x"));
  store->Set("d", BytesView("4"));  // last write wins
  store->Iterator(std::nullopt, std::nullopt)->Close();  // some keys move to the sorted buffer
  store->Set("a", BytesView("1b"));
  store->Write();
  const std::vector<MapStore::Op> want = {{false, "a", "1b"}, {true, "b", ""}, {false, "c", "3"}, {false, "d", "4"}};
  EXPECT_EQ(parent->log, want);
  store->Write();  // nothing left to write
  EXPECT_EQ(parent->log, want);
  // The branch is empty and usable again: reads see the parent's state.
  EXPECT_EQ(Drain(store->Iterator(std::nullopt, std::nullopt)),
            (KVs{{"a", "1b"}, {"c", "3"}, {"d", "4"}, {"r", "read"}}));
}

TEST_F(CacheKVTest, MergedIterationBothWays) {
  parent->data = {{"a", "p"}, {"c", "p"}, {"e", "p"}};
  store->Set("b", BytesView("s"));
  store->Delete("c");
  store->Set("e", BytesView("s"));  // in both: once, with the branch's value
  store->Delete("z");              // deletes past the parent's keys
  EXPECT_EQ(Drain(store->Iterator(std::nullopt, std::nullopt)), (KVs{{"a", "p"}, {"b", "s"}, {"e", "s"}}));
  EXPECT_EQ(Drain(store->ReverseIterator(std::nullopt, std::nullopt)), (KVs{{"e", "s"}, {"b", "s"}, {"a", "p"}}));
  EXPECT_EQ(Drain(store->Iterator("b", "e")), (KVs{{"b", "s"}}));
  EXPECT_EQ(Drain(store->ReverseIterator("a", "c")), (KVs{{"b", "s"}, {"a", "p"}}));
  store->Delete("a");
  store->Delete("b");
  store->Delete("e");
  EXPECT_EQ(Drain(store->Iterator(std::nullopt, std::nullopt)), KVs{});
  EXPECT_EQ(Drain(store->ReverseIterator(std::nullopt, std::nullopt)), KVs{});
}

TEST_F(CacheKVTest, ExhaustedMergeIteratorPanics) {
  parent->data = {{"a", "1"}};
  auto it = store->Iterator("a", "b");
  EXPECT_EQ(it->Domain(), (std::pair<OptView, OptView>{"a", "b"}));
  EXPECT_FALSE(it->Error());
  it->Next();
  ASSERT_FALSE(it->Valid());
  EXPECT_EQ(it->Error().Message(), "invalid cacheMergeIterator");
  const std::vector<std::function<void()>> calls = {[&] { it->Key(); }, [&] { it->Value(); }, [&] { it->Next(); }};
  for (const auto& f : calls) {
    try {
      f();
      ADD_FAILURE() << "no panic";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.error(), ErrInvalidCacheMergeIterator());
    }
  }
  EXPECT_FALSE(it->Close());
}

TEST_F(CacheKVTest, IteratorDoesNotSeeLaterWrites) {
  store->Set("a", BytesView("1"));
  auto before = store->Iterator(std::nullopt, std::nullopt);
  store->Set("b", BytesView("2"));
  store->Set("a", BytesView("changed"));
  auto after = store->Iterator(std::nullopt, std::nullopt);
  EXPECT_EQ(Drain(std::move(before)), (KVs{{"a", "1"}}));
  EXPECT_EQ(Drain(std::move(after)), (KVs{{"a", "changed"}, {"b", "2"}}));
}

// Which unsorted keys an iterator moves into the sorted buffer.
TEST(CacheKVDirtyItemsTest, MovedWindow) {
  struct Case {
    int n, start, end;  // positions in the sorted key list
    int lo, hi;         // moved positions, inclusive
  };
  const std::vector<Case> cases = {
      {5000, 100, 106, 100, 1124},
      {1500, 1000, 1010, 475, 1499},
      {1023, 100, 106, 100, 105},  // below the sort threshold: the range only
      {3000, 500, 2500, 500, 2500},  // a wide range is moved as it is
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<GStore<Bytes>>(std::make_shared<MapStore>());
    std::vector<Bytes> keys;
    for (int i = 0; i < c.n; ++i) keys.push_back(fmt::format("k{:05}", i));
    std::vector<Bytes> shuffled = keys;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
    for (const auto& k : shuffled) store->Set(k, BytesView("v"));
    store->Iterator(keys[c.start], keys[c.end])->Close();
    const std::vector<Bytes> want(keys.begin() + c.lo, keys.begin() + c.hi + 1);
    EXPECT_EQ(store->SortedKeysForTesting(), want) << c.n;
    EXPECT_EQ(store->UnsortedCountForTesting(), static_cast<size_t>(c.n - (c.hi - c.lo + 1))) << c.n;
  }
  auto store = std::make_shared<GStore<Bytes>>(std::make_shared<MapStore>());
  store->Set("b", BytesView("v"));
  store->Iterator("c", "a")->Close();  // inverted bounds move nothing
  EXPECT_EQ(store->UnsortedCountForTesting(), 1u);
}

// A second iterator after more writes: the keys left from the first move
// are merged with the new ones, and the window is the one a full sort of
// every unsorted key gives.
TEST(CacheKVDirtyItemsTest, SecondWindowAfterNewWrites) {
  auto store = std::make_shared<GStore<Bytes>>(std::make_shared<MapStore>());
  std::vector<Bytes> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back(fmt::format("k{:05}", i));
  std::vector<Bytes> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(2));
  for (const auto& k : shuffled) store->Set(k, BytesView("v"));
  store->Iterator(keys[100], keys[106])->Close();  // moves k00100..k01124
  // Ten new keys just after k01500, in reverse order, and one key that was
  // moved already.
  for (int i = 9; i >= 0; --i) store->Set(fmt::format("k01500{}", i), BytesView("w"));
  store->Set(keys[500], BytesView("w"));
  store->Iterator(keys[1490], keys[1495])->Close();
  // Moved now: k01490..k01500, the ten new keys, k01501..k02504 (1025).
  std::vector<Bytes> want(keys.begin() + 100, keys.begin() + 1125);
  want.insert(want.end(), keys.begin() + 1490, keys.begin() + 1501);
  for (int i = 0; i < 10; ++i) want.push_back(fmt::format("k01500{}", i));
  want.insert(want.end(), keys.begin() + 1501, keys.begin() + 2505);
  EXPECT_EQ(store->SortedKeysForTesting(), want);
  EXPECT_EQ(store->UnsortedCountForTesting(), size_t{3975 + 11 - 1025});
  // New keys after every other, written in order: no merge; the window is
  // the last 1025 unsorted keys (k03985..k04999 and the ten new ones).
  for (int i = 0; i < 10; ++i) store->Set(fmt::format("k0900{}", i), BytesView("x"));
  store->Iterator(keys[4990], keys[4995])->Close();
  want.insert(want.end(), keys.begin() + 3985, keys.end());
  for (int i = 0; i < 10; ++i) want.push_back(fmt::format("k0900{}", i));
  EXPECT_EQ(store->SortedKeysForTesting(), want);
  EXPECT_EQ(store->UnsortedCountForTesting(), size_t{3975 + 11 - 1025 + 10 - 1025});
  auto it = store->Iterator(keys[499], keys[502]);
  std::vector<std::pair<Bytes, Bytes>> got;
  for (; it->Valid(); it->Next()) got.emplace_back(it->Key(), *it->Value());
  it->Close();
  EXPECT_EQ(got, (std::vector<std::pair<Bytes, Bytes>>{{keys[499], "v"}, {keys[500], "w"}, {keys[501], "v"}}));
}

// A parent that fails part-way through Write: the failure reaches the
// caller, the entries already applied leave the branch, the rest stay.
TEST_F(CacheKVTest, FailedWriteKeepsUnappliedEntries) {
  parent->data = {{"e", "old"}};
  parent->panicOn = "c";
  for (const char* k : {"d", "a", "c", "b"}) store->Set(k, BytesView(Bytes(k) + "1"));
  store->Delete("e");
  store->Get("z");  // a clean entry
  EXPECT_EQ(PanicText([&] { store->Write(); }), "parent failed");
  EXPECT_EQ(parent->data, (std::map<Bytes, Bytes, std::less<>>{{"a", "a1"}, {"b", "b1"}, {"e", "old"}}));
  EXPECT_EQ(store->Get("c"), "c1");
  EXPECT_EQ(store->Get("e"), std::nullopt);
  EXPECT_EQ(Drain(store->Iterator(std::nullopt, std::nullopt)),
            (KVs{{"a", "a1"}, {"b", "b1"}, {"c", "c1"}, {"d", "d1"}}));

  parent->panicOn.reset();
  parent->log.clear();
  store->Write();
  EXPECT_EQ(parent->log, (std::vector<MapStore::Op>{{false, "c", "c1"}, {false, "d", "d1"}, {true, "e", ""}}));
  EXPECT_EQ(parent->data,
            (std::map<Bytes, Bytes, std::less<>>{{"a", "a1"}, {"b", "b1"}, {"c", "c1"}, {"d", "d1"}}));
}

TEST_F(CacheKVTest, NestedBranches) {
  parent->data = {{"a", "0"}};
  auto child = std::dynamic_pointer_cast<types::CacheKVStore>(store->CacheWrap());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetStoreType(), types::StoreType::StoreTypeDB);
  child->Set("b", BytesView("1"));
  child->Delete("a");
  EXPECT_EQ(store->Get("a"), "0");
  child->Write();
  EXPECT_TRUE(parent->log.empty());  // only the middle branch changed
  EXPECT_EQ(store->Get("a"), std::nullopt);
  EXPECT_EQ(Drain(store->Iterator(std::nullopt, std::nullopt)), (KVs{{"b", "1"}}));
  store->Write();
  EXPECT_EQ(parent->data, (std::map<Bytes, Bytes, std::less<>>{{"b", "1"}}));
}

// One thread writes while another iterates: every scan sees a consistent,
// ordered snapshot.
TEST_F(CacheKVTest, ConcurrentWritesAndScans) {
  constexpr int kKeys = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kKeys; ++i) store->Set(fmt::format("k{:05}", i), BytesView("v"));
  });
  size_t last = 0;
  for (int round = 0; round < 50; ++round) {
    const KVs seen = Drain(store->Iterator(std::nullopt, std::nullopt));
    ASSERT_GE(seen.size(), last);
    last = seen.size();
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].first, fmt::format("k{:05}", i));
  }
  writer.join();
  EXPECT_EQ(Drain(store->Iterator(std::nullopt, std::nullopt)).size(), static_cast<size_t>(kKeys));
}

}  // namespace
}  // namespace framework::store::cachekv
