// Saving, loading, overwriting and rolling back versions, and durability.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "framework/core/bytes.h"
#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using framework::core::HexLower;
using namespace varnel::testing;

// Root hashes from an independent Python model of the tree (hashlib; the
// same insertion orders, AVL rules and per-version hash inputs).
TEST(SaveVersionTest, RootHashesMatchReference) {
  // Each case lists the insertion order of the keys and the expected root hash after three saves:
  // the first inserts, an overwrite of k00, and the addition of k99. Every order contains k00, so
  // the second save changes a leaf without adding one, while k99 sorts after all the other keys
  // and adds a leaf at the right edge.
  struct Case {
    std::vector<std::string> order;
    std::string v1, v2, v3;
  } cases[] = {
      {{"k00"},
       "b9fe4b6878a8a184a49b71be53c5fa3b672c32306426c9d6f97ab136fdc55adf",
       "11afe3baccf383e45e985b5fde0cf58a3858bdf3bd2bf90097ca2c37d14c150d",
       "1e5a2cd1df20d80ebee1a7913b91c6009f0b03c4b1ee4d757f5e93a4c915620c"},
      {{"k01", "k00"},
       "6585d23bcac9350b48b55dd251d7c5559ed971ca75676af2517a8465f6511181",
       "a8a7a7a1c65c20daff045fb9e511951a73fe0614a99560247628ead9a936809e",
       "7ec0bfff9f3021bfcdf93125d7124821023e0a66a8713b87595bb3f73d2597ee"},
      {{"k01", "k02", "k00"},
       "32145ceb295802c83a7a3321ed3ea141fc997ebd076a62b45d9bc85eb723125d",
       "3b1ce2768a8b96e5c03e02caa3bfdf52b98f11afcbcc37c66b4fa0eb5083aa0f",
       "4edadc665a280e37b460407c0f9c24ea22b3437f6c9a908142a850b3cc3b5411"},
      {{"k05", "k06", "k04", "k00", "k03", "k01", "k02"},
       "581b0a42079028b240d5b483986f011ff4af099d237e5d79e262bd23da9fc2e2",
       "86e01f37e844d50ea1f7963e53761bd35cf897c79116c4630e4eaf773f847f93",
       "497b4d50df183e31d70c4ef40d85817e14f90777cd0d1a3cf0c2aa9cd8092753"},
  };
  for (const auto& c : cases) {
    auto d = MemDB();
    auto t = NewTree(d);
    for (const auto& k : c.order) MustSet(*t, k, "v" + k);
    // Taken before the save, the working hash must already equal the hash that the save returns
    // and stores.
    EXPECT_EQ(HexLower(t->WorkingHash()), c.v1);
    auto [h1, v1] = MustSave(*t);
    EXPECT_EQ(v1, 1);
    EXPECT_EQ(HexLower(h1), c.v1);
    MustSet(*t, "k00", "changed");
    EXPECT_EQ(HexLower(MustSave(*t).first), c.v2);
    MustSet(*t, "k99", "new");
    EXPECT_EQ(HexLower(MustSave(*t).first), c.v3);
    // A fresh tree over the same database reads the same hashes back.
    t.reset();
    auto re = NewTree(d);
    EXPECT_EQ(HexLower(re->Hash()), c.v3);
    EXPECT_EQ(HexLower(re->GetImmutable(2)->Hash()), c.v2);
  }
}

