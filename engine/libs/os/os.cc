/*
 * Turns termination signals into an orderly exit and wraps small file operations. The signal
 * handler only passes the signal's number through a pipe; a thread started by TrapSignal reads it
 * and does the logging, the callback and the exit outside signal context. Directory creation,
 * copying and the write loop are delegated to the FileSystem helpers on the default file system,
 * and nothing here asks for the data to be synced.
 */
#include "engine/libs/os/os.h"

#include "engine/libs/os/fs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace engine::libs::os {

namespace errors = framework::errors;

namespace {

int trapPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed; formatting
// and logging wait for the thread. errno is put back because the interrupted code may be about to
// read it.
void onTrapped(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t r = ::write(trapPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

void TrapSignal(engine::libs::log::LoggerRef logger, std::function<void()> callback) {
  // One pipe and handler for the process; each call waits on its own
  // duplicate of the reading end.
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(trapPipe, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onTrapped;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  });
  // Still -1 when the pipe could not be made: no handler was installed either, so the signals keep
  // their previous action.
  if (trapPipe[0] < 0) return;
  std::thread([logger = std::move(logger), callback = std::move(callback)] {
    unsigned char sig;
    for (;;) {
      ssize_t r = ::read(trapPipe[0], &sig, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      break;
    }
    if (logger) logger->Info("signal trapped", {"msg", fmt::format("captured {}, exiting...", ::strsignal(sig))});
    if (callback) callback();
    std::exit(0);
  }).detach();
}

Error Kill() {
  if (::kill(::getpid(), SIGTERM) != 0) return errors::Newf("kill: {}", std::strerror(errno));
  return Error();
}

void Exit(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::exit(1);
}

Error EnsureDir(const std::string& path, mode_t perm) {
  // An existing directory has every ancestor: each mkdir would only say so
  // (EEXIST comes before EROFS and write checks), so one stat answers.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
  return EnsureDir(DefaultFileSystem(), path, perm, false);
}

bool FileExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // A denied access (EACCES) answers true, and so does ENOTDIR, as for a path below a regular
  // file.
  return errno != ENOENT;
}

errors::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Fail(errors::Newf("open {}: {}", path, std::strerror(errno)));
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = errors::Newf("read {}: {}", path, std::strerror(errno));
      ::close(fd);
      return errors::Fail(err);
    }
    // Only a read of 0 ends the loop; a short read does not, and the size is never asked for, so
    // files that report size 0, as under /proc, are read whole.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void MustWriteFile(const std::string& path, std::string_view data, mode_t perm) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  Error err;
  if (fd < 0) {
    err = SysError("open", path, errno);
  } else {
    if (!WriteAll(DefaultFileSystem(), fd, data.data(), data.size())) err = SysError("write", path, errno);
    // close can report a delayed write error, so it counts as a failure; an earlier write error
    // stays the cause.
    if (::close(fd) != 0 && !err) err = SysError("close", path, errno);
  }
  if (err) Exit("MustWriteFile failed: " + err.Message());
}

Error CopyFile(const std::string& src, const std::string& dst) {
  return CopyFile(DefaultFileSystem(), src, dst, false);
}

}  // namespace engine::libs::os
