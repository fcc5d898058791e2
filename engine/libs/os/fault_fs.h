// FaultFileSystem: an in-memory FileSystem for crash tests (test support
// only; the product runs on DefaultFileSystem).
//
// It keeps, besides what every file and directory holds now, what of it is
// durable: a file's content as of its last Fdatasync/Fsync, a directory's
// entries as of its last Fsync. A creation, rename or removal is durable
// only once its directory is synced, exactly as POSIX promises, so a
// missing directory sync loses the file.
//
// A crash is simulated in two steps:
//   1. the process dies (PowerOff, or a FailAfter/KillAfterBytes countdown
//      running out): every later call fails with EIO and changes nothing, so
//      the code under test can be torn down without reaching the "disk";
//   2. Restart brings the machine back:
//        kKill           everything written stays (the kernel kept the page
//                        cache; only the process died);
//        kPowerLoss      every directory holds its durable entries and every
//                        file its durable content (a file with two names is
//                        one file);
//        kPowerLossTorn  the same, but a file whose unsynced bytes extend
//                        its durable content keeps the first half of them, as
//                        when the system wrote some pages back in time;
//        kPowerLossTruncationFirst
//                        as kPowerLoss, but a truncation made since a file's
//                        last sync has reached the disk and the bytes written
//                        after it have not (the size is journaled ahead of
//                        the data): the file keeps its durable content cut to
//                        the shortest length it was truncated to;
//        kPowerLossSomeEntries
//                        as kPowerLoss, but of a directory's unsynced changes
//                        (an entry created, removed or pointed at another
//                        file) the first, third, ... in name order have
//                        reached the disk: the directory holds neither its
//                        durable nor its current entries, while the files
//                        hold their durable content. Harsher than a
//                        journaling file system, which keeps a rename whole
//                        and directory changes in order: for code that must
//                        hold at every step without either.
//      All descriptors are closed.
//
// Paths are absolute; "/" exists from the start (durably). Thread-safe: one
// lock around everything.
#ifndef ENGINE_LIBS_OS_FAULT_FS_H_
#define ENGINE_LIBS_OS_FAULT_FS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/libs/os/fs.h"

namespace engine::libs::os {

class FaultFileSystem final : public FileSystem {
 public:
  enum class Crash { kKill, kPowerLoss, kPowerLossTorn, kPowerLossTruncationFirst, kPowerLossSomeEntries };

  FaultFileSystem();

  // The process dies now.
  void PowerOff();
  // After n more writing calls succeed (open with O_CREAT or O_TRUNC,
  // write, fsync, fdatasync, ftruncate, rename, link, unlink, mkdir) the process
  // dies; the n+1-th fails. A negative n cancels.
  void FailAfter(int64_t n);
  // After n more bytes of file data are written the process dies, in the
  // middle of the write that crosses the count (that write stores its first
  // bytes only and reports them). A negative n cancels.
  void KillAfterBytes(int64_t n);
  bool IsOff() const;
  // Writing calls that succeeded so far.
  int64_t WriteOps() const;
  void Restart(Crash crash);

  // Test access, outside the model (no durability rules, works while off).
  // The current content of a file, nullopt when there is none.
  std::optional<std::string> Contents(const std::string& path) const;
  // Puts `data` as a file's current and durable content (creating it and
  // its durable entry); the parent directory must exist.
  void PutDurable(const std::string& path, const std::string& data);
  // Flips bits of the byte at `offset` in both the current and the durable
  // content of a file, as a failing disk would.
  void CorruptByte(const std::string& path, size_t offset);

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  int Fdatasync(int fd) override;
  int Fsync(int fd) override;
  int Fstat(int fd, struct stat* st) override;
  int Stat(const std::string& path, struct stat* st) override;
  int Ftruncate(int fd, off_t size) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int Mkdir(const std::string& path, mode_t mode) override;
  int ListDir(const std::string& dir, std::vector<std::string>* names) override;
  // link(2), which FileSystem does not have: a second name for a file,
  // EEXIST when `to` exists. Like a creation, durable once its directory
  // is synced; a writing call.
  int Link(const std::string& from, const std::string& to);

 private:
  struct Node {
    bool dir = false;
    mode_t mode = 0;
    std::string data, durable;  // files
    std::optional<size_t> cut;  // the shortest truncation since the last sync
    std::map<std::string, std::shared_ptr<Node>> entries, durableEntries;  // directories
  };
  using NodePtr = std::shared_ptr<Node>;
  struct Desc {
    NodePtr node;
    uint64_t offset = 0;
    bool read = false, write = false, append = false;
  };

  // errno and -1 when the process is dead; counts a writing call otherwise.
  bool beginWrite();
  NodePtr lookup(const std::string& path) const;
  // The parent directory of `path` and the last name; null when missing.
  NodePtr parentOf(const std::string& path, std::string* name) const;
  Desc* desc(int fd);
  int fail(int err) const;
  void statOf(const Node& n, struct stat* st) const;
  static void revert(Node& n, Crash crash);
  static void keepSomeEntries(Node& dir);

  mutable std::mutex mu_;
  NodePtr root_;
  std::map<int, Desc> fds_;
  int nextFd_ = 3;
  bool off_ = false;
  int64_t countdown_ = -1;
  int64_t byteBudget_ = -1;
  int64_t ops_ = 0;
};

}  // namespace engine::libs::os

#endif  // ENGINE_LIBS_OS_FAULT_FS_H_
