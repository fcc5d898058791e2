// Reads of saved versions on other threads while the next version is saved.
// Run under ThreadSanitizer too (label "concurrency").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using namespace varnel::testing;

std::string keyOf(int v) { return fmt::format("k{:06}", v); }
std::string valueOf(int v) { return fmt::format("v{:06}", v); }

// Version v holds keyOf(v) and no longer keyOf(v - 1): each save removes the
// one key the view of the previous version is asked for. A view of the
// latest version answers from the fast index, which the save changes; until
// the latest version moved on with it, "not in the index" was read as
// "absent" for the old latest version. Every answer of a view must be what
// its version holds, whether it comes before, during or after the save.
TEST(ReadsDuringSaves, ViewOfTheLatestVersionKeepsItsValues) {
  constexpr int kVersions = 3000;
  auto t = NewTree(MemDB());
  MustSet(*t, keyOf(1), valueOf(1));
  MustSave(*t);

  struct Current {
    int version;
    ImmutableTree view;
  };
  std::mutex mu;
  std::shared_ptr<const Current> current;
  auto publish = [&](int v) {
    auto view = t->GetImmutable(v);
    ASSERT_TRUE(view) << view.error().Message();
    std::lock_guard l(mu);
    current = std::make_shared<const Current>(Current{v, std::move(*view)});
  };
  publish(1);

  std::atomic<bool> done{false};
  std::mutex failMu;
  std::vector<std::string> failures;
  int64_t failed = 0;
  auto fail = [&](std::string what) {
    std::lock_guard l(failMu);
    ++failed;
    if (failures.size() < 5) failures.push_back(std::move(what));
  };
  std::atomic<int64_t> reads{0};
  auto reader = [&](bool iterate) {
    while (!done.load()) {
      std::shared_ptr<const Current> c;
      {
        std::lock_guard l(mu);
        c = current;
      }
      const std::string key = keyOf(c->version);
      if (!iterate) {
        auto got = c->view.Get(key);
        if (!got) {
          fail(got.error().Message());
        } else if (!*got || **got != valueOf(c->version)) {
          fail(fmt::format("version {}: Get answered {}", c->version, *got ? **got : "absent"));
        }
      } else {
        auto it = c->view.Iterator(key, key + '\0', true);
        if (!it) {
          fail(it.error().Message());
          continue;
        }
        std::vector<std::string> seen;
        for (; (*it)->Valid(); (*it)->Next()) seen.push_back((*it)->Key() + "=" + (*it)->Value());
        if (auto e = (*it)->Close()) fail(e.Message());
        if (seen != std::vector<std::string>{key + "=" + valueOf(c->version)}) {
          fail(fmt::format("version {}: iteration saw {} entries", c->version, seen.size()));
        }
      }
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (bool iterate : {false, false, true}) readers.emplace_back(reader, iterate);

  for (int v = 2; v <= kVersions; ++v) {
    auto removed = t->Remove(keyOf(v - 1));
    ASSERT_TRUE(removed && removed->second);
    MustSet(*t, keyOf(v), valueOf(v));
    ASSERT_EQ(MustSave(*t).second, v);
    publish(v);
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_TRUE(failures.empty()) << failed << " wrong answers, the first: " << failures.front();
  EXPECT_GT(reads.load(), 0);
}

// A reader that reads keys while it holds an iterator of the latest version
// open: the in-memory database lets no write in while the iterator lives,
// so a commit that waited for that write while it held the node database's
// lock, which the reader's reads take, stopped both for good.
TEST(ReadsDuringSaves, ReadsInsideAnOpenIteratorDoNotStopTheSaves) {
  constexpr int kVersions = 400;
  constexpr int kKeys = 16;
  auto t = NewTree(MemDB());
  for (int k = 0; k < kKeys; ++k) MustSet(*t, keyOf(k), valueOf(k));
  MustSave(*t);

  std::mutex mu;
  std::shared_ptr<const ImmutableTree> current;
  auto publish = [&](int v) {
    auto view = t->GetImmutable(v);
    ASSERT_TRUE(view) << view.error().Message();
    std::lock_guard l(mu);
    current = std::make_shared<const ImmutableTree>(std::move(*view));
  };
  publish(1);

  // A hang cannot be failed from the test's own thread: the watchdog ends
  // the process when the saves are not done in time.
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool saved = false;
  std::thread watchdog([&] {
    std::unique_lock l(doneMu);
    if (!doneCv.wait_for(l, std::chrono::seconds(120), [&] { return saved; })) {
      std::fprintf(stderr, "the saves stopped: a reader and the commit wait for each other\n");
      std::abort();
    }
  });

  std::atomic<bool> done{false};
  std::atomic<int64_t> wrong{0}, reads{0};
  auto reader = [&] {
    while (!done.load()) {
      std::shared_ptr<const ImmutableTree> view;
      {
        std::lock_guard l(mu);
        view = current;
      }
      auto it = view->Iterator(std::nullopt, std::nullopt, true);
      if (!it) {
        ++wrong;
        continue;
      }
      for (; (*it)->Valid(); (*it)->Next()) {
        auto got = view->Get((*it)->Key());
        if (!got || !*got || **got != (*it)->Value()) ++wrong;
        ++reads;
      }
      (void)(*it)->Close();
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);

  for (int v = 2; v <= kVersions; ++v) {
    MustSet(*t, keyOf(v % kKeys), valueOf(v));
    ASSERT_EQ(MustSave(*t).second, v);
    publish(v);
  }
  {
    std::lock_guard l(doneMu);
    saved = true;
  }
  doneCv.notify_all();
  watchdog.join();
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace varnel
