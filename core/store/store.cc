#include "core/store/store.h"

namespace core::store {

KVStore::~KVStore() = default;
KVStoreService::~KVStoreService() = default;

}  // namespace core::store
