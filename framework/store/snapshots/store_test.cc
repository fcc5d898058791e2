/*
 * Runs the snapshot store against a real database and real chunk files in a temporary directory.
 * Chunks reach a save from a producer thread, which sends the read end of a pipe for each chunk
 * over a channel and then closes the channel. Saving and producing must therefore overlap, and the
 * producer is joined only after the save returns. The tests cover keys and paths, a full round
 * trip, ordering and pruning, refused saves and deletes, and undecodable records.
 */
#include "framework/store/snapshots/store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "framework/core/bytes.h"

namespace framework::store::snapshots {
namespace {

// A temporary directory removed with the fixture.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/qv-snapshots-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A channel that delivers the given chunks, then closes.
ChunkChanPtr ChunksOf(std::vector<std::string> chunks, std::thread& producer) {
  auto ch = std::make_shared<ChunkChan>(0);
  // The thread outlives this function, so it holds its own reference to the channel and owns the
  // chunks; the caller must join it.
  producer = std::thread([ch, chunks = std::move(chunks)] {
    for (const auto& c : chunks) {
      auto p = NewPipe();
      if (!ch->Send(std::move(p.reader))) break;
      p.writer->Write(c);
      p.writer->Close();
    }
    // For an empty list this close is the only thing the receiver sees, which is how a snapshot of
    // no chunks is made.
    ch->Close();
  });
  return ch;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::NewDB("metadata", std::string(db::GoLevelDBBackend), dir_.path());
    ASSERT_TRUE(db.has_value()) << db.error().Message();
    db_ = std::move(*db);
    auto s = NewStore(db_, dir_.path() + "/snapshots");
    ASSERT_TRUE(s.has_value());
    store_ = std::move(*s);
  }

  types::Snapshot SaveChunks(uint64_t height, uint32_t format, std::vector<std::string> chunks) {
    std::thread producer;
    auto ch = ChunksOf(std::move(chunks), producer);
    auto s = store_->Save(height, format, ch);
    // Joined before the result is checked: destroying a thread that is still joinable would
    // terminate the process.
    producer.join();
    EXPECT_TRUE(s.has_value()) << s.error().Message();
    return s.value_or(types::Snapshot{});
  }

  // Members are destroyed in reverse order, so the store and the database go before the directory
  // holding their files is removed.
  TempDir dir_;
  std::shared_ptr<db::DB> db_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, KeysAndPaths) {
  // A key is 13 bytes: the prefix 01, the height in eight big-endian bytes, then the format in
  // four. Big-endian numbers make byte order agree with numeric order, by height and then by
  // format.
  EXPECT_EQ(core::HexLower(encodeKey(1, 3)), "01000000000000000100000003");
  EXPECT_EQ(store_->PathChunk(1, 3, 2), dir_.path() + "/snapshots/1/3/2");
  auto hf = decodeKey(encodeKey(0x0102030405060708, 0x0a0b0c0d));
  ASSERT_TRUE(hf.has_value());
  EXPECT_EQ(hf->first, 0x0102030405060708u);
  EXPECT_EQ(hf->second, 0x0a0b0c0du);
  // Twelve bytes with the right prefix can fail only on length; the 13-byte key below can fail
  // only on its prefix.
  EXPECT_EQ(decodeKey(std::string(12, '\1')).error().Message(),
            "invalid snapshot key with length 12: internal logic error");
  EXPECT_EQ(decodeKey("\x02" + std::string(12, '\0')).error().Message(),
            "invalid snapshot key prefix 2: internal logic error");
  EXPECT_EQ(NewStore(db_, "").error().Message(), "snapshot directory not given: internal logic error");
}

TEST_F(StoreTest, SaveRecordsChunksAndHashesAndLoadsThemBack) {
  // Hashes computed independently (Python hashlib).
  auto s = SaveChunks(1, 3, {std::string(1000, 'a'), std::string(1000, 'b'), std::string(5, 'c')});
  EXPECT_EQ(s.Height, 1u);
  EXPECT_EQ(s.Format, 3u);
  EXPECT_EQ(s.Chunks, 3u);
  EXPECT_EQ(core::HexLower(s.Hash), "686d39a642fb8131eda5e08068d53b0810237abb0f68bc4e08b3b962217aab8f");
  ASSERT_EQ(s.Metadata.ChunkHashes.size(), 3u);
  EXPECT_EQ(core::HexLower(s.Metadata.ChunkHashes[0]), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
  EXPECT_EQ(core::HexLower(s.Metadata.ChunkHashes[2]), "6304fbfe2b22557c34c42a70056616786a733b3d09fb326308c813d6ab712ec0");

  // Produced chunk files are not readable by others.
  struct stat st{};
  ASSERT_EQ(::stat(store_->PathChunk(1, 3, 0).c_str(), &st), 0);
  // The mask 0137 covers owner execute, group write and execute, and all access for others. Mode
  // 0640 passes, while 0644 leaves 0004 and fails.
  EXPECT_EQ(st.st_mode & 0137, 0u) << std::oct << st.st_mode;
  EXPECT_NE(st.st_mode & 0400, 0u);

  auto got = store_->Get(1, 3);
  // The outer result tells whether the lookup worked, the inner optional whether the snapshot
  // exists.
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, s);

  auto loaded = store_->Load(1, 3);
  ASSERT_TRUE(loaded.has_value() && loaded->snapshot);
  ChunkReader r(loaded->chunks);
  auto all = ReadAll(r);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, std::string(1000, 'a') + std::string(1000, 'b') + "ccccc");
  r.Close();

