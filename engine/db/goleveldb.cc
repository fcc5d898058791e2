/*
 * Adapts a LevelDB store to the engine's database interface. The opening functions wrap an opened
 * store in a Handle, which the database object, its batches and its iterators share. Single-key
 * and batch writes, compaction and Get run under the Handle's shared lock, so Close waits for
 * them. Iterators, Print, Stats and DB instead copy the store pointer under that lock and work
 * without it, so the store stays open until the last copy goes. Batches borrow their record
 * buffers from a pool in the Handle, and store failures pass through the damage tracker to become
 * engine errors.
 */
#include "engine/db/goleveldb.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "engine/db/disk_cursor.h"
#include "engine/db/disk_open.h"

namespace engine::db {

namespace fe = framework::errors;

namespace goleveldb_internal {

// The store and the lock that keeps Close from racing with calls in
// flight. Iterators hold their own reference to the store.
struct Handle {
  // Held shared for the length of a store call in WithEngine and Get, and exclusively by Close
  // just long enough to take engine out.
  std::shared_mutex mu;
  std::shared_ptr<leveldb::DB> engine;  // null once closed
  // Must be set before the Handle is used: the error paths dereference it without a check. Wrap
  // fills it together with engine.
  std::shared_ptr<disk::LevelDamage> damage;

  // Cleared store batches kept for reuse: a batch's record buffer grows by
  // doubling, and regrowing it for every block's batch is most of the cost
  // of filling it. Bounded in count and in the size kept.
  std::mutex poolMu;
  std::vector<std::unique_ptr<leveldb::WriteBatch>> pool;
  static constexpr size_t kPoolCount = 8;
  static constexpr size_t kPoolBytes = 8 << 20;

  // Hands out the batch returned last, already cleared by ReturnBatch, or a new one when the pool
  // is empty. The allocation happens after poolMu is released.
  std::unique_ptr<leveldb::WriteBatch> TakeBatch() {
    {
      std::lock_guard l(poolMu);
      if (!pool.empty()) {
        auto b = std::move(pool.back());
        pool.pop_back();
        return b;
      }
    }
    return std::make_unique<leveldb::WriteBatch>();
  }
  // Accepts null, which is what a LevelBatch passes when it is closed or destroyed after its batch
  // has already gone back.
  void ReturnBatch(std::unique_ptr<leveldb::WriteBatch> b) {
    // The size must be read before Clear, which drops the records it measures. A batch of exactly
    // 8388608 bytes is still kept; a larger one is freed here.
    if (!b || b->ApproximateSize() > kPoolBytes) return;
    b->Clear();
    std::lock_guard l(poolMu);
    // With the pool full, b is simply destroyed when the function returns.
    if (pool.size() < kPoolCount) pool.push_back(std::move(b));
  }
};

namespace {

// The error is allocated once and never deleted, so the reference stays good even while other
// static objects are being destroyed at exit.
const Error& ErrClosed() {
  static const Error* e = new Error(fe::New("leveldb: closed"));
  return *e;
}

// A Slice only points at the bytes, so they must stay alive and unchanged until the store call
// that uses it returns.
leveldb::Slice ToSlice(BytesView b) { return leveldb::Slice(b.data(), b.size()); }
BytesView ToView(const leveldb::Slice& s) { return BytesView(s.data(), s.size()); }

leveldb::WriteOptions Writes(bool sync) {
  leveldb::WriteOptions wo;
  wo.sync = sync;
  return wo;
}

// The returned copy keeps the store open without holding the lock, which suits long work: a Close
// in the meantime neither waits for the caller nor pulls the store from under it. Null once
// closed.
std::shared_ptr<leveldb::DB> Engine(Handle& h) {
  std::shared_lock l(h.mu);
  return h.engine;
}

// Runs f on the store under the shared lock; ErrClosed once closed.
template <typename F>
Error WithEngine(Handle& h, F&& f) {
  // Held until f has returned, so Close cannot take the store away halfway through. For the same
  // reason f must not close the database or take mu again.
  std::shared_lock l(h.mu);
  if (!h.engine) return ErrClosed();
  return h.damage->StatusError(f(*h.engine));
}

// Works on its own reference to the store and takes no lock after construction, so it goes on
// reading after the database is closed. The Handle is kept only for turning statuses into errors.
class LevelIterator final : public db::Iterator {
 public:
  LevelIterator(std::shared_ptr<Handle> h, std::shared_ptr<leveldb::DB> engine, OptView start, OptView end,
                bool reverse)
      : h_(std::move(h)), engine_(std::move(engine)), cursor_(start, end, reverse) {
    // NewIterator hands over ownership of a raw pointer, which the cursor takes at once.
    cursor_.Attach(std::unique_ptr<leveldb::Iterator>(engine_->NewIterator(disk::LevelReads())), ToSlice);
  }
  ~LevelIterator() override { cursor_.Release(); }  // before the engine it reads

