/*
 * Provides the real file system, a thin layer over the POSIX calls, and helpers that work on any
 * FileSystem. The calls report failure by their result and leave the reason in errno; the helpers
 * that return an Error build it before a further call can overwrite errno. EnsureDir relies on
 * SyncDir and DirName, and CopyFile on WriteAll.
 */
#include "engine/libs/os/fs.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace engine::libs::os {

namespace errors = framework::errors;

namespace {

class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override { return ::open(path.c_str(), flags, mode); }
  int Close(int fd) override { return ::close(fd); }
  ssize_t Read(int fd, void* buf, size_t n) override { return ::read(fd, buf, n); }
  ssize_t Write(int fd, const void* buf, size_t n) override { return ::write(fd, buf, n); }
  int Fdatasync(int fd) override { return ::fdatasync(fd); }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int Stat(const std::string& path, struct stat* st) override { return ::stat(path.c_str(), st); }
  int Ftruncate(int fd, off_t size) override { return ::ftruncate(fd, size); }
  int Rename(const std::string& from, const std::string& to) override { return ::rename(from.c_str(), to.c_str()); }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }
  int Mkdir(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
  int ListDir(const std::string& dir, std::vector<std::string>* names) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return -1;
    names->clear();
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call. On failure the names read so far stay in the list.
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view n(e->d_name);
      if (n != "." && n != "..") names->emplace_back(n);
      errno = 0;
    }
    // closedir may change errno, so the value left by readdir is kept across it.
    int saved = errno;
    ::closedir(d);
    errno = saved;
    return saved == 0 ? 0 : -1;
  }
};

}  // namespace

FileSystem& DefaultFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

Error SysError(std::string_view op, std::string_view path, int err) {
  return errors::Newf("{} {}: {}", op, path, std::strerror(err));
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(FileSystem& fs, int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = fs.Write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    // A write that stores nothing sets no errno and could repeat forever, so it becomes EIO; a
    // short write just moves on to the rest.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

Error SyncDir(FileSystem& fs, const std::string& dir) {
  int fd = fs.Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return SysError("open", dir, errno);
  Error err;
  if (fs.Fsync(fd) != 0) err = SysError("sync", dir, errno);
  fs.Close(fd);
  return err;
}

Error EnsureDir(FileSystem& fs, const std::string& path, mode_t perm, bool durable) {
  auto fail = [&](Error cause) {
    return errors::WithCause(fmt::format("could not create directory {:?}: {}", path, cause.Message()), cause);
  };
  size_t pos = 0;
  // Each missing ancestor, outermost first.
  while (pos != std::string::npos) {
    // The search starts one past the last slash, which skips a leading one: "/x/y" gives "/x",
    // then "/x/y", and npos ends the loop after the full path.
    pos = path.find('/', pos + 1);
    std::string cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (fs.Mkdir(cur, perm) != 0) {
      if (errno == EEXIST) continue;
      return fail(SysError("mkdir", cur, errno));
    }
    // A new directory exists after a power loss only once its parent's
    // entries are on disk.
    if (durable) {
      if (Error e = SyncDir(fs, DirName(cur))) return fail(e);
    }
  }
  struct stat st;
  // Mkdir reports EEXIST for a regular file of that name too, so only this check shows that the
  // path is a directory.
  if (fs.Stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return fail(errors::Newf("mkdir {}: not a directory", path));
  return Error();
}

Error CopyFile(FileSystem& fs, const std::string& src, const std::string& dst, bool durable) {
  int in = fs.Open(src, O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return SysError("open", src, errno);
  struct stat st;
  if (fs.Fstat(in, &st) != 0) {
    Error e = SysError("stat", src, errno);
    fs.Close(in);
    return e;
  }
  // Opening a directory read-only succeeds, so it is refused here, before the open below creates
  // or truncates dst.
  if (S_ISDIR(st.st_mode)) {
    fs.Close(in);
    return errors::New("cannot read from directories");
  }
  int out = fs.Open(dst, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    Error e = SysError("open", dst, errno);
    fs.Close(in);
    return e;
  }
  Error err;
  char buf[65536];
  for (;;) {
    ssize_t r = fs.Read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = SysError("read", src, errno);
      break;
    }
    if (r == 0) break;
    if (!WriteAll(fs, out, buf, static_cast<size_t>(r))) {
      err = SysError("write", dst, errno);
      break;
    }
  }
  // This makes only the bytes durable. A new name survives a power loss only once the caller syncs
  // the directory of dst.
  if (!err && durable && fs.Fdatasync(out) != 0) err = SysError("sync", dst, errno);
  fs.Close(in);
  // Close can report a delayed write error, so its result counts unless an earlier error is
  // already set.
  if (fs.Close(out) != 0 && !err) err = SysError("close", dst, errno);
  return err;
}

}  // namespace engine::libs::os
