// Working-tree changes (set, remove, rebalancing, copy-on-write) and the
// reads and iterators of a tree.
#include <gtest/gtest.h>

#include <map>

#include "framework/core/bytes.h"
#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using namespace varnel::testing;

// Drains an iterator into "key=value" strings, in the order it yields them, so that a whole range
// can be compared in one expectation. The tests build small trees with known shapes and check
// keys, heights and sizes, then run a seeded random workload against a std::map. The last two
// compare the node, fast and unsaved-merging iterators over the same kind of data. Saving matters
// to them: the fast iterators are given the node database, while unsaved changes come from the
// tree's two maps.
std::vector<std::string> collect(db::Iterator& it) {
  std::vector<std::string> out;
  for (; it.Valid(); it.Next()) out.push_back(it.Key() + "=" + it.Value());
  return out;
}

TEST(MutableTreeTest, ShapeAfterInsertsAndRotation) {
  auto t = NewTree(MemDB());
  auto r = t->Set("1", "a");
  ASSERT_TRUE(r);
  // Set answers whether the key was already there: false here, true for the update of "4" below.
  EXPECT_FALSE(*r);
  MustSet(*t, "2", "b");
  // An inner node carries the smallest key of its right subtree, here "2" over the leaves "1" and
  // "2".
  EXPECT_EQ(t->working().root()->key, "2");
  EXPECT_EQ(t->Height(), 1);
  MustSet(*t, "3", "c");
  const NodePtr& root = t->working().root();
  EXPECT_EQ(root->key, "2");
  EXPECT_EQ(root->subtreeHeight, 2);
  // Size counts leaves only, not the two inner nodes.
  EXPECT_EQ(root->size, 3);
  EXPECT_EQ(root->leftNode->key, "1");
  EXPECT_EQ(root->rightNode->key, "3");
  MustSet(*t, "4", "d");  // right-heavy by 2: one left rotation
  // Before the rotation the root "2" had the leaf "1" (height 0) on its left and a subtree of
  // height 2 on its right. Afterwards "3" stands over "2" (leaves 1, 2) and "4" (leaves 3, 4).
  const NodePtr& r4 = t->working().root();
  EXPECT_EQ(r4->key, "3");
  EXPECT_EQ(r4->subtreeHeight, 2);
  EXPECT_EQ(r4->size, 4);
  EXPECT_EQ(r4->leftNode->key, "2");
  EXPECT_EQ(r4->rightNode->key, "4");

  auto up = t->Set("4", "");  // empty values are values
  ASSERT_TRUE(up);
  EXPECT_TRUE(*up);
  EXPECT_EQ(t->Size(), 4);
  EXPECT_EQ(*t->Get("4").value(), "");
  EXPECT_EQ(t->Set("5", std::nullopt).error().Message(), "attempt to store nil value at key '5'");
}

TEST(MutableTreeTest, RemoveUpdatesRoutingKeysAndUnsavedMaps) {
  auto t = NewTree(MemDB());
  for (auto k : {"1", "2", "3", "4"}) MustSet(*t, k, std::string("v") + k);
  MustSave(*t);
  // Removing 3, the smallest key of the root's right subtree, renames the root.
  auto r = t->Remove("3");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->second);
  EXPECT_EQ(*r->first, "v3");
  EXPECT_EQ(t->working().root()->key, "4");
  auto none = t->Remove("9");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->second);
  // Removing an absent key must leave no entry behind for the next save.
  EXPECT_FALSE(t->unsavedFastNodeRemovals().count("9"));

  MustSet(*t, "7", "x");
  ASSERT_TRUE(t->Remove("7"));
  // The removal cancels the pending addition, yet is itself recorded although "7" was never saved.
  EXPECT_FALSE(t->unsavedFastNodeAdditions().count("7"));
  EXPECT_TRUE(t->unsavedFastNodeRemovals().count("7"));
  EXPECT_FALSE(t->Get("7").value());
  EXPECT_FALSE(t->Get("3").value());
  EXPECT_EQ(*t->Get("2").value(), "v2");

  for (auto k : {"1", "2", "4"}) ASSERT_TRUE(t->Remove(k));
  EXPECT_TRUE(t->IsEmpty());
  // With its last leaf gone the tree can still be saved: it takes the next version number and the
  // hash of an empty tree.
  auto [h, v] = MustSave(*t);
  EXPECT_EQ(h, EmptyHash());
  EXPECT_EQ(v, 2);
}

