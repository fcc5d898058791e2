// Power loss at random points of the multistore's commits, through the
// fault-injecting database environment (bytes written since a file's last
// sync are lost, or with the system's write-back partly kept). The store
// must reopen at a complete version: every version a commit reported loads
// with its reported app hash, each tree with its recorded hash, and the
// latest version reads back its own values.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "framework/store/db/fault_env.h"
#include "framework/store/db/goleveldb.h"
#include "framework/store/pruning/options.h"
#include "framework/store/rootmulti/testutil_test.h"

namespace framework::store::rootmulti {
namespace {

using namespace testing;
using db::FaultEnv;
using State = std::map<Bytes, Bytes>;                // one store's contents
using MultiState = std::map<std::string, State>;     // by store name
constexpr const char* kStores[] = {"acc", "bank", "staking"};

struct Opened {
  std::shared_ptr<db::DB> database;
  std::shared_ptr<Store> root;
  std::map<std::string, types::StoreKeyRef> keys;
};

Opened Open(const TempDir& dir, FaultEnv& env) {
  Opened o;
  auto d = db::NewGoLevelDB("root", dir.path.string(), nullptr, &env);
  if (!d) throw std::runtime_error(d.error().Message());
  o.database = std::shared_ptr<db::DB>(std::move(*d));
  o.root = NewStore(o.database, nullptr);
  o.root->SetPruning(pruning::NewPruningOptions(pruning::PruningStrategy::PruningNothing));
  for (const char* name : kStores) {
    o.keys[name] = types::NewKVStoreKey(name);
    o.root->MountStoreWithDB(o.keys[name], types::StoreType::StoreTypeVARNEL, nullptr);
  }
  o.root->MountStoreWithDB(types::NewTransientStoreKey("tkey"), types::StoreType::StoreTypeTransient, nullptr);
  return o;
}

struct Config {
  const char* name;
  bool writtenBack;  // part of the unsynced data reached the disk before the failure
};

void Round(const Config& cfg, std::mt19937_64& rng, int round) {
  SCOPED_TRACE(fmt::format("{} round {}", cfg.name, round));
  TempDir dir;
  FaultEnv env;
  std::map<int64_t, std::pair<Bytes, MultiState>> reported;  // version -> (app hash, contents)
  MultiState state;
  MultiState inflight;
  {
    Opened o = Open(dir, env);
    ASSERT_FALSE(o.root->LoadLatestVersion());
    env.FailAfter(static_cast<int64_t>(rng() % 150));
    for (int commit = 0; commit < 30; ++commit) {
      try {
        auto branch = o.root->CacheMultiStore();
        for (const char* name : kStores) {
          auto kv = branch->GetKVStore(o.keys[name]);
          const int n = 1 + static_cast<int>(rng() % 30);
          for (int i = 0; i < n; ++i) {
            const Bytes k = fmt::format("key{:03}", rng() % 150);
            if (rng() % 5 == 0) {
              kv->Delete(k);
              state[name].erase(k);
            } else {
              const Bytes v = fmt::format("value-{}-{:0200}", commit, rng());
              kv->Set(k, v);
              state[name][k] = v;
            }
          }
        }
        branch->Write();
        inflight = state;
        const types::CommitID id = o.root->Commit();
        reported[id.Version] = {id.Hash, state};
      } catch (const std::exception&) {
        break;  // the power failed during this commit
      }
    }
    ASSERT_TRUE(env.IsOff() || reported.size() == 30);
  }
  ASSERT_TRUE(env.DropUnsyncedData(cfg.writtenBack ? &rng : nullptr).ok());

  Opened o = Open(dir, env);
  ASSERT_FALSE(o.root->LoadLatestVersion());
  const types::CommitID id = o.root->LastCommitID();
  const int64_t lastReported = reported.empty() ? 0 : reported.rbegin()->first;
  ASSERT_GE(id.Version, lastReported) << "a reported version was lost";
  ASSERT_LE(id.Version, lastReported + 1);
  if (id.Version > lastReported) {
    // The commit cut by the power loss reached the disk whole.
    reported[id.Version] = {id.Hash, inflight};
  }
  for (const auto& [v, want] : reported) {
    auto ci = o.root->GetCommitInfo(v);
    ASSERT_TRUE(ci) << "version " << v << ": " << ci.error().Message();
    ASSERT_EQ(core::HexLower(ci->Hash()), core::HexLower(want.first)) << "version " << v;
    for (const auto& si : ci->StoreInfos) {
      auto t = treeOf(*o.root, o.keys.at(si.Name)).GetImmutable(v);
      ASSERT_TRUE(t) << "version " << v << " store " << si.Name << ": " << t.error().Message();
      ASSERT_EQ(core::HexLower((*t)->LastCommitID().Hash), core::HexLower(si.CommitId.Hash))
          << "version " << v << " store " << si.Name;
    }
  }
  // The stores read back the latest version's values.
  const MultiState& now = id.Version > 0 ? reported[id.Version].second : MultiState{};
  for (const char* name : kStores) {
    auto& tree = treeOf(*o.root, o.keys[name]);
    EXPECT_EQ(tree.LastCommitID().Version, id.Version) << name;
    State got;
    for (auto it = tree.Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      got.emplace(Bytes(it->Key()), Bytes(*it->Value()));
    }
    const auto want = now.find(name);
    ASSERT_EQ(got, want == now.end() ? State{} : want->second) << "store " << name << " at " << id.Version;
  }
  if (id.Version > 0) {
    EXPECT_EQ(o.root->WorkingHash(), id.Hash);
  }
  // And the store goes on from there.
  o.root->GetKVStore(o.keys["acc"])->Set("after", "restart");
  EXPECT_EQ(o.root->Commit().Version, id.Version + 1);
}

// Guards the synced batch of the commit metadata: without it a reported
// version is lost. (The trees' own syncs share the database's log with it
// and are guarded by the tree's power-loss test.)
TEST(RootMultiPowerLoss, CommitsReopenAtACompleteVersion) {
  for (const Config& cfg : {Config{"unsynced data lost", false}, Config{"unsynced data partly written back", true}}) {
    std::mt19937_64 rng(1219);
    for (int round = 0; round < 30; ++round) {
      Round(cfg, rng, round);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace framework::store::rootmulti
