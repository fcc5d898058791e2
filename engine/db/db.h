// The engine database: the ordered key-value store under every persistent
// store of the consensus engine (block store, state store, indexers,
// evidence), reached through one interface whatever the backend:
//   "goleveldb" LevelDB files (goleveldb.h)
//   "pebbledb"  an LSM store on RocksDB files (pebbledb.h)
//   "memdb"     an ordered map in memory (memdb.h), gone at exit
// and PrefixDB (prefix_db.h), a key-prefixed view of another database.
//
// Rules every implementation follows:
//   - Keys and values are byte strings that are absent or present; a
//     present one may be empty. Get of a missing key yields an absent
//     value; a stored value is always present.
//   - A key is at least one byte: errKeyEmpty otherwise. Set refuses an
//     absent value with errValueNil (an empty one is stored).
//   - Keys order bytewise; a proper prefix sorts before its extensions.
//   - Iterators cover [start, end); an absent bound is open, a present but
//     empty one fails with errKeyEmpty before anything else.
// Argument errors change nothing. errKeyEmpty, errValueNil and
// errBatchClosed are compared by identity (framework::errors::Is).
//
// Thread safety: a DB may be used by many threads at once. A Batch or an
// Iterator is used by one thread at a time.
//
// Ownership: Get hands out a value the caller owns. An iterator's Key and
// Value are views into the backend's own buffers, valid until the iterator
// moves or closes; callers that keep them copy them. Batches and iterators
// belong to their creator, who closes them, and must go before their DB.
//
// Reading or advancing an iterator that is not Valid is a programming error
// and throws framework::errors::Panic("iterator is invalid").
#ifndef ENGINE_DB_DB_H_
#define ENGINE_DB_DB_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::db {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::core::OptBytes;
using framework::core::OptView;
using framework::errors::Error;
using framework::errors::Result;

// The name of a backend.
using BackendType = std::string;
inline constexpr std::string_view GoLevelDBBackend = "goleveldb";
inline constexpr std::string_view MemDBBackend = "memdb";
inline constexpr std::string_view PebbleDBBackend = "pebbledb";

extern const Error errKeyEmpty;     // "key cannot be empty"
extern const Error errValueNil;     // "value cannot be nil"
extern const Error errBatchClosed;  // "batch has been written or closed"

// A cursor over [start, end) in one direction. A new iterator stands on its
// first entry (the smallest key >= start, or for a reverse iterator the
// largest key < end), or is not Valid when the range is empty. Once not
// Valid it never becomes Valid again.
class Iterator {
 public:
  virtual ~Iterator() = default;

  // Releases the cursor and what it holds in the backend.
  virtual framework::errors::Error Close() = 0;
  // The bounds given at creation.
  virtual std::pair<OptView, OptView> Domain() const = 0;
  // The failure the cursor met, if any.
  virtual framework::errors::Error Error() = 0;
  // The current key; panics when not Valid.
  virtual BytesView Key() = 0;
  // Moves on in the cursor's direction; panics when not Valid.
  virtual void Next() = 0;
  // True while the cursor stands on an entry inside its bounds and has met
  // no failure.
  virtual bool Valid() = 0;
  // The current value; panics when not Valid.
  virtual BytesView Value() = 0;
};

// An ordered list of writes applied as one indivisible write. The bytes
// given are copied. A successful Write or WriteSync closes the batch; a
// failed one leaves it open with its writes, so it may be retried.
class Batch {
 public:
  virtual ~Batch() = default;

  // Discards the batch; any number of times, also after a write; never
  // fails.
  virtual Error Close() = 0;
  // errKeyEmpty, then errBatchClosed.
  virtual Error Delete(BytesView key) = 0;
  // errKeyEmpty, then errValueNil, then errBatchClosed.
  virtual Error Set(BytesView key, OptView value) = 0;
  // Applies the writes in the order recorded; errBatchClosed when closed.
  virtual Error Write() = 0;
  // As Write, and on stable storage when the call returns.
  virtual Error WriteSync() = 0;
};

// The batch every backend here makes (NewSizedBatch on each), which also
// tells its size: what the framework's database adapter, which runs on
// these backends, needs of a batch.
class SizedBatch : public Batch {
 public:
  // The recorded writes' size in bytes as the backend counts it;
  // errBatchClosed once written or closed.
  virtual Result<int64_t> GetByteSize() = 0;
};

class DB {
 public:
  virtual ~DB() = default;

  // Releases the store; nothing else is called afterwards (memdb keeps its
  // data readable).
  virtual Error Close() = 0;
  // Asks the store to compact [start, end); absent bounds are open.
  virtual Error Compact(OptView start, OptView end) = 0;
  // Removes the entry; a missing key is no error.
  virtual Error Delete(BytesView key) = 0;
  // As Delete, and on stable storage when the call returns.
  virtual Error DeleteSync(BytesView key) = 0;
  // The value, or an absent value for a missing key.
  virtual Result<OptBytes> Get(BytesView key) = 0;
  // Whether Get yields a present value.
  virtual Result<bool> Has(BytesView key) = 0;
  // Ascending cursor over [start, end).
  virtual Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) = 0;
  virtual std::unique_ptr<Batch> NewBatch() = 0;
  // Writes the contents to standard output.
  virtual Error Print() = 0;
  // Descending cursor over [start, end).
  virtual Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) = 0;
  // Stores the entry, replacing an old value.
  virtual Error Set(BytesView key, OptView value) = 0;
  // As Set, and on stable storage when the call returns.
  virtual Error SetSync(BytesView key, OptView value) = 0;
  // Backend statistics; may be empty.
  virtual std::map<std::string, std::string> Stats() = 0;
};

// Opens or creates a database of one backend.
using dbCreator = std::function<Result<std::unique_ptr<DB>>(const std::string& name, const std::string& dir)>;

// Adds a creator under a name not yet registered (the first registration of
// a name wins). "goleveldb", "memdb" and "pebbledb" are registered before
// the first lookup. Call only at start-up, before databases are opened.
void registerDBCreator(const BackendType& backend, dbCreator creator);

// Opens the database `name` of a backend in `dir`. An unregistered backend
// fails with "unknown db_backend <backend>, expected one of <names joined
// by ','>"; a failing creator with "failed to initialize database: <cause>",
// the creator's error staying the cause. A disk database named N lives in
// the directory N + ".db" inside dir.
Result<std::unique_ptr<DB>> NewDB(const std::string& name, const BackendType& backend, const std::string& dir);

// The checks shared by every implementation.
Error CheckKey(BytesView key);                       // errKeyEmpty
Error CheckKeyValue(BytesView key, OptView value);   // errKeyEmpty, then errValueNil
Error CheckBounds(OptView start, OptView end);       // errKeyEmpty for a present, empty bound

// Throws the one panic every misuse of an invalid iterator raises.
[[noreturn]] void PanicInvalidIterator();

// "[<KEY HEX>]:\t[<VALUE HEX>]\n" on standard output, the line every Print
// writes per entry.
void PrintEntry(BytesView key, BytesView value);

}  // namespace engine::db

#endif  // ENGINE_DB_DB_H_
