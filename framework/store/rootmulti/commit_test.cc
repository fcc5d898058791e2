/*
 * Runs whole commits on a root store over an in-memory database and checks the hashes, the stored
 * records, the version numbers, recovery and pruning. A restart is played by opening a second root
 * on the same database, so only what was written there carries over. Some tests commit a tree
 * directly, behind the root's back, to get the state of a commit that was cut short. An empty
 * Error converts to false, so ASSERT_FALSE around a call means that it succeeded.
 */
#include <gtest/gtest.h>

#include "framework/store/commitinfo/commit_info.h"
#include "framework/store/rootmulti/testutil_test.h"

namespace framework::store::rootmulti {
namespace {

using namespace testing;

// Vectors computed independently (Python hashlib): a tree holding only k=v
// at version 1, and the app hashes of the stores bank (that tree) and acc
// (a tree holding only a=1 at version 1).
constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kBankTreeHash = "85af3167d4a0b8cc24a87766e924a77c847a7fb17deefece7f53573f0597ab64";
constexpr std::string_view kAppHashBank = "66d67246c201d5bbc9ee40a863c09effc6d11949319e3f059fe0b1f2e5d5d536";
constexpr std::string_view kAppHashAccBank = "0500663f3e15f39d7289f6a4dc9138b11cb977a278dced0c45f5fb3442db4d8c";

TEST(RootMultiCommit, AppHashVectors) {
  {
    auto root = NewStore(memDB(), nullptr);
    // Transient and memory stores have no entry in the commit info, so the commit advances to
    // version 1 while the hash stays that of an empty list.
    root->MountStoreWithDB(types::NewTransientStoreKey("t"), types::StoreType::StoreTypeTransient, nullptr);
    root->MountStoreWithDB(types::NewMemoryStoreKey("m"), types::StoreType::StoreTypeMemory, nullptr);
    ASSERT_FALSE(root->LoadLatestVersion());
    EXPECT_EQ(core::HexLower(root->LastCommitID().Hash), kEmptyHash);
    auto id = root->Commit();
    EXPECT_EQ(id.Version, 1);
    EXPECT_EQ(core::HexLower(id.Hash), kEmptyHash);
  }
  // The second pass adds acc, which is mounted after bank.
  for (bool withAcc : {false, true}) {
    auto root = NewStore(memDB(), nullptr);
    auto bank = types::NewKVStoreKey("bank");
    auto acc = types::NewKVStoreKey("acc");
    root->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
    if (withAcc) root->MountStoreWithDB(acc, types::StoreType::StoreTypeVARNEL, nullptr);
    ASSERT_FALSE(root->LoadLatestVersion());
    root->GetKVStore(bank)->Set("k", "v");
    if (withAcc) root->GetKVStore(acc)->Set("a", "1");
    // Taken before the commit, with version 0 in its entries, and still expected to equal the
    // committed hash below. This holds only as long as the version does not enter the hash.
    Bytes working = root->WorkingHash();
    auto id = root->Commit();
    EXPECT_EQ(core::HexLower(treeOf(*root, bank).LastCommitID().Hash), kBankTreeHash);
    EXPECT_EQ(core::HexLower(id.Hash), withAcc ? kAppHashAccBank : kAppHashBank);
    EXPECT_EQ(working, id.Hash);
    EXPECT_EQ(root->LastCommitID(), id);
  }
}

TEST(RootMultiCommit, DatabaseStoresAreCommittedButNotWorkingHashed) {
  auto root = NewStore(memDB(), nullptr);
  auto bank = types::NewKVStoreKey("bank");
  auto raw = types::NewKVStoreKey("raw");
  root->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
  root->MountStoreWithDB(raw, types::StoreType::StoreTypeDB, nullptr);
  ASSERT_FALSE(root->LoadLatestVersion());
  root->GetKVStore(bank)->Set("k", "v");
  root->GetKVStore(raw)->Set("x", "y");
  // The raw store already holds x=y here, yet the working hash is that of bank alone.
  EXPECT_EQ(core::HexLower(root->WorkingHash()), kAppHashBank);
  auto id = root->Commit();
  // The commit records raw as a second entry, which changes the hash.
  EXPECT_NE(core::HexLower(id.Hash), kAppHashBank);
  auto ci = root->GetCommitInfo(1);
  ASSERT_TRUE(ci.has_value());
  ASSERT_EQ(ci->StoreInfos.size(), 2u);
  // Entries follow the name order of the stores, so bank is at index 0 and raw at index 1.
  EXPECT_EQ(ci->StoreInfos[1].Name, "raw");
  EXPECT_EQ(ci->StoreInfos[1].CommitId, (types::CommitID{-1, "FAKE_HASH"}));
  EXPECT_EQ(ci->Hash(), id.Hash);
}

TEST(RootMultiCommit, LatestVersionRecordBytes) {
  auto database = memDB();
  auto root = NewStore(database, nullptr);
  root->MountStoreWithDB(types::NewKVStoreKey("bank"), types::StoreType::StoreTypeVARNEL, nullptr);
  ASSERT_FALSE(root->LoadLatestVersion());
  // No record exists yet, so these are the fallback values: 0 for the latest version and 1 for the
  // earliest.
  EXPECT_EQ(GetLatestVersion(*database), 0);
  EXPECT_EQ(GetEarliestVersion(*database), 1);
  root->Commit();
  // 08 is the tag of field 1 as a varint, followed by version 1.
  EXPECT_EQ(database->Get("s/latest").value(), Bytes("\x08\x01", 2));
  for (int i = 2; i <= 300; ++i) root->Commit();
  // 300 needs two varint bytes: AC carries the low seven bits and the continuation bit, and 02
  // stands for 2 * 128.
  EXPECT_EQ(database->Get("s/latest").value(), Bytes("\x08\xAC\x02", 3));
  EXPECT_EQ(GetLatestVersion(*database), 300);

  EXPECT_EQ(EncodeInt64Value(0), "");
  EXPECT_EQ(EncodeInt64Value(-1).size(), 11u);
  EXPECT_EQ(DecodeInt64Value(EncodeInt64Value(-5)).value(), -5);
  // In order: a tag without a value, a varint that never ends, a length of 5 with two bytes left,
  // and field number 0.
  for (std::string_view bad : {"\x08", "\x08\x80", "\x0a\x05xx", "\x07"}) {
    EXPECT_FALSE(DecodeInt64Value(bad).has_value()) << core::HexLower(bad);
  }
  // A cut-off record must not pass for version 0, which would look like a new database, so the
  // getter has to panic.
  ASSERT_FALSE(database->Set("s/latest", Bytes("\x08\x80", 2)));
  EXPECT_NE(panicText([&] { GetLatestVersion(*database); }), "<no panic>");
}

TEST(RootMultiCommit, InitialVersionAndHeaderMismatch) {
  // 0 and 1 both start at version 1, while 10 starts at 10; the next commit adds one in each case.
  for (int64_t initial : {0, 1, 10}) {
    auto root = NewStore(memDB(), nullptr);
    auto bank = types::NewKVStoreKey("bank");
    root->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
    ASSERT_FALSE(root->LoadLatestVersion());
    ASSERT_FALSE(root->SetInitialVersion(initial));
    root->SetCommitHeader(CommitHeader{999, {5, 6}});  // a different height only logs
    root->GetKVStore(bank)->Set("k", "v");
    const int64_t first = initial > 1 ? initial : 1;
    EXPECT_EQ(root->Commit().Version, first);
    EXPECT_EQ(root->Commit().Version, first + 1);
    // The tree has to count along with the root. If its version lagged or ran ahead, commitStores
    // would misjudge whether it is already saved.
    EXPECT_EQ(treeOf(*root, bank).LastCommitID().Version, first + 1);
    EXPECT_EQ(root->GetCommitInfo(first)->Timestamp, (commitinfo::Timestamp{5, 6}));
  }
}

// Commit times are remembered for queries, and a rollback that rewrites a
// version's record forgets them.
TEST(RootMultiCommit, CommitTimesFollowARollback) {
  auto root = NewStore(memDB(), nullptr);
  auto bank = types::NewKVStoreKey("bank");
  root->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
  ASSERT_FALSE(root->LoadLatestVersion());
  // The seconds double as the stored value, so each commit changes the tree and the two commits of
  // version 3 hold different data.
  auto commit = [&](int64_t v, commitinfo::Timestamp t) {
    root->SetCommitHeader(CommitHeader{v, t});
    root->GetKVStore(bank)->Set("k", std::to_string(t.Seconds));
    EXPECT_EQ(root->Commit().Version, v);
  };
  for (int64_t v = 1; v <= 3; ++v) commit(v, {100 + v, 0});
  EXPECT_EQ(*root->CommitTimestamp(3), (commitinfo::Timestamp{103, 0}));
  // The repeated query must give the same time. Version 3 has now been asked for, so a remembered
  // time exists that the rollback has to drop.
  EXPECT_EQ(*root->CommitTimestamp(3), (commitinfo::Timestamp{103, 0}));
  ASSERT_FALSE(root->RollbackToVersion(2));
  // Writes version 3 again with another time; an answer of 103 below would be the stale one.
  commit(3, {900, 1});
  EXPECT_EQ(*root->CommitTimestamp(3), (commitinfo::Timestamp{900, 1}));
  EXPECT_EQ(root->CommitTimestamp(9).error().Message(), "no commit info found");
}

// A kill after the trees saved the next version but before its metadata was
// written: the reopened root is at the last complete version with every
// tree there, and committing other data from there works.
TEST(RootMultiCommit, RecoversFromAnInterruptedCommit) {
  // With 0 the very first commit is cut short and no metadata exists; with 2 it is the third.
  for (int64_t complete : {0, 2}) {
    auto database = memDB();
    auto bank = types::NewKVStoreKey("bank");
    auto acc = types::NewKVStoreKey("acc");
    // Each call builds a new root on the same database, as a restarted process would.
    auto open = [&] {
      auto root = NewStore(database, nullptr);
      root->MountStoreWithDB(acc, types::StoreType::StoreTypeVARNEL, nullptr);
      root->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
      EXPECT_FALSE(root->LoadLatestVersion());
      return root;
    };
    // Stays at its default when nothing was completed, which is why it is compared only for
    // complete > 0.
    types::CommitID last;
    {
      auto root = open();
      for (int v = 1; v <= complete; ++v) {
        root->GetKVStore(bank)->Set("k", fmt::format("v{}", v));
        last = root->Commit();
      }
      // The interrupted commit: bank saves the next version, then the process dies.
      root->GetKVStore(bank)->Set("k", "lost");
      root->GetKVStore(bank)->Set("only-in-lost", "x");
      // Commits the tree itself and not the root, so bank is saved at complete + 1 while the
      // latest version record still says complete and acc has saved nothing.
      treeOf(*root, bank).Commit();
    }
    auto root = open();
    EXPECT_EQ(root->LastCommitID().Version, complete);
    EXPECT_EQ(treeOf(*root, bank).LastCommitID().Version, complete);
    EXPECT_EQ(treeOf(*root, acc).LastCommitID().Version, complete);
    // Written only in the lost version, so finding it would mean that loading kept that version.
    EXPECT_FALSE(root->GetKVStore(bank)->Has("only-in-lost"));
    if (complete > 0) {
      EXPECT_EQ(root->LastCommitID(), last);
      EXPECT_EQ(root->WorkingHash(), last.Hash);  // the trees hold exactly that version
    }
    // Uses other data than the lost commit for the same version number, which works only if the
    // leftover tree version is really gone.
    root->GetKVStore(bank)->Set("k", "different");
    auto id = root->Commit();
    EXPECT_EQ(id.Version, complete + 1);
    EXPECT_EQ(root->GetKVStore(bank)->Get("k"), "different");
    // A third root reads the result back from the database, not from the memory of the root that
    // wrote it.
    auto again = open();
    EXPECT_EQ(again->LastCommitID(), id);
  }
}

TEST(RootMultiCommit, ReplayedTreeVersionIsNotSavedAgain) {
  auto root = NewStore(memDB(), nullptr);
  auto bank = types::NewKVStoreKey("bank");
  auto acc = types::NewKVStoreKey("acc");
  root->MountStoreWithDB(acc, types::StoreType::StoreTypeVARNEL, nullptr);
  root->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
  ASSERT_FALSE(root->LoadLatestVersion());
  root->GetKVStore(bank)->Set("k", "v");
  // There is no reopening in this test, so the tree stays at version 1 and commitStores finds it
  // at the version being committed. It must take over the saved hash and not call Commit again,
  // which would move bank to version 2.
  auto saved = treeOf(*root, bank).Commit();  // already at version 1 in this process
  root->GetKVStore(acc)->Set("a", "1");
  auto id = root->Commit();
  EXPECT_EQ(id.Version, 1);
  // The same hash as when both trees are saved by the root itself.
  EXPECT_EQ(core::HexLower(id.Hash), kAppHashAccBank);
  EXPECT_EQ(treeOf(*root, bank).LastCommitID(), saved);
}

TEST(RootMultiCommit, PruneStores) {
  auto database = memDB();
  auto root = NewStore(database, nullptr);
  auto bank = types::NewKVStoreKey("bank");
  root->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
  root->SetVARNELSyncPruning(true);
  ASSERT_FALSE(root->LoadLatestVersion());
  for (int v = 1; v <= 10; ++v) {
    root->GetKVStore(bank)->Set("k", fmt::format("v{}", v));
    root->Commit();
  }
  // Heights of 0 or less return before any work, so not even the earliest version record is
  // written.
  for (int64_t h : {0, -5}) {
    EXPECT_FALSE(root->PruneStores(h));
    EXPECT_FALSE(database->Get("s/earliest").value().has_value());
  }
  // The height is included: version 3 goes, 4 is the first one left.
  EXPECT_FALSE(root->PruneStores(3));
  EXPECT_EQ(root->EarliestVersion(), 4);
  EXPECT_FALSE(treeOf(*root, bank).VersionExists(3));
  EXPECT_TRUE(treeOf(*root, bank).VersionExists(4));
  // Below the earliest kept version: the record does not move down.
  EXPECT_FALSE(root->PruneStores(2));
  EXPECT_EQ(root->EarliestVersion(), 4);

  // A store whose versions begin later keeps them; the others are pruned.
  auto late = types::NewKVStoreKey("late");
  auto root2 = NewStore(database, nullptr);
  root2->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
  root2->MountStoreWithDB(late, types::StoreType::StoreTypeVARNEL, nullptr);
  root2->SetVARNELSyncPruning(true);
  // Adds late to a database that is already at version 10, so the two commits below are 11 and 12
  // and the first version of late is 11.
  types::StoreUpgrades up{{"late"}, {}, {}};
  ASSERT_FALSE(root2->LoadLatestVersionAndUpgrade(&up));
  root2->GetKVStore(late)->Set("x", "y");
  root2->Commit();
  root2->Commit();
  // late has nothing at or below 5. That must not fail the call or hold back bank and the earliest
  // version record.
  EXPECT_FALSE(root2->PruneStores(5));
  EXPECT_EQ(root2->EarliestVersion(), 6);
  EXPECT_FALSE(treeOf(*root2, bank).VersionExists(5));
  EXPECT_TRUE(treeOf(*root2, late).VersionExists(11));
}

TEST(RootMultiCommit, PruningDuringCommit) {
  auto root = NewStore(memDB(), nullptr);
  auto bank = types::NewKVStoreKey("bank");
  root->MountStoreWithDB(bank, types::StoreType::StoreTypeVARNEL, nullptr);
  root->SetVARNELSyncPruning(true);
  // Keeps 2 versions below the current one and prunes at multiples of 10, so the 20 commits below
  // reach such a height twice.
  root->SetPruning(pruning::NewCustomPruningOptions(2, 10));
  ASSERT_FALSE(root->LoadLatestVersion());
  for (int v = 1; v <= 20; ++v) {
    root->GetKVStore(bank)->Set("k", fmt::format("v{}", v));
    EXPECT_EQ(root->Commit().Version, v);
  }
  // Asks only that the record has moved, without fixing the height that the pruning manager chose.
  EXPECT_GT(root->EarliestVersion(), 1);
  // At height 20 the two versions to keep below it are 19 and 18, so 18 is the oldest that must
  // survive.
  EXPECT_TRUE(treeOf(*root, bank).VersionExists(18));
  EXPECT_FALSE(treeOf(*root, bank).VersionExists(1));
}

}  // namespace
}  // namespace framework::store::rootmulti
