#include "engine/libs/os/os.h"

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

Error sysError(std::string_view op, std::string_view path, int err) {
  return errors::Newf("{} {}: {}", op, path, std::strerror(err));
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

namespace {

int trapPipe[2] = {-1, -1};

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
  std::string cur;
  size_t pos = 0;
  // Each missing ancestor, outermost first.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), perm) != 0 && errno != EEXIST) {
      Error cause = sysError("mkdir", cur, errno);
      return errors::WithCause(fmt::format("could not create directory {:?}: {}", path, cause.Message()), cause);
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Error cause = errors::Newf("mkdir {}: not a directory", path);
    return errors::WithCause(fmt::format("could not create directory {:?}: {}", path, cause.Message()), cause);
  }
  return Error();
}

bool FileExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

void MustWriteFile(const std::string& path, std::string_view data, mode_t perm) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  Error err;
  if (fd < 0) {
    err = sysError("open", path, errno);
  } else {
    if (!writeAll(fd, data.data(), data.size())) err = sysError("write", path, errno);
    if (::close(fd) != 0 && !err) err = sysError("close", path, errno);
  }
  if (err) Exit("MustWriteFile failed: " + err.Message());
}

Error CopyFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return sysError("open", src, errno);
  struct stat st;
  if (::fstat(in, &st) != 0) {
    Error e = sysError("stat", src, errno);
    ::close(in);
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(in);
    return errors::New("cannot read from directories");
  }
  int out = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    Error e = sysError("open", dst, errno);
    ::close(in);
    return e;
  }
  Error err;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = sysError("read", src, errno);
      break;
    }
    if (r == 0) break;
    if (!writeAll(out, buf, static_cast<size_t>(r))) {
      err = sysError("write", dst, errno);
      break;
    }
  }
  ::close(in);
  ::close(out);
  return err;
}

}  // namespace engine::libs::os
