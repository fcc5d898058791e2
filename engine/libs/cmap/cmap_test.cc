/*
 * Exercises the map's operations on one thread, then runs four writers at once to show that no
 * insert is lost.
 */
#include "engine/libs/cmap/cmap.h"

#include <thread>

#include <gtest/gtest.h>

namespace engine::libs::cmap {
namespace {

TEST(CMapTest, Operations) {
  auto m = NewCMap();
  EXPECT_FALSE(m->Get("absent").has_value());
  m->Set("a", 1);
  m->Set("b", std::string("two"));
  m->Set("a", 3);  // replaces
  EXPECT_TRUE(m->Has("a"));
  EXPECT_EQ(std::any_cast<int>(m->Get("a")), 3);
  EXPECT_EQ(m->Size(), 2u);
  EXPECT_EQ(m->Keys().size(), m->Values().size());
  m->Delete("a");
  // Deleting an absent key does nothing.
  m->Delete("none");
  EXPECT_FALSE(m->Has("a"));
  m->Clear();
  EXPECT_EQ(m->Size(), 0u);
}

TEST(CMapTest, ConcurrentWriters) {
  CMap m;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Keys of different threads never meet: thread 1 writes 1000 to 1499, thread 2 writes 2000
        // to 2499, so 4 * 500 = 2000 remain.
        m.Set(std::to_string(t * 1000 + i), i);
        (void)m.Keys();
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(m.Size(), 2000u);
}

}  // namespace
}  // namespace engine::libs::cmap
