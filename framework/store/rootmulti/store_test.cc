/*
 * Runs a root multistore through mounting, loading, committing, upgrading, pruning and rolling
 * back, and checks stored state, commit ids and exact error texts. A typical case mounts keys on a
 * new store, loads it so that they become reachable, writes directly or through a branch, and lets
 * Commit produce the next version. Where persistence matters, a further store is opened on the
 * same database, so only what was recorded there can carry over. Misuse is expected to panic,
 * while a refused or failed request comes back as an Error, which tests true when it holds a
 * failure.
 */
#include <gtest/gtest.h>

#include "framework/store/cache/cache.h"
#include "framework/store/rootmulti/testutil_test.h"

namespace framework::store::rootmulti {
namespace {

using namespace testing;
using types::StoreType;

TEST(RootMulti, MountingMisuse) {
  auto root = NewStore(memDB(), nullptr);
  auto bank = types::NewKVStoreKey("bank");
  EXPECT_EQ(panicText([&] { root->MountStoreWithDB(nullptr, StoreType::StoreTypeVARNEL, nullptr); }),
            "MountVARNELStore() key cannot be nil");
  root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
  EXPECT_EQ(panicText([&] { root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr); }),
            "store duplicate store key " + bank->String());
  // A second key object with the same name passes the duplicate-key check, which goes by object,
  // and is caught by the name check instead. The different store type makes no difference to that.
  auto again = types::NewKVStoreKey("bank");
  EXPECT_EQ(panicText([&] { root->MountStoreWithDB(again, StoreType::StoreTypeDB, nullptr); }),
            "store duplicate store key name " + again->String());
  EXPECT_EQ(root->GetStoreType(), StoreType::StoreTypeMulti);
  // Invisible until loaded.
  EXPECT_EQ(panicText([&] { root->GetKVStore(bank); }), "store does not exist for key: bank");
}

// The key's kind is checked when the store is loaded, not when it is mounted, so each mount here
// succeeds and the outcome shows up in LoadLatestVersion.
TEST(RootMulti, StoreKindsAndKeyKinds) {
  struct Case {
    types::StoreKeyRef key;
    StoreType typ;
    std::string err;  // empty: loads
  };
  auto kv = types::NewKVStoreKey("kv");
  const Case cases[] = {
      {types::NewMemoryStoreKey("m"), StoreType::StoreTypeMemory, ""},
      {types::NewTransientStoreKey("t"), StoreType::StoreTypeTransient, ""},
      {types::NewObjectStoreKey("o"), StoreType::StoreTypeObject, ""},
      {kv, StoreType::StoreTypeMemory,
       "failed to load store: unexpected key type for a MemoryStoreKey; got: " + kv->String() + ", KVStoreKey"},
      {kv, StoreType::StoreTypeTransient,
       "failed to load store: unexpected key type for a TransientStoreKey; got: " + kv->String() + ", KVStoreKey"},
      {kv, StoreType::StoreTypeObject,
       "failed to load store: unexpected key type for a ObjectStoreKey; got: " + kv->String() + ", KVStoreKey"},
  };
  for (const auto& c : cases) {
    auto root = NewStore(memDB(), nullptr);
    root->MountStoreWithDB(c.key, c.typ, nullptr);
    // A successful load yields an Error with an empty message, so one comparison covers both the
    // loading and the failing cases.
    Error e = root->LoadLatestVersion();
    EXPECT_EQ(e.Message(), c.err);
  }
  // These two types are refused by a panic rather than a returned Error, again only at load.
  for (StoreType t : {StoreType::StoreTypeMulti, StoreType::StoreTypeSMT}) {
    auto root = NewStore(memDB(), nullptr);
    root->MountStoreWithDB(kv, t, nullptr);
    EXPECT_EQ(panicText([&] { (void)root->LoadLatestVersion(); }),
              t == StoreType::StoreTypeMulti ? "recursive MultiStores not yet supported"
                                             : "unrecognized store type StoreTypeSMT");
  }
}

TEST(RootMulti, AccessorsAndKinds) {
  auto root = NewStore(memDB(), nullptr);
  auto bank = types::NewKVStoreKey("bank");
  auto obj = types::NewObjectStoreKey("obj");
  auto tr = types::NewTransientStoreKey("tr");
  auto mem = types::NewMemoryStoreKey("mem");
  root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
  root->MountStoreWithDB(obj, StoreType::StoreTypeObject, nullptr);
  root->MountStoreWithDB(tr, StoreType::StoreTypeTransient, nullptr);
  root->MountStoreWithDB(mem, StoreType::StoreTypeMemory, nullptr);
  ASSERT_FALSE(root->LoadLatestVersion());
  // An empty database loads as version 0, so the commit below is version 1, the one GetCommitInfo
  // is asked for.
  EXPECT_EQ(root->LastCommitID().Version, 0);
  // Each accessor serves one family of stores: plain key-value stores, or stores whose values are
  // shared objects. Asking through the wrong one panics even though the key is mounted and loaded.
  EXPECT_EQ(panicText([&] { root->GetKVStore(obj); }), "store with key " + obj->String() + " is not KVStore");
  EXPECT_EQ(panicText([&] { root->GetObjKVStore(bank); }), "store with key " + bank->String() + " is not ObjKVStore");
  EXPECT_EQ(root->GetStore(bank)->GetStoreType(), StoreType::StoreTypeVARNEL);
  // A lookup by an unknown name returns null, unlike the lookups by key, which panic.
  EXPECT_EQ(root->GetStoreByName("nope"), nullptr);
  EXPECT_TRUE(root->GetStoreByName("mem"));

  // One entry goes into each of the three stores without a persisted tree, so that the commit's
  // effect on each kind can be told apart.
  root->GetKVStore(tr)->Set("t", "1");
  root->GetKVStore(mem)->Set("m", "1");
  root->GetObjKVStore(obj)->Set("o", std::make_shared<int>(1));
  root->Commit();
  EXPECT_FALSE(root->GetKVStore(tr)->Has("t"));  // emptied by commit
  EXPECT_FALSE(root->GetObjKVStore(obj)->Has("o"));
  EXPECT_TRUE(root->GetKVStore(mem)->Has("m"));  // kept across commits
  auto ci = root->GetCommitInfo(1);
  ASSERT_TRUE(ci.has_value());
  ASSERT_EQ(ci->StoreInfos.size(), 1u);  // only persistent stores are listed
  EXPECT_EQ(ci->StoreInfos[0].Name, "bank");
}

TEST(RootMulti, ReopenOnLevelDBGivesTheSameState) {
  TempDir dir;
  auto bank = types::NewKVStoreKey("bank");
  auto acc = types::NewKVStoreKey("acc");
  // The bank and acc keys are shared by both openings because lookups go by key object. The
  // transient and memory keys can be new each time, since nothing is looked up through them.
  auto open = [&](std::shared_ptr<db::DB> database) {
    auto root = NewStore(database, nullptr);
    root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
    root->MountStoreWithDB(acc, StoreType::StoreTypeVARNEL, nullptr);
    root->MountStoreWithDB(types::NewTransientStoreKey("t"), StoreType::StoreTypeTransient, nullptr);
    root->MountStoreWithDB(types::NewMemoryStoreKey("m"), StoreType::StoreTypeMemory, nullptr);
    EXPECT_FALSE(root->LoadLatestVersion());
    return root;
  };
  types::CommitID last;
  {
    // The scope ends the first store's life before the directory is opened again. LevelDB locks
    // its directory, so the first handle must be closed before a second can open it.
    auto database = openLevelDB(dir);
    auto root = open(database);
    for (int v = 1; v <= 3; ++v) {
      // Writes go through a branch and reach the root stores only at Write, which therefore has to
      // come before Commit.
      auto branch = root->CacheMultiStore();
      branch->GetKVStore(bank)->Set(fmt::format("b{}", v), "x");
      branch->GetKVStore(acc)->Set("a", fmt::format("{}", v));
      branch->Write();
      last = root->Commit();
      if (v == 1) {
        // The record is a protobuf Int64Value: 0x08 is the tag of field 1 as a varint, and the
        // next byte is the version. After the first commit that is 1, and after the third, 3.
        EXPECT_EQ(database->Get("s/latest").value(), Bytes("\x08\x01", 2));
      }
    }
    ASSERT_FALSE(database->Close());
  }
  auto database = openLevelDB(dir);
  auto root = open(database);
  EXPECT_EQ(root->LastCommitID(), last);
  EXPECT_EQ(root->LatestVersion(), 3);
  EXPECT_EQ(database->Get("s/latest").value(), Bytes("\x08\x03", 2));
  EXPECT_EQ(root->GetKVStore(acc)->Get("a"), "3");
  EXPECT_EQ(root->GetKVStore(bank)->Get("b2"), "x");
  // With no writes since the load, the hash of the working state must equal that of the last
  // commit.
  EXPECT_EQ(root->WorkingHash(), last.Hash);
}

TEST(RootMulti, VersionMismatchAndAddedStores) {
  auto database = memDB();
  auto bank = types::NewKVStoreKey("bank");
  {
    auto root = NewStore(database, nullptr);
    root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
    ASSERT_FALSE(root->LoadLatestVersion());
    // Commits without writes still advance the version, so bank ends at version 5.
    for (int i = 0; i < 5; ++i) root->Commit();
  }
  auto fresh = types::NewKVStoreKey("fresh");
  // Mounts without loading, so that each check below can choose its own way to load the same
  // layout.
  auto mount = [&] {
    auto root = NewStore(database, nullptr);
    root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
    root->MountStoreWithDB(fresh, StoreType::StoreTypeVARNEL, nullptr);
    root->MountStoreWithDB(types::NewTransientStoreKey("t"), StoreType::StoreTypeTransient, nullptr);
    return root;
  };
  // The commit info is at version 5 while the tree for fresh has no version at all, hence 0. The
  // transient store is new too but raises no complaint.
  EXPECT_EQ(mount()->LoadLatestVersion().Message(),
            "version of store fresh mismatch root store's version; expected 5 got 0; new stores should be added "
            "using StoreUpgrades");
  // Only versions 1 to 5 were committed, so there is no record for 9.
  EXPECT_EQ(mount()->LoadVersion(9).Message(), "no commit info found");
  auto root = mount();
  // The three lists are, in order, stores to add, stores to rename and stores to delete.
  types::StoreUpgrades up{{"fresh"}, {}, {}};
  ASSERT_FALSE(root->LoadLatestVersionAndUpgrade(&up));
  root->GetKVStore(fresh)->Set("k", "v");
  EXPECT_EQ(root->Commit().Version, 6);
  // The added tree's first commit is numbered 6, not 1. Its own version has to keep in step with
  // the root's, or the next plain load would report the mismatch seen above.
  EXPECT_EQ(treeOf(*root, fresh).LastCommitID().Version, 6);
  auto ci = root->GetCommitInfo(6);
  ASSERT_EQ(ci->StoreInfos.size(), 2u);
  EXPECT_EQ(ci->StoreInfos[1].Name, "fresh");
  EXPECT_EQ(ci->StoreInfos[1].CommitId.Version, 6);
}

// Applies all three kinds of upgrade in one load: A becomes B with its data, C is dropped and D is
// added, while keep must come through untouched.
TEST(RootMulti, RenameDeleteAndAddUpgrade) {
  auto database = memDB();
  auto a = types::NewKVStoreKey("A");
  auto c = types::NewKVStoreKey("C");
  auto keep = types::NewKVStoreKey("keep");
  {
    auto root = NewStore(database, nullptr);
    for (const auto& k : {a, c, keep}) root->MountStoreWithDB(k, StoreType::StoreTypeVARNEL, nullptr);
    ASSERT_FALSE(root->LoadLatestVersion());
    for (int i = 0; i < 10; ++i) root->GetKVStore(a)->Set(fmt::format("a{}", i), fmt::format("{}", i));
    root->GetKVStore(c)->Set("c", "gone");
    root->GetKVStore(keep)->Set("k", "1");
    // Two commits put the old layout at version 2, so the first commit after the upgrade is
    // version 3.
    root->Commit();
    root->Commit();
  }
  auto b = types::NewKVStoreKey("B");
  // C is mounted once more, under a new key object, although the upgrade deletes it. It can still
  // be reached after the load and goes away with the next commit.
  auto c2 = types::NewKVStoreKey("C");
  auto d = types::NewKVStoreKey("D");
  auto root = NewStore(database, nullptr);
  for (const auto& k : {b, c2, d, keep}) root->MountStoreWithDB(k, StoreType::StoreTypeVARNEL, nullptr);
  types::StoreUpgrades up{{"D"}, {{"A", "B"}}, {"C"}};
  ASSERT_FALSE(root->LoadLatestVersionAndUpgrade(&up));

  // B holds A's pairs; C is empty but still mounted.
  EXPECT_EQ(root->GetKVStore(b)->Get("a7"), "7");
  EXPECT_FALSE(root->GetKVStore(c2)->Has("c"));
  EXPECT_TRUE(root->GetStoreByName("C"));
  // This commit completes the deletion: C is missing from the commit info, from the lookup by name
  // and from the name map, and access by key panics from here on.
  auto id = root->Commit();
  EXPECT_EQ(id.Version, 3);
  auto ci = root->GetCommitInfo(3);
  ASSERT_TRUE(ci.has_value());
  std::vector<std::string> names;
  for (const auto& si : ci->StoreInfos) names.push_back(si.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "D", "keep"}));
  EXPECT_EQ(root->GetStoreByName("C"), nullptr);
  EXPECT_EQ(root->StoreKeysByName().count("C"), 0u);
  EXPECT_EQ(panicText([&] { root->GetKVStore(c2); }), "store does not exist for key: C");
  // A further commit must not bring C back, so the count stays at three.
  root->Commit();
  EXPECT_EQ(root->GetCommitInfo(4)->StoreInfos.size(), 3u);

  // Reopened without upgrades, the new layout loads.
  auto again = NewStore(database, nullptr);
  // C is no longer mounted, and D needs no upgrade entry because its tree now has the versions the
  // commit info expects.
  for (const auto& k : {b, d, keep}) again->MountStoreWithDB(k, StoreType::StoreTypeVARNEL, nullptr);
  ASSERT_FALSE(again->LoadLatestVersion());
  EXPECT_EQ(again->GetKVStore(b)->Get("a3"), "3");
  EXPECT_EQ(again->LastCommitID(), root->LastCommitID());
}

