/*
 * Cuts a byte stream into chunks and joins them again. The writer opens a pipe for each chunk,
 * sends its reading end through the channel and writes into the other end; the reader takes the
 * pipes in order and reads each to its end. Closing the channel marks the end of the stream, and a
 * failure travels through the current pipe.
 */
#include "framework/store/snapshots/chunk.h"

#include <algorithm>

#include "framework/store/types/records.h"

namespace framework::store::snapshots {

ChunkWriter::ChunkWriter(ChunkChanPtr ch, uint64_t chunk_size) : ch_(std::move(ch)), chunkSize_(chunk_size) {}

ChunkWriter::~ChunkWriter() {
  if (!closed_) CloseWithError(errors::New("snapshot chunk stream abandoned by its writer"));
}

// Ends the current chunk before starting the next, because the reader moves on only at the end of
// a pipe.
Error ChunkWriter::chunk() {
  if (pipe_) {
    auto err = pipe_->Close();
    pipe_.reset();
    if (err) return err;
  }
  auto p = NewPipe();
  // Once the consumer has abandoned the channel nobody reads the chunk.
  if (!ch_->Send(std::move(p.reader))) return ErrClosedPipe;
  pipe_ = std::move(p.writer);
  written_ = 0;
  return Error();
}

Error ChunkWriter::Write(BytesView data, size_t* written) {
  if (written) *written = 0;
  if (closed_) return errors::Wrap(store::types::ErrLogic, "cannot write to closed ChunkWriter");
  size_t count = 0;
  while (!data.empty()) {
    // A new chunk is opened only when there is data for it, so a full last chunk is not followed
    // by an empty one. Size 0 means a single unlimited chunk.
    if (!pipe_ || (chunkSize_ != 0 && written_ >= chunkSize_)) {
      if (auto err = chunk()) {
        if (written) *written = count;
        return err;
      }
    }
    size_t want = data.size();
    // With a chunk size of 10, writing 25 bytes gives chunks of 10, 10 and 5, and the next write
    // first adds up to 5 bytes to the last.
    if (chunkSize_ != 0) want = static_cast<size_t>(std::min<uint64_t>(chunkSize_ - written_, want));
    size_t took = 0;
    auto err = pipe_->Write(data.substr(0, want), &took);
    written_ += took;
    count += took;
    data.remove_prefix(took);
    if (err) {
      if (written) *written = count;
      return err;
    }
  }
  if (written) *written = count;
  return Error();
}

Error ChunkWriter::Close() {
  if (closed_) return Error();
  closed_ = true;
  ch_->Close();
  if (!pipe_) return Error();
  auto err = pipe_->Close();
  pipe_.reset();
  return err;
}

void ChunkWriter::CloseWithError(Error err) {
  if (closed_) return;
  if (!pipe_) {
    // The consumer gets a reader to learn the error from; when it is gone
    // there is nobody to tell.
    auto p = NewPipe();
    if (ch_->Send(std::move(p.reader))) pipe_ = std::move(p.writer);
  }
  closed_ = true;
  ch_->Close();
  if (pipe_) {
    pipe_->CloseWithError(std::move(err));
    pipe_.reset();
  }
}

Result<size_t> ChunkReader::Read(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  for (;;) {
    if (!reader_) {
      if (closed_) return errors::Fail(types::ErrEOF);
      auto next = ch_->Receive();
      if (!next) return errors::Fail(types::ErrEOF);
      reader_ = std::move(*next);
    }
    auto got = reader_->Read(buf, n);
    // The end of one pipe is only a chunk boundary; other errors go to the caller.
    if (got || !errors::Is(got.error(), types::ErrEOF)) return got;
    auto err = reader_->Close();
    reader_.reset();
    if (err) return errors::Fail(err);
  }
}

ChunkReader::~ChunkReader() {
  if (closed_) return;
  reader_.reset();
  ch_->Abandon();
}

Error ChunkReader::Close() {
  if (closed_) return Error();
  closed_ = true;
  Error first;
  if (reader_) {
    first = reader_->Close();
    reader_.reset();
  }
  while (auto r = ch_->Receive()) {
    auto err = (*r)->Close();
    if (!first) first = err;
  }
  return first;
}

void DrainChunks(ChunkChan& ch) {
  while (auto r = ch.Receive()) (*r)->Close();
}

}  // namespace framework::store::snapshots
