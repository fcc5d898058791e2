/*
 * Checks the stream layer in both directions: items are framed, compressed and cut into chunks by
 * the writer, then reassembled and decoded by the reader. Two helpers supply the other end of the
 * channel on a second thread, because writer and reader each work while their peer runs. The tests
 * compare exact bytes, round trips over small chunks, damaged input, and a producer's error passed
 * through to the reader.
 */
#include "framework/store/snapshots/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/core/bytes.h"

namespace framework::store::snapshots {
namespace {

using types::SnapshotItem;

std::string Unhex(std::string_view hex) { return *core::HexDecode(hex); }

// Writes the items through a stream writer and returns the chunks.
std::vector<std::string> WriteStream(const std::vector<SnapshotItem>& items, uint64_t chunkSize = kSnapshotChunkSize) {
  auto ch = std::make_shared<ChunkChan>(0);
  std::vector<std::string> chunks;
  std::thread consumer([&] {
    while (auto r = ch->Receive()) {
      auto b = ReadAll(**r);
      (*r)->Close();
      // A chunk that fails to read leaves a marker, so it shows up in comparisons and does not
      // vanish.
      chunks.push_back(b.value_or("<error>"));
    }
  });
  auto w = NewStreamWriter(ch, chunkSize);
  for (const auto& item : items) EXPECT_FALSE(w->WriteMsg(item));
  // Close must precede the join: it compresses what is still staged and ends the chunk stream,
  // which is what lets the consumer's loop finish.
  EXPECT_FALSE(w->Close());
  consumer.join();
  return chunks;
}

// Feeds the given chunks to a stream reader.
struct Fed {
  ChunkChanPtr ch = std::make_shared<ChunkChan>(0);
  std::thread producer;
  explicit Fed(std::vector<std::string> chunks) {
    producer = std::thread([ch = ch, chunks = std::move(chunks)] {
      for (const auto& c : chunks) {
        auto p = NewPipe();
        if (!ch->Send(std::move(p.reader))) break;
        p.writer->Write(c);
        p.writer->Close();
      }
      ch->Close();
    });
  }
  // The join returns only once the producer is done sending. Tests declare the reader after this
  // object, so it is destroyed first and abandons the channel, even when a failed assertion skips
  // its Close.
  ~Fed() { producer.join(); }
};

TEST(StreamTest, BytesOfATinySnapshotMatchAnIndependentEncoder) {
  // Produced by Python's zlib (level 7) over items framed by a hand-written
  // varint/protobuf encoder: store "acc", then node k1=v1 at version 100.
  const std::vector<SnapshotItem> items = {
      {types::SnapshotStoreItem{"acc"}},
      {types::SnapshotVARNELItem{"k1", "v1", 100, 0}},
  };
  auto chunks = WriteStream(items);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(core::HexLower(chunks[0]), "78da63e762e5624e4c4ee611e2e262ca3614622a33944801001e790352");

  // A writer closed before any item still emits the zlib stream of nothing.
  auto empty = WriteStream({});
  // Closing runs the compressor to its end even with nothing staged, so the stream still has its
  // header and trailer.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(core::HexLower(empty[0]), "78da030000000001");

  Fed fed(chunks);
  auto r = NewStreamReader(fed.ch);
  ASSERT_TRUE(r.has_value());
  for (const auto& want : items) {
    SnapshotItem got;
    ASSERT_FALSE((*r)->ReadMsg(got));
    EXPECT_EQ(got, want);
  }
  SnapshotItem end;
  EXPECT_EQ((*r)->ReadMsg(end), types::ErrEOF);
  EXPECT_FALSE((*r)->Close());
}

TEST(StreamTest, RoundTripAcrossManySmallChunks) {
  std::vector<SnapshotItem> items;
  for (int i = 0; i < 5000; ++i) {
    items.push_back({types::SnapshotVARNELItem{"key" + std::to_string(i), std::string(i % 50, 'v'), i, i % 3}});
  }
  // At 300,000 bytes it also exceeds the 262,144-byte staging limit, so WriteMsg has to compress
  // before Close is called.
  items.push_back({types::SnapshotExtensionPayload{std::string(300000, 'p')}});  // an item spanning chunks
  auto chunks = WriteStream(items, 1000);
  ASSERT_GT(chunks.size(), 3u);
  // The last chunk is exempt, as it holds whatever remains.
  for (size_t i = 0; i + 1 < chunks.size(); ++i) ASSERT_EQ(chunks[i].size(), 1000u);

  Fed fed(chunks);
  auto r = NewStreamReader(fed.ch);
  ASSERT_TRUE(r.has_value());
  for (const auto& want : items) {
    SnapshotItem got;
    ASSERT_FALSE((*r)->ReadMsg(got));
    ASSERT_EQ(got, want);
  }
  SnapshotItem end;
  EXPECT_EQ((*r)->ReadMsg(end), types::ErrEOF);
  (*r)->Close();
}

TEST(StreamTest, ReaderRefusesDamagedStreams) {
  const std::string good = Unhex("78da63e762e5624e4c4ee611e2e262ca3614622a33944801001e790352");
  std::string corrupt = good;
  corrupt[8] ^= 0x55;
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string openErr;  // empty: opens
    std::string readErr;  // of the first read that fails
  };
  // Open errors come from the two-byte header check, read errors from ReadMsg. With no chunks,
  // zero bytes were read, so EOF stays plain. "hello world" names the deflate method with 0x68,
  // but 0x6865 is 26725, which leaves 3 modulo 31.
  const Case cases[] = {
      {"no chunks", {}, "zlib failure: EOF", ""},
      {"not zlib", {"hello world"}, "zlib failure: zlib: invalid header", ""},
      {"cut at a chunk boundary", {good.substr(0, 10)}, "", "unexpected EOF"},
      {"cut before the checksum", {good.substr(0, good.size() - 4)}, "", "unexpected EOF"},
      {"corrupt data", {corrupt}, "", "zlib: "},
      // Declared lengths 64,000,001 and 64,000,000 (the limit) with no body.
      {"item above the limit", {Unhex("78da6b5c70480e00058a0202")}, "", "short buffer"},
      {"item at the limit, cut", {Unhex("78da6b5870480e0005860201")}, "", "unexpected EOF"},
      {"undecodable item", {Unhex("78da63e262050000220012")}, "", "failed to decode snapshot item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fed fed(c.chunks);
    auto r = NewStreamReader(fed.ch);
    if (!c.openErr.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.openErr);
      continue;
    }
    ASSERT_TRUE(r.has_value());
    Error err;
    // Items ahead of the damage may still decode. The stream without its checksum yields both
    // items and fails on the third read.
    for (int i = 0; i < 10 && !err; ++i) {
      SnapshotItem item;
      err = (*r)->ReadMsg(item);
    }
    EXPECT_TRUE(err.Message().starts_with(c.readErr)) << err.Message();
    // Damage must not pass for a normal end of stream.
    EXPECT_NE(err, types::ErrEOF);
    (*r)->Close();
  }
}

TEST(StreamTest, ProducerErrorReachesTheReader) {
  auto ch = std::make_shared<ChunkChan>(0);
  std::thread producer([&] {
    auto w = NewStreamWriter(ch, 64);
    // These items total far less than the staging limit, so nothing has been compressed when the
    // error ends the stream.
    for (int i = 0; i < 1000; ++i) w->WriteMsg({types::SnapshotStoreItem{std::string(40, 'x')}});
    w->CloseWithError(errors::New("export failed"));
  });
  auto r = NewStreamReader(ch);
  Error err;
  // The error may surface on opening, where it gains a "zlib failure" prefix, or on a later read,
  // so only the end of the message is compared.
  if (!r) {
    err = r.error();
  } else {
    SnapshotItem item;
    while (!(err = (*r)->ReadMsg(item))) {
    }
    (*r)->Close();
  }
  producer.join();
  EXPECT_TRUE(err.Message().ends_with("export failed")) << err.Message();
}

}  // namespace
}  // namespace framework::store::snapshots
