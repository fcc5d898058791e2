#include "framework/store/db/goleveldb.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "engine/db/disk_cursor.h"
#include "engine/db/disk_open.h"

namespace framework::store::db {
namespace goleveldb_internal {

const errors::Error& ErrClosed() {
  static const errors::Error* e = new errors::Error(errors::New("leveldb: closed"));
  return *e;
}

errors::Error FromStatus(const leveldb::Status& s) { return s.ok() ? errors::Error() : errors::New(s.ToString()); }

// Every read verifies the block checksums (engine/db/disk_open.h).
leveldb::ReadOptions Reads() { return engine::db::disk::LevelReads(); }

leveldb::Slice ToSlice(BytesView b) { return leveldb::Slice(b.data(), b.size()); }
BytesView ToView(const leveldb::Slice& s) { return BytesView(s.data(), s.size()); }

// The engine and the lock that keeps Close from racing with calls in flight.
// Iterators hold their own reference to the engine, so it is deleted only
// after the last of them.
struct Handle {
  std::shared_mutex mu;
  std::shared_ptr<leveldb::DB> engine;  // null once closed
  // Names the damaged table files of a corruption.
  std::shared_ptr<engine::db::disk::LevelDamage> damage;

  // Cleared engine batches kept for reuse: a batch's record buffer grows
  // by doubling, and regrowing it for every block's batch is most of the
  // cost of filling it. Bounded in count and in the size kept.
  std::mutex poolMu;
  std::vector<std::unique_ptr<leveldb::WriteBatch>> pool;
  static constexpr size_t kPoolCount = 8;
  static constexpr size_t kPoolBytes = 8 << 20;

  std::unique_ptr<leveldb::WriteBatch> TakeBatch() {
    {
      std::lock_guard<std::mutex> l(poolMu);
      if (!pool.empty()) {
        auto b = std::move(pool.back());
        pool.pop_back();
        return b;
      }
    }
    return std::make_unique<leveldb::WriteBatch>();
  }
  void ReturnBatch(std::unique_ptr<leveldb::WriteBatch> b) {
    if (!b || b->ApproximateSize() > kPoolBytes) return;
    b->Clear();
    std::lock_guard<std::mutex> l(poolMu);
    if (pool.size() < kPoolCount) pool.push_back(std::move(b));
  }
};

// An engine error; a corruption names the damaged file, or the database
// when no table file is found damaged (the damage is then elsewhere).
errors::Error StatusError(Handle& h, const leveldb::Status& s) { return h.damage->StatusError(s); }

// A reference to the open engine, or null when closed.
std::shared_ptr<leveldb::DB> Engine(Handle& h) {
  std::shared_lock<std::shared_mutex> l(h.mu);
  return h.engine;
}

// Runs f on the engine under the shared lock; ErrClosed once closed.
template <typename F>
auto WithEngine(Handle& h, F&& f) -> decltype(f(std::declval<leveldb::DB&>())) {
  std::shared_lock<std::shared_mutex> l(h.mu);
  if (!h.engine) return ErrClosed();
  return f(*h.engine);
}

namespace {

class LevelIterator final : public db::Iterator {
 public:
  LevelIterator(std::shared_ptr<Handle> h, std::shared_ptr<leveldb::DB> engine, OptView start, OptView end,
                bool reverse)
      : h_(std::move(h)), engine_(std::move(engine)), cursor_(start, end, reverse) {
    cursor_.Attach(std::unique_ptr<leveldb::Iterator>(engine_->NewIterator(Reads())), ToSlice);
  }
  ~LevelIterator() override { cursor_.Release(); }  // before the engine it reads

  errors::Error Close() override {
    cursor_.Release();
    engine_.reset();
    return {};
  }
  std::pair<OptView, OptView> Domain() const override { return cursor_.Domain(); }
  errors::Error Error() override {
    return cursor_.engine() ? StatusError(*h_, cursor_.engine()->status()) : errors::Error();
  }

  bool Valid() override { return cursor_.Valid(); }
  void Next() override {
    if (!Valid()) PanicInvalidIterator();
    cursor_.Next();
  }
  Bytes Key() override { return Bytes(KeyView()); }
  Bytes Value() override { return Bytes(ValueView()); }
  BytesView KeyView() override {
    if (!Valid()) PanicInvalidIterator();
    return cursor_.Key();
  }
  BytesView ValueView() override {
    if (!Valid()) PanicInvalidIterator();
    return cursor_.Value();
  }

