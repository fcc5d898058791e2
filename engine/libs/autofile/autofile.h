// AutoFile: an append-only file that closes its handle every second and on
// every hang-up signal (so that log rotation by an operator takes effect),
// and reopens it by path on the next use.
//
// All operations are safe from several threads; closing may happen between
// any two of them and each reopens as needed. The file is opened read-write,
// append-only, created when missing with permissions 0600.
#ifndef ENGINE_LIBS_AUTOFILE_AUTOFILE_H_
#define ENGINE_LIBS_AUTOFILE_AUTOFILE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/libs/os/fs.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::libs::autofile {

using framework::errors::Error;
using framework::errors::Result;

inline constexpr std::chrono::seconds autoFileClosePeriod{1};
inline constexpr unsigned autoFilePerms = 0600;

class AutoFile {
 public:
  // Opens (creating) the file at `path`, made absolute, and starts the
  // closing and hang-up tasks. Every file operation goes through `fs` (the
  // kernel's when null), which must outlive the file.
  static Result<std::unique_ptr<AutoFile>> Open(const std::string& path, os::FileSystem* fs = nullptr);
  ~AutoFile();
  AutoFile(const AutoFile&) = delete;
  AutoFile& operator=(const AutoFile&) = delete;

  // Appends all of `data`; the count written and the file system's error.
  std::pair<size_t, Error> Write(std::string_view data);
  // Flushes the file's data to stable storage.
  Error Sync();
  // The size on disk; -1 and the error on failure.
  std::pair<int64_t, Error> Size();
  // Ends the closing and hang-up tasks and closes the handle. A later Write
  // still reopens the file.
  Error Close();
  // Closes the handle if open; the close's error.
  Error closeFile();
  // Cuts the file to `size` bytes (appends continue from there).
  Error Truncate(int64_t size);

  const std::string ID;    // 12 random letters and digits, ":", the path
  const std::string Path;  // absolute

 private:
  AutoFile(std::string id, std::string path, os::FileSystem& fs);
  Error openFileLocked();
  void closeFileRoutine();

  os::FileSystem& fs_;
  std::mutex mtx_;
  int fd_ = -1;

  std::mutex tickMu_;
  std::condition_variable tickCv_;
  bool stop_ = false;
  std::thread closer_;
  uint64_t hupSub_ = 0;
};

// Absolute form of a path (relative to the working directory).
Result<std::string> Absolute(const std::string& path);

}  // namespace engine::libs::autofile

#endif  // ENGINE_LIBS_AUTOFILE_AUTOFILE_H_
