// The LRU cache lives in the shared base (framework/core/lru_cache.h), where
// the engine can reach it too; this name stays for the framework's callers.
#ifndef FRAMEWORK_TYPES_LRU_CACHE_H_
#define FRAMEWORK_TYPES_LRU_CACHE_H_

#include "framework/core/lru_cache.h"

namespace framework::types {
using core::LruCache;
}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_LRU_CACHE_H_
