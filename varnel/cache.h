// A size-bounded least-recently-used cache of shared items keyed by bytes.
//
// Not thread-safe: the owner (the node database, under its lock) serializes
// every call, Get included, since Get reorders the list. T is a
// shared_ptr-like handle; an empty handle means "nothing".
//
// Layout, chosen because every tree step below a saved node is one lookup
// here: the entries live in one array (key stored inline, so the 12-byte
// node keys need no allocation) and are chained into the recency list by
// index; an open-addressing index (linear probing, backward-shift deletion,
// no tombstones) maps a key's hash to its entry. Hashes are seeded per cache
// so that chosen keys cannot force long probe runs.
#ifndef VARNEL_CACHE_H_
#define VARNEL_CACHE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

template <typename T>
class LRUCache {
 public:
  // The entry array is reserved up front (to a bound), so that filling the
  // cache never moves it; untouched pages of the reservation cost nothing.
  explicit LRUCache(int maxElementCount) : maxElementCount_(maxElementCount), seed_(randomSeed()) {
    if (maxElementCount_ > 0) entries_.reserve(std::min(static_cast<size_t>(maxElementCount_), kMaxReserved));
  }

  // Adds or replaces the item under key. Answers the replaced item, or the
  // evicted least recently used one, or an empty handle.
  T Add(std::string_view key, T item) {
    uint64_t h = hashKey(key);
    if (size_t pos = find(key, h); pos != kNotFound) {
      uint32_t idx = slots_[pos].idx - 1;
      moveToFront(idx);
      return std::exchange(entries_[idx].item, std::move(item));
    }
    if (maxElementCount_ <= 0) return item;
    T evicted;
    uint32_t idx;
    if (count_ >= static_cast<size_t>(maxElementCount_)) {
      // Evicting before inserting leaves the same contents as inserting and
      // then dropping the back: the new key is never the back.
      idx = tail_;
      Entry& old = entries_[idx];
      eraseSlot(findIndex(old.hash, idx));
      unlink(idx);
      --count_;
      evicted = std::move(old.item);
    } else if (!free_.empty()) {
      idx = free_.back();
      free_.pop_back();
    } else {
      idx = static_cast<uint32_t>(entries_.size());
      entries_.emplace_back();
    }
    Entry& e = entries_[idx];
    e.key.assign(key.data(), key.size());
    e.item = std::move(item);
    e.hash = h;
    linkFront(idx);
    if ((count_ + 1) * 2 > slots_.size()) grow();
    insertSlot(h, idx);
    ++count_;
    if (count_ >= static_cast<size_t>(maxElementCount_) && tail_ != kNil) {
      // The next Add evicts the new tail (its entry is in cache: unlink
      // just wrote it): start loading its slot and the tail after it, so
      // that a run of Adds does not wait on each in turn.
      const Entry& next = entries_[tail_];
      __builtin_prefetch(&slots_[tagOf(next.hash) & mask_]);
      if (next.prev != kNil) __builtin_prefetch(&entries_[next.prev]);
    }
    return evicted;
  }

