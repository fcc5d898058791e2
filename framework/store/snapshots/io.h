// Byte streams of the snapshot layers: readers and writers, the in-memory
// pipe that hands one chunk from its producer to its consumer, and files.
//
// Read contract: a call returns at least one byte, or an error; the normal
// end of a stream is types::ErrEOF. A reader belongs to one task at a time.
#ifndef FRAMEWORK_STORE_SNAPSHOTS_IO_H_
#define FRAMEWORK_STORE_SNAPSHOTS_IO_H_

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"
#include "framework/store/snapshots/types/errors.h"

namespace framework::store::snapshots {

using core::Bytes;
using core::BytesView;
using errors::Error;
using errors::Result;

class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class ReadCloser : public Reader {
 public:
  // Releases the reader; later reads fail. Destruction closes it too.
  virtual Error Close() = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails; the count is what was taken before a failure.
  virtual Error Write(BytesView data, size_t* written = nullptr) = 0;
};

// "io: read/write on closed pipe"
extern const errors::Error ErrClosedPipe;

// A synchronous in-memory pipe: Write waits until readers have taken every
// byte. Closing the writing end (normally or with an error) ends the reading
// end with ErrEOF or that error; closing or destroying the reading end makes
// pending and later writes fail with ErrClosedPipe.
struct PipeState;
class PipeWriter final : public Writer {
 public:
  explicit PipeWriter(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  ~PipeWriter() override { Close(); }
  Error Write(BytesView data, size_t* written = nullptr) override;
  Error Close() { return CloseWithError(Error()); }
  // An absent error closes normally.
  Error CloseWithError(Error err);

 private:
  std::shared_ptr<PipeState> s_;
};

class PipeReader final : public ReadCloser {
 public:
  explicit PipeReader(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  ~PipeReader() override { Close(); }
  Result<size_t> Read(char* buf, size_t n) override;
  Error Close() override;

 private:
  std::shared_ptr<PipeState> s_;
};

struct Pipe {
  std::unique_ptr<PipeReader> reader;
  std::unique_ptr<PipeWriter> writer;
};
Pipe NewPipe();

// A reader that fails every read with one error.
class ErrorReader final : public ReadCloser {
 public:
  explicit ErrorReader(Error err) : err_(std::move(err)) {}
  Result<size_t> Read(char*, size_t) override { return errors::Fail(err_); }
  Error Close() override { return Error(); }

 private:
  Error err_;
};

// A file opened for reading; the file is closed by Close or destruction.
class FileReader final : public ReadCloser {
 public:
  // Fails with "open <path>: <system text>"; `missing` is set when the file
  // does not exist.
  static Result<std::unique_ptr<FileReader>> Open(const std::string& path, bool* missing = nullptr);
  ~FileReader() override { Close(); }
  Result<size_t> Read(char* buf, size_t n) override;
  Error Close() override;

 private:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// A file created (or truncated) for writing with `mode` (before the umask).
class FileWriter final : public Writer {
 public:
  static Result<std::unique_ptr<FileWriter>> Create(const std::string& path, mode_t mode);
  ~FileWriter() override;
  Error Write(BytesView data, size_t* written = nullptr) override;
  // Makes what was written durable (fsync).
  Error Sync();
  // Flushes to the file system and closes; reports a failed close.
  Error Close();

 private:
  FileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Writes the whole file, creating or truncating it with `mode`.
Error WriteFile(const std::string& path, BytesView data, mode_t mode);
// Makes the directory's entries durable (fsync of the directory).
Error SyncDir(const std::string& path);
// Creates the directory and its missing parents with `mode`.
Error MkdirAll(const std::string& path, mode_t mode);
// Removes the path and everything below; a missing path is no error.
Error RemoveAll(const std::string& path);
// Removes an empty directory; a missing one is no error.
Error RemoveDir(const std::string& path);

// Reads `r` to its end.
Result<Bytes> ReadAll(Reader& r);

}  // namespace framework::store::snapshots

#endif  // FRAMEWORK_STORE_SNAPSHOTS_IO_H_
