// Crash-test child: opens the root multistore in the given directory,
// loads its latest version and commits random writes in a loop, printing
// "<version> <app hash hex>" after each commit, until it is killed.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "framework/store/db/db.h"
#include "framework/store/rootmulti/store.h"

using namespace framework::store;

// Mounts three tree stores and one transient store, then repeats one cycle: branch, random writes,
// flush, commit, report. A version is printed only after Commit() has returned, so a kill between
// the two leaves a committed version unreported. The loop has no normal end, and the checked
// failures return distinct codes from 2 to 6.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto opened = db::NewDB("root", std::string(db::GoLevelDBBackend), argv[1]);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().Message().c_str());
    return 3;
  }
  std::shared_ptr<db::DB> database = std::move(*opened);
  auto root = rootmulti::NewStore(database, nullptr);
  std::vector<std::shared_ptr<types::KVStoreKey>> keys;
  // crash_test.cc mounts the same names and types when it reopens the directory, so change both
  // together.
  for (const char* name : {"acc", "bank", "staking"}) {
    keys.push_back(types::NewKVStoreKey(name));
    root->MountStoreWithDB(keys.back(), types::StoreType::StoreTypeVARNEL, nullptr);
  }
  root->MountStoreWithDB(types::NewTransientStoreKey("tkey"), types::StoreType::StoreTypeTransient, nullptr);
  if (auto e = root->LoadLatestVersion()) {
    std::fprintf(stderr, "load: %s\n", e.Message().c_str());
    return 4;
  }
  // Pid and time vary the seed, so successive children on one directory write different data.
  std::mt19937_64 rng(static_cast<uint64_t>(::getpid()) * 7919 + static_cast<uint64_t>(::time(nullptr)));
  try {
    for (;;) {
      auto branch = root->CacheMultiStore();
      for (const auto& k : keys) {
        auto kv = branch->GetKVStore(k);
        int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
          auto key = fmt::format("key{}", rng() % 500);
          if (rng() % 5 == 0) {
            kv->Delete(key);
          } else {
            kv->Set(key, fmt::format("value{}", rng()));
          }
        }
      }
      // The branch holds the writes until this call; without it Commit() would save a version
      // lacking them.
      branch->Write();
      auto id = root->Commit();
      std::string line = fmt::format("{} {}\n", id.Version, framework::core::HexLower(id.Hash));
      // A direct write leaves nothing in a stdio buffer for SIGKILL to lose.
      if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 5;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "commit failed: %s\n", e.what());
    return 6;
  }
}
