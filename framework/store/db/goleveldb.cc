#include "framework/store/db/goleveldb.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

namespace framework::store::db {
namespace goleveldb_internal {

const errors::Error& ErrClosed() {
  static const errors::Error* e = new errors::Error(errors::New("leveldb: closed"));
  return *e;
}

errors::Error FromStatus(const leveldb::Status& s) { return s.ok() ? errors::Error() : errors::New(s.ToString()); }

leveldb::Slice ToSlice(BytesView b) { return leveldb::Slice(b.data(), b.size()); }
BytesView ToView(const leveldb::Slice& s) { return BytesView(s.data(), s.size()); }

// The engine and the lock that keeps Close from racing with calls in flight.
// Iterators hold their own reference to the engine, so it is deleted only
// after the last of them.
struct Handle {
  std::shared_mutex mu;
  std::shared_ptr<leveldb::DB> engine;  // null once closed
};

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
  LevelIterator(std::shared_ptr<leveldb::DB> engine, OptView start, OptView end, bool reverse)
      : engine_(std::move(engine)),
        start_(start ? OptBytes(Bytes(*start)) : std::nullopt),
        end_(end ? OptBytes(Bytes(*end)) : std::nullopt),
        reverse_(reverse) {
    it_.reset(engine_->NewIterator(leveldb::ReadOptions()));
    if (!reverse_) {
      if (start_) {
        it_->Seek(ToSlice(*start_));
      } else {
        it_->SeekToFirst();
      }
    } else if (!end_) {
      it_->SeekToLast();
    } else {
      it_->Seek(ToSlice(*end_));
      if (it_->Valid()) {
        // Stand below end: step back from the first key at or after it.
        if (ToView(it_->key()) >= BytesView(*end_)) it_->Prev();
      } else {
        it_->SeekToLast();
      }
    }
    Settle();
  }

  errors::Error Close() override {
    invalid_ = true;
    it_.reset();
    engine_.reset();
    return {};
  }
  std::pair<OptView, OptView> Domain() const override { return {core::View(start_), core::View(end_)}; }
  errors::Error Error() override { return it_ ? FromStatus(it_->status()) : errors::Error(); }

  bool Valid() override { return !invalid_; }
  void Next() override {
    if (!Valid()) PanicInvalidIterator();
    if (reverse_) {
      it_->Prev();
    } else {
      it_->Next();
    }
    Settle();
  }
  Bytes Key() override { return Bytes(KeyView()); }
  Bytes Value() override { return Bytes(ValueView()); }
  BytesView KeyView() override {
    if (!Valid()) PanicInvalidIterator();
    return ToView(it_->key());
  }
  BytesView ValueView() override {
    if (!Valid()) PanicInvalidIterator();
    return ToView(it_->value());
  }

 private:
  // Decides validity once per move, so Valid, Key and Value are cheap. An
  // engine iterator that fails stops standing on an entry, and the failure
  // stays readable through Error. Once invalid, it stays invalid.
  void Settle() {
    if (invalid_) return;
    bool ok = it_->Valid() && it_->status().ok();
    if (ok) {
      BytesView k = ToView(it_->key());
      if (reverse_ && start_ && k < BytesView(*start_)) ok = false;
      if (!reverse_ && end_ && k >= BytesView(*end_)) ok = false;
    }
    if (!ok) invalid_ = true;
  }

  std::shared_ptr<leveldb::DB> engine_;  // declared first: outlives it_
  std::unique_ptr<leveldb::Iterator> it_;
  OptBytes start_, end_;
  bool reverse_;
  bool invalid_ = false;
};

// LevelDB's encoded batch starts with a 12-byte header (sequence, count);
// the size reported is that of the records alone.
constexpr size_t kBatchHeader = 12;

class LevelBatch final : public Batch {
 public:
  explicit LevelBatch(std::shared_ptr<Handle> h) : h_(std::move(h)), batch_(std::make_unique<leveldb::WriteBatch>()) {}

  errors::Error Close() override {
    batch_.reset();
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
    auto err = WithEngine(*h_, [&](leveldb::DB& e) { return FromStatus(e.Write(wo, batch_.get())); });
    if (err) return err;  // the batch stays open with its records
    batch_.reset();
    return {};
  }