  auto c2 = store_->LoadChunk(1, 3, 2);
  ASSERT_TRUE(c2.has_value() && *c2);
  EXPECT_EQ(*ReadAll(**c2), "ccccc");

  // Missing entries are absent, not errors; a missing file for loadChunkFile is.
  EXPECT_FALSE(store_->Get(2, 3).value().has_value());
  EXPECT_FALSE(store_->Load(2, 3).value().snapshot.has_value());
  EXPECT_EQ(store_->LoadChunk(1, 3, 9).value(), nullptr);
  EXPECT_FALSE(store_->loadChunkFile(1, 3, 9).has_value());

  // A chunk file gone from disk reaches the loader's receiver as an error.
  std::filesystem::remove(store_->PathChunk(1, 3, 1));
  auto broken = store_->Load(1, 3);
  ChunkReader r2(broken->chunks);
  auto partial = ReadAll(r2);
  ASSERT_FALSE(partial.has_value());
  EXPECT_TRUE(partial.error().Message().starts_with("open ")) << partial.error().Message();
  r2.Close();

  // An empty channel saves a snapshot of no chunks, the hash of no bytes.
  auto none = SaveChunks(5, 3, {});
  EXPECT_EQ(none.Chunks, 0u);
  EXPECT_EQ(core::HexLower(none.Hash), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(StoreTest, ListLatestAndPrune) {
  // Saved out of order, with height 20 in two formats, so the sorted list below cannot come from
  // insertion order.
  for (auto [h, f] : std::vector<std::pair<uint64_t, uint32_t>>{{20, 2}, {10, 3}, {30, 3}, {20, 3}}) {
    SaveChunks(h, f, {"chunk-" + std::to_string(h)});
  }
  auto list = store_->List();
  ASSERT_TRUE(list.has_value());
  std::vector<std::pair<uint64_t, uint32_t>> order;
  for (const auto& s : *list) order.emplace_back(s.Height, s.Format);
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, uint32_t>>{{30, 3}, {20, 3}, {20, 2}, {10, 3}}));
  EXPECT_EQ(store_->GetLatest().value()->Height, 30u);

  // The argument counts heights to keep, newest first, while the result counts snapshots removed.
  // With heights 30, 20 and 10, keeping two removes only 10; keeping none then removes three
  // snapshots, since 20 has two formats.
  EXPECT_EQ(store_->Prune(5).value(), 0u);
  EXPECT_EQ(store_->Prune(2).value(), 1u);  // both formats of 20 are kept
  EXPECT_FALSE(std::filesystem::exists(store_->pathHeight(10)));
  EXPECT_TRUE(std::filesystem::exists(store_->PathChunk(20, 2, 0)));
  EXPECT_EQ(store_->List().value().size(), 3u);
  EXPECT_EQ(store_->Prune(0).value(), 3u);
  EXPECT_TRUE(store_->List().value().empty());
  EXPECT_FALSE(store_->GetLatest().value().has_value());
}

TEST_F(StoreTest, SaveRefusals) {
  // Height 0 fails and still drains the channel (the producer finishes).
  {
    std::thread producer;
    auto ch = ChunksOf({"a", "b"}, producer);
    EXPECT_EQ(store_->Save(0, 3, ch).error().Message(), "snapshot height cannot be 0: internal logic error");
    producer.join();
  }
  // While a save of height 7 waits for chunks, another save of 7 and any
  // delete of 7 are refused.
  auto ch = std::make_shared<ChunkChan>(0);
  // A placeholder until the saver thread assigns it; it is read only after that thread is joined,
  // so the two never race.
  Result<types::Snapshot> first = errors::Fail(errors::New("unset"));
  std::thread saver([&] { first = store_->Save(7, 3, ch); });
  {
    auto p = NewPipe();
    ASSERT_TRUE(ch->Send(std::move(p.reader)));  // the save has started
    std::thread producer;
    auto ch2 = ChunksOf({"x"}, producer);
    // The format differs from the one being saved, which shows that the conflict is decided by
    // height alone.
    EXPECT_EQ(store_->Save(7, 2, ch2).error().Message(), "a snapshot for height 7 is already being saved: conflict");
    producer.join();
    EXPECT_EQ(store_->Delete(7, 1).Message(), "snapshot for height 7 format 1 is currently being saved: conflict");
    // An Error is true on failure, so this asserts a successful write. Ending the pipe and then
    // the channel lets the waiting save finish.
    ASSERT_FALSE(p.writer->Write("chunk"));
    p.writer->Close();
    ch->Close();
  }
  saver.join();
  ASSERT_TRUE(first.has_value());
  std::thread producer;
  auto again = ChunksOf({"y"}, producer);
  EXPECT_EQ(store_->Save(7, 3, again).error().Message(), "snapshot already exists for height 7 format 3: conflict");
  producer.join();
  EXPECT_EQ(*ReadAll(*store_->LoadChunk(7, 3, 0).value()), "chunk");  // unchanged
}

TEST_F(StoreTest, DamagedMetadataIsReportedNotTrusted) {
  // Written straight to the database under the store's own key, so that lookups find a record that
  // Save never made.
  ASSERT_FALSE(db_->Set(encodeKey(9, 3), core::BytesView("\x2a\x7f")));
  EXPECT_TRUE(store_->Get(9, 3).error().Message().starts_with(
      "failed to decode snapshot metadata for height 9 format 3: "));
  EXPECT_TRUE(store_->GetLatest().error().Message().starts_with("failed to decode latest snapshot: "));
  // One undecodable record fails the whole listing; it is not skipped.
  EXPECT_TRUE(store_->List().error().Message().starts_with("failed to decode snapshot info: "));
}

}  // namespace
}  // namespace framework::store::snapshots
