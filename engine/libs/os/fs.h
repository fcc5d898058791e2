// FileSystem: the file operations under the engine's durable files (the
// consensus write-ahead log and its file group), behind one interface so
// that power-loss tests can run the same code on a file system that
// forgets what was never synced (FaultFileSystem, test support).
//
// Every operation mirrors its POSIX call: the same arguments and results,
// -1 with errno set on failure. DefaultFileSystem passes them straight to
// the kernel. Implementations are safe from any number of threads.
//
// Durability, as the callers rely on it: a file's bytes are on disk after
// Fdatasync (or Fsync) of a descriptor of it; a directory's entries (files
// created, renamed or removed in it) after Fsync of a descriptor of the
// directory itself (SyncDir). Neither implies the other.
#ifndef ENGINE_LIBS_OS_FS_H_
#define ENGINE_LIBS_OS_FS_H_

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "framework/errors/errors.h"

namespace engine::libs::os {

using framework::errors::Error;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  virtual int Close(int fd) = 0;
  virtual ssize_t Read(int fd, void* buf, size_t n) = 0;
  virtual ssize_t Write(int fd, const void* buf, size_t n) = 0;
  virtual int Fdatasync(int fd) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Fstat(int fd, struct stat* st) = 0;
  virtual int Stat(const std::string& path, struct stat* st) = 0;
  virtual int Ftruncate(int fd, off_t size) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int Mkdir(const std::string& path, mode_t mode) = 0;
  // The names of a directory's entries, without "." and "..", in no fixed
  // order.
  virtual int ListDir(const std::string& dir, std::vector<std::string>* names) = 0;
};

// The kernel's file system.
FileSystem& DefaultFileSystem();

// "<op> <path>: <strerror(err)>", the text of every failure here.
Error SysError(std::string_view op, std::string_view path, int err);

// The directory part of a path ("/" for a file at the root, "." for a bare
// name).
std::string DirName(const std::string& path);

// Writes all of `data` (retrying short writes and EINTR); false with errno
// set on failure.
bool WriteAll(FileSystem& fs, int fd, const char* data, size_t n);

// Makes the entries of `dir` durable: opens the directory and fsyncs it.
Error SyncDir(FileSystem& fs, const std::string& dir);

// EnsureDir and CopyFile of os.h on `fs`. With `durable`, each directory
// created is made durable in its parent (SyncDir of the parent), and the
// copy's bytes are synced before CopyFile returns; its directory entry is
// the caller's to sync (often together with other entries).
Error EnsureDir(FileSystem& fs, const std::string& path, mode_t perm, bool durable);
Error CopyFile(FileSystem& fs, const std::string& src, const std::string& dst, bool durable);

}  // namespace engine::libs::os

#endif  // ENGINE_LIBS_OS_FS_H_
