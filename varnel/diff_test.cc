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

// One large version that rewrites almost every leaf, with removals,
// insertions and value-keeping updates mixed in: the change set's bytes are
// those of a change set built from a model of the writes.
TEST(ChangeSetTest, LargeMixedVersionMatchesTheModelToTheByte) {
  constexpr int kKeys = 40000;
  auto t = NewTree(MemDB());
  std::map<std::string, std::string> state;
  ChangeSet want1;
  for (int i = 0; i < kKeys; i += 2) {  // even keys; odd ones are inserted later
    std::string k = fmt::format("k{:06}", i), v = fmt::format("a{}", i);
    state[k] = v;
  }
  for (auto& [k, v] : state) {
    MustSet(*t, k, v);
    KVPair* p = want1.add_pairs();
    p->set_key(k);
    p->set_value(v);
  }
  MustSave(*t);

  std::mt19937 rng(7);
  std::map<std::string, OptBytes> writes;  // absent: remove
  for (int i = 0; i < kKeys; ++i) {
    std::string k = fmt::format("k{:06}", i);
    bool exists = state.count(k) > 0;
    unsigned r = rng() % 10;
    if (!exists) {
      if (r < 3) writes[k] = fmt::format("n{}", i);  // an insertion
    } else if (r == 0) {
      writes[k] = std::nullopt;                      // a removal
    } else if (r == 1) {
      writes[k] = state[k];                          // same value: still a new leaf
    } else if (r < 9) {
      writes[k] = fmt::format("b{}", i);             // an update
    }                                                // else: left alone
  }
  // Runs at both ends: the first keys removed, the last keys all rewritten.
  for (int i = 0; i < 200; i += 2) writes[fmt::format("k{:06}", i)] = std::nullopt;
  for (int i = kKeys - 200; i < kKeys; ++i) writes[fmt::format("k{:06}", i)] = fmt::format("z{}", i);

  ChangeSet want2;
  for (auto& [k, v] : writes) {
    if (v) {
      MustSet(*t, k, *v);
      state[k] = *v;
      KVPair* p = want2.add_pairs();
      p->set_key(k);
      p->set_value(*v);
    } else {
      auto r = t->Remove(k);
      ASSERT_TRUE(r);
      if (state.erase(k)) {
        KVPair* p = want2.add_pairs();
        p->set_delete_(true);
        p->set_key(k);
      }
    }
  }
  MustSave(*t);
  ASSERT_GT(want2.pairs_size(), kKeys / 2);

  auto sets = traverse(*t, 1, 2);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(sets[1].SerializeAsString() == want1.SerializeAsString());
  EXPECT_TRUE(sets[2].SerializeAsString() == want2.SerializeAsString());
  EXPECT_EQ(sets[2].pairs_size(), want2.pairs_size());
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
