// A size-bounded least-recently-used cache of shared items keyed by bytes.
//
// Not thread-safe: the owner (the node database, under its lock) serializes
// every call, Get included, since Get reorders the list. T is a
// shared_ptr-like handle; an empty handle means "nothing".
#ifndef VARNEL_CACHE_H_
#define VARNEL_CACHE_H_

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace varnel {

template <typename T>
class LRUCache {
 public:
  explicit LRUCache(int maxElementCount) : maxElementCount_(maxElementCount) {}

  // Adds or replaces the item under key. Answers the replaced item, or the
  // evicted least recently used one, or an empty handle.
  T Add(std::string_view key, T item) {
    auto it = dict_.find(key);
    if (it != dict_.end()) {
      ll_.splice(ll_.begin(), ll_, it->second);
      return std::exchange(it->second->second, std::move(item));
    }
    if (maxElementCount_ <= 0) return item;
    ll_.emplace_front(std::string(key), std::move(item));
    dict_.emplace(std::string_view(ll_.front().first), ll_.begin());
    if (static_cast<int>(ll_.size()) > maxElementCount_) {
      auto last = std::prev(ll_.end());
      dict_.erase(std::string_view(last->first));
      T old = std::move(last->second);
      ll_.erase(last);
      return old;
    }
    return T();
  }

  T Get(std::string_view key) {
    auto it = dict_.find(key);
    if (it == dict_.end()) return T();
    ll_.splice(ll_.begin(), ll_, it->second);
    return it->second->second;
  }

  bool Has(std::string_view key) const { return dict_.count(key) > 0; }
  int Len() const { return static_cast<int>(ll_.size()); }

  T Remove(std::string_view key) {
    auto it = dict_.find(key);
    if (it == dict_.end()) return T();
    auto el = it->second;
    dict_.erase(it);
    T old = std::move(el->second);
    ll_.erase(el);
    return old;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using List = std::list<std::pair<std::string, T>>;
  int maxElementCount_;
  List ll_;
  // Keys view the strings held by the list elements (which never move).
  std::unordered_map<std::string_view, typename List::iterator, Hash, std::equal_to<>> dict_;
};

}  // namespace varnel

#endif  // VARNEL_CACHE_H_
