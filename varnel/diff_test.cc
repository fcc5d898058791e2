// Change sets between versions: their contents against a model of the
// changes, their replay onto a second tree, the version bounds and the
// refusals of SaveChangeSet.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "framework/core/bytes.h"
#include "varnel/changeset.pb.h"
#include "varnel/diff.h"
#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using namespace varnel::testing;
using framework::core::HexLower;

std::string render(const ChangeSet& cs) {
  std::string out;
  for (const KVPair& p : cs.pairs()) out += p.delete_() ? "-" + p.key() + " " : p.key() + "=" + p.value() + " ";
  return out;
}

std::map<int64_t, ChangeSet> traverse(MutableTree& t, int64_t start, int64_t end) {
  std::map<int64_t, ChangeSet> out;
  Error e = t.TraverseStateChanges(start, end, [&](int64_t v, const ChangeSet& cs) {
    out[v] = cs;
    return Error();
  });
  EXPECT_FALSE(e) << e.Message();
  return out;
}

TEST(ChangeSetTest, RecordsUseTheirFieldNumbers) {
  // delete = 1 (varint), key = 2, value = 3 (bytes); pairs = 1.
  ChangeSet cs;
  KVPair* p = cs.add_pairs();
  p->set_delete_(true);
  p->set_key("k");
  p->set_value("v");
  EXPECT_EQ(HexLower(cs.SerializeAsString()), "0a08080112016b1a0176");
}

TEST(ChangeSetTest, FiftyVersionsReplayOntoASecondTree) {
  auto src = NewTree(MemDB());
  std::mt19937 rng(42);
  std::map<std::string, std::string> state;
  std::map<int64_t, std::string> wantPairs;  // from a model of the changes
  std::map<int64_t, Bytes> hashes;
  for (int v = 1; v <= 50; ++v) {
    // A version's writes arrive in ascending key order, as a store's branch
    // hands them down; so the replay builds the same shape and hashes.
    std::map<std::string, OptBytes> writes;  // absent: remove
    int ops = v == 20 ? 0 : 1 + static_cast<int>(rng() % 40);  // version 20 changes nothing
    for (int i = 0; i < ops; ++i) {
      std::string k = fmt::format("k{:03}", rng() % 300);
      if (rng() % 4 == 0) {
        writes[k] = std::nullopt;
      } else {
        // Some updates keep the value: the leaf is still new.
        writes[k] = rng() % 5 == 0 && state.count(k) ? state[k] : fmt::format("v{}-{}", v, i);
      }
    }
    std::string want;
    for (auto& [k, val] : writes) {
      if (val) {
        MustSet(*src, k, *val);
        state[k] = *val;
        want += k + "=" + *val + " ";
      } else {
        auto r = src->Remove(k);
        ASSERT_TRUE(r);
        if (state.erase(k)) want += "-" + k + " ";
      }
    }
    wantPairs[v] = want;
    hashes[v] = MustSave(*src).first;
  }

  auto sets = traverse(*src, 0, 1000);  // bounds clamp to versions 1..50
  ASSERT_EQ(sets.size(), 50u);
  EXPECT_EQ(sets[20].pairs_size(), 0);
  auto dst = NewTree(MemDB());
  for (auto& [v, cs] : sets) {
    SCOPED_TRACE(v);
    EXPECT_EQ(render(cs), wantPairs[v]);
    auto saved = dst->SaveChangeSet(cs);
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_EQ(*saved, v);
    EXPECT_EQ(dst->Hash(), hashes[v]);
  }
  EXPECT_EQ(*dst->working().String(), *src->working().String());

  // A window inside the range, and one ending early on error.
  auto window = traverse(*src, 10, 12);
  ASSERT_EQ(window.size(), 3u);
  EXPECT_EQ(render(window[11]), wantPairs[11]);
  int calls = 0;
  Error stop = src->TraverseStateChanges(1, 50, [&](int64_t, const ChangeSet&) {
    ++calls;
    return framework::errors::New("enough");
  });
  EXPECT_EQ(stop.Message(), "enough");
  EXPECT_EQ(calls, 1);
}

TEST(ChangeSetTest, SmallCases) {
  auto t = NewTree(MemDB());
  for (auto k : {"c", "a", "b"}) MustSet(*t, k, std::string("1") + k);
  MustSave(*t);                    // 1: every key inserted, ascending
  MustSet(*t, "b", "2b");          // 2: an update and a removal
  ASSERT_TRUE(t->Remove("a"));
  MustSave(*t);
  MustSave(*t);                    // 3: nothing changed
  MustSet(*t, "d", "3d");          // 4: an insertion after the last key
  MustSave(*t);
  auto sets = traverse(*t, 1, 4);
  EXPECT_EQ(render(sets[1]), "a=1a b=1b c=1c ");
  EXPECT_EQ(render(sets[2]), "-a b=2b ");
  EXPECT_EQ(render(sets[3]), "");
  EXPECT_EQ(render(sets[4]), "d=3d ");

  // An empty database has no versions to walk.
  auto empty = NewTree(MemDB());
  EXPECT_TRUE(traverse(*empty, 0, 10).empty());

  ChangeSet removeMissing;
  KVPair* p = removeMissing.add_pairs();
  p->set_delete_(true);
  p->set_key("zz");
  EXPECT_EQ(t->SaveChangeSet(removeMissing).error().Message(), "attempted to remove non-existent key zz");
  t->Rollback();
  MustSet(*t, "e", "x");
  EXPECT_EQ(t->SaveChangeSet(ChangeSet()).error().Message(), "cannot save changeset with uncommitted changes");
}

TEST(ChangeSetTest, ReadFailureEndsTheWalk) {
  auto t = NewTree(MemDB());
  MustSet(*t, "a", "1");
  MustSave(*t);
  // A root key that names no stored node.
  Error e = extractStateChanges(std::shared_ptr<NodeDB>(&t->ndb(), [](NodeDB*) {}), 0, std::nullopt,
                                OptView(NodeKey{9, 9}.GetKey()), [](const KVPair&) { return Error(); });
  EXPECT_TRUE(e);
}

}  // namespace
}  // namespace varnel
