/*
 * Implements an in-memory file tree whose nodes carry two states: the current one, which calls
 * read and change, and the durable one, which Fsync copies from it. The file-system calls take the
 * single lock and check their arguments, and those that change or sync something pass beginWrite
 * first; the private helpers expect the lock to be held. Restart walks the tree with revert to
 * choose what survives, then drops the descriptors and both countdowns.
 */
#include "engine/libs/os/fault_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>

namespace engine::libs::os {

namespace {

// Empty parts are dropped, so repeated and trailing slashes do not matter: "//a/b/" gives a and b,
// and "/" gives no part. "." and ".." are kept as ordinary names.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

FaultFileSystem::FaultFileSystem() : root_(std::make_shared<Node>()) {
  root_->dir = true;
  root_->mode = 0755;
}

void FaultFileSystem::PowerOff() {
  std::lock_guard lk(mu_);
  off_ = true;
}

void FaultFileSystem::FailAfter(int64_t n) {
  std::lock_guard lk(mu_);
  countdown_ = n;
}

void FaultFileSystem::KillAfterBytes(int64_t n) {
  std::lock_guard lk(mu_);
  byteBudget_ = n;
}

bool FaultFileSystem::IsOff() const {
  std::lock_guard lk(mu_);
  return off_;
}

int64_t FaultFileSystem::WriteOps() const {
  std::lock_guard lk(mu_);
  return ops_;
}

void FaultFileSystem::keepSomeEntries(Node& dir) {
  std::vector<std::string> changed;  // in name order: both maps are sorted
  for (const auto& [name, child] : dir.entries) {
    auto it = dir.durableEntries.find(name);
    if (it == dir.durableEntries.end() || it->second != child) changed.push_back(name);
  }
  for (const auto& [name, child] : dir.durableEntries) {
    if (!dir.entries.count(name)) changed.push_back(name);
  }
  // The two passes find disjoint names, each in order but not merged. With a removed, b replaced
  // and c created they give b, c, a; only after the sort do indexes 0 and 2 pick a and c, while b
  // keeps its durable entry.
  std::sort(changed.begin(), changed.end());
  for (size_t i = 0; i < changed.size(); i += 2) {
    auto it = dir.entries.find(changed[i]);
    if (it == dir.entries.end()) {
      dir.durableEntries.erase(changed[i]);
    } else {
      dir.durableEntries[changed[i]] = it->second;
    }
  }
}

void FaultFileSystem::revert(Node& n, Crash crash) {
  if (n.dir) {
    if (crash == Crash::kPowerLossSomeEntries) keepSomeEntries(n);
    n.entries = n.durableEntries;
    for (auto& [name, child] : n.entries) revert(*child, crash);
    return;
  }
  // A file with two names is visited twice, so the second visit must change nothing. Taking the
  // cut out here and making the torn content durable below ensure that; otherwise the second visit
  // would shorten the tail again.
  const std::optional<size_t> cut = std::exchange(n.cut, std::nullopt);
  if (crash == Crash::kPowerLossTruncationFirst && cut && *cut < n.durable.size()) n.durable.resize(*cut);
  // Only a pure extension of the durable content can be torn; a file rewritten in place falls
  // through to its durable content. For "durable" with "+tail" unsynced, 7 + 5 / 2 = 9 bytes stay:
  // "durable+t".
  if (crash == Crash::kPowerLossTorn && n.data.size() > n.durable.size() &&
      n.data.compare(0, n.durable.size(), n.durable) == 0) {
    size_t keep = n.durable.size() + (n.data.size() - n.durable.size()) / 2;
    n.data.resize(keep);
    n.durable = n.data;
    return;
  }
  n.data = n.durable;
}

void FaultFileSystem::Restart(Crash crash) {
  std::lock_guard lk(mu_);
  // After kKill the unsynced state stays pending, so a later power loss can still take it back.
  // The count in ops_ runs on across restarts.
  if (crash != Crash::kKill) revert(*root_, crash);
  fds_.clear();
  off_ = false;
  countdown_ = -1;
  byteBudget_ = -1;
}

int FaultFileSystem::fail(int err) const {
  errno = err;
  return -1;
}

// Callers validate first, so a call rejected for its arguments uses up no countdown. With a
// countdown of 1, the first call lowers it to 0 and succeeds, and the next finds 0 and turns the
// process off; a negative value matches neither test. The caller sets errno.
bool FaultFileSystem::beginWrite() {
  if (off_) return false;
  if (countdown_ == 0) {
    off_ = true;
    return false;
  }
  if (countdown_ > 0) --countdown_;
  ++ops_;
  return true;
}

FaultFileSystem::NodePtr FaultFileSystem::lookup(const std::string& path) const {
  if (path.empty() || path[0] != '/') return nullptr;
  NodePtr n = root_;
  for (const auto& part : Split(path)) {
    if (!n->dir) return nullptr;
    auto it = n->entries.find(part);
    if (it == n->entries.end()) return nullptr;
    n = it->second;
  }
  return n;
}

// The last name need not exist; only the directories before it must. "/" has no last name and
// gives null, which is why Open handles the root by itself and Unlink or Rename of it ends in
// ENOENT.
FaultFileSystem::NodePtr FaultFileSystem::parentOf(const std::string& path, std::string* name) const {
  if (path.empty() || path[0] != '/') return nullptr;
  auto parts = Split(path);
  if (parts.empty()) return nullptr;
  *name = parts.back();
  NodePtr n = root_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = n->entries.find(parts[i]);
    if (it == n->entries.end() || !it->second->dir) return nullptr;
    n = it->second;
  }
  return n;
}

FaultFileSystem::Desc* FaultFileSystem::desc(int fd) {
  auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : &it->second;
}

void FaultFileSystem::statOf(const Node& n, struct stat* st) const {
  std::memset(st, 0, sizeof *st);
  st->st_mode = (n.dir ? S_IFDIR : S_IFREG) | n.mode;
  st->st_size = n.dir ? 0 : static_cast<off_t>(n.data.size());
}

std::optional<std::string> FaultFileSystem::Contents(const std::string& path) const {
  std::lock_guard lk(mu_);
  NodePtr n = lookup(path);
  if (!n || n->dir) return std::nullopt;
  return n->data;
}

void FaultFileSystem::PutDurable(const std::string& path, const std::string& data) {
  std::lock_guard lk(mu_);
  std::string name;
  NodePtr parent = parentOf(path, &name);
  if (!parent) return;
  auto n = std::make_shared<Node>();
  n->mode = 0600;
  n->data = n->durable = data;
  parent->entries[name] = n;
  parent->durableEntries[name] = n;
}

void FaultFileSystem::CorruptByte(const std::string& path, size_t offset) {
  std::lock_guard lk(mu_);
  NodePtr n = lookup(path);
  if (!n || n->dir) return;
  if (offset < n->data.size()) n->data[offset] = static_cast<char>(n->data[offset] ^ 0x5a);
  if (offset < n->durable.size()) n->durable[offset] = static_cast<char>(n->durable[offset] ^ 0x5a);
}

int FaultFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  std::lock_guard lk(mu_);
  if (off_) return fail(EIO);
  std::string name;
  NodePtr parent = parentOf(path, &name);
  NodePtr n = path == "/" ? root_ : nullptr;
  if (!n) {
    if (!parent) return fail(ENOENT);
    auto it = parent->entries.find(name);
    if (it != parent->entries.end()) n = it->second;
  }
  const int acc = flags & O_ACCMODE;
  if (n && (flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
  if (!n && !(flags & O_CREAT)) return fail(ENOENT);
  if (n && n->dir && acc != O_RDONLY) return fail(EISDIR);
  if (n && !n->dir && (flags & O_DIRECTORY)) return fail(ENOTDIR);
  // Only an open that creates or truncates counts as a writing call; O_CREAT on an existing file
  // does not.
  if (!n || ((flags & O_TRUNC) && acc != O_RDONLY)) {
    if (!beginWrite()) return fail(EIO);
    if (!n) {
      n = std::make_shared<Node>();
      n->mode = mode & 07777;
      parent->entries[name] = n;
    }
    if ((flags & O_TRUNC) && acc != O_RDONLY) {
      n->data.clear();
      n->cut = 0;
    }
  }
  Desc d;
  d.node = n;
  d.read = acc == O_RDONLY || acc == O_RDWR;
  d.write = acc == O_WRONLY || acc == O_RDWR;
  d.append = (flags & O_APPEND) != 0;
  // Numbers go up and are not reused, even after Restart, so a descriptor kept from before a crash
  // gets EBADF instead of another file.
  int fd = nextFd_++;
  fds_[fd] = d;
  return fd;
}

int FaultFileSystem::Close(int fd) {
  std::lock_guard lk(mu_);
  if (fds_.erase(fd) == 0) return fail(EBADF);
  return off_ ? fail(EIO) : 0;
}

ssize_t FaultFileSystem::Read(int fd, void* buf, size_t n) {
  std::lock_guard lk(mu_);
  if (off_) return fail(EIO);
  Desc* d = desc(fd);
  if (!d || !d->read) return fail(EBADF);
  if (d->node->dir) return fail(EISDIR);
  const std::string& data = d->node->data;
  if (d->offset >= data.size()) return 0;
  size_t k = std::min(n, data.size() - static_cast<size_t>(d->offset));
  std::memcpy(buf, data.data() + d->offset, k);
  d->offset += k;
  return static_cast<ssize_t>(k);
}

ssize_t FaultFileSystem::Write(int fd, const void* buf, size_t n) {
  std::lock_guard lk(mu_);
  Desc* d = desc(fd);
  // When the process is off, d may be null, but beginWrite then fails before d is used, and the
  // caller sees EIO rather than EBADF.
  if (!off_ && (!d || !d->write)) return fail(EBADF);
  if (!beginWrite()) return fail(EIO);
  size_t k = n;
  bool dies = false;
  // A write that exactly uses up the budget succeeds, and the next nonempty one dies. With 3 left,
  // a write of 6 bytes stores 3, returns 3 and turns the process off; with 0 left it stores
  // nothing and fails with EIO.
  if (byteBudget_ >= 0 && static_cast<uint64_t>(byteBudget_) < n) {
    k = static_cast<size_t>(byteBudget_);
    dies = true;
  }
  if (byteBudget_ >= 0) byteBudget_ -= static_cast<int64_t>(k);
  std::string& data = d->node->data;
  if (d->append) d->offset = data.size();
  // An offset beyond the end, as after a truncation, leaves a gap that resize fills with zero
  // bytes.
  if (data.size() < d->offset + k) data.resize(d->offset + k);
  std::memcpy(data.data() + d->offset, buf, k);
  d->offset += k;
  if (dies) {
    off_ = true;
    if (k == 0) return fail(EIO);
  }
  return static_cast<ssize_t>(k);
}

// Takes no lock itself, because Fsync locks the same non-recursive mutex.
int FaultFileSystem::Fdatasync(int fd) { return Fsync(fd); }

int FaultFileSystem::Fsync(int fd) {
  std::lock_guard lk(mu_);
  Desc* d = desc(fd);
  if (!off_ && !d) return fail(EBADF);
  if (!beginWrite()) return fail(EIO);
  Node& n = *d->node;
  if (n.dir) {
    // Syncs this directory's names only; the content of its files and the entries of its
    // subdirectories need their own Fsync.
    n.durableEntries = n.entries;
  } else {
    n.durable = n.data;
    n.cut.reset();
  }
  return 0;
}

int FaultFileSystem::Fstat(int fd, struct stat* st) {
  std::lock_guard lk(mu_);
  if (off_) return fail(EIO);
  Desc* d = desc(fd);
  if (!d) return fail(EBADF);
  statOf(*d->node, st);
  return 0;
}

int FaultFileSystem::Stat(const std::string& path, struct stat* st) {
  std::lock_guard lk(mu_);
  if (off_) return fail(EIO);
  NodePtr n = lookup(path);
  if (!n) return fail(ENOENT);
  statOf(*n, st);
  return 0;
}

int FaultFileSystem::Ftruncate(int fd, off_t size) {
  std::lock_guard lk(mu_);
  Desc* d = desc(fd);
  if (!off_ && (!d || !d->write || d->node->dir)) return fail(d ? EINVAL : EBADF);
  if (size < 0) return fail(EINVAL);
  if (!beginWrite()) return fail(EIO);
  Node& n = *d->node;
  n.data.resize(static_cast<size_t>(size));
  // Truncating to 2 and then to 5 leaves a cut of 2, though the file is 5 bytes long again. A cut
  // at or above the durable length has no effect in revert.
  if (!n.cut || static_cast<size_t>(size) < *n.cut) n.cut = static_cast<size_t>(size);
  return 0;
}

int FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lk(mu_);
  if (off_) return fail(EIO);
  std::string fromName, toName;
  NodePtr fromDir = parentOf(from, &fromName), toDir = parentOf(to, &toName);
  if (!fromDir || !toDir) return fail(ENOENT);
  auto it = fromDir->entries.find(fromName);
  if (it == fromDir->entries.end()) return fail(ENOENT);
  if (!beginWrite()) return fail(EIO);
  // The node is held here because erase destroys the entry. Erasing before inserting also lets a
  // rename onto the same name keep the file. Across two directories each must be synced: with only
  // the target synced, a power loss leaves both names.
  NodePtr n = it->second;
  fromDir->entries.erase(it);
  toDir->entries[toName] = n;
  return 0;
}

int FaultFileSystem::Link(const std::string& from, const std::string& to) {
  std::lock_guard lk(mu_);
  if (off_) return fail(EIO);
  std::string fromName, toName;
  NodePtr fromDir = parentOf(from, &fromName), toDir = parentOf(to, &toName);
  if (!fromDir || !toDir) return fail(ENOENT);
  auto it = fromDir->entries.find(fromName);
  if (it == fromDir->entries.end()) return fail(ENOENT);
  if (it->second->dir) return fail(EPERM);
  if (toDir->entries.count(toName)) return fail(EEXIST);
  if (!beginWrite()) return fail(EIO);
  toDir->entries[toName] = it->second;
  return 0;
}

int FaultFileSystem::Unlink(const std::string& path) {
  std::lock_guard lk(mu_);
  if (off_) return fail(EIO);
  std::string name;
  NodePtr parent = parentOf(path, &name);
  if (!parent) return fail(ENOENT);
  auto it = parent->entries.find(name);
  if (it == parent->entries.end()) return fail(ENOENT);
  if (it->second->dir) return fail(EISDIR);
  if (!beginWrite()) return fail(EIO);
  parent->entries.erase(it);
  return 0;
}

int FaultFileSystem::Mkdir(const std::string& path, mode_t mode) {
  std::lock_guard lk(mu_);
  if (off_) return fail(EIO);
  if (path == "/") return fail(EEXIST);
  std::string name;
  NodePtr parent = parentOf(path, &name);
  if (!parent) return fail(ENOENT);
  if (parent->entries.count(name)) return fail(EEXIST);
  if (!beginWrite()) return fail(EIO);
  auto n = std::make_shared<Node>();
  n->dir = true;
  n->mode = mode & 07777;
  parent->entries[name] = n;
  return 0;
}

int FaultFileSystem::ListDir(const std::string& dir, std::vector<std::string>* names) {
  std::lock_guard lk(mu_);
  if (off_) return fail(EIO);
  NodePtr n = lookup(dir);
  if (!n) return fail(ENOENT);
  if (!n->dir) return fail(ENOTDIR);
  names->clear();
  // Names come out sorted, an order that a real directory does not promise.
  for (const auto& [name, child] : n->entries) names->push_back(name);
  return 0;
}

}  // namespace engine::libs::os
