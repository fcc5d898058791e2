// WriteFileAtomic: replaces a file's content so that a crash or a power loss
// leaves it holding either the old or the new bytes, never a torn mix.
//
// The bytes go to a fresh temporary file in the target's directory, which is
// synced, closed and renamed over the target; the directory is then synced
// so that the rename itself survives a power loss. No temporary file is left
// behind on any returned outcome (a crash may leave one). Safe on several
// threads; of two writers of one target the last rename wins.
#ifndef ENGINE_LIBS_TEMPFILE_TEMPFILE_H_
#define ENGINE_LIBS_TEMPFILE_TEMPFILE_H_

#include <string>
#include <string_view>
#include <sys/types.h>

#include "framework/errors/errors.h"

namespace engine::libs::tempfile {

using framework::errors::Error;

// The system calls WriteFileAtomic makes, so that tests can watch and fail
// them. Each returns 0 or -1 with errno set, like the calls it stands for.
class FileLayer {
 public:
  virtual ~FileLayer() = default;
  virtual int OpenExclusive(const std::string& path, mode_t perm) = 0;
  virtual ssize_t Write(int fd, const void* p, size_t n) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int SyncDir(const std::string& dir) = 0;
  virtual int Unlink(const std::string& path) = 0;
};

FileLayer* PosixFileLayer();

// Errors: the open, write, sync, close, rename and directory-sync failures
// ("<op> <path>: <reason>"), "short write", and
// "could not create atomic write file after 1000 attempts".
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm, FileLayer* fs = PosixFileLayer());

// The temporary names' suffix: a linear congruential sequence seeded from
// the time and the process id.
std::string randWriteFileSuffix();
void writeFileRandReseed();

}  // namespace engine::libs::tempfile

#endif  // ENGINE_LIBS_TEMPFILE_TEMPFILE_H_