TEST(SaveVersionTest, NoncesRootReferencesAndInitialVersion) {
  auto d = MemDB();
  auto t = NewTree(d, false, {InitialVersionOption(100)});
  for (auto k : {"a", "b", "c"}) MustSet(*t, k, "v");
  auto [h, v] = MustSave(*t);
  EXPECT_EQ(v, 100);
  // Pre-order nonces: root 1, its left child 2, the right child after the
  // left subtree.
  const NodePtr& root = t->working().root();
  // Three ascending inserts leave the single leaf "a" on the left and an inner node over "b" and
  // "c" on the right. The left subtree therefore uses just nonce 2 and the right child gets 3; a
  // left subtree of three nodes would push it to 5.
  EXPECT_EQ(root->nodeKey, (NodeKey{100, 1}));
  EXPECT_EQ(GetNodeKey(root->leftNodeKey), (NodeKey{100, 2}));
  EXPECT_EQ(GetNodeKey(root->rightNodeKey), (NodeKey{100, 3}));
  // Unchanged: a root reference; both versions share the hash.
  auto [h2, v2] = MustSave(*t);
  EXPECT_EQ(v2, 101);
  EXPECT_EQ(h2, h);
  EXPECT_EQ(*t->ndb().GetRoot(101).value(), GetRootKey(100));
  EXPECT_EQ(t->AvailableVersions(), (std::vector<int64_t>{100, 101}));
}

TEST(SaveVersionTest, ErrorsOfSaveAndLoad) {
  auto d = MemDB();
  // Built directly rather than through NewTree, so that the LoadVersion calls below are the first
  // loads on this empty database.
  auto empty = MutableTree::NewMutableTree(d, 100, false, nullptr).value();
  EXPECT_EQ(empty->LoadVersion(5).error().Message(), "wanted to load target 5 but only found up to 0");
  ASSERT_TRUE(empty->LoadVersion(0));
  // The suffix follows the latest version: 0 on this empty database, and 1 in the rollback test
  // after it returns to version 1.
  EXPECT_EQ(empty->ndb().getStorageVersion(), "1.1.0-0");
  empty.reset();

  auto t = NewTree(d);
  MustSet(*t, "a", "1");
  MustSave(*t);
  MustSet(*t, "b", "2");
  auto [h2, v2] = MustSave(*t);
  EXPECT_EQ(t->LoadVersion(3).error().Message(), "wanted to load target 3 but only found up to 2");

  // Version 2 again: the same content answers its hash, another fails.
  auto again = NewTree(d);
  // Going back to version 1 while version 2 exists makes the next save aim at 2 again, which is
  // what brings the stored and the new hash into comparison.
  ASSERT_TRUE(again->LoadVersion(1));
  MustSet(*again, "b", "2");
  auto same = again->SaveVersion();
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_EQ(*same, std::make_pair(h2, int64_t{2}));
  ASSERT_TRUE(again->LoadVersion(1));
  MustSet(*again, "b", "other");
  // Captured before the save because the error text quotes this hash, in upper-case hex, and not
  // the stored one.
  Bytes wh = again->WorkingHash();
  EXPECT_EQ(again->SaveVersion().error().Message(),
            "version 2 was already saved to different hash from " + framework::core::HexUpper(wh) +
                " (existing nodeKey [0 0 0 0 0 0 0 2 0 0 0 1])");

  auto fresh = MutableTree::NewMutableTree(d, 100, false, nullptr, {InitialVersionOption(5)}).value();
  // The database already holds version 1, which lies below the configured start of 5, so the load
  // is refused.
  EXPECT_EQ(fresh->LoadVersion(0).error().Message(), "initial version set to 5, but found earlier version 1");
}

