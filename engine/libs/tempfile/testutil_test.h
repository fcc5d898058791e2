// Test support: WriteFileAtomic's calls made on the crash model, so that a
// replaced file can be cut by a power loss at any call (link qv_os_faultfs).
#ifndef ENGINE_LIBS_TEMPFILE_TESTUTIL_TEST_H_
#define ENGINE_LIBS_TEMPFILE_TESTUTIL_TEST_H_

#include <fcntl.h>

#include <string>

#include "engine/libs/os/fault_fs.h"
#include "engine/libs/os/fs.h"
#include "engine/libs/tempfile/tempfile.h"

namespace engine::libs::tempfile::testing {

class FaultLayer final : public FileLayer {
 public:
  explicit FaultLayer(engine::libs::os::FaultFileSystem& fs) : fs_(fs) {}
  int OpenExclusive(const std::string& path, mode_t perm) override {
    return fs_.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, perm);
  }
  ssize_t Write(int fd, const void* p, size_t n) override { return fs_.Write(fd, p, n); }
  int Fsync(int fd) override { return fs_.Fsync(fd); }
  int Close(int fd) override { return fs_.Close(fd); }
  int Rename(const std::string& from, const std::string& to) override { return fs_.Rename(from, to); }
  int SyncDir(const std::string& dir) override { return engine::libs::os::SyncDir(fs_, dir) ? -1 : 0; }
  int Unlink(const std::string& path) override { return fs_.Unlink(path); }

 private:
  engine::libs::os::FaultFileSystem& fs_;
};

}  // namespace engine::libs::tempfile::testing

#endif  // ENGINE_LIBS_TEMPFILE_TESTUTIL_TEST_H_
