/*
 * Checks the group against real files in temporary directories: tests lay out chunks by name and
 * size, open a group on them and compare its indexes, the surviving files and the bytes read back.
 * Most call the size checks directly, which keeps them on one thread and free of timing; the last
 * one starts the service and waits for its ticker to rotate. A recording logger stands in where
 * the log lines are part of the expected result.
 */
#include "engine/libs/autofile/group.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/libs/log/logger.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::libs::autofile {
namespace {

namespace fs = std::filesystem;
using framework::errors::Is;

struct GroupTempDir {
  fs::path path;
  GroupTempDir() {
    // mkdtemp writes the generated name into its argument, so this must be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qv-fg-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~GroupTempDir() { fs::remove_all(path); }
  // The temporary stream is closed at the end of the statement, so the full size is on the file
  // before a group looks at it.
  void Put(const std::string& name, size_t size, char c = 'x') const { std::ofstream(path / name) << std::string(size, c); }
  std::string Head() const { return path / "wal"; }
};

// A file that cannot be opened reads as an empty string, so existence needs its own check.
std::string GroupReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Records "message value" of the first pair of each entry.
class Recorder final : public engine::libs::log::Logger {
 public:
  using engine::libs::log::Logger::Log;
  using engine::libs::log::Logger::With;
  // kv holds keys and values in turn, so kv[1] is the first pair's value; an entry without a pair
  // is recorded as the message alone.
  void Log(engine::libs::log::Level, std::string_view msg, std::span<const engine::libs::log::Value> kv) override {
    std::lock_guard lk(mu);
    lines.push_back(std::string(msg) + (kv.size() >= 2 ? " " + std::string(kv[1].text()) : ""));
  }
  std::shared_ptr<engine::libs::log::Logger> With(std::span<const engine::libs::log::Value>) override {
    return nullptr;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// Throws because gtest's ASSERT macros cannot be used in a function that returns a value; the
// exception fails the calling test.
std::unique_ptr<Group> MustOpen(const std::string& head, std::vector<GroupOption> opts = {}) {
  auto g = Group::Open(head, std::move(opts));
  if (!g) throw std::runtime_error(g.error().Message());
  return std::move(*g);
}

TEST(FileGroupTest, IndexesFromTheDirectory) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, size_t>> files;
    GroupInfo want;
    std::string next_chunk;
  } cases[] = {
      {"head and two chunks", {{"wal", 1}, {"wal.000", 2}, {"wal.001", 4}}, {0, 2, 7, 1}, "wal.002"},
      {"head only", {{"wal", 3}}, {0, 0, 3, 3}, "wal.000"},
      {"gaps", {{"wal", 1}, {"wal.005", 10}, {"wal.009", 20}}, {5, 10, 31, 1}, "wal.010"},
      // Neither a longer name, another separator than ".", nor two digits
      // make a chunk, and foreign files are not counted.
      {"foreign files",
       {{"wal", 1}, {"walrus.123", 100}, {"wal-123", 70}, {"walx123", 80}, {"wal.01", 50}, {"wal.000", 2}, {"other", 9}},
       {0, 1, 3, 1}, "wal.001"},
      {"wide index", {{"wal", 0}, {"wal.999", 1}}, {999, 1000, 1, 0}, "wal.1000"},
      {"four digits", {{"wal", 0}, {"wal.1000", 1}}, {1000, 1001, 1, 0}, "wal.1001"},
  };
  // Each case rotates once after the index checks, which proves that MaxIndex names the next
  // chunk. In "foreign files" only wal and wal.000 count, 1 + 2 = 3 bytes.
  for (const auto& tc : cases) {
    GroupTempDir d;
    for (const auto& [name, size] : tc.files) d.Put(name, size);
    auto g = MustOpen(d.Head());
    EXPECT_EQ(g->ReadGroupInfo(), tc.want) << tc.name;
    EXPECT_EQ(g->MinIndex(), tc.want.MinIndex) << tc.name;
    EXPECT_EQ(g->MaxIndex(), tc.want.MaxIndex) << tc.name;
    g->RotateFile();
    EXPECT_TRUE(fs::exists(d.path / tc.next_chunk)) << tc.name;
    // Rotation leaves no head behind; a new one appears only with the next write.
    EXPECT_FALSE(fs::exists(d.Head())) << tc.name;
  }
  GroupTempDir d;
  // Twenty digits do not fit an index, so opening fails instead of passing over the file.
  d.Put("wal.99999999999999999999", 1);
  EXPECT_FALSE(Group::Open(d.Head()).has_value());
}

TEST(FileGroupTest, RotationContinuesAfterRestartAndReadsBackInOrder) {
  GroupTempDir d;
  {
    auto g = MustOpen(d.Head());
    ASSERT_TRUE(g->WriteLine("one").IsAbsent());
    g->RotateFile();
    ASSERT_TRUE(g->WriteLine("two").IsAbsent());
    g->RotateFile();
    ASSERT_TRUE(g->WriteLine("three").IsAbsent());
    // Writes out "three", which is still buffered, before the second group opens the same files.
    g->Close();
  }
  EXPECT_EQ(GroupReadAll(d.path / "wal.000"), "one\n");
  EXPECT_EQ(GroupReadAll(d.path / "wal.001"), "two\n");
  auto g = MustOpen(d.Head());
  // The new group knows only the directory: wal.000 and wal.001 exist, so the head is index 2.
  EXPECT_EQ(g->MaxIndex(), 2);
  g->RotateFile();
  EXPECT_EQ(GroupReadAll(d.path / "wal.002"), "three\n");

  auto r = g->NewReader(0);
  ASSERT_TRUE(r.has_value());
  char buf[64];
  auto [n, err] = (*r)->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "one\ntwo\nthree\n");
  EXPECT_TRUE(Is(err, ErrEOF));
  EXPECT_EQ(err.Message(), "EOF");
  // After the last rotation the head is index 3 and does not exist yet. It reads as empty, and the
  // step to index 4 gives ErrEOF, leaving the reader at 3.
  EXPECT_EQ((*r)->CurIndex(), 3);
}

TEST(FileGroupTest, ReadAcrossFiles) {
  GroupTempDir d;
  d.Put("wal.003", 30, 'a');
  d.Put("wal.004", 500, 'b');
  d.Put("wal", 0);
  auto g = MustOpen(d.Head());
  auto r = g->NewReader(3);
  ASSERT_TRUE(r.has_value());
  char buf[100];
  auto [n, err] = (*r)->Read(buf, sizeof buf);
  // The buffer is full after 30 bytes of wal.003 and 70 of wal.004, so Read returns without
  // looking further and reports no error.
  EXPECT_TRUE(err.IsAbsent());
  ASSERT_EQ(n, 100u);
  EXPECT_EQ(std::string(buf, 100), std::string(30, 'a') + std::string(70, 'b'));
  EXPECT_EQ((*r)->CurIndex(), 4);
  EXPECT_EQ((*r)->Read(buf, 0).second.Message(), "given empty slice");

  // MaxIndex is 5, the head, which a reader may open; 6 is the first index refused.
  auto past = g->NewReader(g->MaxIndex() + 1);
  ASSERT_FALSE(past.has_value());
  EXPECT_TRUE(Is(past.error(), ErrEOF));
}

// A pruned chunk is not re-created by a reader: it reads as empty.
TEST(FileGroupTest, ReaderNeverCreatesMissingChunks) {
  GroupTempDir d;
  d.Put("wal.000", 3, 'a');
  d.Put("wal.002", 3, 'c');
  d.Put("wal", 2, 'h');
  auto g = MustOpen(d.Head());
  // Opening the missing index 1 succeeds. The read then takes nothing from it, "ccc" from wal.002
  // and "hh" from the head.
  auto r = g->NewReader(1);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(fs::exists(d.path / "wal.001"));
  char buf[16];
  auto [n, err] = (*r)->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "ccchh");
  EXPECT_TRUE(Is(err, ErrEOF));
  EXPECT_FALSE(fs::exists(d.path / "wal.001"));
}

