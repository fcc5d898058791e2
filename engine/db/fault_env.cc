/*
 * Counts the writing calls of both engines in one PowerModel and keeps, per file name, the bytes
 * written and the bytes synced. A tracked call goes through three steps in order: Begin admits or
 * refuses it, the base environment or file system does the work, and the model records the result
 * only if that succeeded. Open calls hand back a File wrapper, so later appends and syncs take the
 * same route under the same name. Reads are not intercepted and keep working with the power off.
 * DropUnsyncedData and PowerOn clear the records, so the files must be closed before either runs.
 */
#include "engine/db/fault_env.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace engine::db {

// ---- PowerModel ----------------------------------------------------------------

void PowerModel::FailAfter(int64_t n) {
  // With n = 2 the first two calls take the countdown to 1 and then 0, and the third finds 0 and
  // turns the power off. A negative n stops the countdown but does not bring the power back if it
  // is already off.
  std::lock_guard l(mu_);
  countdown_ = n;
  // Zero takes effect here rather than at the next Begin, so IsOff and the Flush methods see it at
  // once.
  if (n == 0) off_ = true;
}

void PowerModel::PowerOff() {
  std::lock_guard l(mu_);
  off_ = true;
}

bool PowerModel::IsOff() const {
  std::lock_guard l(mu_);
  return off_;
}

// Counted on admission in Begin, and not reset by PowerOn or DropUnsyncedData, so a test that
// wants the cost of one step takes the difference of two readings.
int64_t PowerModel::WriteOps() const {
  std::lock_guard l(mu_);
  return ops_;
}

void PowerModel::SetSyncHook(std::function<void(const std::string&)> hook) {
  std::lock_guard l(mu_);
  syncHook_ = std::move(hook);
}

// The gate of every counted call. The test and the decrement happen under one lock, so with
// several engine threads exactly the granted number gets through.
bool PowerModel::Begin() {
  std::lock_guard l(mu_);
  // A countdown that has run out turns the power off only when the next call arrives; between the
  // two, IsOff still answers false. The idle value -1 never matches, so without a countdown calls
  // pass without limit.
  if (!off_ && countdown_ == 0) off_ = true;
  if (off_) return false;
  if (countdown_ > 0) --countdown_;
  ++ops_;
  return true;
}

void PowerModel::Created(const std::string& fname) {
  std::lock_guard l(mu_);
  files_[fname] = State{};  // created or truncated: nothing durable yet
}

void PowerModel::Opened(const std::string& fname, uint64_t existing) {
  std::lock_guard l(mu_);
  // Bytes already there count as durable unless this environment wrote
  // them and has not synced them.
  if (!files_.contains(fname)) files_[fname] = State{existing, existing};
}

// Expects a record made by Created or Opened. For an unknown name the index would start one at
// size 0, and the file's earlier bytes would be missing from the count.
void PowerModel::Appended(const std::string& fname, uint64_t n) {
  std::lock_guard l(mu_);
  files_[fname].size += n;
}

void PowerModel::WroteAt(const std::string& fname, uint64_t end) {
  std::lock_guard l(mu_);
  State& st = files_[fname];
  // A write inside the file leaves its size alone, one past the end extends it: at size 100, a
  // write ending at 60 keeps 100 and one ending at 130 gives 130.
  st.size = std::max(st.size, end);
}

void PowerModel::Truncated(const std::string& fname, uint64_t size) {
  std::lock_guard l(mu_);
  auto it = files_.find(fname);
  if (it == files_.end()) return;  // untracked: durable as it is
  it->second.size = size;
  // The synced size may never exceed the size. With 100 written and 80 synced, cutting to 50
  // leaves 50 and 50, while cutting to 90 leaves 90 and 80.
  it->second.synced = std::min(it->second.synced, size);
}

void PowerModel::Synced(const std::string& fname) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard l(mu_);
    State& st = files_[fname];
    st.synced = st.size;
    // The hook is copied under the lock and called after it is released. The mutex is not
    // recursive, so a hook that calls PowerOff or FailAfter would otherwise deadlock.
    hook = syncHook_;
  }
  if (hook) hook(fname);
}

void PowerModel::Removed(const std::string& fname) {
  std::lock_guard l(mu_);
  files_.erase(fname);
}

