// The ordered key-value database interface and the backend registry.
//
// Every persistent store of the node sits on a DB opened by backend name:
//   "memdb"     in-memory ordered map (memdb.h), data lives as long as the process
//   "goleveldb" LevelDB files (goleveldb.h)
//   "pebbledb"  LSM store on RocksDB files (pebbledb.h)
// All three follow the same rules, so a store can switch backends by name:
//   - A key is at least one byte; an empty key fails with errKeyEmpty.
//   - A value must be present (OptView holding bytes); an empty present value
//     is legal and differs from an absent one (errValueNil).
//   - Keys order bytewise; a shorter key sorts before a longer one it prefixes.
//   - Ranges are half-open [start, end); an absent bound is open, a present
//     but empty bound fails with errKeyEmpty.
// Validation happens before the backend is touched and changes nothing.
//
// Errors: calls return an absent Error (or a Result holding a value) on
// success. errKeyEmpty, errValueNil and errBatchClosed are compared by
// identity (errors::Is). Engine failures are returned as errors carrying the
// engine's text; a missing key is not an error but an absent value.
//
// Thread safety: a DB may be used by several threads at once. A Batch and an
// Iterator belong to one thread at a time (they may move between threads).
// Ownership: NewBatch/Iterator hand out owned objects; they stay safe to
// use (and to destroy) after the DB is closed or destroyed, but on-disk
// backends then answer writes with an error.
//
// Misuse of an iterator that is not Valid (Key, Value, Next) is a
// programming error and throws errors::Panic("iterator is invalid").
#ifndef FRAMEWORK_STORE_DB_DB_H_
#define FRAMEWORK_STORE_DB_DB_H_

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/db/db.h"
#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace framework::store::db {

using core::Bytes;
using core::BytesView;
using core::OptBytes;
using core::OptView;
using errors::Result;

// The name of a backend.
using BackendType = std::string;
inline constexpr std::string_view GoLevelDBBackend = "goleveldb";
inline constexpr std::string_view MemDBBackend = "memdb";
inline constexpr std::string_view PebbleDBBackend = "pebbledb";

// Shared validation errors of every backend: the engine database's own
// values, since the backends are its (over_engine.h).
using engine::db::errBatchClosed;  // "batch has been written or closed"
using engine::db::errKeyEmpty;     // "key cannot be empty"
using engine::db::errValueNil;     // "value cannot be nil"

// Options handed to a backend's constructor. Get answers an empty std::any
// for a missing key. The keys the backends read are "maxopenfiles" (an
// integer, or its decimal text) and kReadOnlyOption (a bool).
class Options {
 public:
  virtual ~Options() = default;
  virtual std::any Get(std::string_view key) const = 0;
};

// Options backed by a map.
class MapOptions final : public Options {
 public:
  MapOptions() = default;
  explicit MapOptions(std::map<std::string, std::any, std::less<>> values) : values_(std::move(values)) {}
  void Set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }
  std::any Get(std::string_view key) const override;

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

// The value of "maxopenfiles" read as an integer when it is greater than 0;
// 0 (the engine's default) when options are absent, the key is missing, or
// the value is not a positive integer.
int MaxOpenFilesOption(const Options* opts);

// The option that asks for a database opened for reading only (the value
// true): "goleveldb" then writes nothing to the database's files, and every
// write through it fails (goleveldb.h). The other backends open as usual.
inline constexpr std::string_view kReadOnlyOption = "readonly";
// Whether the options hold kReadOnlyOption set to true.
bool ReadOnlyOption(const Options* opts);

// An iterator over [start, end) in one direction. A new iterator stands on
// its first key, or is not Valid when the range is empty; once not Valid it
// stays so.
class Iterator {
 public:
  virtual ~Iterator() = default;

  // Releases the iterator and what it holds in the backend (locks, engine
  // iterators). Further calls see an invalid iterator.
  virtual errors::Error Close() = 0;
  // The bounds given at creation; the views live as long as the iterator.
  virtual std::pair<OptView, OptView> Domain() const = 0;
  // The backend's failure, if any.
  virtual errors::Error Error() = 0;
  // Whether the iterator stands on a key inside the range without failure.
  virtual bool Valid() = 0;
  // Advances in the iterator's direction. Panics when not Valid.
  virtual void Next() = 0;
  // Copies of the current key and value, owned by the caller. Panic when
  // not Valid.
  virtual Bytes Key() = 0;
  virtual Bytes Value() = 0;
  // The current key and value without a copy, valid until the next call to
  // Next or Close. For hot loops that copy only what they keep. Panic when
  // not Valid.
  virtual BytesView KeyView() = 0;
  virtual BytesView ValueView() = 0;
};