TEST(RootMulti, BranchOfAnOlderVersion) {
  auto database = memDB();
  auto bank = types::NewKVStoreKey("bank");
  auto late = types::NewKVStoreKey("late");
  auto root = NewStore(database, nullptr);
  root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
  root->SetVARNELSyncPruning(true);
  ASSERT_FALSE(root->LoadLatestVersion());
  // Each version gives k its own value, v1 to v4, so a read tells which version it came from.
  for (int v = 1; v <= 4; ++v) {
    root->GetKVStore(bank)->Set("k", fmt::format("v{}", v));
    root->Commit();
  }
  auto root2 = NewStore(database, nullptr);
  root2->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
  root2->MountStoreWithDB(late, StoreType::StoreTypeVARNEL, nullptr);
  root2->SetVARNELSyncPruning(true);
  // late joins at version 4, so its first commit is version 5 and no earlier version of it exists.
  types::StoreUpgrades up{{"late"}, {}, {}};
  ASSERT_FALSE(root2->LoadLatestVersionAndUpgrade(&up));
  root2->GetKVStore(late)->Set("x", "y");
  root2->Commit();

  // Version 2 is older than late. The view still offers that store, but empty, instead of failing
  // as a whole.
  auto old = root2->CacheMultiStoreWithVersion(2);
  ASSERT_TRUE(old.has_value()) << old.error().Message();
  EXPECT_EQ((*old)->GetKVStore(bank)->Get("k"), "v2");
  EXPECT_FALSE((*old)->GetKVStore(late)->Has("x"));  // did not exist then
  (*old)->GetKVStore(bank)->Set("k", "scratch");     // a branch of a view never writes back
  EXPECT_EQ(root2->GetKVStore(bank)->Get("k"), "v4");

  // Pruning up to 2 must make version 1 unavailable as soon as the call returns, since the next
  // line asks for it.
  ASSERT_FALSE(root2->PruneStores(2));
  auto pruned = root2->CacheMultiStoreWithVersion(1);
  ASSERT_FALSE(pruned.has_value());
  // Finding the text at position 0 means the message starts with it; the remainder is left
  // unchecked.
  EXPECT_EQ(pruned.error().Message().rfind("version mismatch on immutable VARNEL tree", 0), 0u);
}

