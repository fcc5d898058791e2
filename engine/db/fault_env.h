// FaultEnv: a LevelDB environment for power-loss tests (test support only;
// the product opens its databases with the engine's default environment).
//
// It passes every call to the default environment and remembers, for each
// file written through it, how many bytes its last Sync made durable. A
// power failure is simulated in two steps:
//   1. the power goes off (PowerOff, or FailAfter's countdown reaching 0):
//      from then on every writing call (create, append, sync, rename,
//      remove) fails with an I/O error and changes nothing, so the database
//      can be dropped without reaching the disk again;
//   2. once the database is closed, DropUnsyncedData truncates each file
//      to its last synced size (a file never synced becomes empty) and
//      turns the power back on. Given a random source, it keeps instead a
//      random part of each file's unsynced tail, as when the system had
//      written some of it back before the failure.
// Creating, renaming and removing a file count as durable at once: the
// model loses unsynced bytes, not directory entries.
//
// Thread safety: all calls may come from any thread (the engine writes from
// its background thread too).
#ifndef ENGINE_DB_FAULT_ENV_H_
#define ENGINE_DB_FAULT_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include <leveldb/env.h>

namespace engine::db {

class FaultEnv final : public leveldb::EnvWrapper {
 public:
  FaultEnv();
  ~FaultEnv() override;

  // The power goes off after n more writing calls succeed (the n+1-th
  // fails); a negative n cancels a pending countdown.
  void FailAfter(int64_t n);
  void PowerOff();
  bool IsOff() const;
  // Writing calls that succeeded so far.
  int64_t WriteOps() const;
  // Called after each successful Sync with the file's name.
  void SetSyncHook(std::function<void(const std::string&)> hook);

  // Truncates every file to its last synced size, or with writtenBack to a
  // random size between that and its written size, and turns the power
  // back on. Call it only when no database uses this environment.
  leveldb::Status DropUnsyncedData(std::mt19937_64* writtenBack = nullptr);

  leveldb::Status NewWritableFile(const std::string& fname, leveldb::WritableFile** result) override;
  leveldb::Status NewAppendableFile(const std::string& fname, leveldb::WritableFile** result) override;
  leveldb::Status RemoveFile(const std::string& fname) override;
  leveldb::Status DeleteFile(const std::string& fname) override;
  leveldb::Status RenameFile(const std::string& src, const std::string& target) override;
  leveldb::Status CreateDir(const std::string& dirname) override;

 private:
  class File;
  struct State {
    uint64_t size = 0;    // bytes appended
    uint64_t synced = 0;  // bytes made durable by the last Sync
  };

  // Counts one writing call; an error when the power is (or now goes) off.
  leveldb::Status Begin(const std::string& what);
  void Appended(const std::string& fname, uint64_t n);
  void Synced(const std::string& fname);

  mutable std::mutex mu_;
  std::map<std::string, State> files_;
  bool off_ = false;
  int64_t countdown_ = -1;
  int64_t ops_ = 0;
  std::function<void(const std::string&)> syncHook_;
};

}  // namespace engine::db

#endif  // ENGINE_DB_FAULT_ENV_H_