  // Starts loading the index slot where key belongs, ahead of an Add or Get
  // of it.
  void Prefetch(std::string_view key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[tagOf(hashKey(key)) & mask_]);
  }

  T Get(std::string_view key) {
    size_t pos = find(key, hashKey(key));
    if (pos == kNotFound) return T();
    uint32_t idx = slots_[pos].idx - 1;
    moveToFront(idx);
    return entries_[idx].item;
  }

  bool Has(std::string_view key) const { return find(key, hashKey(key)) != kNotFound; }
  int Len() const { return static_cast<int>(count_); }

  T Remove(std::string_view key) {
    size_t pos = find(key, hashKey(key));
    if (pos == kNotFound) return T();
    uint32_t idx = slots_[pos].idx - 1;
    eraseSlot(pos);
    unlink(idx);
    --count_;
    free_.push_back(idx);
    return std::move(entries_[idx].item);
  }

 private:
  static constexpr size_t kMaxReserved = size_t{1} << 18;
  static constexpr uint32_t kNil = UINT32_MAX;
  static constexpr size_t kNotFound = SIZE_MAX;

  struct alignas(64) Entry {
    std::string key;
    T item{};
    uint64_t hash = 0;
    uint32_t prev = kNil;  // towards the most recently used
    uint32_t next = kNil;  // towards the least recently used
  };
  // idx is the entry index + 1 (0: empty slot); tag is the upper half of
  // the key's hash, which also gives the slot the key belongs in.
  struct Slot {
    uint32_t idx = 0;
    uint32_t tag = 0;
  };

  static uint64_t randomSeed() {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }

  uint64_t hashKey(std::string_view k) const {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    uint64_t h = seed_ ^ (k.size() * kMul);
    const char* p = k.data();
    size_t n = k.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    if (n > 0) {
      uint64_t w = 0;
      std::memcpy(&w, p, n);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    // Final avalanche, so that the upper half (slot and tag) depends on
    // every key bit.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

  static uint32_t tagOf(uint64_t h) { return static_cast<uint32_t>(h >> 32); }

  size_t find(std::string_view key, uint64_t h) const {
    if (slots_.empty()) return kNotFound;
    uint32_t tag = tagOf(h);
    for (size_t pos = tag & mask_;; pos = (pos + 1) & mask_) {
      const Slot& s = slots_[pos];
      if (s.idx == 0) return kNotFound;
      if (s.tag == tag && entries_[s.idx - 1].key == key) return pos;
    }
  }

  // The slot of a present entry.
  size_t findIndex(uint64_t h, uint32_t idx) const {
    for (size_t pos = tagOf(h) & mask_;; pos = (pos + 1) & mask_) {
      if (slots_[pos].idx == idx + 1) return pos;
    }
  }

  void insertSlot(uint64_t h, uint32_t idx) {
    uint32_t tag = tagOf(h);
    size_t pos = tag & mask_;
    while (slots_[pos].idx != 0) pos = (pos + 1) & mask_;
    slots_[pos] = Slot{idx + 1, tag};
  }

  // Backward-shift deletion: later members of the probe run move up so that
  // every key stays reachable from its home slot.
  void eraseSlot(size_t hole) {
    size_t j = hole;
    for (;;) {
      j = (j + 1) & mask_;
      if (slots_[j].idx == 0) break;
      size_t home = slots_[j].tag & mask_;
      bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{};
  }

  void grow() {
    size_t n = slots_.empty() ? 16 : slots_.size() * 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (const Slot& s : old) {
      if (s.idx == 0) continue;
      size_t pos = s.tag & mask_;
      while (slots_[pos].idx != 0) pos = (pos + 1) & mask_;
      slots_[pos] = s;
    }
  }

  void unlink(uint32_t idx) {
    Entry& e = entries_[idx];
    if (e.prev != kNil) {
      entries_[e.prev].next = e.next;
    } else {
      head_ = e.next;
    }
    if (e.next != kNil) {
      entries_[e.next].prev = e.prev;
    } else {
      tail_ = e.prev;
    }
    e.prev = e.next = kNil;
  }

  void linkFront(uint32_t idx) {
    Entry& e = entries_[idx];
    e.prev = kNil;
    e.next = head_;
    if (head_ != kNil) entries_[head_].prev = idx;
    head_ = idx;
    if (tail_ == kNil) tail_ = idx;
  }

  void moveToFront(uint32_t idx) {
    if (head_ == idx) return;
    unlink(idx);
    linkFront(idx);
  }

  int maxElementCount_;
  uint64_t seed_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;  // entries released by Remove
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
  uint32_t head_ = kNil;
  uint32_t tail_ = kNil;
};

}  // namespace varnel

#endif  // VARNEL_CACHE_H_