TEST(RootMulti, ListenersAndPopStateCache) {
  auto root = NewStore(memDB(), nullptr);
  auto bank = types::NewKVStoreKey("bank");
  auto acc = types::NewKVStoreKey("acc");
  root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
  root->MountStoreWithDB(acc, StoreType::StoreTypeVARNEL, nullptr);
  root->AddListeners({bank, acc});
  root->AddListeners({bank});  // keeps the listener
  EXPECT_TRUE(root->ListeningEnabled(bank));
  // Listening is tied to the key object, so another key with the same name is not listened to.
  EXPECT_FALSE(root->ListeningEnabled(types::NewKVStoreKey("bank")));
  ASSERT_FALSE(root->LoadLatestVersion());
  // z is written before a so that write order and key order differ and the checks below can tell
  // them apart.
  root->GetKVStore(bank)->Set("z", "1");
  root->GetKVStore(bank)->Set("a", "2");
  auto branch = root->CacheMultiStore();
  branch->GetKVStore(acc)->Set("q", "3");
  // p was never set, yet its deletion is still reported as a change.
  branch->GetKVStore(acc)->Delete("p");
  branch->Write();
  auto pairs = root->PopStateCache();
  // Two direct writes and two from the branch make four. Registering bank twice must not record
  // its writes twice.
  ASSERT_EQ(pairs.size(), 4u);
  // The pairs are grouped by store, with acc ahead of bank although bank was mounted and written
  // first.
  EXPECT_EQ(pairs[0].StoreKey, "acc");
  EXPECT_EQ(pairs[0].Key, "p");  // a branch writes back in key order
  EXPECT_TRUE(pairs[0].Delete);
  EXPECT_EQ(pairs[1].Key, "q");
  EXPECT_EQ(pairs[2].StoreKey, "bank");
  EXPECT_EQ(pairs[2].Key, "z");  // direct writes in write order
  EXPECT_EQ(pairs[3].Key, "a");
  // Popping hands the pairs over and empties the cache, so no change is reported twice.
  EXPECT_TRUE(root->PopStateCache().empty());
}

