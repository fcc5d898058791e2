// A plain std::map-backed byte KV store for the tests of the store layers.
// Its iterators walk a snapshot of the range taken at creation. It counts
// reads, logs writes, and can be told to panic on one key.
#ifndef FRAMEWORK_STORE_CACHEKV_MAP_STORE_TESTUTIL_H_
#define FRAMEWORK_STORE_CACHEKV_MAP_STORE_TESTUTIL_H_

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/store/cachekv/cachekv.h"
#include "framework/store/types/store.h"

namespace framework::store::cachekv::testutil {

using types::Bytes;
using types::BytesView;
using types::OptBytes;
using types::OptView;

// Provides a parent store whose contents, read count and write log a test can inspect directly.
// MapStore copies the requested range into a vector and hands it to VecIterator, so later writes
// to the map do not disturb an open iteration. CacheWrap puts a branch on top, and Drain turns an
// iterator into a vector. Setting panicOn lets a test make a branch's Write fail part-way.
class VecIterator final : public types::Iterator {
 public:
  // The bounds are copied into owned storage, so Domain can return views after the caller's bounds
  // are gone; those views last no longer than the iterator.
  VecIterator(std::vector<std::pair<Bytes, Bytes>> items, OptView start, OptView end)
      : items_(std::move(items)),
        start_(types::ValueTraits<Bytes>::ToStored(start)),
        end_(types::ValueTraits<Bytes>::ToStored(end)) {}
  errors::Error Close() override { return errors::Error(); }
  std::pair<OptView, OptView> Domain() const override { return {core::View(start_), core::View(end_)}; }
  errors::Error Error() override { return errors::Error(); }
  // at() throws std::out_of_range once the iterator is exhausted.
  BytesView Key() override { return items_.at(i_).first; }
  void Next() override { ++i_; }
  bool Valid() override { return i_ < items_.size(); }
  OptView Value() override { return BytesView(items_.at(i_).second); }

 private:
  std::vector<std::pair<Bytes, Bytes>> items_;
  size_t i_ = 0;
  OptBytes start_, end_;
};

// Must be owned by a shared_ptr: CacheWrap calls shared_from_this, which throws std::bad_weak_ptr
// otherwise.
class MapStore final : public types::KVStore, public std::enable_shared_from_this<MapStore> {
 public:
  struct Op {
    bool del;
    Bytes key;
    Bytes value;
    bool operator==(const Op&) const = default;
  };

  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeDB; }
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override { return NewStore(shared_from_this()); }
  OptBytes Get(BytesView key) override {
    ++gets;
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    return it->second;
  }
  // Adds to gets as well, since it goes through Get.
  bool Has(BytesView key) override { return Get(key).has_value(); }
  void Set(BytesView key, OptView value) override {
    // Comes before the log and the map, so a failing write leaves no trace in either.
    MaybePanic(key);
    log.push_back({false, Bytes(key), Bytes(*value)});
    data.insert_or_assign(Bytes(key), Bytes(*value));
  }
  void Delete(BytesView key) override {
    MaybePanic(key);
    // Logged even when the key is absent, so the log shows the calls made rather than the changes.
    log.push_back({true, Bytes(key), Bytes()});
    auto it = data.find(key);
    if (it != data.end()) data.erase(it);
  }
  std::unique_ptr<types::Iterator> Iterator(OptView start, OptView end) override {
    return std::make_unique<VecIterator>(Range(start, end, false), start, end);
  }
  std::unique_ptr<types::Iterator> ReverseIterator(OptView start, OptView end) override {
    return std::make_unique<VecIterator>(Range(start, end, true), start, end);
  }

  // std::less<> lets find and lower_bound take a view without building a Bytes.
  std::map<Bytes, Bytes, std::less<>> data;
  std::vector<Op> log;
  int gets = 0;
  OptBytes panicOn;  // Set or Delete of this key panics

 private:
  void MaybePanic(BytesView key) const {
    if (panicOn && key == *panicOn) throw errors::Panic(std::string("parent failed"));
  }
  std::vector<std::pair<Bytes, Bytes>> Range(OptView start, OptView end, bool reverse) const {
    std::vector<std::pair<Bytes, Bytes>> out;
    auto it = start ? data.lower_bound(*start) : data.begin();
    // With start after end, the first key found is already past end, so the result is empty.
    for (; it != data.end() && (!end || BytesView(it->first) < *end); ++it) out.emplace_back(*it);
    if (reverse) std::reverse(out.begin(), out.end());
    return out;
  }
};

// All entries of an iterator, closed afterwards.
inline std::vector<std::pair<Bytes, Bytes>> Drain(std::unique_ptr<types::Iterator> it) {
  std::vector<std::pair<Bytes, Bytes>> out;
  for (; it->Valid(); it->Next()) out.emplace_back(Bytes(it->Key()), Bytes(*it->Value()));
  it->Close();
  return out;
}

}  // namespace framework::store::cachekv::testutil

#endif  // FRAMEWORK_STORE_CACHEKV_MAP_STORE_TESTUTIL_H_