 private:
  std::shared_ptr<Handle> h_;
  std::shared_ptr<leveldb::DB> engine_;
  engine::db::disk::Cursor<leveldb::Iterator> cursor_;
};

// LevelDB's encoded batch starts with a 12-byte header (sequence, count);
// the size reported is that of the records alone.
constexpr size_t kBatchHeader = 12;

class LevelBatch final : public Batch {
 public:
  explicit LevelBatch(std::shared_ptr<Handle> h) : h_(std::move(h)), batch_(h_->TakeBatch()) {}
  ~LevelBatch() override { h_->ReturnBatch(std::move(batch_)); }

  errors::Error Close() override {
    h_->ReturnBatch(std::move(batch_));
    return {};
  }
  errors::Error Delete(BytesView key) override {
    if (auto e = CheckKey(key)) return e;
    if (!batch_) return errBatchClosed;
    batch_->Delete(ToSlice(key));
    return {};
  }
  Result<int64_t> GetByteSize() override {
    if (!batch_) return errors::Fail(errBatchClosed);
    return static_cast<int64_t>(batch_->ApproximateSize() - kBatchHeader);
  }
  errors::Error Set(BytesView key, OptView value) override {
    if (auto e = CheckKeyValue(key, value)) return e;
    if (!batch_) return errBatchClosed;
    batch_->Put(ToSlice(key), ToSlice(*value));
    return {};
  }
  errors::Error Write() override { return DoWrite(false); }
  errors::Error WriteSync() override { return DoWrite(true); }

 private:
  errors::Error DoWrite(bool sync) {
    if (!batch_) return errBatchClosed;
    leveldb::WriteOptions wo;
    wo.sync = sync;
    auto err = WithEngine(*h_, [&](leveldb::DB& e) { return StatusError(*h_, e.Write(wo, batch_.get())); });
    if (err) return err;  // the batch stays open with its records
    h_->ReturnBatch(std::move(batch_));
    return {};
  }

