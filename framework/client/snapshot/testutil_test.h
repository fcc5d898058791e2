// What the snapshot command tests share: a temporary home with its
// snapshot store, snapshots saved from given chunk bytes, archives written
// entry by entry, and the commands run under a root whose server context
// is rooted in the home.
#ifndef FRAMEWORK_CLIENT_SNAPSHOT_TESTUTIL_TEST_H_
#define FRAMEWORK_CLIENT_SNAPSHOT_TESTUTIL_TEST_H_

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/client/snapshot/archive.h"
#include "framework/client/snapshot/cmd.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/store/snapshots/chunk.h"
#include "framework/store/snapshots/store.h"
#include "framework/store/snapshots/types/snapshot.h"

namespace framework::client::snapshot::testing {

namespace fs = std::filesystem;
namespace ss = store::snapshots;

inline fs::path TempHome(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path p = fs::temp_directory_path() / ("qv_snapshot_" + std::string(info->name()) + "_" + name + "_" +
                                            std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p / "config");
  fs::create_directories(p / "data");
  std::ofstream(p / "config" / "genesis.json") << R"({"chain_id":"snap-chain"})";
  return p;
}

inline std::unique_ptr<ss::Store> OpenStore(const fs::path& home) {
  server::types::MapAppOptions opts;
  opts.Set("home", home.string());
  auto s = server::GetSnapshotStore(opts);
  EXPECT_TRUE(s) << s.error().Message();
  return std::move(*s);
}

// Saves the chunks as snapshot (height, format).
inline ss::types::Snapshot SaveChunks(ss::Store& store, uint64_t height, uint32_t format,
                                      const std::vector<std::string>& chunks) {
  auto ch = std::make_shared<ss::ChunkChan>(0);
  std::thread producer([&] {
    for (const auto& c : chunks) ch->Send(NewChunkReader(c));
    ch->Close();
  });
  auto saved = store.Save(height, format, ch);
  producer.join();
  EXPECT_TRUE(saved) << saved.error().Message();
  return *saved;
}

// An archive of the entries as they are given.
inline void WriteArchive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  {
    auto w = ArchiveWriter::Open(fd);
    ASSERT_TRUE(w);
    for (const auto& [name, data] : entries) {
      ASSERT_FALSE((*w)->WriteHeader(name, data.size()));
      ASSERT_FALSE((*w)->WriteData(data));
    }
    ASSERT_FALSE((*w)->CloseTar());
    ASSERT_FALSE((*w)->CloseGzip());
  }
  ::close(fd);
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// Chunk i's bytes: distinct, and not all of one size.
inline std::string ChunkBytes(int i, size_t size) {
  std::string out(size, '\0');
  uint32_t x = 2654435761u * static_cast<uint32_t>(i + 1);
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Every regular file below the store's directory but its metadata database:
// the chunk files.
inline std::vector<std::string> ChunkFiles(const fs::path& home) {
  std::vector<std::string> out;
  const fs::path dir = home / "data" / "snapshots";
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (rel.starts_with("metadata") || !e.is_regular_file()) continue;
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace framework::client::snapshot::testing

#endif  // FRAMEWORK_CLIENT_SNAPSHOT_TESTUTIL_TEST_H_
