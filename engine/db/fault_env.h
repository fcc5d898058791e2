// Fault-injecting engine environments for power-loss tests (test support
// only; the product opens its databases with the engines' defaults):
// FaultEnv for the LevelDB engine ("goleveldb") and FaultFileSystem for the
// RocksDB engine ("pebbledb").
//
// Each passes every call to the engine's default and remembers, for each
// file written through it, how many bytes its last sync made durable. A
// power failure is simulated in two steps:
//   1. the power goes off (PowerOff, or FailAfter's countdown reaching 0):
//      from then on every writing call (create, append, sync, rename,
//      remove, truncate) fails with an I/O error and changes nothing, so
//      the database can be dropped without reaching the disk again;
//   2. once the database is closed, DropUnsyncedData truncates each file
//      to its last synced size (a file never synced becomes empty) and
//      turns the power back on. Given a random source, it keeps instead a
//      random part of each file's unsynced tail, as when the system had
//      written some of it back before the failure. PowerOn turns the power
//      back on keeping every byte, as after the process was killed.
// Creating, renaming and removing a file count as durable at once: the
// model loses unsynced bytes, not directory entries.
//
// Thread safety: all calls may come from any thread (the engines write
// from their background threads too).
#ifndef ENGINE_DB_FAULT_ENV_H_
#define ENGINE_DB_FAULT_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <leveldb/env.h>
#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

namespace engine::db {

// The power switch and the durable sizes of the files, shared by both
// environments.
class PowerModel {
 public:
  // The power goes off after n more writing calls succeed (the n+1-th
  // fails); a negative n cancels a pending countdown.
  void FailAfter(int64_t n);
  void PowerOff();
  bool IsOff() const;
  // Writing calls that succeeded so far.
  int64_t WriteOps() const;
  // Called after each successful sync with the file's name.
  void SetSyncHook(std::function<void(const std::string&)> hook);
  // Turns the power back on, every byte written kept.
  void PowerOn();
  // Truncates every file as described above and turns the power back on;
  // the text of the first failure, empty on success.
  std::string DropUnsyncedData(std::mt19937_64* writtenBack);

  // Counts one writing call; false when the power is (or now goes) off.
  bool Begin();
  // Records of the calls that succeeded.
  void Created(const std::string& fname);                   // new or truncated
  void Opened(const std::string& fname, uint64_t existing);  // for appending
  void Appended(const std::string& fname, uint64_t n);
  void WroteAt(const std::string& fname, uint64_t end);
  void Truncated(const std::string& fname, uint64_t size);
  void Synced(const std::string& fname);
  void Removed(const std::string& fname);
  void Renamed(const std::string& src, const std::string& target);

 private:
  struct State {
    uint64_t size = 0;    // bytes written
    uint64_t synced = 0;  // bytes made durable by the last sync
  };
  mutable std::mutex mu_;
  std::map<std::string, State> files_;
  bool off_ = false;
  int64_t countdown_ = -1;
  int64_t ops_ = 0;
  std::function<void(const std::string&)> syncHook_;
};

class FaultEnv final : public leveldb::EnvWrapper {
 public:
  FaultEnv();
  ~FaultEnv() override;

  void FailAfter(int64_t n) { power_.FailAfter(n); }
  void PowerOff() { power_.PowerOff(); }
  bool IsOff() const { return power_.IsOff(); }
  int64_t WriteOps() const { return power_.WriteOps(); }
  void SetSyncHook(std::function<void(const std::string&)> hook) { power_.SetSyncHook(std::move(hook)); }
  void PowerOn() { power_.PowerOn(); }
  // Call it only when no database uses this environment.
  leveldb::Status DropUnsyncedData(std::mt19937_64* writtenBack = nullptr);

  leveldb::Status NewWritableFile(const std::string& fname, leveldb::WritableFile** result) override;
  leveldb::Status NewAppendableFile(const std::string& fname, leveldb::WritableFile** result) override;
  leveldb::Status RemoveFile(const std::string& fname) override;
  leveldb::Status DeleteFile(const std::string& fname) override;
  leveldb::Status RenameFile(const std::string& src, const std::string& target) override;
  leveldb::Status CreateDir(const std::string& dirname) override;

 private:
  class File;
  leveldb::Status Begin(const std::string& what);
  PowerModel power_;
};

class FaultFileSystem final : public rocksdb::FileSystemWrapper {
 public:
  FaultFileSystem();
  ~FaultFileSystem() override;

  // The engine environment to pass to the database (options' env); it
  // lives as long as this file system.
  rocksdb::Env* env() { return env_.get(); }

  void FailAfter(int64_t n) { power_.FailAfter(n); }
  void PowerOff() { power_.PowerOff(); }
  bool IsOff() const { return power_.IsOff(); }
  int64_t WriteOps() const { return power_.WriteOps(); }
  void PowerOn() { power_.PowerOn(); }
  // Call it only when no database uses this file system.
  rocksdb::IOStatus DropUnsyncedData(std::mt19937_64* writtenBack = nullptr);

  static const char* kClassName() { return "QuorvaneFaultFileSystem"; }
  const char* Name() const override { return kClassName(); }

  rocksdb::IOStatus NewWritableFile(const std::string& fname, const rocksdb::FileOptions& opts,
                                    std::unique_ptr<rocksdb::FSWritableFile>* result,
                                    rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus ReopenWritableFile(const std::string& fname, const rocksdb::FileOptions& opts,
                                       std::unique_ptr<rocksdb::FSWritableFile>* result,
                                       rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus ReuseWritableFile(const std::string& fname, const std::string& oldFname,
                                      const rocksdb::FileOptions& opts,
                                      std::unique_ptr<rocksdb::FSWritableFile>* result,
                                      rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus NewRandomRWFile(const std::string& fname, const rocksdb::FileOptions& opts,
                                    std::unique_ptr<rocksdb::FSRandomRWFile>* result,
                                    rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus DeleteFile(const std::string& fname, const rocksdb::IOOptions& opts,
                               rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus Truncate(const std::string& fname, size_t size, const rocksdb::IOOptions& opts,
                             rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus RenameFile(const std::string& src, const std::string& target, const rocksdb::IOOptions& opts,
                               rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus LinkFile(const std::string& src, const std::string& target, const rocksdb::IOOptions& opts,
                             rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus CreateDir(const std::string& dirname, const rocksdb::IOOptions& opts,
                              rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus CreateDirIfMissing(const std::string& dirname, const rocksdb::IOOptions& opts,
                                       rocksdb::IODebugContext* dbg) override;
  rocksdb::IOStatus DeleteDir(const std::string& dirname, const rocksdb::IOOptions& opts,
                              rocksdb::IODebugContext* dbg) override;

 private:
  class File;
  rocksdb::IOStatus Begin(const std::string& what);
  rocksdb::IOStatus Opened(const std::string& fname, rocksdb::IOStatus s,
                           std::unique_ptr<rocksdb::FSWritableFile>* result, bool truncated);

  PowerModel power_;
  std::unique_ptr<rocksdb::Env> env_;
};

}  // namespace engine::db

#endif  // ENGINE_DB_FAULT_ENV_H_
