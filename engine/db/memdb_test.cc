// The in-memory backend beyond the shared contract: what its read lock
// holds back and releases, and that closing leaves the data.
#include "engine/db/memdb.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/db/testutil_test.h"
#include "framework/core/blocked_test.h"

namespace engine::db {
namespace {

using testing::Drain;
using testing::Keys;

TEST(EngineMemDB, WalksOfThreeKeys) {
  auto db = NewMemDB();
  EXPECT_EQ(Keys(db->Iterator(std::nullopt, std::nullopt)), std::vector<Bytes>{});
  for (const char* k : {"a", "b", "c"}) ASSERT_FALSE(db->Set(k, k));
  struct Case {
    OptBytes start, end;
    bool reverse;
    std::vector<Bytes> want;
  };
  const std::vector<Case> cases = {
      {"a", "c", true, {"b", "a"}},
      {"a", "c", false, {"a", "b"}},
      {std::nullopt, std::nullopt, true, {"c", "b", "a"}},
      {"b", std::nullopt, true, {"c", "b"}},
  };
  for (const auto& c : cases) {
    for (bool locked : {true, false}) {
      auto s = framework::core::View(c.start), e = framework::core::View(c.end);
      auto it = c.reverse ? (locked ? db->ReverseIterator(s, e) : db->ReverseIteratorNoMtx(s, e))
                          : (locked ? db->Iterator(s, e) : db->IteratorNoMtx(s, e));
      EXPECT_EQ(Keys(std::move(it)), c.want);
    }
  }
  EXPECT_FALSE(db->IteratorNoMtx(Bytes(), std::nullopt).has_value());
}

TEST(EngineMemDB, CloseKeepsTheData) {
  auto db = NewMemDB();
  ASSERT_FALSE(db->Set("k", "v"));
  ASSERT_FALSE(db->Close());
  EXPECT_EQ(db->Get("k"), Result<OptBytes>(OptBytes("v")));
  ASSERT_FALSE(db->Set("k2", "v2"));
  EXPECT_EQ(db->Stats().at("database.size"), "2");
}

// Runs a write on another thread and reports whether it waits or has
// finished.
class Writer {
 public:
  explicit Writer(MemDB& db) : t_([this, &db] {
      id_ = framework::core::testing::ThreadID();
      EXPECT_FALSE(db.Set("w", "1"));
      done_ = true;
    }) {}
  ~Writer() { t_.join(); }
  // Asleep in the write, not through it.
  bool Waits() {
    return framework::core::testing::WaitUntilAsleepOr(id_, [this] { return done_.load(); }) && !done_;
  }
  bool Done() { return framework::core::testing::WaitFor([this] { return done_.load(); }); }

 private:
  framework::core::testing::PublishedID id_{0};
  std::atomic<bool> done_{false};
  std::thread t_;
};

TEST(EngineMemDB, OpenIteratorHoldsWritersUntilClosed) {
  auto db = NewMemDB();
  for (int i = 0; i < 100000; ++i) ASSERT_FALSE(db->Set(std::to_string(i), "v"));
  auto it = db->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it.has_value());
  ASSERT_TRUE((*it)->Valid());
  (*it)->Next();
  Writer w(*db);
  EXPECT_TRUE(w.Waits());
  // A reader on the iterating thread still gets in while the writer waits.
  EXPECT_TRUE(db->Get("5").has_value());
  // Abandoning the walk after one step lets the writer in promptly.
  ASSERT_FALSE((*it)->Close());
  EXPECT_TRUE(w.Done());
}

TEST(EngineMemDB, IteratorRunOffItsEndReleasesTheLock) {
  auto db = NewMemDB();
  ASSERT_FALSE(db->Set("a", "1"));
  auto it = db->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it.has_value());
  (*it)->Next();
  ASSERT_FALSE((*it)->Valid());
  // Not closed yet, but exhausted: a write from this very thread proceeds.
  ASSERT_FALSE(db->Set("b", "2"));
  // The lock may be released on another thread than the one that took it.
  auto held = db->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(held.has_value());
  std::thread([&] { EXPECT_FALSE((*held)->Close()); }).join();
  ASSERT_FALSE(db->Set("c", "3"));
}

TEST(EngineMemDB, UnlockedIteratorTakesNoLock) {
  auto db = NewMemDB();
  ASSERT_FALSE(db->Set("a", "1"));
  ASSERT_FALSE(db->Set("b", "2"));
  auto it = db->IteratorNoMtx(std::nullopt, std::nullopt);
  ASSERT_TRUE(it.has_value());
  EXPECT_EQ((*it)->Key(), "a");
  {
    // The caller keeps writes away from the walk; the iterator itself
    // does not hold them back.
    Writer w(*db);
    EXPECT_TRUE(w.Done());
  }
  ASSERT_FALSE((*it)->Close());
}

TEST(EngineMemDB, ReadersNeverSeePartOfABatch) {
  auto db = NewMemDB();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      auto b = db->NewBatch();
      const std::string v = std::to_string(i);
      EXPECT_FALSE(b->Set("x", v));
      EXPECT_FALSE(b->Set("y", v));
      EXPECT_FALSE(b->Write());
    }
    stop = true;
  });
  while (!stop) {
    auto it = db->Iterator(std::nullopt, std::nullopt);
    ASSERT_TRUE(it.has_value());
    std::vector<Bytes> values;
    for (; (*it)->Valid(); (*it)->Next()) values.emplace_back((*it)->Value());
    ASSERT_FALSE((*it)->Close());
    if (values.size() == 2) {
      ASSERT_EQ(values[0], values[1]);
    }
  }
  writer.join();
}

}  // namespace
}  // namespace engine::db