TEST(SaveVersionTest, RollbackAndOverwriteReproduceHashes) {
  auto d = MemDB();
  auto t = NewTree(d);
  // Writes 20 keys and removes one, the same way for the same round. As 7 and 30 share no factor,
  // the 20 key numbers differ: round 1 sets k1, k8, k15 and so on, then removes k1, the key
  // written at i = 0. The removal thus has a key to hit, and replaying a round on the same base
  // must reproduce its hash.
  auto apply = [&](int round) {
    for (int i = 0; i < 20; ++i) MustSet(*t, "k" + std::to_string((i * 7 + round) % 30), "v" + std::to_string(round));
    ASSERT_TRUE(t->Remove("k" + std::to_string(round % 30)));
  };
  apply(0);
  MustSave(*t);
  apply(1);
  Bytes working = t->WorkingHash();
  t->Rollback();
  // Rollback has to drop both the changed nodes and the pending additions to the fast index;
  // leftovers in either would leak into the next save.
  EXPECT_EQ(t->WorkingHash(), t->Hash());
  EXPECT_TRUE(t->unsavedFastNodeAdditions().empty());
  apply(1);
  auto [h2, v2] = MustSave(*t);
  EXPECT_EQ(h2, working);
  apply(2);
  auto [h3, v3] = MustSave(*t);

  // The call returns an Error, which is true on failure, so ASSERT_FALSE means success here and
  // for traversePrefix and Close.
  ASSERT_FALSE(t->LoadVersionForOverwriting(1));
  EXPECT_FALSE(t->VersionExists(2));
  EXPECT_EQ(t->GetLatestVersion().value(), 1);
  EXPECT_EQ(t->ndb().getStorageVersion(), "1.1.0-1");
  auto recs = 0;
  // Counts node records of the discarded versions. The prefix byte is cut off before the key is
  // decoded, and returning an empty Error lets the traversal go on.
  ASSERT_FALSE(t->ndb().traversePrefix("s", [&](BytesView k, BytesView) {
    if (GetNodeKey(k.substr(1)).version >= 2) ++recs;
    return Error();
  }));
  EXPECT_EQ(recs, 0);
  // Replaying rounds 1 and 2 on version 1 must give back the earlier hashes and version numbers,
  // as if the versions had not been deleted.
  apply(1);
  EXPECT_EQ(MustSave(*t), std::make_pair(h2, int64_t{2}));
  apply(2);
  EXPECT_EQ(MustSave(*t), std::make_pair(h3, int64_t{3}));

  auto never = MutableTree::NewMutableTree(MemDB(), 10, false, nullptr).value();
  ASSERT_TRUE(never->Load());
  MustSet(*never, "x", "y");
  // With nothing saved, a rollback returns to the empty tree at version 0.
  never->Rollback();
  EXPECT_TRUE(never->IsEmpty());
  EXPECT_EQ(never->Version(), 0);
}

// Uses the same database name for a given directory, so a later call finds the data of an earlier
// one. The handle is shared because the tree holds it while the test closes it.
std::shared_ptr<db::DB> OpenLevel(const TempDir& dir) {
  auto d = db::NewDB("tree", std::string(db::GoLevelDBBackend), dir.path.string());
  EXPECT_TRUE(d) << d.error().Message();
  return std::shared_ptr<db::DB>(std::move(*d));
}

// 200 versions of random changes on LevelDB, then every version read back
// through a new database handle, with the fast index on and off.
TEST(SaveVersionTest, ModelOverManyVersions) {
  TempDir dir;
  // Both vectors start with an entry for version 0, so index v belongs to version v.
  std::vector<std::map<std::string, std::string>> states(1);
  std::vector<Bytes> hashes(1);
  {
    auto d = OpenLevel(dir);
    auto t = NewTree(d, false, {FlushThresholdOption(4096)});
    // The fixed seed makes the run repeatable.
    std::mt19937 rng(7);
    std::map<std::string, std::string> model;
    for (int v = 1; v <= 200; ++v) {
      for (int i = 0; i < 25; ++i) {
        std::string k = "key" + std::to_string(rng() % 400);
        // About one draw in four is a removal. The key may be absent, and Remove must succeed then
        // too, just as erase does on the model.
        if (rng() % 4 == 0) {
          ASSERT_TRUE(t->Remove(k));
          model.erase(k);
        } else {
          std::string val = std::to_string(rng());
          MustSet(*t, k, val);
          model[k] = val;
        }
      }
      auto [h, sv] = MustSave(*t);
      ASSERT_EQ(sv, v);
      states.push_back(model);
      hashes.push_back(h);
    }
    // The tree is closed before its database, and both before the directory is opened again below,
    // since LevelDB locks its directory for one opener.
    ASSERT_FALSE(t->Close());
    ASSERT_FALSE(d->Close());
  }
  for (bool skipFast : {false, true}) {
    auto d = OpenLevel(dir);
    auto t = NewTree(d, skipFast);
    EXPECT_EQ(t->Version(), 200);
    // Expected in both passes: the index was built while writing, and opening with skipFast leaves
    // that stored mark in place.
    EXPECT_EQ(t->ndb().hasUpgradedToFastStorage(), true);
    std::mt19937 rng(11);
    for (int v = 1; v <= 200; ++v) {
      auto it = t->GetImmutable(v);
      ASSERT_TRUE(it) << it.error().Message();
      EXPECT_EQ(it->Hash(), hashes[v]) << v;
      std::map<std::string, std::string> got;
      // Returning false keeps the iteration going; stopping early would leave entries out of the
      // comparison.
      ASSERT_TRUE(it->Iterate([&](BytesView k, BytesView val) {
        got.emplace(k, val);
        return false;
      }));
      EXPECT_EQ(got, states[v]) << v;
      for (int i = 0; i < 20; ++i) {
        std::string k = "key" + std::to_string(rng() % 400);
        // The outer result reports a read error, the inner one whether the key exists in that
        // version, so an absent key is a success with an empty value.
        auto g = t->GetVersioned(k, v);
        ASSERT_TRUE(g);
        auto want = states[v].find(k);
        if (want == states[v].end()) {
          EXPECT_FALSE(*g) << k << "@" << v;
        } else {
          ASSERT_TRUE(*g) << k << "@" << v;
          EXPECT_EQ(**g, want->second);
        }
      }
    }
    ASSERT_FALSE(t->Close());
    ASSERT_FALSE(d->Close());
  }
}

