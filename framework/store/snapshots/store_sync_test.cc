// The snapshot store makes chunk files, and the directory entries that name
// them, durable before it writes the metadata record that makes a snapshot
// visible: after a power loss a listed snapshot always has its chunks.
//
// This binary defines fsync itself, in front of the C library's (exported, so
// that it also stands in for the library's calls when the libraries are
// shared), so the test sees every file and directory the store syncs; the metadata database runs
// on the fault-injecting environment, whose sync hook marks the moment the
// record becomes durable.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "framework/store/db/fault_env.h"
#include "framework/store/db/goleveldb.h"
#include "framework/store/snapshots/store.h"

namespace {
std::mutex g_mu;
std::set<std::string> g_synced;  // paths fsynced so far
}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  const int rc = real(fd);
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (rc == 0 && n > 0) {
    std::lock_guard l(g_mu);
    g_synced.emplace(buf, static_cast<size_t>(n));
  }
  return rc;
}

namespace framework::store::snapshots {
namespace {

namespace fs = std::filesystem;

TEST(SnapshotStoreSyncTest, ChunksAndDirectoriesAreDurableBeforeTheRecord) {
  char tmpl[] = "/tmp/qv-snapshot-sync-XXXXXX";
  const fs::path tmp = fs::canonical(::mkdtemp(tmpl));
  db::FaultEnv env;
  auto opened = db::NewGoLevelDB("metadata", tmp.string(), nullptr, &env);
  ASSERT_TRUE(opened) << opened.error().Message();
  std::shared_ptr<db::DB> metadata(std::move(*opened));
  const fs::path dir = tmp / "snapshots";
  auto store = std::move(*NewStore(metadata, dir.string()));

  // What had been fsynced when the metadata record was made durable.
  std::set<std::string> atRecord;
  bool recorded = false;
  {
    std::lock_guard l(g_mu);
    g_synced.clear();
  }
  env.SetSyncHook([&](const std::string&) {
    std::lock_guard l(g_mu);
    if (!recorded) atRecord = g_synced;
    recorded = true;
  });

  auto ch = std::make_shared<ChunkChan>(0);
  std::thread producer([ch] {
    for (const char* c : {"first chunk", "second chunk", "third"}) {
      auto p = NewPipe();
      if (!ch->Send(std::move(p.reader))) break;
      p.writer->Write(c);
      p.writer->Close();
    }
    ch->Close();
  });
  auto saved = store->Save(7, 2, ch);
  producer.join();
  ASSERT_TRUE(saved) << saved.error().Message();
  ASSERT_TRUE(recorded) << "the metadata record was never synced";

  std::vector<std::string> want = {(dir / "7" / "2" / "0").string(), (dir / "7" / "2" / "1").string(),
                                   (dir / "7" / "2" / "2").string(), (dir / "7" / "2").string(),
                                   (dir / "7").string(), dir.string()};
  for (const auto& p : want) EXPECT_TRUE(atRecord.contains(p)) << p << " was not synced before the record";

  env.SetSyncHook(nullptr);
  store.reset();
  metadata.reset();
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace framework::store::snapshots
