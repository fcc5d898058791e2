/*
 * Checks the ordered in-memory tree against hand-written results and against a std::map that
 * receives the same writes. Items drains a tree iterator, and ModelItems gives the answer expected
 * for the same bounds and direction. Other tests cover rejected bounds, the independence of copies
 * and the way an open iterator holds back writers. Except where that wait is provoked on purpose,
 * iterators are closed before their tree is written again.
 */
#include "framework/store/cachekv/btree.h"

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/core/blocked_test.h"

namespace framework::store::cachekv {
namespace {

using Tree = BTree<Bytes>;
using Model = std::map<Bytes, Bytes>;

// Keys and values are copied out because the iterator hands out views. The value is dereferenced
// unchecked, so the tree must hold no absent values here.
std::vector<std::pair<Bytes, Bytes>> Items(Tree& t, OptView start, OptView end, bool ascending) {
  auto r = ascending ? t.Iterator(start, end) : t.ReverseIterator(start, end);
  EXPECT_TRUE(r.has_value());
  std::vector<std::pair<Bytes, Bytes>> out;
  auto& it = *r;
  for (; it->Valid(); it->Next()) out.emplace_back(Bytes(it->Key()), Bytes(*it->Value()));
  EXPECT_FALSE(it->Close());
  return out;
}

std::vector<std::pair<Bytes, Bytes>> ModelItems(const Model& m, OptView start, OptView end, bool ascending) {
  std::vector<std::pair<Bytes, Bytes>> out;
  for (const auto& [k, v] : m) {
    // Testing both bounds on each key makes an inverted range empty with no special case: for
    // start e and end c, no key is both >= e and < c.
    if ((start && BytesView(k) < *start) || (end && BytesView(k) >= *end)) continue;
    out.emplace_back(k, v);
  }
  if (!ascending) std::reverse(out.begin(), out.end());
  return out;
}

TEST(BTreeTest, SetGetDeleteClear) {
  auto t = NewBTree<Bytes>();
  EXPECT_EQ(t->Get("a"), std::nullopt);
  t->Set("a", Bytes("1"));
  t->Set("b", Bytes(""));
  // Overwriting must not count as a new entry: Len is still 2 below.
  t->Set("a", Bytes("2"));
  EXPECT_EQ(t->Get("a"), "2");
  EXPECT_EQ(t->Get("b"), "");  // empty but present
  EXPECT_EQ(t->Len(), 2u);
  t->Delete("a");
  t->Delete("zz");  // missing: no error
  EXPECT_EQ(t->Get("a"), std::nullopt);
  EXPECT_EQ(t->Len(), 1u);
  t->Clear();
  EXPECT_EQ(t->Len(), 0u);
  EXPECT_EQ(t->Get("b"), std::nullopt);
}

TEST(BTreeTest, IteratorBounds) {
  auto t = NewBTree<Bytes>();
  for (const char* k : {"b", "d", "f"}) t->Set(k, Bytes(k));
  struct Case {
    OptView start, end;
    std::vector<Bytes> asc;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"b", "d", "f"}},
      {"b", "f", {"b", "d"}},       // start inclusive, end exclusive
      {"c", "e", {"d"}},            // absent bounds
      {"a", "z", {"b", "d", "f"}},  // bounds outside the keys
      {"g", std::nullopt, {}},
      {std::nullopt, "b", {}},
      {"d", "d", {}},
      {"e", "c", {}},  // inverted
  };
  for (const auto& c : cases) {
    std::vector<Bytes> asc, desc;
    for (auto& [k, v] : Items(*t, c.start, c.end, true)) asc.push_back(k);
    for (auto& [k, v] : Items(*t, c.start, c.end, false)) desc.push_back(k);
    EXPECT_EQ(asc, c.asc) << c.start.value_or("nil") << " " << c.end.value_or("nil");
    // Turning the descending result round lets one expected list serve both directions.
    std::reverse(desc.begin(), desc.end());
    EXPECT_EQ(desc, c.asc) << c.start.value_or("nil") << " " << c.end.value_or("nil");
  }
}

TEST(BTreeTest, IteratorErrors) {
  auto t = NewBTree<Bytes>();
  for (bool asc : {true, false}) {
    // An empty bound is an error, unlike an absent one; two bound positions times two directions
    // make four rejected calls.
    for (auto [s, e] : {std::pair<OptView, OptView>{"", std::nullopt}, {std::nullopt, ""}}) {
      auto r = asc ? t->Iterator(s, e) : t->ReverseIterator(s, e);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), "key cannot be empty");
    }
  }
  t->Set("a", Bytes("1"));
  auto it = std::move(*t->Iterator("a", "b"));
  EXPECT_EQ(it->Domain(), (std::pair<OptView, OptView>{"a", "b"}));
  EXPECT_FALSE(it->Error());
  // The range [a, b) holds one key, so a single Next exhausts the iterator and a second one must
  // throw.
  it->Next();
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(it->Error().Message(), "invalid memIterator");
  try {
    it->Next();
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.error(), ErrInvalidMemIterator());
    EXPECT_EQ(p.text(), "invalid memIterator");
  }
  it->Close();
}

