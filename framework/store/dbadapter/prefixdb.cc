#include "framework/store/dbadapter/prefixdb.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "framework/errors/panic.h"

namespace framework::store::dbadapter {

namespace {

bool HasPrefix(BytesView key, BytesView prefix) { return key.substr(0, prefix.size()) == prefix; }

// Iterates the underlying range of a view and hands out keys without the
// prefix. The underlying entry whose key is exactly the prefix would be the
// empty key in the view, which a database never holds: it is skipped.
class prefixDBIterator final : public db::Iterator {
 public:
  prefixDBIterator(Bytes prefix, OptView start, OptView end, std::unique_ptr<db::Iterator> source,
                   bool reverse)
      : prefix_(std::move(prefix)), start_(start ? OptBytes(Bytes(*start)) : std::nullopt),
        end_(end ? OptBytes(Bytes(*end)) : std::nullopt), source_(std::move(source)) {
    // With an open end the underlying range ends at cpIncr(prefix), which for
    // a prefix with trailing 0xFF bytes also admits a few keys just above the
    // prefixed ones (for 0x01 0xFF: the key 0x02). Ascending, the walk stops
    // at them; descending they would come first and end the walk before any
    // prefixed key, so they are stepped over here.
    if (reverse) {
      while (source_->Valid()) {
        const BytesView k = source_->KeyView();
        if (HasPrefix(k, prefix_) || k < prefix_) break;
        source_->Next();
      }
    }
    if (source_->Valid() && source_->KeyView() == prefix_) source_->Next();
    valid_ = source_->Valid() && HasPrefix(source_->KeyView(), prefix_);
  }

  errors::Error Close() override { return source_->Close(); }
  std::pair<OptView, OptView> Domain() const override { return {core::View(start_), core::View(end_)}; }
  errors::Error Error() override {
    if (errors::Error err = source_->Error()) return err;
    return err_;
  }
  bool Valid() override {
    if (!valid_ || err_ || !source_->Valid()) return false;
    const BytesView k = source_->KeyView();
    if (!HasPrefix(k, prefix_)) {
      err_ = errors::Newf("received invalid key from backend: {} (expected prefix {})", core::HexLower(k),
                          core::HexLower(prefix_));
      return false;
    }
    return true;
  }
  void Next() override {
    if (!Valid()) db::PanicInvalidIterator();
    for (;;) {
      source_->Next();
      if (!source_->Valid() || !HasPrefix(source_->KeyView(), prefix_)) {
        valid_ = false;
        return;
      }
      if (source_->KeyView() != prefix_) return;
    }
  }
  Bytes Key() override { return Bytes(KeyView()); }
  Bytes Value() override { return Bytes(ValueView()); }
  BytesView KeyView() override {
    if (!Valid()) db::PanicInvalidIterator();
    return source_->KeyView().substr(prefix_.size());
  }
  BytesView ValueView() override {
    if (!Valid()) db::PanicInvalidIterator();
    return source_->ValueView();
  }

 private:
  Bytes prefix_;  // a copy: the iterator may outlive the view
  OptBytes start_, end_;
  std::unique_ptr<db::Iterator> source_;
  bool valid_ = false;
  errors::Error err_;
};

class prefixDBBatch final : public db::Batch {
 public:
  prefixDBBatch(Bytes prefix, std::unique_ptr<db::Batch> source)
      : prefix_(std::move(prefix)), source_(std::move(source)) {}

  errors::Error Close() override { return source_ ? source_->Close() : errors::Error(); }
  errors::Error Delete(BytesView key) override {
    if (errors::Error err = db::CheckKey(key)) return err;
    if (!source_) return db::errBatchClosed;
    return source_->Delete(prefixed(key));
  }
  errors::Result<int64_t> GetByteSize() override {
    if (!source_) return errors::Fail(db::errBatchClosed);
    return source_->GetByteSize();
  }
  errors::Error Set(BytesView key, OptView value) override {
    if (errors::Error err = db::CheckKeyValue(key, value)) return err;
    if (!source_) return db::errBatchClosed;
    return source_->Set(prefixed(key), value);
  }
  errors::Error Write() override { return source_ ? source_->Write() : db::errBatchClosed; }
  errors::Error WriteSync() override { return source_ ? source_->WriteSync() : db::errBatchClosed; }

 private:
  // The prefixed key in a buffer kept across calls (the source batch copies
  // what it is given): a commit sets every record through here.
  BytesView prefixed(BytesView key) {
    key_.assign(prefix_);
    key_.append(key);
    return key_;
  }