TEST(FileGroupTest, TotalSizeLimitDeletesOldestChunksOnly) {
  GroupTempDir d;
  d.Put("wal", 10);
  d.Put("wal.005", 100);
  d.Put("wal.009", 100);
  d.Put("walrus.123", 5000);  // foreign: neither counted nor deleted
  d.Put("wal-001", 5000);     // nor these, whose digits follow another separator
  d.Put("walx002", 5000);
  auto rec = std::make_shared<Recorder>();
  std::vector<std::string>& logs = rec->lines;
  auto g = MustOpen(d.Head(), {GroupTotalSizeLimit(100)});
  g->SetLogger(rec);
  // The group is not started, so this call runs on the test's thread and the recorded lines can be
  // read without the mutex.
  g->checkTotalSizeLimit();
  EXPECT_FALSE(fs::exists(d.path / "wal.005"));
  EXPECT_TRUE(fs::exists(d.path / "wal.009"));
  EXPECT_TRUE(fs::exists(d.path / "walrus.123"));
  EXPECT_TRUE(fs::exists(d.path / "wal-001"));
  EXPECT_TRUE(fs::exists(d.path / "walx002"));
  // 210 bytes, then 110: wal.005 goes, 006 to 008 are missing and end the
  // round of four.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0], "Failed to fetch info for file " + d.Head() + ".006");
  EXPECT_EQ(logs[2], "Failed to fetch info for file " + d.Head() + ".008");
  // The missing chunks move the minimum as well: deleting 005 sets it to 6, and finding 006 to 008
  // gone brings it to 9.
  EXPECT_EQ(g->MinIndex(), 9);
  // The total is 110, still at least 100, so wal.009 goes too and leaves the 10 bytes of the head.
  g->checkTotalSizeLimit();
  EXPECT_FALSE(fs::exists(d.path / "wal.009"));
  EXPECT_EQ(g->MinIndex(), 10);
  EXPECT_EQ(g->ReadGroupInfo().TotalSize, 10);
  g->checkTotalSizeLimit();  // under the limit
  EXPECT_EQ(logs.size(), 3u);

  // Only the head left: it is never deleted.
  auto h = MustOpen(d.Head(), {GroupTotalSizeLimit(1)});
  h->SetLogger(rec);
  // With no chunks, MinIndex and MaxIndex are both 0, so the first step already meets the head,
  // logs and stops.
  h->checkTotalSizeLimit();
  EXPECT_TRUE(fs::exists(d.Head()));
  EXPECT_EQ(logs.back(), "Group's head may grow without bound " + d.Head());
  // A zero limit deletes nothing.
  d.Put("wal.010", 100);
  auto z = MustOpen(d.Head(), {GroupTotalSizeLimit(0)});
  z->checkTotalSizeLimit();
  EXPECT_TRUE(fs::exists(d.path / "wal.010"));
}

