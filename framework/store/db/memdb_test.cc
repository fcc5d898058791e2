#include "framework/store/db/memdb.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "framework/core/blocked_test.h"
#include "framework/store/db/testutil_test.h"

namespace framework::store::db {
namespace {

using testing::Drain;

// Starts a Set on another thread and tells whether it waits (asleep in the
// Set, not through it); the thread is joined by Finish.
class BackgroundSet {
 public:
  BackgroundSet(MemDB& db, Bytes key) : t_([&db, key, this] {
    id_ = core::testing::ThreadID();
    EXPECT_FALSE(db.Set(key, "w"));
    done_ = true;
  }) {}
  bool Waits() { return core::testing::WaitUntilAsleepOr(id_, [this] { return done_.load(); }) && !done_; }
  void Finish() { t_.join(); }

 private:
  core::testing::PublishedID id_{0};
  std::atomic<bool> done_{false};
  std::thread t_;
};

TEST(MemDBTest, StatsByteSizeAndClose) {
  auto db = NewMemDB();
  auto stats = db->Stats();
  EXPECT_EQ(stats["database.type"], "memDB");
  EXPECT_EQ(stats["database.size"], "0");

  auto b = db->NewBatch();
  ASSERT_FALSE(b->Set("abc", "12345"));
  ASSERT_FALSE(b->Delete("xyz"));
  EXPECT_EQ(*b->GetByteSize(), 11);
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(b->GetByteSize().error().Message(), "batch has been written or closed");
  EXPECT_EQ(db->Stats()["database.size"], "1");

  // Close keeps the data and the database usable.
  EXPECT_FALSE(db->Close());
  EXPECT_EQ(*db->Get("abc"), OptBytes("12345"));
  EXPECT_FALSE(db->Set("after", "close"));
}

TEST(MemDBTest, PrintFormat) {
  auto db = NewMemDB();
  ASSERT_FALSE(db->Set(Bytes("\x0a\xff", 2), Bytes("\x01")));
  ASSERT_FALSE(db->Set("b", ""));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(db->Print());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[0AFF]:\t[01]\n[62]:\t[]\n");
}

TEST(MemDBTest, LockingIteratorHoldsWritersUntilClosedOrExhausted) {
  auto db = NewMemDB();
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(db->Set(fmt::format("k{:03}", i), "v"));

  // Closed after one item: the lock is released.
  auto it = std::move(*db->Iterator(std::nullopt, std::nullopt));
  ASSERT_TRUE(it->Valid());
  BackgroundSet w1(*db, "w1");
  EXPECT_TRUE(w1.Waits());  // held back while the iterator is open
  EXPECT_FALSE(it->Close());
  w1.Finish();
  EXPECT_EQ(*db->Get("w1"), OptBytes("w"));

  // Read to the end: released at exhaustion, without Close.
  auto rev = std::move(*db->ReverseIterator(std::nullopt, Bytes("k005")));
  BackgroundSet w2(*db, "w2");
  EXPECT_TRUE(w2.Waits());
  int n = 0;
  for (; rev->Valid(); rev->Next()) ++n;
  EXPECT_EQ(n, 5);
  w2.Finish();
  EXPECT_EQ(*db->Get("w2"), OptBytes("w"));

  // An empty iterator holds nothing.
  auto none = std::move(*db->Iterator(Bytes("zzz"), std::nullopt));
  EXPECT_FALSE(none->Valid());
  EXPECT_FALSE(db->Set("w3", "w"));
  // Destroying an open iterator releases too.
  { auto open = std::move(*db->Iterator(std::nullopt, std::nullopt)); }
  EXPECT_FALSE(db->Set("w4", "w"));
}

TEST(MemDBTest, NonLockingIteratorSurvivesWritesFromItsOwnThread) {
  auto db = NewMemDB();
  for (const char* k : {"a", "b", "c", "d"}) ASSERT_FALSE(db->Set(k, k));

  auto it = std::move(*db->IteratorNoMtx(std::nullopt, std::nullopt));
  ASSERT_EQ(it->Key(), "a");
  ASSERT_FALSE(db->Delete("a"));  // the current item goes
  ASSERT_FALSE(db->Delete("b"));  // and the next one
  ASSERT_FALSE(db->Set("bb", "new"));  // a key ahead is seen
  EXPECT_EQ(it->Key(), "a");  // the item as stepped onto
  it->Next();
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Key(), "bb");
  EXPECT_EQ(it->Value(), "new");
  EXPECT_EQ(Drain(*it), (std::vector<Bytes>{"bb", "c", "d"}));

  auto rev = std::move(*db->ReverseIteratorNoMtx(std::nullopt, Bytes("d")));
  ASSERT_EQ(rev->Key(), "c");
  ASSERT_FALSE(db->Delete("c"));
  ASSERT_FALSE(db->Set("c", "again"));  // re-inserted behind the cursor's key: not revisited
  rev->Next();
  EXPECT_EQ(Drain(*rev), (std::vector<Bytes>{"bb"}));
  EXPECT_EQ(db->IteratorNoMtx(OptView(""), std::nullopt).error(), errKeyEmpty);
}

}  // namespace
}  // namespace framework::store::db
