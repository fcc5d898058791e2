// Random operations on nested branches compared with a model at every step.
#include <map>
#include <random>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/store/cachekv/map_store_testutil.h"
#include "framework/store/cachekv/store.h"

namespace framework::store::cachekv {
namespace {

using testutil::Drain;
using testutil::MapStore;
using Model = std::map<Bytes, Bytes>;
using KVs = std::vector<std::pair<Bytes, Bytes>>;

// Runs a long random sequence of operations on a stack of up to three branches and compares what
// they return with plain maps. Harness keeps one map per branch plus one for the base store, and
// repeats on the top map what it does to the top branch. ModelRange gives the expected content of
// a range. Writing a branch copies its map over the one below, while dropping it unwritten
// discards the map.
KVs ModelRange(const Model& m, const OptBytes& start, const OptBytes& end, bool ascending) {
  KVs out;
  if (start && end && *start >= *end) return out;
  auto it = start ? m.lower_bound(*start) : m.begin();
  for (; it != m.end() && (!end || it->first < *end); ++it) out.emplace_back(*it);
  if (!ascending) std::reverse(out.begin(), out.end());
  return out;
}

constexpr int kSteps = 100000;
constexpr int kWideFrom = 96000;

class Harness {
 public:
  explicit Harness(uint32_t seed) : rng_(seed) {
    // Short keys over an alphabet with 0x00 and 0xFF, so byte order and
    // prefixes matter.
    const char alphabet[] = {'\x00', 'a', 'b', '\xff'};
    // The set drops duplicates; 4 letters and lengths 1 to 7 allow 21844 keys, so 2500 distinct
    // ones can be reached.
    std::set<Bytes> keys;
    while (keys.size() < 2500) {
      Bytes k(1 + rng_() % 7, 'a');
      for (char& c : k) c = alphabet[rng_() % 4];
      keys.insert(k);
    }
    pool_.assign(keys.begin(), keys.end());
    // Key() draws from the first 200 entries until the wide phase; without the shuffle those would
    // be the lowest keys in byte order.
    std::shuffle(pool_.begin(), pool_.end(), rng_);
    // The base model must exist before Push, which copies the last model.
    models_.push_back(Model{});
    Push();
  }

  void Step(int step) {
    step_ = step;
    // The last steps run over many keys; they start with a burst of writes
    // so that the iterators find 1024 or more unsorted keys.
    if (step == kWideFrom) {
      wide_ = true;
      for (int i = 0; i < 2000; ++i) {
        if (rng_() % 4) {
          Set(Key(), Value());
        } else {
          Delete(Key());
        }
      }
      // Read before an iterator moves the keys: 2000 draws from 2500 keys hit about 1377 distinct
      // ones, above the 1024 that select the sorting path.
      maxUnsorted_ = std::max(maxUnsorted_, Top()->UnsortedCountForTesting());
    }
    // Out of 1000: 320 sets, 160 deletes, 180 Get and 100 Has checks, 120 ranges, 30 snapshots, 25
    // pushes, 25 pops, 25 writes and 15 full checks.
    const int op = rng_() % 1000;
    if (op < 320) {
      Set(Key(), Value());
    } else if (op < 480) {
      Delete(Key());
    } else if (op < 660) {
      const Bytes k = Key();
      ASSERT_EQ(Top()->Get(k), Lookup(k)) << "step " << step;
    } else if (op < 760) {
      const Bytes k = Key();
      ASSERT_EQ(Top()->Has(k), Lookup(k).has_value()) << "step " << step;
    } else if (op < 880) {
      CheckRange();
    } else if (op < 910) {
      CheckSnapshot();
    } else if (op < 935) {
      if (stores_.size() < 3) Push();
    } else if (op < 960) {
      // The lowest branch stays, so Top() has a branch to return; about half of the pops discard
      // the buffered writes.
      if (stores_.size() > 1) Pop(rng_() % 2 == 0);
    } else if (op < 985) {
      WriteTop();
    } else {
      CheckAll();
    }
  }

  void CheckAll() {
    ASSERT_EQ(Drain(Top()->Iterator(std::nullopt, std::nullopt)), ModelRange(models_.back(), {}, {}, true))
        << "step " << step_;
    ASSERT_EQ(Drain(Top()->ReverseIterator(std::nullopt, std::nullopt)), ModelRange(models_.back(), {}, {}, false))
        << "step " << step_;
    if (stores_.size() == 1) {
      // models_[0] changes only when the lowest branch is written, so buffered writes that reach
      // the base early fail here.
      ASSERT_EQ(Model(base_->data.begin(), base_->data.end()), models_[0]) << "step " << step_;
    }
  }

