// Deleting versions, synchronously and through the background task.
#include <gtest/gtest.h>

#include <set>

#include "framework/core/wait_test.h"
#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using namespace varnel::testing;
using framework::core::testing::WaitFor;

// Every node record must be reachable from a kept version, and every root
// entry must belong to one: nothing of a deleted version remains.
void ExpectOnlyKeptRecords(MutableTree& t, int64_t first, int64_t last) {
  std::set<Bytes> allowed;
  auto ndb = std::shared_ptr<NodeDB>(std::shared_ptr<NodeDB>{}, &t.ndb());
  for (int64_t v = first; v <= last; ++v) {
    allowed.insert(nodeDBKey(GetRootKey(v)));
    auto rk = t.ndb().GetRoot(v);
    ASSERT_TRUE(rk) << v << ": " << rk.error().Message();
    if (!*rk) continue;
    auto it = NodeIterator::New(framework::core::View(*rk), ndb).value();
    for (; it->Valid(); it->Next(false)) {
      Bytes k = nodeDBKey(it->GetNode()->nodeKey->GetKey());
      if (!t.ndb().Has(it->GetNode()->nodeKey->GetKey()).value()) k = nodeDBKey(NodeKey{it->GetNode()->nodeKey->version, 0}.GetKey());
      allowed.insert(k);
    }
    ASSERT_FALSE(it->Error());
  }
  ASSERT_FALSE(t.ndb().traversePrefix("s", [&](BytesView k, BytesView) {
    EXPECT_TRUE(allowed.count(Bytes(k))) << "stale record of version " << GetNodeKey(k.substr(1)).String();
    return Error();
  }));
}

std::vector<Bytes> Fill(MutableTree& t, int versions, int seed) {
  std::vector<Bytes> hashes(1);
  std::mt19937 rng(seed);
  for (int v = 1; v <= versions; ++v) {
    int changes = v % 4 == 2 ? 0 : 15;  // some versions keep their root
    for (int i = 0; i < changes; ++i) {
      std::string k = "k" + std::to_string(rng() % 60);
      if (rng() % 3 == 0) {
        EXPECT_TRUE(t.Remove(k));
      } else {
        MustSet(t, k, std::to_string(rng()));
      }
    }
    hashes.push_back(MustSave(t).first);
  }
  return hashes;
}

TEST(PruningTest, SyncDeleteKeepsLaterVersions) {
  auto d = MemDB();
  auto t = NewTree(d);
  auto hashes = Fill(*t, 12, 1);
  ASSERT_FALSE(t->DeleteVersionsTo(3));
  ASSERT_FALSE(t->DeleteVersionsTo(6));
  EXPECT_FALSE(t->VersionExists(6));
  EXPECT_EQ(t->AvailableVersions(), (std::vector<int64_t>{7, 8, 9, 10, 11, 12}));
  ExpectOnlyKeptRecords(*t, 7, 12);
  auto re = NewTree(d);
  for (int64_t v = 7; v <= 12; ++v) EXPECT_EQ(re->GetImmutable(v)->Hash(), hashes[v]) << v;
  EXPECT_EQ(re->GetImmutable(6).error().Message(), "version does not exist");
  EXPECT_FALSE(re->GetVersioned("k1", 3).value());

  EXPECT_EQ(t->DeleteVersionsTo(12).Message(), "latest version 12 is less than or equal to toVersion 12");
  t->ndb().incrVersionReaders(8);
  EXPECT_EQ(t->DeleteVersionsTo(9).Message(), "unable to delete version 8 with 1 active readers");
  EXPECT_EQ(t->LoadVersionForOverwriting(7).Message(), "unable to delete version 8 with 1 active readers");
  t->ndb().decrVersionReaders(8);
  ASSERT_FALSE(t->DeleteVersionsTo(9));
  ExpectOnlyKeptRecords(*t, 10, 12);
}

TEST(PruningTest, UnchangedRootMovesAndEmptyVersion) {
  auto t = NewTree(MemDB());
  MustSet(*t, "a", "1");
  MustSet(*t, "b", "2");
  auto [h1, v1] = MustSave(*t);
  MustSave(*t);  // version 2 refers to version 1's root
  ASSERT_FALSE(t->DeleteVersionsTo(1));
  EXPECT_FALSE(t->ndb().Has(GetRootKey(1)).value());
  EXPECT_TRUE(t->ndb().Has(NodeKey{1, 0}.GetKey()).value());
  EXPECT_EQ(t->GetImmutable(2)->Hash(), h1);
  EXPECT_EQ(*t->GetVersioned("a", 2).value(), "1");
  ASSERT_TRUE(t->Remove("a"));
  ASSERT_TRUE(t->Remove("b"));
  MustSave(*t);  // 3: empty
  MustSet(*t, "c", "3");
  MustSave(*t);  // 4
  ASSERT_FALSE(t->DeleteVersionsTo(3));
  ExpectOnlyKeptRecords(*t, 4, 4);
}

TEST(PruningTest, BackgroundPruningBesideSaves) {
  auto d = MemDB();
  auto t = NewTree(d, false,
                   {AsyncPruningOption(true), PruningSleepsOption(std::chrono::milliseconds(1), std::chrono::milliseconds(5))});
  auto hashes = Fill(*t, 20, 2);
  ASSERT_FALSE(t->DeleteVersionsTo(15));  // returns at once
  // Saves go on while the task prunes into the shared batch. A version is
  // gone for readers once its deletion begins; the task is done when the
  // first version has moved past it.
  std::mt19937 rng(3);
  auto pruned = [&] { return t->ndb().getFirstVersion().value() > 15; };
  ASSERT_TRUE(WaitFor([&] {
    if (pruned()) return true;
    MustSet(*t, "k" + std::to_string(rng() % 60), "x");
    hashes.push_back(MustSave(*t).first);
    return false;
  })) << "the background pruning never ended";
  ASSERT_FALSE(t->VersionExists(15));
  hashes.push_back(MustSave(*t).first);  // commits the last deletions
  int64_t latest = t->Version();
  ExpectOnlyKeptRecords(*t, 16, latest);
  auto re = NewTree(d);
  for (int64_t v = 16; v <= latest; ++v) EXPECT_EQ(re->GetImmutable(v)->Hash(), hashes[v]) << v;
  re.reset();

  // A failed background run is answered to the next request.
  ASSERT_FALSE(t->ndb().DeleteVersionsTo(latest + 5));
  Error e;
  ASSERT_TRUE(WaitFor([&] {
    if ((e = t->ndb().DeleteVersionsTo(0))) return true;
    // Not failed yet: ask for the failing run again.
    EXPECT_FALSE(t->ndb().DeleteVersionsTo(latest + 5));
    return false;
  })) << "background error never reported";
  EXPECT_EQ(e.Message(), "latest version " + std::to_string(latest) + " is less than or equal to toVersion " +
                             std::to_string(latest + 5));
  ASSERT_FALSE(t->Close());
}

}  // namespace
}  // namespace varnel
