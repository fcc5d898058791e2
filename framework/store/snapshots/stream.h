// The stream layer of snapshots: items, each framed by its length as an
// unsigned varint, through one zlib stream (level 7), cut into chunks.
//
// A StreamWriter and a StreamReader each belong to one task. The reader
// decodes defensively: an item above kMaxItemSize ("short buffer"), a cut
// stream ("unexpected EOF"), corrupt compressed data or an undecodable item
// fail the read; nothing a peer sends can make it allocate more than
// kMaxItemSize for one item.
#ifndef FRAMEWORK_STORE_SNAPSHOTS_STREAM_H_
#define FRAMEWORK_STORE_SNAPSHOTS_STREAM_H_

#include <cstdint>
#include <memory>

#include "framework/store/snapshots/chunk.h"
#include "framework/store/snapshots/types/snapshotter.h"

namespace framework::store::snapshots {

inline constexpr int kSnapshotCompressionLevel = 7;
inline constexpr size_t kSnapshotBufferSize = 10'000'000;
inline constexpr uint64_t kMaxItemSize = 64'000'000;

class StreamWriter final : public types::ItemWriter {
 public:
  ~StreamWriter() override;
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  Error WriteMsg(const types::SnapshotItem& item) override;
  // Finishes the zlib stream, flushes and ends the chunk stream; on failure
  // the chunk stream ends with that error.
  Error Close();
  // Ends the chunk stream so that its consumer fails with `err`.
  void CloseWithError(Error err);

 private:
  friend std::unique_ptr<StreamWriter> NewStreamWriter(ChunkChanPtr ch, uint64_t chunk_size);
  struct Impl;
  explicit StreamWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A writer whose chunks go to `ch`. Null when the compressor cannot be made;
// the consumer then gets the error, wrapped with "zlib failure", through the
// chunk stream. The chunk size is kSnapshotChunkSize except in tests.
std::unique_ptr<StreamWriter> NewStreamWriter(ChunkChanPtr ch, uint64_t chunk_size = kSnapshotChunkSize);

class StreamReader final : public types::ItemReader {
 public:
  ~StreamReader() override;
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // ErrEOF at the end of the stream.
  Error ReadMsg(types::SnapshotItem& item) override;
  // Closes the decompressor and the chunk reader (draining the chunks still
  // coming, until the producer closes the channel); the chunk reader's error
  // first, then the decompressor's.
  Error Close();

 private:
  friend Result<std::unique_ptr<StreamReader>> NewStreamReader(ChunkChanPtr ch);
  struct Impl;
  explicit StreamReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads the zlib header from the first chunk at once; its failure is
// wrapped with "zlib failure", and the chunk channel is then abandoned.
// A reader destroyed without Close abandons the channel too.
Result<std::unique_ptr<StreamReader>> NewStreamReader(ChunkChanPtr ch);

}  // namespace framework::store::snapshots

#endif  // FRAMEWORK_STORE_SNAPSHOTS_STREAM_H_
