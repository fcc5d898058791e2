/*
 * Appends go into a memory buffer, from there to the head file, and rotation renames the head to
 * the next numbered chunk. mtx_ guards the buffer, the index range and the dirty and error state;
 * a ticker thread started by OnStart applies the size limits. Readers hold their own file handle
 * and index, and take the group's lock only to turn an index into a path. At opening, the index
 * range is recovered from the directory listing alone, so file names are the only record of
 * rotation.
 */
#include "engine/libs/autofile/group.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "framework/errors/panic.h"

namespace engine::libs::autofile {

namespace errors = framework::errors;
using os::SysError;

const Error ErrEOF = errors::New("EOF");

namespace {

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole string comes back.
std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The chunk index of a directory entry, -1 when it is no chunk of the head
// named `base`, -2 when its digits do not fit an index.
int64_t chunkIndex(std::string_view name, std::string_view base) {
  // The four extra characters are the dot and at least three digits: for "wal", "wal.01" is too
  // short and "wal.001" passes.
  if (name.size() < base.size() + 4 || !name.starts_with(base) || name[base.size()] != '.') return -1;
  std::string_view digits = name.substr(base.size() + 1);
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    // Tested before multiplying, so v cannot pass INT_MAX: at 214748364 a following 8 gives
    // (2147483647 - 8) / 10 = 214748363, which is smaller, hence -2.
    if (v > (INT_MAX - (c - '0')) / 10) return -2;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

GroupOption GroupHeadSizeLimit(int64_t limit) {
  return [limit](Group& g) { g.headSizeLimit_ = limit; };
}
GroupOption GroupTotalSizeLimit(int64_t limit) {
  return [limit](Group& g) { g.totalSizeLimit_ = limit; };
}
GroupOption GroupCheckDuration(std::chrono::nanoseconds d) {
  return [d](Group& g) { g.groupCheckDuration_ = d; };
}
// Null selects the default file system instead of being stored, so fs_ can be used without a
// check.
GroupOption GroupFileSystem(os::FileSystem* fs) {
  return [fs](Group& g) { g.fs_ = fs != nullptr ? fs : &os::DefaultFileSystem(); };
}

// The width pads but never cuts: 7 becomes ".007" and 1000 becomes ".1000".
std::string chunkPath(const std::string& head_path, int64_t index) {
  return fmt::format("{}.{:03}", head_path, index);
}

std::string filePathForIndex(const std::string& head_path, int64_t index, int64_t max_index) {
  return index == max_index ? head_path : chunkPath(head_path, index);
}

Group::Group(std::string dir)
    : BaseService(engine::libs::log::NewNopLogger(), "Group", this), dir_(std::move(dir)) {
  headBuf_.reserve(groupHeadBufferSize);
}

// The ticker uses head_ and other members, so it is joined before the head is closed; destroying a
// joinable std::thread would end the process.
Group::~Group() {
  if (IsRunning()) Stop();
  if (ticker_.joinable()) ticker_.join();
  if (head_) head_->Close();
}

Error Group::OnStart() {
  ticker_ = std::thread([this] { processTicks(); });
  return Error();
}

// The flag goes up before the flush so that a tick arriving during the stop skips its checks. A
// check already running is not interrupted; Wait covers that.
void Group::OnStop() {
  tickerStopped_.store(true);
  if (Error e = FlushAndSync()) Logger->Error("Error flushing to disk", {"err", e});
}

void Group::Wait() { doneProcessTicks_->Wait(); }

void Group::processTicks() {
  auto quit = Quit();
  auto next = std::chrono::steady_clock::now() + groupCheckDuration_;
  while (!quit->WaitUntil(next)) {
    // The deadline moves on from the previous deadline, not from now, so the time a check takes
    // does not shift the schedule.
    next += groupCheckDuration_;
    if (tickerStopped_.load()) continue;
    checkHeadSizeLimit();
    checkTotalSizeLimit();
  }
  doneProcessTicks_->Notify();
}

Result<std::unique_ptr<Group>> Group::Open(const std::string& head_path, std::vector<GroupOption> options) {
  auto abs = Absolute(head_path);
  if (!abs) return errors::Fail(abs.error());
  // The options first: one of them may name the file system the head is
  // opened on.
  std::unique_ptr<Group> g(new Group(os::DirName(*abs)));
  for (auto& opt : options) opt(*g);
  auto head = AutoFile::Open(*abs, g->fs_);
  if (!head) return errors::Fail(head.error());
  g->head_ = std::move(*head);
  g->ID = "group:" + g->head_->ID;
  // Needs head_ for the base name, and runs without the lock because no other thread can see the
  // group yet.
  auto info = g->readGroupInfo();
  if (!info) return errors::Fail(info.error());
  g->minIndex_ = info->MinIndex;
  g->maxIndex_ = info->MaxIndex;
  return g;
}

int64_t Group::HeadSizeLimit() {
  std::lock_guard lk(mtx_);
  return headSizeLimit_;
}
int64_t Group::TotalSizeLimit() {
  std::lock_guard lk(mtx_);
  return totalSizeLimit_;
}
int Group::MaxIndex() {
  std::lock_guard lk(mtx_);
  return maxIndex_;
}
int Group::MinIndex() {
  std::lock_guard lk(mtx_);
  return minIndex_;
}

// Called with mtx_ held. Only the bytes the head accepted are erased, so a partial write leaves
// exactly the unwritten rest. Once bufErr_ is set, this writes nothing more.
Error Group::flushLocked() {
  if (bufErr_) return bufErr_;
  if (headBuf_.empty()) return Error();
  auto [n, err] = head_->Write(headBuf_);
  headBuf_.erase(0, n);
  if (err) bufErr_ = err;
  return err;
}

// Buffered bytes count as written, but reach the disk only with FlushAndSync. With 40000 bytes
// held, 1000 more would pass 40960, so the old ones are flushed first and the new ones buffered.
std::pair<size_t, Error> Group::Write(std::string_view data) {
  std::lock_guard lk(mtx_);
  if (bufErr_) return {0, bufErr_};
  if (headBuf_.size() + data.size() > groupHeadBufferSize) {
    if (Error e = flushLocked()) return {0, e};
    if (data.size() >= groupHeadBufferSize) {
      // Too big to buffer: straight to the head.
      auto [n, err] = head_->Write(data);
      if (n > 0) dirty_ = true;
      if (err) bufErr_ = err;
      return {n, err};
    }
  }
  headBuf_.append(data);
  if (!data.empty()) dirty_ = true;
  return {data.size(), Error()};
}

// Line and newline are joined first and go in under one lock, so another writer cannot get between
// them.
Error Group::WriteLine(std::string_view line) {
  std::string s;
  s.reserve(line.size() + 1);
  s.append(line);
  s.push_back('\n');
  return Write(s).second;
}

size_t Group::Buffered() {
  std::lock_guard lk(mtx_);
  return headBuf_.size();
}

// dirty_ is cleared only after both steps succeed: if Sync fails, the next call finds an empty
// buffer and still syncs.
Error Group::FlushAndSync() {
  std::lock_guard lk(mtx_);
  if (!dirty_) return Error();
  if (Error e = flushLocked()) return e;
  if (Error e = head_->Sync()) return e;
  dirty_ = false;
  return Error();
}

// The buffer belongs to the old head, so it is written and synced before the rename. The handle is
// closed too, since an open one would follow the renamed file; the next write opens a new head.
void Group::RotateFile() {
  std::lock_guard lk(mtx_);
  if (Error e = flushLocked()) throw errors::Panic(e);
  if (Error e = head_->Sync()) throw errors::Panic(e);
  dirty_ = false;
  if (Error e = head_->closeFile()) throw errors::Panic(e);
  std::string to = chunkPath(head_->Path, maxIndex_);
  if (fs_->Rename(head_->Path, to) != 0) throw errors::Panic(SysError("rename", head_->Path, errno));
  ++maxIndex_;
}

// The limit is read under the lock, which is released again before RotateFile takes it; std::mutex
// is not recursive. A limit of 0 turns the check off.
void Group::checkHeadSizeLimit() {
  int64_t limit = HeadSizeLimit();
  if (limit == 0) return;
  auto [size, err] = head_->Size();
  if (err) {
    Logger->Error("Group's head may grow without bound", {"head", head_->Path, "err", err});
    return;
  }
  if (size >= limit) RotateFile();
}

void Group::checkTotalSizeLimit() {
  int64_t limit = TotalSizeLimit();
  if (limit == 0) return;
  auto info = readGroupInfo();
  if (!info) throw errors::Panic(info.error());
  int64_t total = info->TotalSize;
  // Steps through index numbers, not existing files, so each gap uses up one of the turns. A total
  // equal to the limit still deletes.
  for (int i = 0; i < maxFilesToRemove && total >= limit; ++i) {
    int index = info->MinIndex + i;
    if (index == info->MaxIndex) {
      Logger->Error("Group's head may grow without bound", {"head", head_->Path});
      return;
    }
    std::string path = chunkPath(head_->Path, index);
    struct stat st;
    if (fs_->Stat(path, &st) != 0) {
      // errno is saved before logging, which may change it.
      bool gone = errno == ENOENT;
      Logger->Error("Failed to fetch info for file", {"file", path});
      if (gone) {
        std::lock_guard lk(mtx_);
        if (minIndex_ < index + 1) minIndex_ = index + 1;
      }
      continue;
    }
    if (fs_->Unlink(path) != 0) {
      Logger->Error("Failed to remove path", {"path", path});
      return;
    }
    {
      std::lock_guard lk(mtx_);
      if (minIndex_ < index + 1) minIndex_ = index + 1;
    }
    total -= st.st_size;
  }
}

GroupInfo Group::ReadGroupInfo() {
  std::lock_guard lk(mtx_);
  auto info = readGroupInfo();
  if (!info) throw errors::Panic(info.error());
  return *info;
}

// Works from the directory, not from minIndex_ and maxIndex_. An index too large for an int fails
// the whole scan instead of being skipped.
Result<GroupInfo> Group::readGroupInfo() {
  const std::string base = baseOf(head_->Path);
  std::vector<std::string> names;
  if (fs_->ListDir(dir_, &names) != 0) return errors::Fail(SysError("readdir", dir_, errno));
  GroupInfo info;
  int64_t lo = -1, hi = -1;
  for (const auto& name : names) {
    bool is_head = name == base;
    int64_t idx = is_head ? -1 : chunkIndex(name, base);
    if (idx == -2) return errors::Fail(errors::Newf("chunk index out of range: {}/{}", dir_, name));
    if (!is_head && idx < 0) continue;  // not the group's: neither counted nor touched
    struct stat st;
    if (fs_->Stat(dir_ + "/" + name, &st) != 0) continue;  // removed meanwhile
    info.TotalSize += st.st_size;
    if (is_head) {
      info.HeadSize = st.st_size;
    } else {
      if (lo < 0 || idx < lo) lo = idx;
      if (idx > hi) hi = idx;
    }
  }
  // MaxIndex is the head's own index, one past the highest chunk: wal.005 and wal.009 give 5 and
  // 10. Without chunks both stay 0.
  if (lo >= 0) {
    info.MinIndex = static_cast<int>(lo);
    info.MaxIndex = static_cast<int>(hi) + 1;
  }
  return info;
}

// FlushAndSync locks mtx_ itself, so it has to finish before the lock is taken here.
void Group::Close() {
  if (Error e = FlushAndSync()) Logger->Error("Error flushing to disk", {"err", e});
  std::lock_guard lk(mtx_);
  head_->closeFile();
}

// The reader keeps a plain pointer to the group, so the group must outlive it. An index past the
// head fails here with ErrEOF.
Result<std::unique_ptr<GroupReader>> Group::NewReader(int index) {
  std::unique_ptr<GroupReader> r(new GroupReader(this));
  if (Error e = r->SetIndex(index)) return errors::Fail(e);
  return r;
}

GroupReader::~GroupReader() { Close(); }

Error GroupReader::openFile(int index) {
  std::string path;
  {
    std::lock_guard lk(group_->mtx_);
    if (index > group_->maxIndex_) return ErrEOF;
    path = filePathForIndex(group_->head_->Path, index, group_->maxIndex_);
  }
  // Read-only and never created: a pruned chunk reads as empty.
  os::FileSystem& fs = *group_->fs_;
  // The new file is opened before the old one is closed, so on an error the reader keeps its
  // current file and index. For a missing file fd_ becomes -1 while open_ is true.
  int fd = fs.Open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0 && errno != ENOENT) return SysError("open", path, errno);
  if (fd_ >= 0) fs.Close(fd_);
  fd_ = fd;
  curIndex_ = index;
  open_ = true;
  return Error();
}

std::pair<size_t, Error> GroupReader::Read(char* p, size_t len) {
  if (len == 0) return {0, errors::New("given empty slice")};
  std::lock_guard lk(mtx_);
  if (!open_) {
    if (Error e = openFile(curIndex_)) return {0, e};
  }
  size_t n = 0;
  for (;;) {
    ssize_t r = fd_ >= 0 ? group_->fs_->Read(fd_, p + n, len - n) : 0;
    if (r < 0) {
      if (errno == EINTR) continue;
      return {n, SysError("read", "group file", errno)};
    }
    if (r == 0) {
      if (n == len) return {n, Error()};
      // At the end of the head openFile changes nothing, so a later Read continues there and sees
      // bytes appended since.
      if (Error e = openFile(curIndex_ + 1)) return {n, e};
      continue;
    }
    n += static_cast<size_t>(r);
    if (n == len) return {n, Error()};
  }
}

int GroupReader::CurIndex() {
  std::lock_guard lk(mtx_);
  return curIndex_;
}

Error GroupReader::SetIndex(int index) {
  std::lock_guard lk(mtx_);
  return openFile(index);
}

// The index returns to 0, so a Read after Close starts again from chunk 0. A second Close does
// nothing.
Error GroupReader::Close() {
  std::lock_guard lk(mtx_);
  if (!open_) return Error();
  Error err;
  if (fd_ >= 0 && group_->fs_->Close(fd_) != 0) err = SysError("close", "group file", errno);
  fd_ = -1;
  open_ = false;
  curIndex_ = 0;
  return err;
}

}  // namespace engine::libs::autofile
