// Power loss at random points of a tree's saves, through the fault-injecting
// database environment (bytes written since a file's last sync are lost).
// After the restart the tree must stand at a complete version: every version
// a save reported loads with its reported hash and contents, and the latest
// one answers its own values through the fast index.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>

#include "framework/store/db/fault_env.h"
#include "framework/store/db/goleveldb.h"
#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using framework::store::db::FaultEnv;
using framework::core::HexUpper;
using State = std::map<Bytes, Bytes>;

std::shared_ptr<db::DB> OpenDB(const std::string& dir, FaultEnv& env) {
  auto d = framework::store::db::NewGoLevelDB("tree", dir, nullptr, &env);
  EXPECT_TRUE(d) << d.error().Message();
  return d ? std::shared_ptr<db::DB>(std::move(*d)) : nullptr;
}

State Contents(const ImmutableTree& t) {
  State out;
  auto r = t.IterateRange(std::nullopt, std::nullopt, true, [&](BytesView k, BytesView v) {
    out.emplace(Bytes(k), Bytes(v));
    return false;
  });
  EXPECT_TRUE(r) << r.error().Message();
  return out;
}

struct Config {
  const char* name;
  // Whether the system may have written back part of the unsynced data
  // before the failure (so a flush made in the middle of a save can survive).
  bool writtenBack;
};

// One round: saves until the power fails at a random write, then restarts
// and checks what is on disk.
void Round(const Config& cfg, std::mt19937_64& rng, int round) {
  SCOPED_TRACE(fmt::format("{} round {}", cfg.name, round));
  testing::TempDir dir;
  FaultEnv env;
  // The fast index is maintained; a small flush threshold makes each save
  // big enough to flush many times if it were let.
  const std::vector<Option> opts = {FlushThresholdOption(1500)};
  std::map<int64_t, std::pair<Bytes, State>> reported;  // version -> (hash, contents)
  std::optional<std::pair<int64_t, std::pair<Bytes, State>>> inflight;
  State state;
  {
    auto database = OpenDB(dir.path.string(), env);
    ASSERT_TRUE(database);
    auto tree = testing::NewTree(database, false, opts);
    // A few versions before the cut, so that a power loss can also meet
    // older versions on disk.
    env.FailAfter(static_cast<int64_t>(rng() % 120));
    for (int commit = 0; commit < 40; ++commit) {
      const int n = 5 + static_cast<int>(rng() % 25);
      for (int i = 0; i < n; ++i) {
        const Bytes k = fmt::format("key{:03}", rng() % 200);
        if (rng() % 6 == 0) {
          ASSERT_TRUE(tree->Remove(k));
          state.erase(k);
        } else {
          const Bytes v = fmt::format("value-{}-{:0250}", commit, rng());
          ASSERT_TRUE(tree->Set(k, v));
          state[k] = v;
        }
      }
      const int64_t v = tree->WorkingVersion();
      inflight = {v, {tree->WorkingHash(), state}};
      auto saved = tree->SaveVersion();
      if (!saved) break;  // the power failed during this save
      ASSERT_EQ(saved->second, v);
      ASSERT_EQ(saved->first, inflight->second.first);
      reported[v] = inflight->second;
      inflight.reset();
    }
    (void)tree->Close();
  }
  ASSERT_TRUE(env.DropUnsyncedData(cfg.writtenBack ? &rng : nullptr).ok());

  auto database = OpenDB(dir.path.string(), env);
  ASSERT_TRUE(database);
  auto opened = MutableTree::NewMutableTree(database, 1000, false, nullptr, opts);
  ASSERT_TRUE(opened) << opened.error().Message();
  auto& tree = **opened;
  auto latest = tree.Load();
  ASSERT_TRUE(latest) << latest.error().Message();
  const int64_t lastReported = reported.empty() ? 0 : reported.rbegin()->first;
  ASSERT_GE(*latest, lastReported) << "a reported version was lost";
  if (*latest > lastReported) {
    // The save cut by the power loss reached the disk whole.
    ASSERT_TRUE(inflight && *latest == inflight->first) << "latest " << *latest;
    reported[inflight->first] = inflight->second;
  }
  for (const auto& [v, want] : reported) {
    auto t = tree.GetImmutable(v);
    ASSERT_TRUE(t) << "version " << v << ": " << t.error().Message();
    ASSERT_EQ(HexUpper(t->Hash()), HexUpper(want.first)) << "version " << v;
    ASSERT_EQ(Contents(*t), want.second) << "version " << v;
  }
  // Reads of the latest version, through the fast index where it serves.
  const State& now = *latest > 0 ? reported[*latest].second : State{};
  for (int i = 0; i < 200; ++i) {
    const Bytes k = fmt::format("key{:03}", i);
    auto got = tree.Get(k);
    ASSERT_TRUE(got) << got.error().Message();
    auto it = now.find(k);
    ASSERT_EQ(*got, it == now.end() ? OptBytes() : OptBytes(it->second)) << "fast index at " << *latest << ": " << k;
  }
  {
    // Iterating the latest version also walks the fast index.
    State iterated;
    auto it = tree.Iterator(std::nullopt, std::nullopt, true);
    ASSERT_TRUE(it) << it.error().Message();
    for (; (*it)->Valid(); (*it)->Next()) iterated.emplace((*it)->Key(), (*it)->Value());
    ASSERT_FALSE((*it)->Error());
    ASSERT_EQ(iterated, now) << "fast index at " << *latest;
  }
  // And the tree goes on from there.
  ASSERT_TRUE(tree.Set("after", "restart"));
  auto next = tree.SaveVersion();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->second, *latest + 1);
  ASSERT_FALSE(tree.Close());
}

// Guards the synced final batch of SaveVersion (without it a reported
// version is lost) and, when part of the unsynced data was written back, the
// pause of self-flushing during a save (without it half a version reaches
// the disk, and the fast index runs ahead of the saved tree).
TEST(PowerLossTest, TreeReopensAtACompleteVersion) {
  for (const Config& cfg : {Config{"unsynced data lost", false}, Config{"unsynced data partly written back", true}}) {
    std::mt19937_64 rng(20261219);
    for (int round = 0; round < 40; ++round) {
      Round(cfg, rng, round);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace varnel
