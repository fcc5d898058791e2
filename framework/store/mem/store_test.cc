/*
 * Checks that the memory store keeps its contents across Commit while reporting an empty commit,
 * ignores pruning changes, and works on a database the caller supplies, with branch writes
 * arriving there.
 */
#include "framework/store/mem/store.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"

namespace framework::store::mem {
namespace {

using types::OptBytes;

TEST(MemStoreTest, CommitKeepsContentsAndCommitsNothing) {
  auto s = NewStore();
  s->Set("k", types::BytesView("v"));
  // Two rounds show that a repeated Commit does not advance the version.
  for (int i = 0; i < 2; ++i) {
    const types::CommitID id = s->Commit();
    EXPECT_EQ(id.Version, 0);
    EXPECT_TRUE(id.Hash.empty());
  }
  EXPECT_EQ(s->Get("k"), OptBytes("v"));
  EXPECT_EQ(s->LastCommitID(), types::CommitID{});
  EXPECT_TRUE(s->WorkingHash().empty());
}

TEST(MemStoreTest, KindAndPruning) {
  auto s = NewStore();
  EXPECT_EQ(static_cast<int>(s->GetStoreType()), 4);
  const pruning::PruningOptions want{0, 0, pruning::PruningStrategy::PruningCustom};
  EXPECT_EQ(s->GetPruning(), want);
  EXPECT_EQ(static_cast<int>(s->GetPruning().Strategy), 3);
  s->SetPruning(pruning::NewPruningOptions(pruning::PruningStrategy::PruningDefault));
  EXPECT_EQ(s->GetPruning(), want);
}

TEST(MemStoreTest, OverAGivenDatabaseWithBranches) {
  std::shared_ptr<db::DB> d = db::NewMemDB();
  // Set returns an error that tests true on failure, so ASSERT_FALSE means the write succeeded.
  ASSERT_FALSE(d->Set("a", types::BytesView("1")));
  auto s = NewStoreWithDB(d);
  EXPECT_EQ(s->Get("a"), OptBytes("1"));
  try {
    s->Set("", types::BytesView("v"));
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "key is nil or empty");
  }
  auto branch = s->CacheWrap();
  auto kv = std::dynamic_pointer_cast<types::KVStore>(branch);
  ASSERT_NE(kv, nullptr);
  kv->Set("b", types::BytesView("2"));
  // The write waits in the branch until Write is called.
  EXPECT_FALSE(d->Has("b").value());
  branch->Write();
  EXPECT_EQ(d->Get("b").value(), OptBytes("2"));
}

}  // namespace
}  // namespace framework::store::mem