void PowerModel::Renamed(const std::string& src, const std::string& target) {
  std::lock_guard l(mu_);
  auto it = files_.find(src);
  if (it != files_.end()) {
    // The sizes travel with the file and replace those of the file it overwrites, so unsynced
    // bytes stay unsynced under the new name.
    files_[target] = it->second;
    files_.erase(src);
  } else {
    // A stale record of the overwritten file would make the next drop cut the new one to the old
    // one's synced size.
    files_.erase(target);  // an untracked file is taken as durable
  }
}

// With no records left, a file reopened later enters through Opened with all its present bytes as
// durable. The operation count and the sync hook are kept.
void PowerModel::PowerOn() {
  std::lock_guard l(mu_);
  files_.clear();
  off_ = false;
  countdown_ = -1;
}

// Needs the files closed: the sizes count bytes handed to the base file, which may still sit in
// its buffer, and truncate pads with zeros when asked for more than the file holds.
std::string PowerModel::DropUnsyncedData(std::mt19937_64* writtenBack) {
  std::lock_guard l(mu_);
  std::string failure;
  // Files are visited in name order and only those with an unsynced tail draw a number, so the
  // same seed and the same records give the same cuts.
  for (const auto& [name, st] : files_) {
    uint64_t keep = st.synced;
    // The + 1 lets the whole tail survive. With 100 written and 60 synced, the draw is taken
    // modulo 41 and between 60 and 100 bytes are kept; without a random source it is 60.
    if (writtenBack && st.size > st.synced) keep += (*writtenBack)() % (st.size - st.synced + 1);
    // A file that no longer exists has nothing to lose and is passed over. Any other failure is
    // noted, the first one only, and the loop still cuts the remaining files.
    if (::truncate(name.c_str(), static_cast<off_t>(keep)) != 0 && errno != ENOENT && failure.empty()) {
      failure = name + ": " + std::strerror(errno);
    }
  }
  // Durable now: the next power failure keeps all of it.
  files_.clear();
  // The power returns even if a truncation failed, so the caller must look at the returned text
  // before trusting the files' state.
  off_ = false;
  countdown_ = -1;
  return failure;
}

// ---- FaultEnv (LevelDB) -------------------------------------------------------

// A file written through the environment: each call is first counted by
// the environment, which refuses it once the power is off.
class FaultEnv::File final : public leveldb::WritableFile {
 public:
  // Takes ownership of base and keeps a reference to the environment, which must outlive each file
  // it hands out.
  File(FaultEnv& env, std::string name, leveldb::WritableFile* base) : env_(env), name_(std::move(name)), base_(base) {}
  // Closing flushes the base file's buffer even with the power off; what
  // it writes then is past the synced size and is dropped later.
  ~File() override = default;

  leveldb::Status Append(const leveldb::Slice& data) override {
    // A refused append returns before the base file sees any data, so nothing of it can turn up on
    // disk when the file is closed.
    if (auto s = env_.Begin("append " + name_); !s.ok()) return s;
    leveldb::Status s = base_->Append(data);
    if (s.ok()) env_.power_.Appended(name_, data.size());
    return s;
  }
  leveldb::Status Close() override { return base_->Close(); }
  leveldb::Status Flush() override {
    // A flush makes nothing durable, so it neither uses up the countdown nor changes the synced
    // size.
    if (env_.IsOff()) return leveldb::Status::IOError(name_, "power is off");
    return base_->Flush();
  }
  leveldb::Status Sync() override {
    if (auto s = env_.Begin("sync " + name_); !s.ok()) return s;
    leveldb::Status s = base_->Sync();
    // Recorded only after the base sync returns. The hook runs inside this call, so one that turns
    // the power off lets this sync succeed and makes the next writing call fail.
    if (s.ok()) env_.power_.Synced(name_);
    return s;
  }

 private:
  FaultEnv& env_;
  std::string name_;
  std::unique_ptr<leveldb::WritableFile> base_;
};

FaultEnv::FaultEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}
FaultEnv::~FaultEnv() = default;

leveldb::Status FaultEnv::Begin(const std::string& what) {
  if (!power_.Begin()) return leveldb::Status::IOError(what, "power is off");
  return leveldb::Status::OK();
}