  fe::Error Close() override {
    // The store's iterator must go before the store: if the database is already closed, the reset
    // below may drop the last reference and close the store.
    cursor_.Release();
    engine_.reset();
    return {};
  }
  std::pair<OptView, OptView> Domain() const override { return cursor_.Domain(); }
  fe::Error Error() override {
    // With no store iterator in the cursor there is no status to ask for, and the answer is no
    // error.
    return cursor_.engine() ? h_->damage->StatusError(cursor_.engine()->status()) : fe::Error();
  }
  BytesView Key() override {
    if (!cursor_.Valid()) PanicInvalidIterator();
    return cursor_.Key();
  }
  void Next() override {
    if (!cursor_.Valid()) PanicInvalidIterator();
    cursor_.Next();
  }
  bool Valid() override { return cursor_.Valid(); }
  BytesView Value() override {
    if (!cursor_.Valid()) PanicInvalidIterator();
    return cursor_.Value();
  }

 private:
  std::shared_ptr<Handle> h_;
  std::shared_ptr<leveldb::DB> engine_;
  disk::Cursor<leveldb::Iterator> cursor_;
};

// The store's encoded batch starts with a 12-byte header (sequence,
// count); the size reported is that of the records alone.
constexpr size_t kBatchHeader = 12;

// Collects records in a pooled store batch; a null batch_ is the closed state that the methods
// test. Only DoWrite touches the store, so the other calls take no Handle lock.
class LevelBatch final : public SizedBatch {
 public:
  explicit LevelBatch(std::shared_ptr<Handle> h) : h_(std::move(h)), batch_(h_->TakeBatch()) {}
  ~LevelBatch() override { h_->ReturnBatch(std::move(batch_)); }

  Error Close() override {
    // Moving into the by-value parameter leaves batch_ null, which marks the batch closed. A
    // second Close passes null and does nothing.
    h_->ReturnBatch(std::move(batch_));
    return {};
  }
  Error Delete(BytesView key) override {
    // The key is checked first, so a bad key is reported as such even on a closed batch.
    if (auto e = CheckKey(key)) return e;
    if (!batch_) return errBatchClosed;
    batch_->Delete(ToSlice(key));
    return {};
  }
  Result<int64_t> GetByteSize() override {
    if (!batch_) return fe::Fail(errBatchClosed);
    // An empty batch reports 12 - 12 = 0. After setting "a" to "bc" the store has added a type
    // byte, a length byte, 1 key byte, a length byte and 2 value bytes, so the result is 18 - 12 =
    // 6.
    return static_cast<int64_t>(batch_->ApproximateSize() - kBatchHeader);
  }
  Error Set(BytesView key, OptView value) override {
    // Must come before value is dereferenced below.
    if (auto e = CheckKeyValue(key, value)) return e;
    if (!batch_) return errBatchClosed;
    batch_->Put(ToSlice(key), ToSlice(*value));
    return {};
  }
  Error Write() override { return DoWrite(false); }
  Error WriteSync() override { return DoWrite(true); }

 private:
  // The store applies the records as one atomic write. Success gives the buffer back and closes
  // the batch, so a second write returns errBatchClosed; after a failure the caller may try again.
  Error DoWrite(bool sync) {
    if (!batch_) return errBatchClosed;
    if (auto err = WithEngine(*h_, [&](leveldb::DB& e) { return e.Write(Writes(sync), batch_.get()); })) {
      return err;  // the batch stays open with its records
    }
    h_->ReturnBatch(std::move(batch_));
    return {};
  }

