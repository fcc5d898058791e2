// Group: a rotating set of files that carries the write-ahead log.
//
// The head file (the path given to OpenGroup) is written through a 40960-byte
// buffer; when it grows past the head size limit it is renamed to the next
// chunk, "<head>.<index>" with at least three digits (wal.000, wal.001, ...,
// wal.999, wal.1000), and a new head begins. When the head and its chunks
// together pass the total size limit, the oldest chunks are deleted, at most
// four per check; the head never is. Limits are checked by a background task
// every groupCheckDuration while the group runs.
//
// Only the head and its chunks belong to the group: other files in the
// directory are neither counted nor deleted. A chunk's name is exactly the
// head's name, ".", and three or more digits.
//
// GroupReader reads the chunks and then the head in index order as one
// stream. Readers never create files: a chunk missing from the directory
// (pruned) reads as empty and the reader moves on.
//
// Every file operation of the group and its readers goes through one
// FileSystem (GroupFileSystem; the kernel's by default), so that crash tests
// can run it on a file system that forgets what was never synced.
//
// Lock order: a reader's lock, the group's lock, the head's lock. Rotation
// and directory-listing failures are fatal (they throw Panic): the files
// would otherwise no longer say what was written.
#ifndef ENGINE_LIBS_AUTOFILE_GROUP_H_
#define ENGINE_LIBS_AUTOFILE_GROUP_H_

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/libs/autofile/autofile.h"
#include "engine/libs/service/service.h"
#include "framework/core/notification.h"

namespace engine::libs::autofile {

inline constexpr int64_t defaultHeadSizeLimit = 10 * 1024 * 1024;
inline constexpr int64_t defaultTotalSizeLimit = 1024 * 1024 * 1024;
inline constexpr std::chrono::seconds defaultGroupCheckDuration{5};
inline constexpr int maxFilesToRemove = 4;
inline constexpr size_t groupHeadBufferSize = 40960;

// The end of the stream (text "EOF").
extern const Error ErrEOF;

struct GroupInfo {
  int MinIndex = 0;
  int MaxIndex = 0;
  int64_t TotalSize = 0;
  int64_t HeadSize = 0;
  bool operator==(const GroupInfo&) const = default;
};

class Group;
class GroupReader;
using GroupOption = std::function<void(Group&)>;

GroupOption GroupHeadSizeLimit(int64_t limit);
GroupOption GroupTotalSizeLimit(int64_t limit);
GroupOption GroupCheckDuration(std::chrono::nanoseconds d);
// The file system of every file of the group and its readers (the
// kernel's by default); it must outlive the group.
GroupOption GroupFileSystem(os::FileSystem* fs);

// The chunk name of `index`: "<head>.%03d".
std::string chunkPath(const std::string& head_path, int64_t index);
// The head when index equals max_index, otherwise the chunk name.
std::string filePathForIndex(const std::string& head_path, int64_t index, int64_t max_index);

// The service ("Group") runs the check task between Start and Stop; Stop
// also flushes and syncs. The write-ahead log stops its group with
// FlushAndSync, Stop, Close.
class Group final : public service::BaseService {
 public:
  static Result<std::unique_ptr<Group>> Open(const std::string& head_path, std::vector<GroupOption> options = {});
  ~Group();

  // Writes into the head buffer; a failed write-out of the buffer stays and
  // is reported by every later Write, WriteLine and FlushAndSync.
  std::pair<size_t, Error> Write(std::string_view data);
  Error WriteLine(std::string_view line);
  // Bytes held in the buffer, not yet written to the head.
  size_t Buffered();
  // Writes out the buffer and syncs the head; nothing when nothing was
  // written since the last success.
  Error FlushAndSync();
  // Makes the head the next chunk.
  void RotateFile();
  Result<std::unique_ptr<GroupReader>> NewReader(int index);
  GroupInfo ReadGroupInfo();

  int64_t HeadSizeLimit();
  int64_t TotalSizeLimit();
  int MaxIndex();
  // The lowest chunk index still on disk, as far as the group knows: it
  // follows the deletions of checkTotalSizeLimit.
  int MinIndex();

  // The checks of the background task, callable directly.
  void checkHeadSizeLimit();
  void checkTotalSizeLimit();

  // Writes out, syncs and closes the head's handle.
  void Close();

  Error OnStart() override;
  void OnStop() override;
  // Blocks until the check task has ended.
  void Wait();

  AutoFile& Head() { return *head_; }
  const std::string& Dir() const { return dir_; }
  os::FileSystem& FS() const { return *fs_; }
  std::string ID;

 private:
  friend class GroupReader;
  friend GroupOption GroupHeadSizeLimit(int64_t);
  friend GroupOption GroupTotalSizeLimit(int64_t);
  friend GroupOption GroupCheckDuration(std::chrono::nanoseconds);
  friend GroupOption GroupFileSystem(os::FileSystem*);

  explicit Group(std::string dir);
  Error flushLocked();
  Result<GroupInfo> readGroupInfo();
  void processTicks();

  std::unique_ptr<AutoFile> head_;
  std::string dir_;
  os::FileSystem* fs_ = &os::DefaultFileSystem();
  std::string headBuf_;
  Error bufErr_;  // a failed write-out of headBuf_ stays with the buffer

  std::mutex mtx_;
  int64_t headSizeLimit_ = defaultHeadSizeLimit;
  int64_t totalSizeLimit_ = defaultTotalSizeLimit;
  std::chrono::nanoseconds groupCheckDuration_ = defaultGroupCheckDuration;
  int minIndex_ = 0;
  int maxIndex_ = 0;
  bool dirty_ = false;

  std::thread ticker_;
  std::atomic<bool> tickerStopped_{false};
  framework::core::NotificationRef doneProcessTicks_ = std::make_shared<framework::core::Notification>();
};

class GroupReader {
 public:
  ~GroupReader();
  // Fills p from consecutive files until p is full or the head is
  // exhausted; past the head the error is ErrEOF. An empty p is refused
  // with "given empty slice".
  std::pair<size_t, Error> Read(char* p, size_t len);
  int CurIndex();
  Error SetIndex(int index);
  Error Close();

 private:
  friend class Group;
  explicit GroupReader(Group* g) : group_(g) {}
  Error openFile(int index);  // reader's lock held

  Group* group_;
  std::mutex mtx_;
  int curIndex_ = 0;
  int fd_ = -1;
  bool open_ = false;  // a file (possibly a missing chunk, read as empty) is current
};

}  // namespace engine::libs::autofile

#endif  // ENGINE_LIBS_AUTOFILE_GROUP_H_
