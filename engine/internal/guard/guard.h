// Guard: a thread-safe, bounded set of held keys with optional expiry.
//
// Claim(k) claims a key: true only when it was not held. A held key stays
// held until capacity evicts it (the key claimed longest ago goes first:
// claims never refresh recency) or until an expiry set with ForgetAfter has
// passed. An expired key counts as absent at once; it is removed by the
// next Guard or Has that meets it, or by the sweeper, which runs every
// cleanInterval over the keys that carry an expiry. Times come from a
// monotonic clock, so wall-clock changes move nothing.
//
// After Close only the sweeper has stopped; the operations keep working.
// Every operation and the sweep run under one mutex.
#ifndef ENGINE_INTERNAL_GUARD_GUARD_H_
#define ENGINE_INTERNAL_GUARD_GUARD_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "framework/core/lru_cache.h"
#include "framework/errors/panic.h"

namespace engine::internal::guard {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

template <typename K, typename Hash = std::hash<K>>
class Guard {
 public:
  // Throws framework::errors::Panic "capacity must be greater than 0" or
  // "cleanInterval must be greater than 0". `now` replaces the monotonic
  // clock (tests).
  Guard(int capacity, std::chrono::nanoseconds cleanInterval, Clock now = nullptr)
      : now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
        lru_(checkCapacity(capacity), [this](const K& k, const entry&) { ttlRemovals_.erase(k); }) {
    if (cleanInterval < std::chrono::nanoseconds(1)) {
      throw framework::errors::Panic("cleanInterval must be greater than 0");
    }
    sweeper_ = std::thread([this, cleanInterval] { sweep(cleanInterval); });
  }
  ~Guard() {
    Close();
    if (sweeper_.joinable()) sweeper_.join();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Claims the key (the operation "Guard"; a member cannot share the
  // class's name): false while it is held.
  bool Claim(const K& key) {
    std::lock_guard l(mu_);
    if (entry* e = lru_.Peek(key)) {
      if (!expired(*e)) return false;
      lru_.Remove(key);
    }
    lru_.Add(key, entry{});
    return true;
  }
  bool Has(const K& key) {
    std::lock_guard l(mu_);
    entry* e = lru_.Peek(key);
    if (!e) return false;
    if (expired(*e)) {
      lru_.Remove(key);
      return false;
    }
    return true;
  }

  // d < 1 ns removes the key now; otherwise a held key expires after d
  // (the last expiry set wins); an absent key is left alone.
  void ForgetAfter(const K& key, std::chrono::nanoseconds d) {
    std::lock_guard l(mu_);
    if (d < std::chrono::nanoseconds(1)) {
      lru_.Remove(key);
      return;
    }
    if (entry* e = lru_.Peek(key)) {
      e->expiresAt = now_() + d;
      ttlRemovals_.insert(key);
    }
  }

  void Close() {
    std::lock_guard l(mu_);
    if (closed_) return;
    closed_ = true;
    cv_.notify_all();
  }

  // Keys waiting for the sweeper (tests).
  size_t pendingExpiries() {
    std::lock_guard l(mu_);
    return ttlRemovals_.size();
  }
  // Sweeps so far (tests).
  uint64_t sweeps() {
    std::lock_guard l(mu_);
    return sweeps_;
  }

 private:
  struct entry {
    std::optional<std::chrono::steady_clock::time_point> expiresAt;  // none: never
  };

  static size_t checkCapacity(int capacity) {
    if (capacity < 1) throw framework::errors::Panic("capacity must be greater than 0");
    return static_cast<size_t>(capacity);
  }
  bool expired(const entry& e) const { return e.expiresAt && now_() > *e.expiresAt; }

  void sweep(std::chrono::nanoseconds interval) {
    std::unique_lock l(mu_);
    auto next = std::chrono::steady_clock::now() + interval;
    while (!closed_) {
      if (cv_.wait_until(l, next, [&] { return closed_; })) return;
      next += interval;
      removeExpired();
    }
  }

  // Under mu_. A snapshot, so that removals during the walk skip nothing.
  void removeExpired() {
    ++sweeps_;
    std::vector<K> keys(ttlRemovals_.begin(), ttlRemovals_.end());
    for (const K& k : keys) {
      entry* e = lru_.Peek(k);
      if (e && expired(*e)) lru_.Remove(k);
    }
  }

  Clock now_;
  std::mutex mu_;
  std::condition_variable cv_;
  framework::core::LruCache<K, entry, Hash> lru_;
  std::unordered_set<K, Hash> ttlRemovals_;
  bool closed_ = false;
  uint64_t sweeps_ = 0;
  std::thread sweeper_;
};

}  // namespace engine::internal::guard

#endif  // ENGINE_INTERNAL_GUARD_GUARD_H_
