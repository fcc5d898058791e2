// Constructors of the cache (branch) store: a KV store that buffers every
// read and write made through it above a parent store and applies the
// buffered writes to the parent only on Write.
//
// Thread safety: every operation of one branch is serialised by the branch's
// own lock; locks are taken child first, then parent. Iterators read a private
// copy of the branch's sorted buffer and do not hold the branch's lock.
// The branch keeps its parent alive.
#ifndef FRAMEWORK_STORE_CACHEKV_CACHEKV_H_
#define FRAMEWORK_STORE_CACHEKV_CACHEKV_H_

#include <memory>

#include "framework/store/types/store.h"

namespace framework::store::cachekv {

namespace types = framework::store::types;

// A new, empty branch over `parent` for the value kind V (instantiated for
// types::Bytes and types::Object).
template <typename V>
std::shared_ptr<types::GCacheKVStore<V>> NewGStore(std::shared_ptr<types::GKVStore<V>> parent);

// The byte-valued branch.
std::shared_ptr<types::CacheKVStore> NewStore(std::shared_ptr<types::KVStore> parent);

extern template std::shared_ptr<types::GCacheKVStore<types::Bytes>> NewGStore<types::Bytes>(
    std::shared_ptr<types::GKVStore<types::Bytes>> parent);
extern template std::shared_ptr<types::GCacheKVStore<types::Object>> NewGStore<types::Object>(
    std::shared_ptr<types::GKVStore<types::Object>> parent);

}  // namespace framework::store::cachekv

#endif  // FRAMEWORK_STORE_CACHEKV_CACHEKV_H_