// Random writes to a tree and its copies: every copy keeps exactly the items
// it had when it was taken, whatever is written to the others later.
TEST(BTreeTest, CopiesAreIndependent) {
  std::mt19937 rng(7);
  std::vector<std::shared_ptr<Tree>> trees{NewBTree<Bytes>()};
  std::vector<Model> models{Model{}};
  for (int step = 0; step < 40000; ++step) {
    size_t i = rng() % trees.size();
    const Bytes key = fmt::format("k{}", rng() % 500);
    // Out of 100: 55 sets, 35 deletes, 7 copies or drops, 3 clears.
    const int op = rng() % 100;
    if (op < 55) {
      // The step number makes each written value unique, so a write leaking between copies shows
      // up as a wrong value.
      const Bytes v = std::to_string(step);
      trees[i]->Set(key, v);
      models[i][key] = v;
    } else if (op < 90) {
      trees[i]->Delete(key);
      models[i].erase(key);
    } else if (op < 97) {
      if (trees.size() < 8) {
        trees.push_back(trees[i]->Copy());
        models.push_back(models[i]);
      } else {
        trees.erase(trees.begin() + i);
        models.erase(models.begin() + i);
        // At eight trees the chosen one is dropped, and its index may now be past the end (7 with
        // seven left), so the checks below use tree 0.
        i = 0;
      }
    } else {
      trees[i]->Clear();
      models[i].clear();
    }
    if (step % 500 == 0) {
      for (size_t j = 0; j < trees.size(); ++j) {
        ASSERT_EQ(trees[j]->Len(), models[j].size());
        ASSERT_EQ(Items(*trees[j], std::nullopt, std::nullopt, true), ModelItems(models[j], std::nullopt, std::nullopt, true));
      }
    }
    // Bounds are ordered as bytes, so k7 to k12 is an inverted range and must come out empty.
    const Bytes a = fmt::format("k{}", rng() % 500), b = fmt::format("k{}", rng() % 500);
    if (step % 50 == 0) {
      const bool asc = rng() % 2;
      ASSERT_EQ(Items(*trees[i], a, b, asc), ModelItems(models[i], a, b, asc));
      // The count test guards operator[], which would insert a missing key into the model.
      ASSERT_EQ(trees[i]->Get(a), models[i].count(a) ? OptBytes(models[i][a]) : std::nullopt);
    }
  }
}

// An open iterator holds the tree's read hold: a write to the same tree waits
// for its Close, while a write to a copy does not.
TEST(BTreeTest, OpenIteratorBlocksWritersOfItsTree) {
  auto t = NewBTree<Bytes>();
  t->Set("a", Bytes("1"));
  auto it = std::move(*t->Iterator(std::nullopt, std::nullopt));
  auto nested = std::move(*t->ReverseIterator(std::nullopt, std::nullopt));  // read holds nest
  auto copy = t->Copy();
  copy->Set("b", Bytes("2"));  // a copy has its own lock
  EXPECT_EQ(t->Get("a"), "1");  // reads do not wait
  nested->Close();

  std::atomic<bool> written{false};
  core::testing::PublishedID writing{0};
  std::thread writer([&] {
    // Published before Set, so the main thread knows which thread to watch for falling asleep.
    writing = core::testing::ThreadID();
    t->Set("c", Bytes("3"));
    written = true;
  });
  // Asleep in the write, or (wrongly) through it.
  EXPECT_TRUE(core::testing::WaitUntilAsleepOr(writing, [&] { return written.load(); }));
  EXPECT_FALSE(written.load());
  EXPECT_EQ(Bytes(it->Key()), "a");
  it->Next();
  EXPECT_FALSE(it->Valid());  // the iterator's view does not change
  // Close must come before join: the writer waits for this read hold, so joining first would
  // deadlock.
  it->Close();
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(t->Get("c"), "3");
  EXPECT_EQ(copy->Get("c"), std::nullopt);
}

TEST(BTreeTest, ObjectValues) {
  auto t = NewBTree<types::Object>();
  auto obj = std::make_shared<int>(42);
  t->Set("k", obj);
  // Compares pointers, not the 42 behind them: the tree must return the same object.
  EXPECT_EQ(t->Get("k"), obj);
  EXPECT_EQ(t->Get("missing"), nullptr);
  auto it = std::move(*t->Iterator(std::nullopt, std::nullopt));
  EXPECT_EQ(it->Value(), obj);
  it->Close();
}

}  // namespace
}  // namespace framework::store::cachekv