leveldb::Status FaultEnv::NewWritableFile(const std::string& fname, leveldb::WritableFile** result) {
  *result = nullptr;
  if (auto s = Begin("create " + fname); !s.ok()) return s;
  leveldb::WritableFile* base = nullptr;
  leveldb::Status s = target()->NewWritableFile(fname, &base);
  if (!s.ok()) return s;
  // Recorded after the base has opened the file; had that failed, an earlier record under this
  // name would still hold.
  power_.Created(fname);
  *result = new File(*this, fname, base);
  return s;
}

leveldb::Status FaultEnv::NewAppendableFile(const std::string& fname, leveldb::WritableFile** result) {
  *result = nullptr;
  if (auto s = Begin("append-open " + fname); !s.ok()) return s;
  uint64_t existing = 0;
  // A missing file is no error here: it is created by the append-open and starts with 0 existing
  // bytes.
  if (target()->FileExists(fname)) {
    if (auto s = target()->GetFileSize(fname, &existing); !s.ok()) return s;
  }
  leveldb::WritableFile* base = nullptr;
  leveldb::Status s = target()->NewAppendableFile(fname, &base);
  if (!s.ok()) return s;
  power_.Opened(fname, existing);
  *result = new File(*this, fname, base);
  return s;
}

leveldb::Status FaultEnv::RemoveFile(const std::string& fname) {
  if (auto s = Begin("remove " + fname); !s.ok()) return s;
  leveldb::Status s = target()->RemoveFile(fname);
  if (s.ok()) power_.Removed(fname);
  return s;
}

// Both names of the operation lead to one path, so a removal is counted and recorded once
// whichever the engine calls.
leveldb::Status FaultEnv::DeleteFile(const std::string& fname) { return RemoveFile(fname); }

leveldb::Status FaultEnv::RenameFile(const std::string& src, const std::string& target) {
  if (auto s = Begin("rename " + src); !s.ok()) return s;
  // The parameter hides the method target(), hence the explicit this.
  leveldb::Status s = this->target()->RenameFile(src, target);
  if (s.ok()) power_.Renamed(src, target);
  return s;
}

leveldb::Status FaultEnv::CreateDir(const std::string& dirname) {
  if (auto s = Begin("mkdir " + dirname); !s.ok()) return s;
  return target()->CreateDir(dirname);
}

leveldb::Status FaultEnv::DropUnsyncedData(std::mt19937_64* writtenBack) {
  std::string failure = power_.DropUnsyncedData(writtenBack);
  if (!failure.empty()) return leveldb::Status::IOError(failure);
  return leveldb::Status::OK();
}

// ---- FaultFileSystem (RocksDB) ------------------------------------------------

class FaultFileSystem::File final : public rocksdb::FSWritableFileOwnerWrapper {
 public:
  File(FaultFileSystem& fs, std::string name, std::unique_ptr<rocksdb::FSWritableFile> base)
      : rocksdb::FSWritableFileOwnerWrapper(std::move(base)), fs_(fs), name_(std::move(name)) {}

  rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& o,
                           rocksdb::IODebugContext* dbg) override {
    if (auto s = fs_.Begin("append " + name_); !s.ok()) return s;
    auto s = target()->Append(data, o, dbg);
    if (s.ok()) fs_.power_.Appended(name_, data.size());
    return s;
  }
  // Each overload needs its own accounting: left to the wrapper class, this one would reach the
  // base file uncounted and unrecorded.
  rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& o,
                           const rocksdb::DataVerificationInfo& info, rocksdb::IODebugContext* dbg) override {
    if (auto s = fs_.Begin("append " + name_); !s.ok()) return s;
    auto s = target()->Append(data, o, info, dbg);
    if (s.ok()) fs_.power_.Appended(name_, data.size());
    return s;
  }
  rocksdb::IOStatus PositionedAppend(const rocksdb::Slice& data, uint64_t offset, const rocksdb::IOOptions& o,
                                     rocksdb::IODebugContext* dbg) override {
    if (auto s = fs_.Begin("write " + name_); !s.ok()) return s;
    auto s = target()->PositionedAppend(data, offset, o, dbg);
    // The model wants the end of the write, not its length: 100 bytes at offset 4096 give 4196.
    if (s.ok()) fs_.power_.WroteAt(name_, offset + data.size());
    return s;
  }
  rocksdb::IOStatus PositionedAppend(const rocksdb::Slice& data, uint64_t offset, const rocksdb::IOOptions& o,
                                     const rocksdb::DataVerificationInfo& info,
                                     rocksdb::IODebugContext* dbg) override {
    if (auto s = fs_.Begin("write " + name_); !s.ok()) return s;
    auto s = target()->PositionedAppend(data, offset, o, info, dbg);
    if (s.ok()) fs_.power_.WroteAt(name_, offset + data.size());
    return s;
  }
  rocksdb::IOStatus Truncate(uint64_t size, const rocksdb::IOOptions& o, rocksdb::IODebugContext* dbg) override {
    if (auto s = fs_.Begin("truncate " + name_); !s.ok()) return s;
    auto s = target()->Truncate(size, o, dbg);
    if (s.ok()) fs_.power_.Truncated(name_, size);
    return s;
  }
  rocksdb::IOStatus Flush(const rocksdb::IOOptions& o, rocksdb::IODebugContext* dbg) override {
    if (fs_.IsOff()) return rocksdb::IOStatus::IOError(name_, "power is off");
    return target()->Flush(o, dbg);
  }
  rocksdb::IOStatus Sync(const rocksdb::IOOptions& o, rocksdb::IODebugContext* dbg) override {
    if (auto s = fs_.Begin("sync " + name_); !s.ok()) return s;
    auto s = target()->Sync(o, dbg);
    if (s.ok()) fs_.power_.Synced(name_);
    return s;
  }
  rocksdb::IOStatus Fsync(const rocksdb::IOOptions& o, rocksdb::IODebugContext* dbg) override {
    if (auto s = fs_.Begin("sync " + name_); !s.ok()) return s;
    auto s = target()->Fsync(o, dbg);
    // Sync and Fsync count alike, both making everything written so far durable.
    if (s.ok()) fs_.power_.Synced(name_);
    return s;
  }
  // A range sync makes no promise of durability: counted, nothing kept.
  rocksdb::IOStatus RangeSync(uint64_t offset, uint64_t nbytes, const rocksdb::IOOptions& o,
                              rocksdb::IODebugContext* dbg) override {
    if (auto s = fs_.Begin("range-sync " + name_); !s.ok()) return s;
    return target()->RangeSync(offset, nbytes, o, dbg);
  }

 private:
  FaultFileSystem& fs_;
  std::string name_;
};

FaultFileSystem::FaultFileSystem() : rocksdb::FileSystemWrapper(rocksdb::FileSystem::Default()) {
  // The environment refers to this file system without owning it.
  env_ = rocksdb::NewCompositeEnv(std::shared_ptr<rocksdb::FileSystem>(this, [](rocksdb::FileSystem*) {}));
}

// The environment returned by env() is destroyed with this object and calls back into it, so
// databases using it must be gone first.
FaultFileSystem::~FaultFileSystem() = default;

rocksdb::IOStatus FaultFileSystem::Begin(const std::string& what) {
  if (!power_.Begin()) return rocksdb::IOStatus::IOError(what, "power is off");
  return rocksdb::IOStatus::OK();
}

// The base open has already run as the caller's argument, so *result holds the base file here. On
// success it is replaced by the wrapper that owns it; on failure nothing is recorded.
rocksdb::IOStatus FaultFileSystem::Opened(const std::string& fname, rocksdb::IOStatus s,
                                          std::unique_ptr<rocksdb::FSWritableFile>* result, bool truncated) {
  if (!s.ok()) return s;
  if (truncated) {
    power_.Created(fname);
  } else {
    // The size must be read before the base file is moved into the wrapper. It matters only for a
    // name without a record, since Opened keeps an existing one.
    power_.Opened(fname, (*result)->GetFileSize(rocksdb::IOOptions(), nullptr));
  }
  *result = std::make_unique<File>(*this, fname, std::move(*result));
  return s;
}

rocksdb::IOStatus FaultFileSystem::NewWritableFile(const std::string& fname, const rocksdb::FileOptions& opts,
                                                   std::unique_ptr<rocksdb::FSWritableFile>* result,
                                                   rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("create " + fname); !s.ok()) return s;
  return Opened(fname, target()->NewWritableFile(fname, opts, result, dbg), result, true);
}

