// The core of an in-memory database, shared by the engine's memdb and the
// framework's: an ordered map of owned byte strings (bytewise order) under
// one reader/writer lock that any thread may release, and the operations
// that need nothing but the map. Writers hold the lock exclusively, readers
// shared; the helpers below take it themselves.
#ifndef ENGINE_DB_MEMDB_STATE_H_
#define ENGINE_DB_MEMDB_STATE_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "engine/db/rwlock.h"
#include "framework/core/bytes.h"

namespace engine::db::memdb_internal {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::core::OptBytes;

using Map = std::map<Bytes, Bytes, std::less<>>;

struct ReadGuard {
  explicit ReadGuard(AnyThreadRWLock& l) : l_(l) { l_.lock_shared(); }
  ~ReadGuard() { l_.unlock_shared(); }
  AnyThreadRWLock& l_;
};
struct WriteGuard {
  explicit WriteGuard(AnyThreadRWLock& l) : l_(l) { l_.lock(); }
  ~WriteGuard() { l_.unlock(); }
  AnyThreadRWLock& l_;
};

struct State {
  AnyThreadRWLock mu;
  Map items;
  // Counts erasures, which invalidate positions in the map: an iterator
  // that walks without the lock seeks again when it moved.
  std::atomic<uint64_t> erasures{0};

  // Both under the write lock.
  void Put(BytesView key, BytesView value) {
    auto it = items.lower_bound(key);
    if (it != items.end() && it->first == key) {
      it->second.assign(value);
    } else {
      items.emplace_hint(it, Bytes(key), Bytes(value));
    }
  }
  void Erase(BytesView key) {
    auto it = items.find(key);
    if (it == items.end()) return;
    items.erase(it);
    erasures.fetch_add(1, std::memory_order_relaxed);
  }

  // Each under the lock it needs.
  OptBytes Get(BytesView key) {
    ReadGuard g(mu);
    auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  bool Has(BytesView key) {
    ReadGuard g(mu);
    return items.find(key) != items.end();
  }
  void Set(BytesView key, BytesView value) {
    WriteGuard g(mu);
    Put(key, value);
  }
  void Delete(BytesView key) {
    WriteGuard g(mu);
    Erase(key);
  }
  // Calls print(key, value) for every entry in ascending order.
  template <typename F>
  void ForEach(F&& print) {
    ReadGuard g(mu);
    for (const auto& [k, v] : items) print(k, v);
  }
  // "database.type" -> "memDB", "database.size" -> the entry count.
  std::map<std::string, std::string> Stats() {
    ReadGuard g(mu);
    return {{"database.type", "memDB"}, {"database.size", std::to_string(items.size())}};
  }
};

}  // namespace engine::db::memdb_internal

#endif  // ENGINE_DB_MEMDB_STATE_H_