// A random workload checked against std::map, with saves in between, so that
// copy-on-write over saved nodes, balancing and iteration are all exercised.
TEST(MutableTreeTest, MatchesModelWithBalance) {
  for (bool skipFast : {false, true}) {
    auto t = NewTree(MemDB(), skipFast);
    std::map<std::string, std::string> model;
    std::mt19937 rng(42);
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 100; ++i) {
        // Only 300 possible keys for 2000 operations, so sets often hit existing keys and removals
        // hit both present and absent ones.
        std::string k = "k" + std::to_string(rng() % 300);
        if (rng() % 3 == 0) {
          auto r = t->Remove(k);
          ASSERT_TRUE(r);
          EXPECT_EQ(r->second, model.erase(k) == 1);
        } else {
          std::string v = "v" + std::to_string(rng());
          MustSet(*t, k, v);
          model[k] = v;
        }
      }
      // AVL invariants over the working tree.
      std::function<int(const NodePtr&)> check = [&](const NodePtr& n) -> int {
        // A leaf has height 0, the base for the height check of its parents.
        if (n->isLeaf()) return 0;
        // Children are fetched through the node database, as a node from an earlier save may not
        // hold them in memory.
        auto l = n->getLeftNode(t->ndb()).value();
        auto r = n->getRightNode(t->ndb()).value();
        int hl = check(l), hr = check(r);
        EXPECT_LE(std::abs(hl - hr), 1);
        EXPECT_EQ(n->subtreeHeight, std::max(hl, hr) + 1);
        EXPECT_EQ(n->size, l->size + r->size);
        return n->subtreeHeight;
      };
      // An empty tree has a null root.
      if (t->working().root()) check(t->working().root());
      // Iterating before the save makes the result depend on this round's unsaved changes as well
      // as on saved entries.
      auto it = t->Iterator(std::nullopt, std::nullopt, true);
      ASSERT_TRUE(it);
      std::vector<std::string> want;
      for (auto& [k, v] : model) want.push_back(k + "=" + v);
      EXPECT_EQ(collect(**it), want) << "round " << round;
      MustSave(*t);
    }
    for (auto& [k, v] : model) {
      auto g = t->Get(k);
      ASSERT_TRUE(g);
      ASSERT_TRUE(*g);
      EXPECT_EQ(**g, v);
    }
  }
}

TEST(ImmutableTreeTest, IndexLookupsAndRanges) {
  auto t = NewTree(MemDB());
  for (auto k : {"a", "b", "c", "d"}) MustSet(*t, k, std::string("v") + k);
  MustSave(*t);
  const ImmutableTree& tr = t->working();
  struct {
    std::string key;
    int64_t index;
    bool present;
  } cases[] = {{"0", 0, false}, {"a", 0, true}, {"bb", 2, false}, {"d", 3, true}, {"z", 4, false}};
  for (const auto& c : cases) {
    auto r = tr.GetWithIndex(c.key);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, c.index) << c.key;
    EXPECT_EQ(r->second.has_value(), c.present) << c.key;
  }
  EXPECT_EQ(*tr.GetByIndex(2)->first, "c");
  EXPECT_FALSE(tr.GetByIndex(4)->first);
  EXPECT_FALSE(tr.GetByIndex(-1)->first);

  // Descending node iterator over [b, d): c, then b.
  varnel::Iterator desc("b", "d", false, &tr);
  EXPECT_EQ(collect(desc), (std::vector<std::string>{"c=vc", "b=vb"}));
  // The end is exclusive, so equal bounds select nothing, whereas the inclusive range below finds
  // "b" with the same bounds.
  varnel::Iterator empty("b", "b", true, &tr);
  EXPECT_FALSE(empty.Valid());
  std::vector<std::string> incl;
  ASSERT_TRUE(tr.IterateRangeInclusive("b", "b", true, [&](BytesView k, BytesView, int64_t v) {
    incl.push_back(std::string(k) + "@" + std::to_string(v));
    return false;
  }));
  EXPECT_EQ(incl, (std::vector<std::string>{"b@1"}));
  // A missing tree is reported through Error(), not by the constructor failing.
  varnel::Iterator nil(std::nullopt, std::nullopt, true, nullptr);
  EXPECT_EQ(nil.Error().Message(), "iterator must be created with an immutable tree but the tree was nil");

  // The fast iterator of the latest version answers the same.
  FastIterator fast("b", "d", true, t->working().ndb());
  EXPECT_EQ(collect(fast), (std::vector<std::string>{"b=vb", "c=vc"}));
  auto s = tr.String();
  ASSERT_TRUE(s);
  // Keys and values print as hex: "a" is 61 and its value "va" is 7661.
  EXPECT_EQ(*s, "Tree{61: 7661, 62: 7662, 63: 7663, 64: 7664}");
}

TEST(ImmutableTreeTest, UnsavedFastIteratorMerge) {
  auto t = NewTree(MemDB());
  for (auto k : {"a", "b", "c"}) MustSet(*t, k, "old");
  MustSave(*t);
  MustSet(*t, "b", "new");
  MustSet(*t, "bb", "added");
  MustSet(*t, "z", "outside");
  ASSERT_TRUE(t->Remove("c"));
  UnsavedFastIterator asc("a", "d", true, t->working().ndb(), &t->unsavedFastNodeAdditions(),
                          &t->unsavedFastNodeRemovals());
  // The index holds a, b and c as "old". The pending "b" replaces the indexed one, "bb" is merged
  // in between, the removed "c" is skipped, and "z" lies beyond the end "d".
  EXPECT_EQ(collect(asc), (std::vector<std::string>{"a=old", "b=new", "bb=added"}));
  UnsavedFastIterator desc(std::nullopt, std::nullopt, false, t->working().ndb(), &t->unsavedFastNodeAdditions(),
                           &t->unsavedFastNodeRemovals());
  // Without bounds "z" is included, and the merge must pick the larger key of both sources first.
  EXPECT_EQ(collect(desc), (std::vector<std::string>{"z=outside", "bb=added", "b=new", "a=old"}));
  // A start after the end gives an empty range.
  UnsavedFastIterator none("d", "a", true, t->working().ndb(), &t->unsavedFastNodeAdditions(),
                           &t->unsavedFastNodeRemovals());
  EXPECT_FALSE(none.Valid());
  UnsavedFastIterator nilAdds("a", "d", true, t->working().ndb(), nullptr, &t->unsavedFastNodeRemovals());
  EXPECT_EQ(nilAdds.Error().Message(),
            "unsaved fast iterator must be created with unsaved additions but they were nil");
}

}  // namespace
}  // namespace varnel