TEST(FileGroupTest, HeadSizeLimitRotates) {
  GroupTempDir d;
  auto g = MustOpen(d.Head(), {GroupHeadSizeLimit(10)});
  g->Write("12345");
  g->checkHeadSizeLimit();  // buffered bytes are not counted
  EXPECT_EQ(g->MaxIndex(), 0);
  g->FlushAndSync();
  g->Write("67890");
  g->FlushAndSync();
  // The head holds exactly 10 bytes, which meets the limit of 10: reaching it is enough to rotate.
  g->checkHeadSizeLimit();
  EXPECT_EQ(g->MaxIndex(), 1);
  EXPECT_EQ(GroupReadAll(d.path / "wal.000"), "1234567890");
  auto z = MustOpen(d.Head(), {GroupHeadSizeLimit(0)});
  z->Write(std::string(100, 'x'));
  z->FlushAndSync();
  z->checkHeadSizeLimit();
  // The 1 comes from wal.000, found at opening; with a zero limit the 100 bytes cause no further
  // rotation.
  EXPECT_EQ(z->MaxIndex(), 1);
}

TEST(FileGroupTest, BufferingAndStickyWriteError) {
  GroupTempDir d;
  auto g = MustOpen(d.Head());
  g->Write("abc");
  EXPECT_EQ(g->Buffered(), 3u);
  EXPECT_EQ(GroupReadAll(d.Head()), "");
  EXPECT_TRUE(g->FlushAndSync().IsAbsent());
  EXPECT_EQ(g->Buffered(), 0u);
  EXPECT_EQ(GroupReadAll(d.Head()), "abc");
  EXPECT_TRUE(g->FlushAndSync().IsAbsent());  // nothing to do
  // One byte more than the 40960-byte buffer, so it goes directly to the head and nothing stays
  // buffered.
  g->Write(std::string(40961, 'x'));  // does not fit: written through
  EXPECT_EQ(g->Buffered(), 0u);

  // /dev/full refuses every write: the failure stays with the buffer.
  auto full = Group::Open("/dev/full");
  ASSERT_TRUE(full.has_value());
  (*full)->Write("x");
  Error e = (*full)->FlushAndSync();
  // The Write before only filled the buffer, so the refusal first shows at the flush; from then on
  // each call returns the same error.
  ASSERT_TRUE(e);
  EXPECT_EQ((*full)->Write("y").second, e);
  EXPECT_EQ((*full)->WriteLine("z"), e);
  EXPECT_EQ((*full)->FlushAndSync(), e);
}

