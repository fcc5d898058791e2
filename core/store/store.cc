#include "core/store/store.h"

namespace core::store {

KVStore::~KVStore() = default;
KVStoreService::~KVStoreService() = default;
MemoryStoreService::~MemoryStoreService() = default;
TransientStoreService::~TransientStoreService() = default;

}  // namespace core::store