// A child writes versions and is killed at a random point; every version it
// reported as saved loads with the reported hash.
TEST(SaveVersionTest, KilledWriterLeavesLastSavedVersion) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    auto d = db::NewDB("tree", std::string(db::GoLevelDBBackend), dir.path.string());
    // The child leaves through _exit, which skips destructors, so it does not remove the temporary
    // directory that the parent still needs. Each failing step has its own exit code.
    if (!d) _exit(2);
    auto t = MutableTree::NewMutableTree(std::shared_ptr<db::DB>(std::move(*d)), 1000, false, nullptr,
                                         {FlushThresholdOption(2048)});
    if (!t || !(*t)->Load()) _exit(3);
    for (int v = 1;; ++v) {
      for (int i = 0; i < 200; ++i) {
        // Sets 200 distinct keys per version, since 17 and 5000 share no factor. Version 1 runs
        // from k131 in steps of 17 up to k3514, each with the value "1".
        if (!(*t)->Set("k" + std::to_string((v * 131 + i * 17) % 5000), std::to_string(v))) _exit(4);
      }
      auto r = (*t)->SaveVersion();
      if (!r) _exit(5);
      // The line goes out after SaveVersion has returned, so a version the parent reads about must
      // survive the kill.
      std::string msg = std::to_string(r->second) + " " + HexLower(r->first) + "\n";
      if (write(fds[1], msg.data(), msg.size()) < 0) _exit(6);
    }
  }
  // The parent gives up its copy of the write end; otherwise fgets would never see the end of the
  // pipe if the child exited early.
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  std::map<int64_t, std::string> saved;
  char line[256];
  while (saved.size() < 30 && fgets(line, sizeof line, in)) {
    int64_t v;
    // Room for the 64 hex digits of a 32-byte hash and the terminating zero.
    char h[65];
    if (sscanf(line, "%ld %64s", &v, h) == 2) saved[v] = h;
  }
  kill(pid, SIGKILL);
  int status;
  // Waiting makes sure the child is gone, and its hold on the database with it, before the
  // directory is opened below.
  waitpid(pid, &status, 0);
  fclose(in);
  ASSERT_EQ(saved.size(), 30u);

  auto d = OpenLevel(dir);
  auto t = NewTree(d);
  // The child may have saved further versions between the last line read and the kill, so the
  // stored version can be higher than the last one reported.
  EXPECT_GE(t->Version(), saved.rbegin()->first);
  for (auto& [v, h] : saved) EXPECT_EQ(HexLower(t->GetImmutable(v)->Hash()), h) << v;
  int64_t before = t->Version();
  MustSet(*t, "after", "crash");
  EXPECT_EQ(MustSave(*t).second, before + 1);
}

}  // namespace
}  // namespace varnel