// A reader on the head when it rotates keeps its handle (now the newest
// chunk) and then moves on to the new head.
TEST(FileGroupTest, ReaderFollowsRotation) {
  GroupTempDir d;
  auto g = MustOpen(d.Head());
  g->Write("first");
  g->FlushAndSync();
  auto r = g->NewReader(0);
  ASSERT_TRUE(r.has_value());
  char buf[5];
  // Exactly five bytes are asked for, so the reader stops on the head without trying the next
  // index.
  EXPECT_EQ((*r)->Read(buf, 5).first, 5u);
  g->Write("+more");
  // Flushes "+more" into the old head before renaming it. The reader's open handle follows the
  // file, not its name, so it still gets these bytes.
  g->RotateFile();
  g->Write("next");
  g->FlushAndSync();
  char rest[32];
  auto [n, err] = (*r)->Read(rest, sizeof rest);
  EXPECT_EQ(std::string(rest, n), "+morenext");
  EXPECT_TRUE(Is(err, ErrEOF));
}

// The check task rotates a head past its limit while the group runs; Stop
// flushes and syncs, and Wait returns once the task has ended.
TEST(FileGroupTest, ServiceRunsChecksAndStopFlushes) {
  GroupTempDir d;
  auto g = MustOpen(d.Head(), {GroupHeadSizeLimit(100), GroupCheckDuration(std::chrono::milliseconds(10))});
  ASSERT_TRUE(g->Start().IsAbsent());
  g->Write(std::string(150, 'x'));
  // The check measures the file, not the buffer, so without this flush the ticker would see an
  // empty head.
  g->FlushAndSync();
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return g->MaxIndex() != 0; })) << "the check task never rotated";
  // The new head starts empty, below the limit of 100, so later ticks do not rotate again.
  EXPECT_EQ(g->MaxIndex(), 1);
  // Never flushed here: finding "tail" in the head below shows that Stop wrote it out.
  g->Write("tail");
  ASSERT_TRUE(g->Stop().IsAbsent());
  g->Wait();
  EXPECT_EQ(GroupReadAll(d.Head()), "tail");
  g->Close();
  EXPECT_EQ(g->String(), "Group");
}

}  // namespace
}  // namespace engine::libs::autofile
