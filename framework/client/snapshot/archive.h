// The portable snapshot archive: one gzip stream (deflate level 1, a header
// without name, comment or extra field, modification time 0, extra flags 4,
// operating system 255) around a POSIX ustar stream of regular files (mode
// 0644, owner and group 0 without names, modification time 0). libarchive
// writes and reads the tar stream through callbacks; zlib compresses and
// decompresses it.
//
// Each writer and reader belongs to one thread.
#ifndef FRAMEWORK_CLIENT_SNAPSHOT_ARCHIVE_H_
#define FRAMEWORK_CLIENT_SNAPSHOT_ARCHIVE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::client::snapshot {

// Gzip output onto a file descriptor the caller owns and closes.
class ArchiveWriter {
 public:
  static errors::Result<std::unique_ptr<ArchiveWriter>> Open(int fd);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // The header of a regular file of `size` bytes; its bytes follow.
  errors::Error WriteHeader(const std::string& name, uint64_t size);
  errors::Error WriteData(std::string_view data);
  // The end-of-archive blocks and the last record's padding.
  errors::Error CloseTar();
  // The rest of the deflate stream and the gzip trailer.
  errors::Error CloseGzip();

 private:
  struct State;
  explicit ArchiveWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Gzip input from a file descriptor the caller owns and closes.
class ArchiveReader {
 public:
  // Reads the gzip header's first bytes: a file that is no gzip stream
  // fails here.
  static errors::Result<std::unique_ptr<ArchiveReader>> Open(int fd);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  struct Entry {
    std::string Name;
    uint64_t Size = 0;  // as the header states
  };
  // The next entry's header; none at the end of the archive.
  errors::Result<std::optional<Entry>> Next();
  // The current entry's bytes, exactly as many as its header states.
  errors::Result<core::Bytes> ReadAll();

 private:
  struct State;
  explicit ArchiveReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace framework::client::snapshot

#endif  // FRAMEWORK_CLIENT_SNAPSHOT_ARCHIVE_H_
