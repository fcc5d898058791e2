#include "engine/libs/tempfile/tempfile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace engine::libs::tempfile {

namespace errors = framework::errors;

namespace {

constexpr int kAtomicWriteAttempts = 1000;
constexpr int kReseedAfterCollisions = 5;

std::mutex randMu;
uint64_t randState = 0;

void reseedLocked() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  randState = static_cast<uint64_t>(ns.count()) + (static_cast<uint64_t>(getpid()) << 20);
}

Error sysError(std::string_view op, std::string_view path, int err) {
  return errors::Newf("{} {}: {}", op, path, std::strerror(err));
}

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class Posix final : public FileLayer {
 public:
  int OpenExclusive(const std::string& path, mode_t perm) override {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, perm);
  }
  ssize_t Write(int fd, const void* p, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd, static_cast<const char*>(p) + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      if (w == 0) break;
      done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(done);
  }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Close(int fd) override { return ::close(fd); }
  int Rename(const std::string& from, const std::string& to) override { return ::rename(from.c_str(), to.c_str()); }
  int SyncDir(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = ::fsync(fd);
    int e = errno;
    ::close(fd);
    errno = e;
    return r;
  }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }
};

}  // namespace

FileLayer* PosixFileLayer() {
  static Posix p;
  return &p;
}

void writeFileRandReseed() {
  std::lock_guard lk(randMu);
  reseedLocked();
}

std::string randWriteFileSuffix() {
  uint64_t s;
  {
    std::lock_guard lk(randMu);
    if (randState == 0) reseedLocked();
    randState = randState * 6364136223846793005ULL + 1442695040888963407ULL;
    s = randState;
  }
  std::string out = std::to_string(static_cast<int64_t>(s));
  if (out[0] == '-') out[0] = '0';
  return out;
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm, FileLayer* fs) {
  const std::string dir = dirOf(path);
  std::string tmp;
  int fd = -1;
  for (int i = 0; i < kAtomicWriteAttempts; ++i) {
    tmp = dir + "/write-file-atomic-" + randWriteFileSuffix();
    fd = fs->OpenExclusive(tmp, perm);
    if (fd >= 0) break;
    if (errno != EEXIST) return sysError("open", tmp, errno);
    if (i >= kReseedAfterCollisions) writeFileRandReseed();
  }
  if (fd < 0) return errors::Newf("could not create atomic write file after {} attempts", kAtomicWriteAttempts);

  bool open = true;
  auto fail = [&](Error e) {
    if (open) fs->Close(fd);
    fs->Unlink(tmp);
    return e;
  };
  ssize_t n = fs->Write(fd, data.data(), data.size());
  if (n < 0) return fail(sysError("write", tmp, errno));
  if (static_cast<size_t>(n) < data.size()) return fail(errors::New("short write"));
  // The content must be on disk before the name points at it, or a power
  // loss could leave the target empty or torn.
  if (fs->Fsync(fd) != 0) return fail(sysError("sync", tmp, errno));
  open = false;
  if (fs->Close(fd) != 0) return fail(sysError("close", tmp, errno));
  if (fs->Rename(tmp, path) != 0) return fail(sysError("rename", tmp, errno));
  // Without this the rename can be lost on power failure and the old
  // content (say, a signer's last state) come back.
  if (fs->SyncDir(dir) != 0) return sysError("sync", dir, errno);
  return Error();
}

}  // namespace engine::libs::tempfile