  // Declared before batch_, because the constructor initialises batch_ through h_.
  std::shared_ptr<Handle> h_;
  std::unique_ptr<leveldb::WriteBatch> batch_;  // null once written or closed
};

Result<std::unique_ptr<db::Iterator>> MakeIterator(const std::shared_ptr<Handle>& h, OptView start, OptView end,
                                                   bool reverse) {
  if (auto e = CheckBounds(start, end)) return fe::Fail(e);
  // The lock is already released when the iterator is built; this reference is what keeps a Close
  // in between from destroying the store.
  auto engine = Engine(*h);
  if (!engine) return fe::Fail(ErrClosed());
  return std::unique_ptr<db::Iterator>(std::make_unique<LevelIterator>(h, std::move(engine), start, end, reverse));
}

}  // namespace
}  // namespace goleveldb_internal

using goleveldb_internal::ToSlice;
using goleveldb_internal::ToView;
using goleveldb_internal::WithEngine;
using goleveldb_internal::Writes;

GoLevelDB::GoLevelDB(std::shared_ptr<goleveldb_internal::Handle> h) : h_(std::move(h)) {}
// Batches and iterators may outlive this object. They share the Handle, so a later batch write
// finds a null engine and gets the closed error.
GoLevelDB::~GoLevelDB() { Close(); }

Error GoLevelDB::Close() {
  // Declared outside the locked block so that the store is destroyed after mu is released; closing
  // it can take time, and other callers then get ErrClosed without waiting.
  std::shared_ptr<leveldb::DB> engine;
  {
    std::unique_lock l(h_->mu);
    // On a second Close this moves a null pointer, and the call succeeds again.
    engine = std::move(h_->engine);
  }
  // The store closes here, or when its last iterator goes.
  return {};
}

Error GoLevelDB::Compact(OptView start, OptView end) {
  return WithEngine(*h_, [&](leveldb::DB& e) {
    // Declared outside the ifs because CompactRange receives their addresses. A null address
    // stands for an open end, which an empty slice would not.
    leveldb::Slice s, l;
    if (start) s = ToSlice(*start);
    if (end) l = ToSlice(*end);
    e.CompactRange(start ? &s : nullptr, end ? &l : nullptr);
    // CompactRange returns nothing, so a plain OK status satisfies WithEngine.
    return leveldb::Status::OK();
  });
}

Error GoLevelDB::Delete(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  return WithEngine(*h_, [&](leveldb::DB& e) { return e.Delete(Writes(false), ToSlice(key)); });
}

Error GoLevelDB::DeleteSync(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  return WithEngine(*h_, [&](leveldb::DB& e) { return e.Delete(Writes(true), ToSlice(key)); });
}

// Does not go through WithEngine, because a missing key has to become an empty optional and not an
// error.
Result<OptBytes> GoLevelDB::Get(BytesView key) {
  if (auto e = CheckKey(key)) return fe::Fail(e);
  std::shared_lock l(h_->mu);
  if (!h_->engine) return fe::Fail(goleveldb_internal::ErrClosed());
  Bytes value;
  leveldb::Status s = h_->engine->Get(disk::LevelReads(), ToSlice(key), &value);
  // No value means the key is absent; a key stored with an empty value comes back as a present,
  // empty string.
  if (s.IsNotFound()) return OptBytes();
  if (!s.ok()) return fe::Fail(h_->damage->StatusError(s));
  return OptBytes(std::move(value));
}

Result<bool> GoLevelDB::Has(BytesView key) {
  // Reads the whole value just to learn whether it exists, so it costs as much as Get.
  auto v = Get(key);
  if (!v) return fe::Fail(v.error());
  return v->has_value();
}

Result<std::unique_ptr<db::Iterator>> GoLevelDB::Iterator(OptView start, OptView end) {
  return goleveldb_internal::MakeIterator(h_, start, end, false);
}

std::unique_ptr<Batch> GoLevelDB::NewBatch() { return NewSizedBatch(); }
// Needs only the Handle's pool, not the store: on a closed database a batch can still be made and
// filled, and the closed error comes from its write.
std::unique_ptr<SizedBatch> GoLevelDB::NewSizedBatch() { return std::make_unique<goleveldb_internal::LevelBatch>(h_); }

Error GoLevelDB::Print() {
  auto engine = goleveldb_internal::Engine(*h_);
  if (!engine) return goleveldb_internal::ErrClosed();
  std::string stats;
  if (!engine->GetProperty("leveldb.stats", &stats)) return fe::New("leveldb: property leveldb.stats not found");
  fmt::print("{}\n", stats);
  // Declared after engine and so destroyed before it, as the store requires of its iterators. It
  // reads one consistent view, whatever is written during the printing.
  std::unique_ptr<leveldb::Iterator> it(engine->NewIterator(disk::LevelReads()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) PrintEntry(ToView(it->key()), ToView(it->value()));
  std::fflush(stdout);
  // A read error also ends the loop by making the iterator invalid; only the status tells it from
  // the real end.
  return h_->damage->StatusError(it->status());
}

Result<std::unique_ptr<db::Iterator>> GoLevelDB::ReverseIterator(OptView start, OptView end) {
  return goleveldb_internal::MakeIterator(h_, start, end, true);
}

Error GoLevelDB::Set(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  return WithEngine(*h_, [&](leveldb::DB& e) { return e.Put(Writes(false), ToSlice(key), ToSlice(*value)); });
}

Error GoLevelDB::SetSync(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  return WithEngine(*h_, [&](leveldb::DB& e) { return e.Put(Writes(true), ToSlice(key), ToSlice(*value)); });
}

std::map<std::string, std::string> GoLevelDB::Stats() {
  // Passed to the store exactly as written, with nothing put in for {n}. A name the store does not
  // answer is left out of the map.
  static constexpr const char* kKeys[] = {
      "leveldb.num-files-at-level{n}", "leveldb.stats",        "leveldb.sstables",   "leveldb.blockpool",
      "leveldb.cachedblock",           "leveldb.openedtables", "leveldb.alivesnaps", "leveldb.aliveiters",
  };
  std::map<std::string, std::string> out;
  auto engine = goleveldb_internal::Engine(*h_);
  if (!engine) return out;
  for (const char* k : kKeys) {
    std::string v;
    if (engine->GetProperty(k, &v)) out.emplace(k, std::move(v));
  }
  return out;
}

// A caller that keeps this pointer keeps the store open, even past Close.
std::shared_ptr<leveldb::DB> GoLevelDB::DB() { return goleveldb_internal::Engine(*h_); }

Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name, const std::string& dir) {
  return NewGoLevelDBWithOpts(name, dir, nullptr);
}

Result<std::unique_ptr<GoLevelDB>> NewGoLevelDBWithOpts(const std::string& name, const std::string& dir,
                                                        const leveldb::Options* options) {
  // The options are copied here. The null filter argument means that a filter policy set in them
  // stays the caller's to delete.
  return OpenGoLevelDB(name, dir, options ? *options : leveldb::Options(), nullptr);
}

namespace {

// Takes the result by value so that the store and its damage tracker can be moved into a fresh
// Handle. A failed open passes its error on and creates no Handle.
Result<std::unique_ptr<GoLevelDB>> Wrap(Result<disk::LevelOpened> opened) {
  if (!opened) return fe::Fail(opened.error());
  auto h = std::make_shared<goleveldb_internal::Handle>();
  h->engine = std::move(opened->engine);
  h->damage = std::move(opened->damage);
  return std::make_unique<GoLevelDB>(std::move(h));
}

}  // namespace

Result<std::unique_ptr<GoLevelDB>> OpenGoLevelDB(const std::string& name, const std::string& dir,
                                                 const leveldb::Options& options,
                                                 const leveldb::FilterPolicy* owned_filter) {
  return Wrap(disk::OpenLevelDB(name, dir, options, owned_filter));
}

Result<std::unique_ptr<GoLevelDB>> OpenGoLevelDBForReading(const std::string& name, const std::string& dir,
                                                           const leveldb::Options& options,
                                                           const leveldb::FilterPolicy* owned_filter) {
  return Wrap(disk::OpenLevelDBForReading(name, dir, options, owned_filter));
}

}  // namespace engine::db