// The one text every misuse of an invalid iterator panics with.
inline constexpr std::string_view kIteratorInvalid = "iterator is invalid";
using engine::db::PanicInvalidIterator;

// An ordered list of writes applied together. The bytes given to Set and
// Delete are copied. A successful Write or WriteSync closes the batch; a
// failed one leaves it open with its writes recorded.
class Batch {
 public:
  virtual ~Batch() = default;

  // Discards the batch; always succeeds, closing twice is harmless.
  virtual errors::Error Close() = 0;
  // Checks errKeyEmpty, then errBatchClosed.
  virtual errors::Error Delete(BytesView key) = 0;
  // The batch's size in bytes as the backend counts it; errBatchClosed when
  // closed.
  virtual Result<int64_t> GetByteSize() = 0;
  // Checks errKeyEmpty, errValueNil, then errBatchClosed.
  virtual errors::Error Set(BytesView key, OptView value) = 0;
  // Applies every write in order, as one unit; errBatchClosed when closed.
  virtual errors::Error Write() = 0;
  // As Write, and the writes are on stable storage when the call returns.
  virtual errors::Error WriteSync() = 0;
};

class DB {
 public:
  virtual ~DB() = default;

  // Releases the database (the in-memory backend keeps its data and stays
  // usable).
  virtual errors::Error Close() = 0;
  // Removes the key; a missing key is no error.
  virtual errors::Error Delete(BytesView key) = 0;
  // As Delete, and the removal is on stable storage when the call returns.
  virtual errors::Error DeleteSync(BytesView key) = 0;
  // The value, or an absent value when the key is missing.
  virtual Result<OptBytes> Get(BytesView key) = 0;
  virtual Result<bool> Has(BytesView key) = 0;
  // Ascending iterator over [start, end).
  virtual Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) = 0;
  virtual std::unique_ptr<Batch> NewBatch() = 0;
  // size is a hint for the expected encoded size; a backend may ignore it.
  virtual std::unique_ptr<Batch> NewBatchWithSize(int size) = 0;
  // Writes the contents to standard output for debugging.
  virtual errors::Error Print() = 0;
  // Descending iterator over [start, end).
  virtual Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) = 0;
  // Stores the value; errKeyEmpty, then errValueNil.
  virtual errors::Error Set(BytesView key, OptView value) = 0;
  // As Set, and the write is on stable storage when the call returns.
  virtual errors::Error SetSync(BytesView key, OptView value) = 0;
  // Backend statistics for debugging, possibly empty.
  virtual std::map<std::string, std::string> Stats() = 0;
};

// Opens a database of a backend. opts may be null (the node passes none).
using DBCreator = std::function<Result<std::unique_ptr<DB>>(const std::string& name, const std::string& dir,
                                                           const Options* opts)>;

// Adds a creator under a name; when the name is taken and force is false,
// nothing changes. The three built-in backends are registered before the
// first lookup. Call only during start-up, before databases are opened.
void registerDBCreator(const BackendType& backend, DBCreator creator, bool force);

// NewDBwithOptions with absent options.
Result<std::unique_ptr<DB>> NewDB(const std::string& name, const BackendType& backend, const std::string& dir);

// Opens a database through the registry. Fails with
// "unknown db_backend <name>, expected one of <names joined by ','>" for an
// unregistered backend, and with "failed to initialize database: <cause>"
// (unwrapping to the cause) when the backend fails. A file-based database
// named N lives in the directory N + ".db" inside dir, created with its
// parents when missing.
Result<std::unique_ptr<DB>> NewDBwithOptions(const std::string& name, const BackendType& backend,
                                             const std::string& dir, const Options* opts);

// True when start <= key bytewise (an absent start admits every key) and,
// when end is present, key < end.
bool IsKeyInDomain(BytesView key, OptView start, OptView end);

// The shared checks, for views over a DB: CheckKey (errKeyEmpty for an
// empty key), CheckKeyValue (errKeyEmpty, then errValueNil) and
// CheckBounds (errKeyEmpty for a present but empty bound).
using engine::db::CheckBounds;
using engine::db::CheckKey;
using engine::db::CheckKeyValue;

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_DB_H_
