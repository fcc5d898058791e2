// Writing a whole line to a file descriptor, shared by the fd writer and
// the line loggers that write their target themselves.
#ifndef ENGINE_LIBS_LOG_FD_WRITE_H_
#define ENGINE_LIBS_LOG_FD_WRITE_H_

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "framework/errors/errors.h"

namespace engine::libs::log::internal {

// "write fd <fd>: <strerror(err)>"
framework::errors::Error WriteFailed(int fd, int err);

// Writes all of `data` to fd, retrying short and interrupted writes. Inline,
// so that the caller's frame is the one that waits in write(2).
[[gnu::always_inline]] inline framework::errors::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailed(fd, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace engine::libs::log::internal

#endif  // ENGINE_LIBS_LOG_FD_WRITE_H_
