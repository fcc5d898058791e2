// Process and file helpers shared by the engine and the node's commands.
#ifndef ENGINE_LIBS_OS_OS_H_
#define ENGINE_LIBS_OS_OS_H_

#include <string>
#include <string_view>
#include <sys/types.h>

#include <functional>

#include "engine/libs/log/logger.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::libs::os {

using framework::errors::Error;

// On SIGINT or SIGTERM: logs "signal trapped" at info level with "msg"
// "captured <signal>, exiting...", runs `callback` when given, and exits with
// code 0. One background thread per call.
void TrapSignal(engine::libs::log::LoggerRef logger, std::function<void()> callback);

// Sends SIGTERM to this process.
Error Kill();

// Writes the text and a newline to standard output and exits with code 1.
[[noreturn]] void Exit(std::string_view text);

// Creates the directory and its missing parents; an existing directory is
// success. Error: "could not create directory \"<path>\": <cause>".
Error EnsureDir(const std::string& path, mode_t perm);

// False only when the path does not exist; any other failure of the query
// (a denied access, say) answers true.
bool FileExists(const std::string& path);

// The whole content of a file. Errors: "open <path>: <reason>", "read
// <path>: <reason>".
framework::errors::Result<std::string> ReadFile(const std::string& path);

// Writes the whole file (created with perm, or truncated); on failure Exit
// with "MustWriteFile failed: <cause>".
void MustWriteFile(const std::string& path, std::string_view data, mode_t perm);

// Copies a regular file; the target gets the source's permission bits.
// Errors: the open and copy failures, "cannot read from directories".
Error CopyFile(const std::string& src, const std::string& dst);

}  // namespace engine::libs::os

#endif  // ENGINE_LIBS_OS_OS_H_
