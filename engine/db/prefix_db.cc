/*
 * Maps view keys onto a shared source by putting the prefix in front on the way in and cutting it
 * off on the way out. Point calls check the caller's key first, then take the view's lock and
 * forward the prefixed key. Iterators turn the view's bounds into source bounds, and a wrapper
 * then filters what the source yields. Batches check and prefix in the same way but take no lock
 * once created.
 */
#include "engine/db/prefix_db.h"

#include <cstdio>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::db {

namespace fe = framework::errors;

// Adds one to the prefix as a big-endian number of fixed length: 61 FF FF turns both FF into 00,
// carries into 61 and gives 62 00 00.
OptBytes cpIncr(BytesView prefix) {
  if (prefix.empty()) throw fe::Panic(std::string("cpIncr expects non-zero bz length"));
  Bytes out(prefix);
  for (size_t i = out.size(); i-- > 0;) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b < 0xFF) {
      out[i] = static_cast<char>(b + 1);
      return out;
    }
    out[i] = '\0';
  }
  // Each byte was FF and the carry ran off the front; callers pass the absent bound on, leaving
  // the range open at the top.
  return std::nullopt;
}

Result<std::unique_ptr<Iterator>> IteratePrefix(DB& db, BytesView prefix) {
  if (prefix.empty()) return db.Iterator(std::nullopt, std::nullopt);
  const OptBytes end = cpIncr(prefix);
  return db.Iterator(prefix, framework::core::View(end));
}

namespace {

// Wraps a source iterator of either direction. It owns its prefix and bounds, so it needs neither
// the view nor the caller's buffers later.
class PrefixIterator final : public Iterator {
 public:
  PrefixIterator(Bytes prefix, OptView start, OptView end, std::unique_ptr<Iterator> source)
      : prefix_(std::move(prefix)),
        start_(start ? OptBytes(Bytes(*start)) : std::nullopt),
        end_(end ? OptBytes(Bytes(*end)) : std::nullopt),
        source_(std::move(source)) {
    // An ascending walk from the prefix itself may start on the bare prefix key. One step is
    // enough, as a key occurs once; a descending walk meets it last, in Next.
    if (source_->Valid() && source_->Key() == BytesView(prefix_)) source_->Next();
    valid_ = source_->Valid() && source_->Key().starts_with(prefix_);
  }

  fe::Error Close() override { return source_->Close(); }
  std::pair<OptView, OptView> Domain() const override {
    return {framework::core::View(start_), framework::core::View(end_)};
  }
  // A source failure comes before the iterator's own, so a caller can tell a failed walk from a
  // finished one.
  fe::Error Error() override {
    if (auto e = source_->Error()) return e;
    return err_;
  }
  BytesView Key() override {
    if (!Valid()) PanicInvalidIterator();
    // This is a view into the source's key with the prefix cut off, not a copy.
    return source_->Key().substr(prefix_.size());
  }
  void Next() override {
    if (!Valid()) PanicInvalidIterator();
    // Loops again just for the bare prefix key; leaving the prefix or running out clears valid_,
    // which nothing sets back, so a further Next panics.
    for (;;) {
      source_->Next();
      if (!source_->Valid() || !source_->Key().starts_with(prefix_)) {
        valid_ = false;
        return;
      }
      if (source_->Key() != BytesView(prefix_)) return;  // the prefix alone is not a view key
    }
  }
  bool Valid() override {
    if (!valid_ || err_ || !source_->Valid()) return false;
    const BytesView k = source_->Key();
    if (!k.starts_with(prefix_)) {
      err_ = fe::Newf("received invalid key from backend: {} (expected prefix {})", framework::core::HexLower(k),
                      framework::core::HexLower(prefix_));
      return false;
    }
    return true;
  }
  BytesView Value() override {
    if (!Valid()) PanicInvalidIterator();
    return source_->Value();
  }

 private:
  const Bytes prefix_;
  const OptBytes start_, end_;
  std::unique_ptr<Iterator> source_;
  bool valid_ = false;
  fe::Error err_;
};

class PrefixBatch final : public Batch {
 public:
  PrefixBatch(Bytes prefix, std::unique_ptr<Batch> source) : prefix_(std::move(prefix)), source_(std::move(source)) {}

  Error Close() override { return source_->Close(); }
  Error Delete(BytesView key) override {
    // The check must see the view key: once prefixed, an empty key would become the prefix itself
    // and no longer look empty.
    if (auto e = CheckKey(key)) return e;
    return source_->Delete(prefix_ + Bytes(key));
  }
  Error Set(BytesView key, OptView value) override {
    if (auto e = CheckKeyValue(key, value)) return e;
    return source_->Set(prefix_ + Bytes(key), value);
  }
  Error Write() override { return source_->Write(); }
  Error WriteSync() override { return source_->WriteSync(); }

