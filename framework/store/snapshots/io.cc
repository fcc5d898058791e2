/*
 * Moves bytes through an in-memory pipe and through POSIX file descriptors. The two pipe ends
 * share one PipeState, where a write lends its buffer to the reader and sleeps until the bytes are
 * taken or the reading end closes. File readers and writers own one descriptor each, with -1
 * marking a closed one. Failed system calls are reported with the operation, the path and the
 * system's text.
 */
#include "framework/store/snapshots/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace framework::store::snapshots {

const errors::Error ErrClosedPipe = errors::New("io: read/write on closed pipe");

// `mu` guards every field, and the one condition variable serves both ends. `data` points into the
// writer's own buffer, which stays valid because Write returns only once `len` is 0 or the reader
// has closed.
struct PipeState {
  std::mutex mu;
  std::condition_variable cv;
  const char* data = nullptr;  // bytes offered by the pending Write
  size_t len = 0;
  bool wclosed = false;
  Error werr;  // absent: normal end
  bool rclosed = false;
};

Pipe NewPipe() {
  auto s = std::make_shared<PipeState>();
  return Pipe{std::make_unique<PipeReader>(s), std::make_unique<PipeWriter>(s)};
}

Error PipeWriter::Write(BytesView data, size_t* written) {
  std::unique_lock lk(s_->mu);
  if (written) *written = 0;
  if (s_->rclosed || s_->wclosed) return ErrClosedPipe;
  if (data.empty()) return Error();
  s_->data = data.data();
  s_->len = data.size();
  s_->cv.notify_all();
  // Several reads may be needed: 10 bytes offered to reads of 4 end this wait after takes of 4, 4
  // and 2. If the reader closes after the first 4, `len` is 6 and `done` becomes 4.
  s_->cv.wait(lk, [&] { return s_->len == 0 || s_->rclosed; });
  const size_t done = data.size() - s_->len;
  s_->data = nullptr;
  s_->len = 0;
  if (written) *written = done;
  return done < data.size() ? ErrClosedPipe : Error();
}

Error PipeWriter::CloseWithError(Error err) {
  std::lock_guard lk(s_->mu);
  // Only the first close counts, so the destructor's plain Close cannot replace an error set
  // earlier.
  if (!s_->wclosed) {
    s_->wclosed = true;
    s_->werr = std::move(err);
    s_->cv.notify_all();
  }
  return Error();
}

Result<size_t> PipeReader::Read(char* buf, size_t n) {
  std::unique_lock lk(s_->mu);
  if (s_->rclosed) return errors::Fail(ErrClosedPipe);
  if (n == 0) return size_t{0};
  s_->cv.wait(lk, [&] { return s_->len > 0 || s_->wclosed; });
  if (s_->len > 0) {
    const size_t k = std::min(n, s_->len);
    // The copy runs under the lock, so a Write cannot return and give up its buffer meanwhile.
    std::memcpy(buf, s_->data, k);
    s_->data += k;
    s_->len -= k;
    if (s_->len == 0) s_->cv.notify_all();
    return k;
  }
  return errors::Fail(s_->werr ? s_->werr : types::ErrEOF);
}

Error PipeReader::Close() {
  std::lock_guard lk(s_->mu);
  s_->rclosed = true;
  s_->cv.notify_all();
  return Error();
}

namespace {

Error SysError(const std::string& op, const std::string& path, int err) {
  return errors::Newf("{} {}: {}", op, path, std::strerror(err));
}

}  // namespace

Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path, bool* missing) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (missing) *missing = fd < 0 && errno == ENOENT;
  if (fd < 0) return errors::Fail(SysError("open", path, errno));
  return std::unique_ptr<FileReader>(new FileReader(fd, path));
}

Result<size_t> FileReader::Read(char* buf, size_t n) {
  if (fd_ < 0) return errors::Fail(SysError("read", path_, EBADF));
  if (n == 0) return size_t{0};
  for (;;) {
    const ssize_t k = ::read(fd_, buf, n);
    if (k > 0) return static_cast<size_t>(k);
    if (k == 0) return errors::Fail(types::ErrEOF);
    if (errno != EINTR) return errors::Fail(SysError("read", path_, errno));
  }
}

Error FileReader::Close() {
  if (fd_ < 0) return Error();
  const int fd = fd_;
  // The descriptor is forgotten before the call, so a failed close is not repeated on a number
  // that the system may have given to another file.
  fd_ = -1;
  if (::close(fd) != 0) return SysError("close", path_, errno);
  return Error();
}

Result<std::unique_ptr<FileWriter>> FileWriter::Create(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errors::Fail(SysError("open", path, errno));
  return std::unique_ptr<FileWriter>(new FileWriter(fd, path));
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Error FileWriter::Write(BytesView data, size_t* written) {
  size_t done = 0;
  Error err;
  if (fd_ < 0) err = SysError("write", path_, EBADF);
  while (!err && done < data.size()) {
    const ssize_t k = ::write(fd_, data.data() + done, data.size() - done);
    if (k >= 0) {
      // The kernel may take fewer bytes than offered; the loop goes on from there, and `done`
      // stays right for the caller even on failure.
      done += static_cast<size_t>(k);
    } else if (errno != EINTR) {
      err = SysError("write", path_, errno);
    }
  }
  if (written) *written = done;
  return err;
}

Error FileWriter::Sync() {
  if (fd_ < 0) return SysError("fsync", path_, EBADF);
  if (::fsync(fd_) != 0) return SysError("fsync", path_, errno);
  return Error();
}

Error SyncDir(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  const int rc = ::fsync(fd);
  // `errno` is saved because the close below may overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return SysError("fsync", path, err);
  return Error();
}

Error FileWriter::Close() {
  if (fd_ < 0) return Error();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return SysError("close", path_, errno);
  return Error();
}

Error WriteFile(const std::string& path, BytesView data, mode_t mode) {
  auto f = FileWriter::Create(path, mode);
  if (!f) return f.error();
  // On this early return the writer's destructor closes the descriptor; bytes already written stay
  // in the file.
  if (auto err = (*f)->Write(data)) return err;
  return (*f)->Close();
}

// Creates each prefix in turn: for "/a/b" the empty one is skipped, then "/a" and "/a/b" are made.
Error MkdirAll(const std::string& path, mode_t mode) {
  std::string cur;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    pos = next + 1;
    if (cur.empty()) continue;  // leading "/"
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return SysError("mkdir", cur, errno);
  }
  struct stat st{};
  // EEXIST also arises when a plain file has the name, so this stat decides whether the path is a
  // directory.
  if (::stat(path.c_str(), &st) != 0) return SysError("mkdir", path, errno);
  if (!S_ISDIR(st.st_mode)) return SysError("mkdir", path, ENOTDIR);
  return Error();
}

Error RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return errors::Newf("remove {}: {}", path, ec.message());
  return Error();
}

Error RemoveDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return SysError("remove", path, errno);
  return Error();
}

Result<Bytes> ReadAll(Reader& r) {
  Bytes out;
  char buf[64 * 1024];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) {
      if (errors::Is(n.error(), types::ErrEOF)) return out;
      return errors::Fail(n.error());
    }
    out.append(buf, *n);
  }
}

}  // namespace framework::store::snapshots