TEST(RootMulti, RollbackAndReplay) {
  auto database = memDB();
  auto bank = types::NewKVStoreKey("bank");
  auto acc = types::NewKVStoreKey("acc");
  auto root = NewStore(database, nullptr);
  root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
  root->MountStoreWithDB(acc, StoreType::StoreTypeVARNEL, nullptr);
  // The cache sits between readers and the trees, so a rollback has to deal with it as well as
  // with the trees.
  root->SetInterBlockCache(cache::NewCommitKVStoreCacheManager(100));
  ASSERT_FALSE(root->LoadLatestVersion());
  // The writes depend only on v, so running the same block again on the same state must give the
  // same commit id. The replay below relies on this.
  auto block = [&](int v) {
    root->GetKVStore(bank)->Set("k", fmt::format("v{}", v));
    root->GetKVStore(acc)->Set(fmt::format("a{}", v), "x");
    return root->Commit();
  };
  std::vector<types::CommitID> ids;
  for (int v = 1; v <= 5; ++v) ids.push_back(block(v));
  EXPECT_EQ(root->GetKVStore(bank)->Get("k"), "v5");  // now in the inter-block cache

  EXPECT_EQ(root->RollbackToVersion(0).Message(), "invalid rollback height target: 0");
  // ids starts at version 1, so ids[2] is the commit of version 3 that the store must now match in
  // memory and in the database.
  ASSERT_FALSE(root->RollbackToVersion(3));
  EXPECT_EQ(root->LatestVersion(), 3);
  EXPECT_EQ(database->Get("s/latest").value(), Bytes("\x08\x03", 2));
  EXPECT_EQ(root->LastCommitID().Hash, ids[2].Hash);
  EXPECT_EQ(root->GetKVStore(bank)->Get("k"), "v3");  // no stale cached value
  EXPECT_EQ(treeOf(*root, acc).LastCommitID().Version, 3);
  // Equal ids cover version and hash, which shows that nothing from the discarded versions 4 and 5
  // leaked into the replay.
  EXPECT_EQ(block(4), ids[3]);
  EXPECT_EQ(block(5), ids[4]);

  // A rollback one store cannot follow changes nothing.
  auto late = types::NewKVStoreKey("late");
  auto root2 = NewStore(database, nullptr);
  for (const auto& k : {bank, acc, late}) root2->MountStoreWithDB(k, StoreType::StoreTypeVARNEL, nullptr);
  types::StoreUpgrades up{{"late"}, {}, {}};
  // late is added at version 5 and first committed at 6, so it has no version 4 to return to,
  // while bank and acc do.
  ASSERT_FALSE(root2->LoadLatestVersionAndUpgrade(&up));
  root2->GetKVStore(late)->Set("l", "1");
  auto six = root2->Commit();
  Error e = root2->RollbackToVersion(4);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("cannot roll back store late to version 4: ", 0), 0u) << e.Message();
  EXPECT_EQ(root2->LastCommitID(), six);
  EXPECT_EQ(GetLatestVersion(*database), 6);
  // bank could have gone back to 4 by itself. That it still has version 5 shows that no tree was
  // trimmed before late refused.
  EXPECT_TRUE(treeOf(*root2, bank).VersionExists(5));
  // A new store on the same database shows that the recorded state is unchanged too, not just the
  // one in memory.
  auto reopened = NewStore(database, nullptr);
  for (const auto& k : {bank, acc, late}) reopened->MountStoreWithDB(k, StoreType::StoreTypeVARNEL, nullptr);
  ASSERT_FALSE(reopened->LoadLatestVersion());
  EXPECT_EQ(reopened->LastCommitID(), six);
  // A target above the latest version, 6, is refused as well. The message names acc although bank
  // was mounted first.
  EXPECT_EQ(reopened->RollbackToVersion(9).Message().rfind("cannot roll back store acc to version 9", 0), 0u);
}