rocksdb::IOStatus FaultFileSystem::ReopenWritableFile(const std::string& fname, const rocksdb::FileOptions& opts,
                                                      std::unique_ptr<rocksdb::FSWritableFile>* result,
                                                      rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("append-open " + fname); !s.ok()) return s;
  return Opened(fname, target()->ReopenWritableFile(fname, opts, result, dbg), result, false);
}

rocksdb::IOStatus FaultFileSystem::ReuseWritableFile(const std::string& fname, const std::string& oldFname,
                                                     const rocksdb::FileOptions& opts,
                                                     std::unique_ptr<rocksdb::FSWritableFile>* result,
                                                     rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("reuse " + oldFname); !s.ok()) return s;
  auto s = target()->ReuseWritableFile(fname, oldFname, opts, result, dbg);
  // The old name is gone after reuse, and the new one starts at size 0 through Opened. Bytes left
  // from the file's former use therefore do not count as durable, and a drop cuts them off unless
  // new data has been synced over that range.
  if (s.ok()) power_.Removed(oldFname);
  return Opened(fname, s, result, true);
}

// Not used by the backend's options; refused with the power off, else
// passed on untracked.
rocksdb::IOStatus FaultFileSystem::NewRandomRWFile(const std::string& fname, const rocksdb::FileOptions& opts,
                                                   std::unique_ptr<rocksdb::FSRandomRWFile>* result,
                                                   rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("open " + fname); !s.ok()) return s;
  return target()->NewRandomRWFile(fname, opts, result, dbg);
}

rocksdb::IOStatus FaultFileSystem::DeleteFile(const std::string& fname, const rocksdb::IOOptions& opts,
                                              rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("remove " + fname); !s.ok()) return s;
  auto s = target()->DeleteFile(fname, opts, dbg);
  if (s.ok()) power_.Removed(fname);
  return s;
}

rocksdb::IOStatus FaultFileSystem::Truncate(const std::string& fname, size_t size, const rocksdb::IOOptions& opts,
                                            rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("truncate " + fname); !s.ok()) return s;
  auto s = target()->Truncate(fname, size, opts, dbg);
  // A file without a record stays without one and keeps its cut size through a drop.
  if (s.ok()) power_.Truncated(fname, size);
  return s;
}

rocksdb::IOStatus FaultFileSystem::RenameFile(const std::string& src, const std::string& target,
                                              const rocksdb::IOOptions& opts, rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("rename " + src); !s.ok()) return s;
  auto s = this->target()->RenameFile(src, target, opts, dbg);
  if (s.ok()) power_.Renamed(src, target);
  return s;
}

rocksdb::IOStatus FaultFileSystem::LinkFile(const std::string& src, const std::string& target,
                                            const rocksdb::IOOptions& opts, rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("link " + src); !s.ok()) return s;
  // The new name gets no record. Both names share one file, so cutting it under a tracked src
  // shows under the link too.
  return this->target()->LinkFile(src, target, opts, dbg);
}

rocksdb::IOStatus FaultFileSystem::CreateDir(const std::string& dirname, const rocksdb::IOOptions& opts,
                                             rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("mkdir " + dirname); !s.ok()) return s;
  return target()->CreateDir(dirname, opts, dbg);
}

rocksdb::IOStatus FaultFileSystem::CreateDirIfMissing(const std::string& dirname, const rocksdb::IOOptions& opts,
                                                      rocksdb::IODebugContext* dbg) {
  // Uses up one count even when the directory already exists, which matters when choosing n for
  // FailAfter.
  if (auto s = Begin("mkdir " + dirname); !s.ok()) return s;
  return target()->CreateDirIfMissing(dirname, opts, dbg);
}

rocksdb::IOStatus FaultFileSystem::DeleteDir(const std::string& dirname, const rocksdb::IOOptions& opts,
                                             rocksdb::IODebugContext* dbg) {
  if (auto s = Begin("rmdir " + dirname); !s.ok()) return s;
  return target()->DeleteDir(dirname, opts, dbg);
}

rocksdb::IOStatus FaultFileSystem::DropUnsyncedData(std::mt19937_64* writtenBack) {
  std::string failure = power_.DropUnsyncedData(writtenBack);
  if (!failure.empty()) return rocksdb::IOStatus::IOError(failure);
  return rocksdb::IOStatus::OK();
}

}  // namespace engine::db
