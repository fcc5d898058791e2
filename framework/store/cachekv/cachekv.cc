/*
 * Defines the shared error values and builds branches over a parent store, with the byte-valued
 * constructor going through the generic one.
 */
#include "framework/store/cachekv/cachekv.h"

#include "framework/store/cachekv/btree.h"
#include "framework/store/cachekv/merge_iterator.h"
#include "framework/store/cachekv/store.h"

namespace framework::store::cachekv {

// The function-local static is built on the first call, after which callers get a reference to the
// same object.
const errors::Error& ErrKeyEmpty() {
  static const errors::Error err = errors::New("key cannot be empty");
  return err;
}

const errors::Error& ErrInvalidMemIterator() {
  static const errors::Error err = errors::New("invalid memIterator");
  return err;
}

const errors::Error& ErrInvalidCacheMergeIterator() {
  static const errors::Error err = errors::New("invalid cacheMergeIterator");
  return err;
}

template <typename V>
std::shared_ptr<types::GCacheKVStore<V>> NewGStore(std::shared_ptr<types::GKVStore<V>> parent) {
  return std::make_shared<GStore<V>>(std::move(parent));
}

// The template body is visible only in this source file, so both value kinds are instantiated here
// to match the header's extern declarations.
template std::shared_ptr<types::GCacheKVStore<types::Bytes>> NewGStore<types::Bytes>(
    std::shared_ptr<types::GKVStore<types::Bytes>> parent);
template std::shared_ptr<types::GCacheKVStore<types::Object>> NewGStore<types::Object>(
    std::shared_ptr<types::GKVStore<types::Object>> parent);

std::shared_ptr<types::CacheKVStore> NewStore(std::shared_ptr<types::KVStore> parent) {
  return NewGStore<types::Bytes>(std::move(parent));
}

}  // namespace framework::store::cachekv