// An interrupted rollback (target recorded, trees not yet trimmed) completes
// at the next load.
TEST(RootMulti, InterruptedRollbackCompletesAtLoad) {
  auto database = memDB();
  auto bank = types::NewKVStoreKey("bank");
  auto open = [&] {
    auto root = NewStore(database, nullptr);
    root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
    EXPECT_FALSE(root->LoadLatestVersion());
    return root;
  };
  std::vector<types::CommitID> ids;
  {
    auto root = open();
    for (int v = 1; v <= 4; ++v) {
      root->GetKVStore(bank)->Set("k", fmt::format("v{}", v));
      ids.push_back(root->Commit());
    }
    // Recording version 2 as the latest, with its own commit info, leaves the tree still holding
    // versions 3 and 4. That is the state the next load has to repair.
    auto ci = root->GetCommitInfo(2);
    ASSERT_TRUE(ci.has_value());
    flushMetadata(*database, core::NewNopLogger(), 2, &*ci);  // then the process dies
  }
  auto root = open();
  EXPECT_EQ(root->LastCommitID(), ids[1]);
  EXPECT_EQ(treeOf(*root, bank).LastCommitID().Version, 2);
  EXPECT_FALSE(treeOf(*root, bank).VersionExists(3));
  // Version 3 is committed a second time with another value, which needs the old version 3 to be
  // gone from the tree.
  root->GetKVStore(bank)->Set("k", "other");
  EXPECT_EQ(root->Commit().Version, 3);
}

