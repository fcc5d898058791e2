#include "engine/db/fault_env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace engine::db {

// A file written through the environment: each call is first counted by
// the environment, which refuses it once the power is off.
class FaultEnv::File final : public leveldb::WritableFile {
 public:
  File(FaultEnv& env, std::string name, leveldb::WritableFile* base) : env_(env), name_(std::move(name)), base_(base) {}
  // Closing flushes the base file's buffer even with the power off; what
  // it writes then is past the synced size and is dropped later.
  ~File() override = default;

  leveldb::Status Append(const leveldb::Slice& data) override {
    if (auto s = env_.Begin("append " + name_); !s.ok()) return s;
    leveldb::Status s = base_->Append(data);
    if (s.ok()) env_.Appended(name_, data.size());
    return s;
  }
  leveldb::Status Close() override { return base_->Close(); }
  leveldb::Status Flush() override {
    if (env_.IsOff()) return leveldb::Status::IOError(name_, "power is off");
    return base_->Flush();
  }
  leveldb::Status Sync() override {
    if (auto s = env_.Begin("sync " + name_); !s.ok()) return s;
    leveldb::Status s = base_->Sync();
    if (s.ok()) env_.Synced(name_);
    return s;
  }

 private:
  FaultEnv& env_;
  std::string name_;
  std::unique_ptr<leveldb::WritableFile> base_;
};

FaultEnv::FaultEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}
FaultEnv::~FaultEnv() = default;

void FaultEnv::FailAfter(int64_t n) {
  std::lock_guard l(mu_);
  countdown_ = n;
  if (n == 0) off_ = true;
}

void FaultEnv::PowerOff() {
  std::lock_guard l(mu_);
  off_ = true;
}

bool FaultEnv::IsOff() const {
  std::lock_guard l(mu_);
  return off_;
}

int64_t FaultEnv::WriteOps() const {
  std::lock_guard l(mu_);
  return ops_;
}

void FaultEnv::SetSyncHook(std::function<void(const std::string&)> hook) {
  std::lock_guard l(mu_);
  syncHook_ = std::move(hook);
}

leveldb::Status FaultEnv::Begin(const std::string& what) {
  std::lock_guard l(mu_);
  if (!off_ && countdown_ == 0) off_ = true;
  if (off_) return leveldb::Status::IOError(what, "power is off");
  if (countdown_ > 0) --countdown_;
  ++ops_;
  return leveldb::Status::OK();
}

void FaultEnv::Appended(const std::string& fname, uint64_t n) {
  std::lock_guard l(mu_);
  files_[fname].size += n;
}

void FaultEnv::Synced(const std::string& fname) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard l(mu_);
    State& st = files_[fname];
    st.synced = st.size;
    hook = syncHook_;
  }
  if (hook) hook(fname);
}

leveldb::Status FaultEnv::NewWritableFile(const std::string& fname, leveldb::WritableFile** result) {
  *result = nullptr;
  if (auto s = Begin("create " + fname); !s.ok()) return s;
  leveldb::WritableFile* base = nullptr;
  leveldb::Status s = target()->NewWritableFile(fname, &base);
  if (!s.ok()) return s;
  {
    std::lock_guard l(mu_);
    files_[fname] = State{};  // created or truncated: nothing durable yet
  }
  *result = new File(*this, fname, base);
  return s;
}

leveldb::Status FaultEnv::NewAppendableFile(const std::string& fname, leveldb::WritableFile** result) {
  *result = nullptr;
  if (auto s = Begin("append-open " + fname); !s.ok()) return s;
  uint64_t existing = 0;
  if (target()->FileExists(fname)) {
    if (auto s = target()->GetFileSize(fname, &existing); !s.ok()) return s;
  }
  leveldb::WritableFile* base = nullptr;
  leveldb::Status s = target()->NewAppendableFile(fname, &base);
  if (!s.ok()) return s;
  {
    std::lock_guard l(mu_);
    // Bytes already there count as durable unless this environment wrote
    // them and has not synced them.
    if (!files_.contains(fname)) files_[fname] = State{existing, existing};
  }
  *result = new File(*this, fname, base);
  return s;
}

leveldb::Status FaultEnv::RemoveFile(const std::string& fname) {
  if (auto s = Begin("remove " + fname); !s.ok()) return s;
  leveldb::Status s = target()->RemoveFile(fname);
  if (s.ok()) {
    std::lock_guard l(mu_);
    files_.erase(fname);
  }
  return s;
}

leveldb::Status FaultEnv::DeleteFile(const std::string& fname) { return RemoveFile(fname); }

leveldb::Status FaultEnv::RenameFile(const std::string& src, const std::string& target) {
  if (auto s = Begin("rename " + src); !s.ok()) return s;
  leveldb::Status s = this->target()->RenameFile(src, target);
  if (s.ok()) {
    std::lock_guard l(mu_);
    auto it = files_.find(src);
    if (it != files_.end()) {
      files_[target] = it->second;
      files_.erase(src);
    } else {
      files_.erase(target);  // an untracked file is taken as durable
    }
  }
  return s;
}

leveldb::Status FaultEnv::CreateDir(const std::string& dirname) {
  if (auto s = Begin("mkdir " + dirname); !s.ok()) return s;
  return target()->CreateDir(dirname);
}

leveldb::Status FaultEnv::DropUnsyncedData(std::mt19937_64* writtenBack) {
  std::lock_guard l(mu_);
  leveldb::Status result;
  for (const auto& [name, st] : files_) {
    uint64_t keep = st.synced;
    if (writtenBack && st.size > st.synced) keep += (*writtenBack)() % (st.size - st.synced + 1);
    if (::truncate(name.c_str(), static_cast<off_t>(keep)) != 0 && errno != ENOENT && result.ok()) {
      result = leveldb::Status::IOError(name, std::strerror(errno));
    }
  }
  // Durable now: the next power failure keeps all of it.
  files_.clear();
  off_ = false;
  countdown_ = -1;
  return result;
}

}  // namespace engine::db