  std::shared_ptr<Handle> h_;
  std::unique_ptr<leveldb::WriteBatch> batch_;  // null once written or closed
};

Result<std::unique_ptr<GoLevelDB>> Open(const std::string& name, const std::string& dir, leveldb::Options options,
                                        const leveldb::FilterPolicy* owned_filter) {
  std::unique_ptr<const leveldb::FilterPolicy> filter(owned_filter);
  const std::filesystem::path path = std::filesystem::path(dir) / (name + ".db");
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return errors::Fail(errors::Newf("mkdir {}: {}", path.string(), ec.message()));
  options.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  leveldb::Status s = leveldb::DB::Open(options, path.string(), &raw);
  if (!s.ok()) return errors::Fail(FromStatus(s));
  auto h = std::make_shared<Handle>();
  // The filter policy must outlive the engine, so the engine's deleter owns it.
  h->engine = std::shared_ptr<leveldb::DB>(raw, [f = std::shared_ptr<const leveldb::FilterPolicy>(std::move(filter))](
                                                    leveldb::DB* d) { delete d; });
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
  return WithEngine(*h_, [&](leveldb::DB& e) { return FromStatus(e.Delete(leveldb::WriteOptions(), ToSlice(key))); });
}

errors::Error GoLevelDB::DeleteSync(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  leveldb::WriteOptions wo;
  wo.sync = true;
  return WithEngine(*h_, [&](leveldb::DB& e) { return FromStatus(e.Delete(wo, ToSlice(key))); });
}

Result<OptBytes> GoLevelDB::Get(BytesView key) {
  if (auto e = CheckKey(key)) return errors::Fail(e);
  std::shared_lock<std::shared_mutex> l(h_->mu);
  if (!h_->engine) return errors::Fail(ErrClosed());
  Bytes value;
  leveldb::Status s = h_->engine->Get(leveldb::ReadOptions(), ToSlice(key), &value);
  if (s.IsNotFound()) return OptBytes();
  if (!s.ok()) return errors::Fail(FromStatus(s));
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
      *h_, [&](leveldb::DB& e) { return FromStatus(e.Put(leveldb::WriteOptions(), ToSlice(key), ToSlice(*value))); });
}

errors::Error GoLevelDB::SetSync(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  leveldb::WriteOptions wo;
  wo.sync = true;
  return WithEngine(*h_, [&](leveldb::DB& e) { return FromStatus(e.Put(wo, ToSlice(key), ToSlice(*value))); });
}

std::unique_ptr<Batch> GoLevelDB::NewBatch() { return std::make_unique<goleveldb_internal::LevelBatch>(h_); }
// The engine's batch has no way to reserve its buffer; the hint is dropped.
std::unique_ptr<Batch> GoLevelDB::NewBatchWithSize(int /*size*/) { return NewBatch(); }

namespace {
Result<std::unique_ptr<db::Iterator>> MakeLevelIterator(goleveldb_internal::Handle& h, OptView start, OptView end,
                                                        bool reverse) {
  if (auto e = CheckBounds(start, end)) return errors::Fail(e);
  auto engine = goleveldb_internal::Engine(h);
  if (!engine) return errors::Fail(ErrClosed());
  return std::unique_ptr<db::Iterator>(
      std::make_unique<goleveldb_internal::LevelIterator>(std::move(engine), start, end, reverse));
}
}  // namespace

Result<std::unique_ptr<db::Iterator>> GoLevelDB::Iterator(OptView start, OptView end) {
  return MakeLevelIterator(*h_, start, end, false);
}
Result<std::unique_ptr<db::Iterator>> GoLevelDB::ReverseIterator(OptView start, OptView end) {
  return MakeLevelIterator(*h_, start, end, true);
}

errors::Error GoLevelDB::Print() {
  auto engine = goleveldb_internal::Engine(*h_);
  if (!engine) return ErrClosed();
  std::string stats;
  if (!engine->GetProperty("leveldb.stats", &stats)) return errors::New("leveldb: property leveldb.stats not found");
  fmt::print("{}\n", stats);
  std::unique_ptr<leveldb::Iterator> it(engine->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    fmt::print("[{}]:\t[{}]\n", core::HexUpper(ToView(it->key())), core::HexUpper(ToView(it->value())));
  }
  std::fflush(stdout);
  return FromStatus(it->status());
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

leveldb::DB* GoLevelDB::DB() { return goleveldb_internal::Engine(*h_).get(); }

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
  leveldb::Options o;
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
