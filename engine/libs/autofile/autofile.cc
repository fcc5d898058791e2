/*
 * Keeps a file usable by path while its descriptor comes and goes. A timer thread and a hang-up
 * subscription both call closeFile, and each operation that finds fd_ at -1 reopens Path first.
 * mtx_ guards fd_ and is held for a whole operation, so a close cannot fall inside one. tickMu_
 * guards only stop_, the timer's end signal.
 */
#include "engine/libs/autofile/autofile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/libs/autofile/hup.h"
#include "engine/libs/rand/rand.h"

namespace engine::libs::autofile {

namespace errors = framework::errors;
using os::SysError;

Result<std::string> Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return errors::Fail(SysError("getwd", path, errno));
  std::string base(cwd);
  if (path.empty()) return base;
  // The root directory is a separate case so that "a" becomes "/a" and not "//a".
  return base == "/" ? "/" + path : base + "/" + path;
}

AutoFile::AutoFile(std::string id, std::string path, os::FileSystem& fs)
    : ID(std::move(id)), Path(std::move(path)), fs_(fs) {}

Result<std::unique_ptr<AutoFile>> AutoFile::Open(const std::string& path, os::FileSystem* fs) {
  auto abs = Absolute(path);
  if (!abs) return errors::Fail(abs.error());
  std::unique_ptr<AutoFile> af(new AutoFile(engine::libs::rand::Str(12) + ":" + *abs, *abs,
                                            fs != nullptr ? *fs : os::DefaultFileSystem()));
  {
    std::lock_guard lk(af->mtx_);
    // On failure the destructor runs Close with no thread started and hupSub_ still 0, so both
    // steps are skipped.
    if (Error e = af->openFileLocked()) return errors::Fail(e);
  }
  // Both callbacks hold a raw pointer, which stays valid when the unique_ptr is moved; Close ends
  // them before the object goes away.
  AutoFile* self = af.get();
  af->hupSub_ = SubscribeHangup([self] { self->closeFile(); });
  af->closer_ = std::thread([self] { self->closeFileRoutine(); });
  return af;
}

AutoFile::~AutoFile() {
  Close();
}

void AutoFile::closeFileRoutine() {
  std::unique_lock lk(tickMu_);
  auto next = std::chrono::steady_clock::now() + autoFileClosePeriod;
  while (!stop_) {
    if (tickCv_.wait_until(lk, next, [&] { return stop_; })) break;
    // Counted from the previous deadline, not from now, so the time spent closing does not stretch
    // the period.
    next += autoFileClosePeriod;
    // Released so that Close can set stop_ while a slow file close is under way.
    lk.unlock();
    closeFile();
    lk.lock();
  }
}

Error AutoFile::openFileLocked() {
  int fd = fs_.Open(Path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, autoFilePerms);
  if (fd < 0) return SysError("open", Path, errno);
  fd_ = fd;
  return Error();
}

Error AutoFile::closeFile() {
  std::lock_guard lk(mtx_);
  if (fd_ < 0) return Error();
  int fd = fd_;
  // Cleared before the close, so even a failed close is not repeated on the same number and the
  // next use reopens.
  fd_ = -1;
  if (fs_.Close(fd) != 0) return SysError("close", Path, errno);
  return Error();
}

std::pair<size_t, Error> AutoFile::Write(std::string_view data) {
  std::lock_guard lk(mtx_);
  if (fd_ < 0) {
    if (Error e = openFileLocked()) return {0, e};
  }
  size_t done = 0;
  // Resumes after a short write: if 4 of 10 bytes went out, the next call starts at offset 4. An
  // interrupted call is retried with nothing counted.
  while (done < data.size()) {
    ssize_t w = fs_.Write(fd_, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return {done, SysError("write", Path, errno)};
    done += static_cast<size_t>(w);
  }
  return {done, Error()};
}

Error AutoFile::Sync() {
  std::lock_guard lk(mtx_);
  if (fd_ < 0) {
    if (Error e = openFileLocked()) return e;
  }
  // Appends change the size, which fdatasync flushes along with the data.
  if (fs_.Fdatasync(fd_) != 0) return SysError("sync", Path, errno);
  return Error();
}

std::pair<int64_t, Error> AutoFile::Size() {
  std::lock_guard lk(mtx_);
  if (fd_ < 0) {
    if (Error e = openFileLocked()) return {-1, e};
  }
  struct stat st;
  if (fs_.Fstat(fd_, &st) != 0) return {-1, SysError("stat", Path, errno)};
  return {st.st_size, Error()};
}

Error AutoFile::Truncate(int64_t size) {
  std::lock_guard lk(mtx_);
  if (fd_ < 0) {
    if (Error e = openFileLocked()) return e;
  }
  if (fs_.Ftruncate(fd_, static_cast<off_t>(size)) != 0) return SysError("truncate", Path, errno);
  return Error();
}

Error AutoFile::Close() {
  {
    std::lock_guard lk(tickMu_);
    // Set under tickMu_ so that the timer cannot test stop_, miss the change and then sleep
    // through the notification.
    stop_ = true;
  }
  tickCv_.notify_all();
  // The thread is joined before the final closeFile. On a second Close the join and unsubscribe
  // are skipped, and only a handle reopened since then is closed.
  if (closer_.joinable()) closer_.join();
  if (hupSub_ != 0) {
    UnsubscribeHangup(hupSub_);
    hupSub_ = 0;
  }
  return closeFile();
}

}  // namespace engine::libs::autofile