 private:
  const Bytes prefix_;
  std::unique_ptr<Batch> source_;
};

}  // namespace

PrefixDB::PrefixDB(std::shared_ptr<DB> db, Bytes prefix) : prefix_(std::move(prefix)), db_(std::move(db)) {}

std::unique_ptr<PrefixDB> NewPrefixDB(std::shared_ptr<DB> db, Bytes prefix) {
  return std::make_unique<PrefixDB>(std::move(db), std::move(prefix));
}

Bytes PrefixDB::prefixed(BytesView key) const {
  Bytes out;
  out.reserve(prefix_.size() + key.size());
  out.append(prefix_).append(key);
  return out;
}

Error PrefixDB::Close() {
  std::lock_guard l(mtx_);
  return db_->Close();
}

// Takes no lock and does no bounds check, so callers must pass source keys, prefix included.
Error PrefixDB::Compact(OptView start, OptView end) { return db_->Compact(start, end); }

Error PrefixDB::Delete(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  std::lock_guard l(mtx_);
  return db_->Delete(prefixed(key));
}

Error PrefixDB::DeleteSync(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  std::lock_guard l(mtx_);
  return db_->DeleteSync(prefixed(key));
}

Result<OptBytes> PrefixDB::Get(BytesView key) {
  if (auto e = CheckKey(key)) return fe::Fail(e);
  std::lock_guard l(mtx_);
  return db_->Get(prefixed(key));
}

Result<bool> PrefixDB::Has(BytesView key) {
  if (auto e = CheckKey(key)) return fe::Fail(e);
  std::lock_guard l(mtx_);
  return db_->Has(prefixed(key));
}

Result<std::unique_ptr<Iterator>> PrefixDB::newIterator(OptView start, OptView end, bool reverse) {
  // Checks the caller's bounds before prefixing, which would hide an empty one.
  if (auto e = CheckBounds(start, end)) return fe::Fail(e);
  std::lock_guard l(mtx_);
  const Bytes pstart = start ? prefixed(*start) : prefix_;
  // With prefix "ab", bounds "c" and "d" become "abc" and "abd"; absent bounds become "ab" and
  // "ac". An empty prefix without an end bound panics in cpIncr.
  const OptBytes pend = end ? OptBytes(prefixed(*end)) : cpIncr(prefix_);
  auto source = reverse ? db_->ReverseIterator(pstart, framework::core::View(pend))
                        : db_->Iterator(pstart, framework::core::View(pend));
  if (!source) return fe::Fail(source.error());
  // Inside the class plain Iterator names the method, hence db::Iterator for the type.
  return std::unique_ptr<db::Iterator>(std::make_unique<PrefixIterator>(prefix_, start, end, std::move(*source)));
}

Result<std::unique_ptr<Iterator>> PrefixDB::Iterator(OptView start, OptView end) {
  return newIterator(start, end, false);
}

Result<std::unique_ptr<Iterator>> PrefixDB::ReverseIterator(OptView start, OptView end) {
  return newIterator(start, end, true);
}

std::unique_ptr<Batch> PrefixDB::NewBatch() {
  std::lock_guard l(mtx_);
  return std::make_unique<PrefixBatch>(prefix_, db_->NewBatch());
}

Error PrefixDB::Print() {
  fmt::print("prefix: {}\n", framework::core::HexUpper(prefix_));
  // Iterator takes mtx_ itself, and the mutex is not recursive, so Print must not hold it here.
  auto it = Iterator(std::nullopt, std::nullopt);
  if (!it) {
    std::fflush(stdout);
    return it.error();
  }
  for (; (*it)->Valid(); (*it)->Next()) PrintEntry((*it)->Key(), (*it)->Value());
  std::fflush(stdout);
  return (*it)->Close();
}

Error PrefixDB::Set(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  std::lock_guard l(mtx_);
  return db_->Set(prefixed(key), value);
}

Error PrefixDB::SetSync(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  std::lock_guard l(mtx_);
  return db_->SetSync(prefixed(key), value);
}

std::map<std::string, std::string> PrefixDB::Stats() {
  std::map<std::string, std::string> out;
  out["prefixdb.prefix.string"] = prefix_;
  out["prefixdb.prefix.hex"] = framework::core::HexUpper(prefix_);
  // The added name prefix keeps source entries from colliding with the two above, even when the
  // source is itself a prefix view.
  for (auto& [k, v] : db_->Stats()) out["prefixdb.source." + k] = v;
  return out;
}

}  // namespace engine::db