// An exporter holding a later version refuses its deletion: the rollback
// must fail before it changes anything, so that the store commits on.
TEST(RootMulti, RollbackRefusedByAnExporterChangesNothing) {
  auto database = memDB();
  auto bank = types::NewKVStoreKey("bank");
  auto acc = types::NewKVStoreKey("acc");
  auto root = NewStore(database, nullptr);
  root->MountStoreWithDB(acc, StoreType::StoreTypeVARNEL, nullptr);
  root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
  ASSERT_FALSE(root->LoadLatestVersion());
  types::CommitID last;
  for (int v = 1; v <= 5; ++v) {
    root->GetKVStore(acc)->Set("a", fmt::format("v{}", v));
    root->GetKVStore(bank)->Set("k", fmt::format("v{}", v));
    last = root->Commit();
  }
  {
    // The open exporter counts as an active reader of version 5. A rollback that trimmed store by
    // store would already have cut acc by the time bank refused, and the check on acc below rules
    // that out.
    auto exporter = treeOf(*root, bank).Export(5);  // bank sorts after acc
    ASSERT_TRUE(exporter.has_value());
    Error e = root->RollbackToVersion(3);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), "cannot roll back store bank to version 3: unable to delete version 5 with 1 active readers");
    EXPECT_EQ(root->LastCommitID(), last);
    EXPECT_EQ(GetLatestVersion(*database), 5);
    EXPECT_TRUE(treeOf(*root, acc).VersionExists(5));
    (*exporter)->Close();
  }
  // With the exporter closed, the store goes on from version 5 as if the rollback had never been
  // asked for.
  root->GetKVStore(bank)->Set("k", "v6");
  EXPECT_EQ(root->Commit().Version, 6);
}

