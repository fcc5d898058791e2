// Reads of saved versions on other threads while the next version is saved.
// Run under ThreadSanitizer too (label "concurrency").
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace varnel