  std::shared_ptr<Handle> h_;
  std::unique_ptr<leveldb::WriteBatch> batch_;  // null once written or closed
};

Result<std::unique_ptr<GoLevelDB>> Open(const std::string& name, const std::string& dir, leveldb::Options options,
                                        const leveldb::FilterPolicy* owned_filter) {
  auto opened = engine::db::disk::OpenLevelDB(name, dir, std::move(options), owned_filter);
  if (!opened) return errors::Fail(opened.error());
  auto h = std::make_shared<Handle>();
  h->engine = std::move(opened->engine);
  h->damage = std::move(opened->damage);
  return std::make_unique<GoLevelDB>(std::move(h));
}

}  // namespace
}  // namespace goleveldb_internal

using goleveldb_internal::ErrClosed;
using goleveldb_internal::FromStatus;
using goleveldb_internal::ToSlice;
using goleveldb_internal::ToView;
using goleveldb_internal::WithEngine;

GoLevelDB::GoLevelDB(std::shared_ptr<goleveldb_internal::Handle> h) : h_(std::move(h)) {}
GoLevelDB::~GoLevelDB() { Close(); }

errors::Error GoLevelDB::Close() {
  std::shared_ptr<leveldb::DB> engine;
  {
    std::unique_lock<std::shared_mutex> l(h_->mu);
    engine = std::move(h_->engine);
  }
  // The engine closes here, or when its last iterator goes.
  return {};
}

errors::Error GoLevelDB::Delete(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  return WithEngine(*h_,
                    [&](leveldb::DB& e) { return StatusError(*h_, e.Delete(leveldb::WriteOptions(), ToSlice(key))); });
}

errors::Error GoLevelDB::DeleteSync(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  leveldb::WriteOptions wo;
  wo.sync = true;
  return WithEngine(*h_, [&](leveldb::DB& e) { return StatusError(*h_, e.Delete(wo, ToSlice(key))); });
}

Result<OptBytes> GoLevelDB::Get(BytesView key) {
  if (auto e = CheckKey(key)) return errors::Fail(e);
  std::shared_lock<std::shared_mutex> l(h_->mu);
  if (!h_->engine) return errors::Fail(ErrClosed());
  Bytes value;
  leveldb::Status s = h_->engine->Get(goleveldb_internal::Reads(), ToSlice(key), &value);
  if (s.IsNotFound()) return OptBytes();
  if (!s.ok()) return errors::Fail(StatusError(*h_, s));
  return OptBytes(std::move(value));
}

Result<bool> GoLevelDB::Has(BytesView key) {
  auto v = Get(key);
  if (!v) return errors::Fail(v.error());
  return v->has_value();
}

errors::Error GoLevelDB::Set(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  return WithEngine(
      *h_, [&](leveldb::DB& e) { return StatusError(*h_, e.Put(leveldb::WriteOptions(), ToSlice(key), ToSlice(*value))); });
}

errors::Error GoLevelDB::SetSync(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  leveldb::WriteOptions wo;
  wo.sync = true;
  return WithEngine(*h_, [&](leveldb::DB& e) { return StatusError(*h_, e.Put(wo, ToSlice(key), ToSlice(*value))); });
}

std::unique_ptr<Batch> GoLevelDB::NewBatch() { return std::make_unique<goleveldb_internal::LevelBatch>(h_); }
// The engine's batch has no way to reserve its buffer; the hint is dropped
// (batches come from the handle's pool, which keeps their grown buffers).
std::unique_ptr<Batch> GoLevelDB::NewBatchWithSize(int /*size*/) { return NewBatch(); }

namespace {
Result<std::unique_ptr<db::Iterator>> MakeLevelIterator(const std::shared_ptr<goleveldb_internal::Handle>& h,
                                                        OptView start, OptView end, bool reverse) {
  if (auto e = CheckBounds(start, end)) return errors::Fail(e);
  auto engine = goleveldb_internal::Engine(*h);
  if (!engine) return errors::Fail(ErrClosed());
  return std::unique_ptr<db::Iterator>(
      std::make_unique<goleveldb_internal::LevelIterator>(h, std::move(engine), start, end, reverse));
}
}  // namespace

Result<std::unique_ptr<db::Iterator>> GoLevelDB::Iterator(OptView start, OptView end) {
  return MakeLevelIterator(h_, start, end, false);
}
Result<std::unique_ptr<db::Iterator>> GoLevelDB::ReverseIterator(OptView start, OptView end) {
  return MakeLevelIterator(h_, start, end, true);
}

errors::Error GoLevelDB::Print() {
  auto engine = goleveldb_internal::Engine(*h_);
  if (!engine) return ErrClosed();
  std::string stats;
  if (!engine->GetProperty("leveldb.stats", &stats)) return errors::New("leveldb: property leveldb.stats not found");
  fmt::print("{}\n", stats);
  std::unique_ptr<leveldb::Iterator> it(engine->NewIterator(goleveldb_internal::Reads()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    fmt::print("[{}]:\t[{}]\n", core::HexUpper(ToView(it->key())), core::HexUpper(ToView(it->value())));
  }
  std::fflush(stdout);
  return goleveldb_internal::StatusError(*h_, it->status());
}

std::map<std::string, std::string> GoLevelDB::Stats() {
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

std::shared_ptr<leveldb::DB> GoLevelDB::DB() { return goleveldb_internal::Engine(*h_); }

errors::Error GoLevelDB::ForceCompact(OptView start, OptView limit) {
  return WithEngine(*h_, [&](leveldb::DB& e) {
    leveldb::Slice s, l;
    if (start) s = ToSlice(*start);
    if (limit) l = ToSlice(*limit);
    e.CompactRange(start ? &s : nullptr, limit ? &l : nullptr);
    return errors::Error();
  });
}

Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name, const std::string& dir, const Options* opts) {
  return NewGoLevelDB(name, dir, opts, nullptr);
}

Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name, const std::string& dir, const Options* opts,
                                                leveldb::Env* env) {
  leveldb::Options o;
  if (env) o.env = env;
  const leveldb::FilterPolicy* filter = leveldb::NewBloomFilterPolicy(10);
  o.filter_policy = filter;
  if (int n = MaxOpenFilesOption(opts); n > 0) o.max_open_files = n;
  return goleveldb_internal::Open(name, dir, o, filter);
}

Result<std::unique_ptr<GoLevelDB>> NewGoLevelDBWithOpts(const std::string& name, const std::string& dir,
                                                        const leveldb::Options& options) {
  return goleveldb_internal::Open(name, dir, options, nullptr);
}

}  // namespace framework::store::db
