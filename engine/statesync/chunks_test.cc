/*
 * Drives the chunk queue through its public methods, with a fresh directory for each test. The
 * fixture opens a queue of 5 chunks at height 5, format 1, on a virtual clock, so a two-minute
 * timeout passes without real waiting. Tests that block in Next run it on another thread and wait
 * for its waiter to be registered before they advance the clock or add the chunk. The last test
 * swaps in a 64-chunk queue on the system clock and runs adders, applier and Close together.
 */
#include "engine/statesync/chunks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "framework/core/wait_test.h"

namespace engine::statesync {
namespace {

namespace fs = std::filesystem;
using framework::core::testing::WaitFor;

// A private directory under the system's temporary one, removed after.
class QueueDir {
 public:
  QueueDir() {
    std::string t = (fs::temp_directory_path() / "qv-chunkq-XXXXXX").string();
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_NE(::mkdtemp(t.data()), nullptr);
    path = t;
  }
  ~QueueDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// Height 5 and format 1 match the fixture's snapshot, so Add accepts the chunk for indexes 0 to 4.
chunk body(uint32_t index, std::string data, std::string sender = "peer") {
  return chunk{5, 1, index, std::move(data), std::move(sender)};
}

struct ChunkQueue : ::testing::Test {
  // Members are destroyed in reverse order: the queue goes first, while its clock and the parent
  // directory still exist.
  QueueDir dir;
  p2p::conn::VirtualClock clock;
  chunkQueuePtr q;
  void SetUp() override {
    auto made = chunkQueue::New(snapshot{5, 1, 5, "h", "", {}}, dir.path, &clock);
    ASSERT_TRUE(made) << made.error().Message();
    q = *made;
  }
  std::string read(uint32_t i) {
    std::ifstream in(q->Dir() + "/" + std::to_string(i), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ChunkQueue, DirectoryAndFilesArePrivateUnderTheGivenDirectory) {
  EXPECT_EQ(fs::path(q->Dir()).parent_path(), fs::path(dir.path));
  // rfind with position 0 can match just at the start, so this tests for a prefix.
  EXPECT_EQ(fs::path(q->Dir()).filename().string().rfind("ov-statesync", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(q->Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(*q->Add(body(2, "two")));
  ASSERT_EQ(::stat((q->Dir() + "/2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(2), "two");
}

TEST_F(ChunkQueue, AddChecksAndKeepsTheFirstCopy) {
  struct Case {
    chunk c;
    const char* err;
  } cases[] = {
      {chunk{5, 1, 0, std::nullopt, "p"}, "cannot add nil chunk"},
      {chunk{6, 1, 0, "x", "p"}, "invalid chunk height 6, expected 5"},
      {chunk{5, 2, 0, "x", "p"}, "invalid chunk format 2, expected 1"},
      {chunk{5, 1, 5, "x", "p"}, "received unexpected chunk 5"},
  };
  for (const auto& c : cases) {
    auto r = q->Add(c.c);
    ASSERT_FALSE(r) << c.err;
    EXPECT_EQ(r.error().Message(), c.err);
  }
  EXPECT_FALSE(q->Has(0));

  // An empty body is a real chunk: it gets a file of 0 bytes and blocks a later copy like any
  // other.
  ASSERT_TRUE(*q->Add(body(0, "", "first")));  // present but empty
  EXPECT_TRUE(fs::exists(q->Dir() + "/0"));
  EXPECT_EQ(fs::file_size(q->Dir() + "/0"), 0u);
  auto dup = q->Add(body(0, "other", "second"));
  ASSERT_TRUE(dup);
  EXPECT_FALSE(*dup);
  EXPECT_EQ(q->GetSender(0), "first");
  EXPECT_EQ(read(0), "");
}

TEST_F(ChunkQueue, AllocateHandsOutEachIndexOnce) {
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(*q->Allocate(), i);
  auto r = q->Allocate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errDone);
}

TEST_F(ChunkQueue, NextInIndexOrderWaitsTwoMinutesOfClockThenTimesOut) {
  ASSERT_TRUE(*q->Add(body(0, "zero")));
  // Index 1 is left out, so the second Next has to wait although chunk 2 is already stored.
  ASSERT_TRUE(*q->Add(body(2, "two")));
  auto c0 = q->Next();
  ASSERT_TRUE(c0);
  EXPECT_EQ((*c0)->Index, 0u);
  EXPECT_EQ(*(*c0)->Chunk, "zero");
  EXPECT_EQ((*c0)->Sender, "peer");

  std::atomic<bool> done{false};
  auto next = std::async(std::launch::async, [&] {
    auto r = q->Next();
    done = true;
    return r;
  });
  // Next fixes its deadline before it registers the waiter, under one lock. Once the count is 1
  // the deadline is known to be 120 seconds from the clock's present time, so 119 seconds must not
  // end the wait and one more must.
  ASSERT_TRUE(WaitFor([&] { return q->Waiters(1) == 1; }));
  clock.Advance(std::chrono::seconds(119));
  EXPECT_FALSE(done.load());
  clock.Advance(std::chrono::seconds(1));
  auto r = next.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errTimeout);
}

TEST_F(ChunkQueue, NextWakesOnArrival) {
  auto next = std::async(std::launch::async, [&] { return q->Next(); });
  ASSERT_TRUE(WaitFor([&] { return q->Waiters(0) == 1; }));
  ASSERT_TRUE(*q->Add(body(0, "late")));
  auto r = next.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*(*r)->Chunk, "late");
}

TEST_F(ChunkQueue, RetryAllReplaysFromFilesAndDiscardRefetches) {
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_EQ(*q->Allocate(), i);
    ASSERT_TRUE(*q->Add(body(i, "c" + std::to_string(i), i == 1 || i == 3 ? "bad" : "good")));
  }
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ((*q->Next())->Index, i);
  q->RetryAll();
  // RetryAll emptied the returned set, so Next starts again at 0. Retry(0) then makes 0 the lowest
  // index once more, and 1 follows; 0 and 1 are returned when the sender is discarded below.
  EXPECT_EQ(*(*q->Next())->Chunk, "c0");
  q->Retry(0);
  EXPECT_EQ((*q->Next())->Index, 0u);
  EXPECT_EQ((*q->Next())->Index, 1u);

  // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the call
  // succeeded.
  ASSERT_FALSE(q->Discard(3));
  EXPECT_FALSE(q->Has(3));
  EXPECT_FALSE(fs::exists(q->Dir() + "/3"));
  EXPECT_EQ(*q->Allocate(), 3u);

  // Only chunks the applier has not been given go: 1 was returned.
  ASSERT_FALSE(q->DiscardSender("bad"));
  EXPECT_TRUE(q->Has(1));
  EXPECT_EQ(q->GetSender(1), "bad");
  EXPECT_FALSE(q->Has(3));
}

TEST_F(ChunkQueue, CloseIsFinalAndIdempotent) {
  ASSERT_TRUE(*q->Add(body(0, "zero")));
  auto early = q->WaitFor(3);
  EXPECT_FALSE(early->Closed());
  const std::string d = q->Dir();
  ASSERT_FALSE(q->Close());
  EXPECT_TRUE(early->Closed());
  EXPECT_FALSE(early->Value());
  EXPECT_FALSE(fs::exists(d));
  EXPECT_FALSE(*q->Add(body(1, "x")));
  EXPECT_EQ(q->Allocate().error(), errDone);
  EXPECT_EQ(q->Next().error(), errDone);
  auto w = q->WaitFor(0);
  EXPECT_TRUE(w->Closed());
  EXPECT_FALSE(w->Value());
  EXPECT_EQ(q->Size(), 0u);
  EXPECT_FALSE(q->Close());
}

TEST_F(ChunkQueue, RefusesSnapshotWithoutChunksAndLeavesNothing) {
  // Closing the fixture's queue removes its directory, so the emptiness check below sees just what
  // the refused call left.
  ASSERT_FALSE(q->Close());
  auto none = chunkQueue::New(snapshot{5, 1, 0, "h", "", {}}, dir.path);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "snapshot has no chunks");
  EXPECT_TRUE(fs::is_empty(dir.path));
  // mkdtemp does not create missing parent directories, so this path makes it fail.
  auto bad = chunkQueue::New(snapshot{5, 1, 1, "h", "", {}}, dir.path + "/absent/deeper");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("unable to create temp dir for state sync chunks: ", 0), 0u);
}

TEST_F(ChunkQueue, ChunksArriveBesideWaitersAndClose) {
  // Several adders, waiters and the applier at once, then Close under them.
  q = *chunkQueue::New(snapshot{5, 1, 64, "h", "", {}}, dir.path);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      // Steps of 4 give each index to one thread: thread 1 adds 1, 5, 9 and so on up to 61.
      for (uint32_t i = static_cast<uint32_t>(t); i < 64; i += 4) {
        q->WaitFor((i + 1) % 64);
        (void)q->Add(body(i, std::string(100, 'x')));
      }
    });
  std::thread applier([&] {
    // Ends on the first error, which is errDone once the queue is closed or all 64 chunks have
    // been returned.
    while (q->Next()) {
    }
  });
  std::thread closer([&] {
    // Chunk 40 is the eleventh that thread 0 adds, so Close can arrive while adders and the
    // applier are still at work.
    WaitFor([&] { return q->Has(40); });
    q->Close();
  });
  for (auto& t : ts) t.join();
  applier.join();
  closer.join();
  EXPECT_EQ(q->Size(), 0u);
}

}  // namespace
}  // namespace engine::statesync
