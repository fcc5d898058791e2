#include "framework/store/snapshots/chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace framework::store::snapshots {
namespace {

// Reads every chunk of the channel; a failing chunk's error is kept.
struct Collected {
  std::vector<std::string> chunks;
  Error err;
};

Collected Collect(ChunkChan& ch) {
  Collected out;
  while (auto r = ch.Receive()) {
    auto bytes = ReadAll(**r);
    (*r)->Close();
    if (!bytes) {
      out.err = bytes.error();
      DrainChunks(ch);
      break;
    }
    out.chunks.push_back(*bytes);
  }
  return out;
}

TEST(ChunkWriterTest, CutsChunksAtTheSize) {
  struct Case {
    uint64_t chunkSize;
    std::vector<size_t> writes;
    std::vector<size_t> chunks;
  };
  const Case cases[] = {
      {10, {10}, {10}},             // exactly one chunk, no empty one after it
      {10, {11}, {10, 1}},          // one byte over: a second chunk of one byte
      {10, {3, 7, 1}, {10, 1}},     // boundaries independent of write sizes
      {10, {25, 0, 5}, {10, 10, 10}},
      {10, {}, {}},                 // nothing written: no chunk at all
      {0, {4, 1000, 3}, {1007}},    // unlimited: one chunk
  };
  for (const auto& c : cases) {
    auto ch = std::make_shared<ChunkChan>(0);
    Collected got;
    std::thread consumer([&] { got = Collect(*ch); });
    {
      ChunkWriter w(ch, c.chunkSize);
      char next = 'a';
      std::string all;
      for (size_t n : c.writes) {
        std::string data(n, next++);
        size_t written = 0;
        ASSERT_FALSE(w.Write(data, &written));
        EXPECT_EQ(written, n);
      }
      ASSERT_FALSE(w.Close());
    }
    consumer.join();
    ASSERT_FALSE(got.err);
    std::vector<size_t> sizes;
    for (const auto& chunk : got.chunks) sizes.push_back(chunk.size());
    EXPECT_EQ(sizes, c.chunks) << "chunk size " << c.chunkSize;
  }
}

TEST(ChunkWriterTest, CloseAndErrors) {
  {
    auto ch = std::make_shared<ChunkChan>(1);
    ChunkWriter w(ch, 10);
    ASSERT_FALSE(w.Close());
    EXPECT_EQ(w.Write("x").Message(), "cannot write to closed ChunkWriter: internal logic error");
  }
  {
    // An error before any chunk still reaches the consumer, through a chunk.
    auto ch = std::make_shared<ChunkChan>(0);
    Collected got;
    std::thread consumer([&] { got = Collect(*ch); });
    ChunkWriter w(ch, 10);
    w.CloseWithError(errors::New("producer failed"));
    consumer.join();
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_EQ(got.err.Message(), "producer failed");
  }
  {
    // A consumer that goes away makes the producer fail instead of hang.
    auto ch = std::make_shared<ChunkChan>(0);
    std::thread consumer([&] {
      ChunkReader r(ch);
      char buf[4];
      ASSERT_TRUE(r.Read(buf, 4).has_value());
    });  // dropped without Close: abandons the channel
    ChunkWriter w(ch, 10);
    Error err;
    for (int i = 0; i < 100 && !err; ++i) err = w.Write(std::string(7, 'z'));
    consumer.join();
    EXPECT_EQ(err, ErrClosedPipe);
    w.Close();
  }
}

TEST(ChunkReaderTest, ReadsChunksAsOneStreamAndCloseDrains) {
  auto ch = std::make_shared<ChunkChan>(0);
  std::thread producer([&] {
    ChunkWriter w(ch, 4);
    ASSERT_FALSE(w.Write("0123456789"));
    ASSERT_FALSE(w.Close());
  });
  ChunkReader r(ch);
  auto all = ReadAll(r);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, "0123456789");
  EXPECT_FALSE(r.Close());
  producer.join();

  // Close before the end: the remaining chunks are taken and closed, so the
  // producer finishes (with a closed-pipe error for the chunk it was in).
  auto ch2 = std::make_shared<ChunkChan>(0);
  Error producerErr;
  std::thread producer2([&] {
    ChunkWriter w(ch2, 4);
    producerErr = w.Write("0123456789");
    w.Close();
  });
  ChunkReader r2(ch2);
  char buf[2];
  ASSERT_TRUE(r2.Read(buf, 2).has_value());
  r2.Close();
  producer2.join();
  EXPECT_EQ(producerErr, ErrClosedPipe);
}

}  // namespace
}  // namespace framework::store::snapshots