  Bytes prefix_;
  Bytes key_;
  std::unique_ptr<db::Batch> source_;
};

}  // namespace

OptBytes cpIncr(BytesView bz) {
  if (bz.empty()) throw errors::Panic(std::string("cpIncr expects non-zero bz length"));
  Bytes ret(bz);
  for (size_t i = ret.size(); i-- > 0;) {
    const auto b = static_cast<unsigned char>(ret[i]);
    if (b < 0xFF) {
      ret[i] = static_cast<char>(b + 1);
      return ret;
    }
    ret[i] = '\0';
  }
  return std::nullopt;
}

PrefixDB::PrefixDB(std::shared_ptr<db::DB> db, Bytes prefix) : prefix_(std::move(prefix)), db_(std::move(db)) {}

std::shared_ptr<PrefixDB> NewPrefixDB(std::shared_ptr<db::DB> db, Bytes prefix) {
  return std::make_shared<PrefixDB>(std::move(db), std::move(prefix));
}

Bytes PrefixDB::prefixed(BytesView key) const {
  Bytes out;
  out.reserve(prefix_.size() + key.size());
  out.append(prefix_);
  out.append(key);
  return out;
}

namespace {
// A prefixed key for one call, built on the stack when it is short (node
// reads on a cache miss come through here); views nested inside each other
// each have their own.
class PrefixedKey {
 public:
  PrefixedKey(BytesView prefix, BytesView key) {
    const size_t n = prefix.size() + key.size();
    char* p = buf_;
    if (n > sizeof buf_) {
      heap_.resize(n);
      p = heap_.data();
    }
    std::memcpy(p, prefix.data(), prefix.size());
    if (!key.empty()) std::memcpy(p + prefix.size(), key.data(), key.size());
    view_ = BytesView(p, n);
  }
  PrefixedKey(const PrefixedKey&) = delete;
  PrefixedKey& operator=(const PrefixedKey&) = delete;
  BytesView view() const { return view_; }

 private:
  char buf_[96];
  Bytes heap_;
  BytesView view_;
};
}  // namespace

errors::Error PrefixDB::Close() {
  std::lock_guard<std::mutex> lock(mtx_);
  return db_->Close();
}

errors::Error PrefixDB::Delete(BytesView key) {
  if (errors::Error err = db::CheckKey(key)) return err;
  return db_->Delete(prefixed(key));
}

errors::Error PrefixDB::DeleteSync(BytesView key) {
  if (errors::Error err = db::CheckKey(key)) return err;
  return db_->DeleteSync(prefixed(key));
}

errors::Result<OptBytes> PrefixDB::Get(BytesView key) {
  if (errors::Error err = db::CheckKey(key)) return errors::Fail(err);
  return db_->Get(PrefixedKey(prefix_, key).view());
}

errors::Result<bool> PrefixDB::Has(BytesView key) {
  if (errors::Error err = db::CheckKey(key)) return errors::Fail(err);
  return db_->Has(PrefixedKey(prefix_, key).view());
}

errors::Error PrefixDB::Set(BytesView key, OptView value) {
  if (errors::Error err = db::CheckKeyValue(key, value)) return err;
  return db_->Set(prefixed(key), value);
}

errors::Error PrefixDB::SetSync(BytesView key, OptView value) {
  if (errors::Error err = db::CheckKeyValue(key, value)) return err;
  return db_->SetSync(prefixed(key), value);
}

errors::Result<std::unique_ptr<db::Iterator>> PrefixDB::newIterator(OptView start, OptView end, bool reverse) {
  if (errors::Error err = db::CheckBounds(start, end)) return errors::Fail(err);
  const Bytes pstart = start ? prefixed(*start) : prefix_;
  const OptBytes pend = end ? OptBytes(prefixed(*end)) : cpIncr(prefix_);
  auto source = reverse ? db_->ReverseIterator(pstart, core::View(pend)) : db_->Iterator(pstart, core::View(pend));
  if (!source) return errors::Fail(source.error());
  return std::unique_ptr<db::Iterator>(
      std::make_unique<prefixDBIterator>(prefix_, start, end, std::move(*source), reverse));
}

errors::Result<std::unique_ptr<db::Iterator>> PrefixDB::Iterator(OptView start, OptView end) {
  return newIterator(start, end, false);
}

errors::Result<std::unique_ptr<db::Iterator>> PrefixDB::ReverseIterator(OptView start, OptView end) {
  return newIterator(start, end, true);
}

std::unique_ptr<db::Batch> PrefixDB::NewBatch() { return std::make_unique<prefixDBBatch>(prefix_, db_->NewBatch()); }

std::unique_ptr<db::Batch> PrefixDB::NewBatchWithSize(int size) {
  return std::make_unique<prefixDBBatch>(prefix_, db_->NewBatchWithSize(size));
}

errors::Error PrefixDB::Print() {
  std::fputs(fmt::format("prefix: {}\n", core::HexUpper(prefix_)).c_str(), stdout);
  auto it = Iterator(std::nullopt, std::nullopt);
  if (!it) return it.error();
  for (; (*it)->Valid(); (*it)->Next()) {
    std::fputs(fmt::format("[{}]:\t[{}]\n", core::HexUpper((*it)->KeyView()), core::HexUpper((*it)->ValueView())).c_str(),
               stdout);
  }
  return (*it)->Close();
}

std::map<std::string, std::string> PrefixDB::Stats() {
  std::map<std::string, std::string> stats;
  stats["prefixdb.prefix.string"] = prefix_;
  stats["prefixdb.prefix.hex"] = core::HexUpper(prefix_);
  for (auto& [k, v] : db_->Stats()) stats["prefixdb.source." + k] = v;
  return stats;
}

}  // namespace framework::store::dbadapter