  void Finish() {
    while (stores_.size() > 1) Pop(true);
    WriteTop();
    CheckAll();
    ASSERT_EQ(Model(base_->data.begin(), base_->data.end()), models_[0]);
    EXPECT_GE(maxUnsorted_, kMinSortSize);  // the sorting path was taken
  }

 private:
  GStore<Bytes>* Top() { return stores_.back().get(); }
  Bytes Key() { return pool_[rng_() % (wide_ ? pool_.size() : 200)]; }
  // About one value in ten is empty, which must read back as present and not as deleted.
  Bytes Value() { return rng_() % 10 == 0 ? Bytes() : fmt::format("v{}", rng_() % 1000); }
  OptBytes Lookup(const Bytes& k) {
    auto it = models_.back().find(k);
    return it == models_.back().end() ? OptBytes() : OptBytes(it->second);
  }
  OptBytes Bound() {
    switch (rng_() % 4) {
      case 0:
        return std::nullopt;
      case 1:
        return Key() + '\x01';  // most likely absent
      default:
        return Key();
    }
  }

  void Set(const Bytes& k, const Bytes& v) {
    Top()->Set(k, BytesView(v));
    models_.back()[k] = v;
  }
  void Delete(const Bytes& k) {
    Top()->Delete(k);
    models_.back().erase(k);
  }

  // Half of the ranges are the keys under one prefix, which keeps most
  // scans short.
  std::pair<OptBytes, OptBytes> Range() {
    if (rng_() % 2) {
      Bytes prefix = Key();
      return {prefix, types::PrefixEndBytes(prefix)};
    }
    // Drawn independently, the bounds may be inverted, for which ModelRange expects an empty
    // result.
    return {Bound(), Bound()};
  }

  void CheckRange() {
    const auto [start, end] = Range();
    const bool asc = rng_() % 2;
    auto it = asc ? Top()->Iterator(core::View(start), core::View(end))
                  : Top()->ReverseIterator(core::View(start), core::View(end));
    ASSERT_EQ(Drain(std::move(it)), ModelRange(models_.back(), start, end, asc)) << "step " << step_;
  }

  // An iterator shows the branch as it was when the iterator was created.
  void CheckSnapshot() {
    const auto [start, end] = Range();
    const bool asc = rng_() % 2;
    const KVs want = ModelRange(models_.back(), start, end, asc);
    auto it = asc ? Top()->Iterator(core::View(start), core::View(end))
                  : Top()->ReverseIterator(core::View(start), core::View(end));
    // Writing while the iterator is open does not block, because the iterator holds no lock on the
    // branch.
    for (int i = 0; i < 3; ++i) {
      if (rng_() % 2) {
        Set(Key(), Value());
      } else {
        Delete(Key());
      }
    }
    ASSERT_EQ(Drain(std::move(it)), want) << "step " << step_;
  }

  void Push() {
    if (stores_.empty()) {
      stores_.push_back(std::make_shared<GStore<Bytes>>(base_));
    } else {
      stores_.push_back(std::dynamic_pointer_cast<GStore<Bytes>>(Top()->CacheWrap()));
    }
    // A new branch starts out reading the same as its parent.
    models_.push_back(models_.back());
  }
  void WriteTop() {
    Top()->Write();
    // With two branches there are three models: writing the top one copies models_[2] to
    // models_[1], its parent's.
    models_[models_.size() - 2] = models_.back();
  }
  void Pop(bool write) {
    if (write) WriteTop();
    stores_.pop_back();
    models_.pop_back();
  }

  std::mt19937 rng_;
  std::vector<Bytes> pool_;
  bool wide_ = false;
  size_t maxUnsorted_ = 0;
  int step_ = 0;
  std::shared_ptr<MapStore> base_ = std::make_shared<MapStore>();
  std::vector<std::shared_ptr<GStore<Bytes>>> stores_;  // stores_[i] is the branch of models_[i + 1]
  std::vector<Model> models_;                           // models_[0] is the base store
};

TEST(CacheKVModelTest, RandomOperationsOnNestedBranches) {
  Harness h(20240611);
  for (int step = 0; step < kSteps; ++step) {
    h.Step(step);
    // A failed ASSERT returns only from the helper it is in, so the loop has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
  h.Finish();
}

}  // namespace
}  // namespace framework::store::cachekv
