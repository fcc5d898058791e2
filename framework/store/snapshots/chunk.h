// The chunk layer of snapshot streams: a byte stream cut into chunks of a
// fixed size, each handed over as a reader on a channel, and read back as
// one stream.
//
// A ChunkWriter and a ChunkReader each belong to one task; only the channel
// and the chunk pipes are shared. The writer waits for the consumer at every
// chunk and every write (the chunks are in-memory pipes), so at most one
// write's bytes are in flight.
#ifndef FRAMEWORK_STORE_SNAPSHOTS_CHUNK_H_
#define FRAMEWORK_STORE_SNAPSHOTS_CHUNK_H_

#include <cstdint>
#include <memory>

#include "framework/store/snapshots/chan.h"
#include "framework/store/snapshots/io.h"

namespace framework::store::snapshots {

// One reader per chunk, in chunk order; the producer closes the channel at
// the end of the stream. A receiver reads and closes every reader it takes.
using ChunkChan = Chan<std::unique_ptr<ReadCloser>>;
using ChunkChanPtr = std::shared_ptr<ChunkChan>;

// The chunk size snapshots are written with.
inline constexpr uint64_t kSnapshotChunkSize = 10'000'000;

class ChunkWriter final : public Writer {
 public:
  // chunk_size 0 puts everything into one chunk.
  ChunkWriter(ChunkChanPtr ch, uint64_t chunk_size);
  // A writer dropped without Close ends its stream with an error, so that a
  // consumer never mistakes a cut stream for a whole one.
  ~ChunkWriter() override;
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Fails with "cannot write to closed ChunkWriter: internal logic error"
  // after Close, and with ErrClosedPipe when the consumer stopped reading.
  // A new chunk is started only when there are bytes for it.
  Error Write(BytesView data, size_t* written = nullptr) override;
  // Ends the stream normally.
  Error Close();
  // Ends the stream so that the reader of the current chunk (one is made
  // when there is none) fails with `err`.
  void CloseWithError(Error err);

 private:
  Error chunk();

  ChunkChanPtr ch_;
  std::unique_ptr<PipeWriter> pipe_;
  uint64_t chunkSize_;
  uint64_t written_ = 0;
  bool closed_ = false;
};

// Reads the chunks of a channel one after the other as one byte stream;
// ErrEOF once the channel is closed and the last chunk is read.
class ChunkReader final : public ReadCloser {
 public:
  explicit ChunkReader(ChunkChanPtr ch) : ch_(std::move(ch)) {}
  // A reader dropped without Close abandons the channel (its producer stops
  // instead of waiting for a receiver that is gone).
  ~ChunkReader() override;
  Result<size_t> Read(char* buf, size_t n) override;
  // Closes the current chunk and every chunk still coming, until the channel
  // is closed; the first error met.
  Error Close() override;

 private:
  ChunkChanPtr ch_;
  std::unique_ptr<ReadCloser> reader_;
  bool closed_ = false;
};

// Receives and closes every remaining chunk reader until the channel is
// closed, ignoring their errors.
void DrainChunks(ChunkChan& ch);

}  // namespace framework::store::snapshots

#endif  // FRAMEWORK_STORE_SNAPSHOTS_CHUNK_H_