// A damaged database is an error at load, never a wrong app hash or a panic.
TEST(RootMulti, DamagedRootHashOrLatestVersionFailsTheLoad) {
  auto database = memDB();
  auto bank = types::NewKVStoreKey("bank");
  auto open = [&] {
    auto root = NewStore(database, nullptr);
    root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
    // Returns the error next to the store instead of asserting on it, because some of the loads
    // below are meant to fail.
    return std::make_pair(root, root->LoadLatestVersion());
  };
  {
    auto [root, err] = open();
    ASSERT_FALSE(err);
    for (int v = 1; v <= 2; ++v) {
      root->GetKVStore(bank)->Set("k", fmt::format("v{}", v));
      root->Commit();
    }
  }
  // The first value() unwraps the result of the read, the second the optional that tells whether
  // the key exists. The bytes are kept to restore the record later.
  const Bytes good = database->Get("s/2").value().value();
  auto ci = commitinfo::UnmarshalCommitInfo(good);
  ASSERT_TRUE(ci.has_value());
  const Bytes realHash = ci->StoreInfos.at(0).CommitId.Hash;
  // Only the recorded hash is changed; the tree keeps its real one. The load must therefore
  // compare the two, and its message shows both in hex, 32 bytes of 07 giving 64 digits.
  ci->StoreInfos.at(0).CommitId.Hash = Bytes(32, '\x07');
  ASSERT_FALSE(database->Set("s/2", commitinfo::Marshal(*ci)));
  {
    auto [root, err] = open();
    EXPECT_EQ(err.Message(), fmt::format("store bank at version 2 has root hash {}, but the commit info records {}",
                                         core::HexLower(realHash), std::string(64, '0').replace(0, 64, "0707070707070707070707070707070707070707070707070707070707070707")));
  }
  ASSERT_FALSE(database->Set("s/2", good));
  // 0xff has its top bit set, which in a varint means another byte follows, and here there is
  // none.
  ASSERT_FALSE(database->Set("s/latest", Bytes("\x08\xff", 2)));  // a cut varint
  {
    auto [root, err] = open();
    EXPECT_EQ(err.Message(), "failed to read the latest version: invalid Int64Value: truncated varint");
  }
  // Both records are whole again, and the load succeeds at version 2, so the failed attempts did
  // no lasting damage.
  ASSERT_FALSE(database->Set("s/latest", Bytes("\x08\x02", 2)));
  auto [root, err] = open();
  EXPECT_FALSE(err);
  EXPECT_EQ(root->LatestVersion(), 2);
}

TEST(RootMulti, InterBlockCacheIsFreshAfterReload) {
  auto database = memDB();
  auto bank = types::NewKVStoreKey("bank");
  auto mgr = cache::NewCommitKVStoreCacheManager(100);
  auto root = NewStore(database, nullptr);
  root->MountStoreWithDB(bank, StoreType::StoreTypeVARNEL, nullptr);
  root->SetInterBlockCache(mgr);
  ASSERT_FALSE(root->LoadLatestVersion());
  root->GetKVStore(bank)->Set("k", "v1");
  root->Commit();
  root->GetKVStore(bank)->Set("k", "v2");
  root->Commit();
  EXPECT_EQ(root->GetKVStore(bank)->Get("k"), "v2");
  // GetKVStore hands out the caching view, while GetStore returns the store beneath it.
  EXPECT_TRUE(std::dynamic_pointer_cast<cache::CommitKVStoreCache>(root->GetKVStore(bank)));
  EXPECT_FALSE(std::dynamic_pointer_cast<cache::CommitKVStoreCache>(root->GetStore(bank)));

  // Reloads the same store object at an older version. The cache manager stays in place and last
  // held v2, so reading v1 shows that the old entry is not served.
  ASSERT_FALSE(root->LoadVersion(1));
  EXPECT_EQ(root->GetKVStore(bank)->Get("k"), "v1");
  // Writes after the reload reach the reloaded tree.
  root->GetKVStore(bank)->Set("k", "v3");
  // Reads the tree beneath the cache. A view still bound to the tree from before the reload would
  // leave v1 here.
  EXPECT_EQ(treeOf(*root, bank).Get("k"), "v3");
}

}  // namespace
}  // namespace framework::store::rootmulti
