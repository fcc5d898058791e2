/*
 * Holds the store interfaces' out-of-line destructors and the default ChargeHas, which runs Has
 * and drops its answer.
 */
#include "core/store/store.h"

namespace core::store {

KVStore::~KVStore() = default;
errors::Error KVStore::ChargeHas(BytesView key) {
  auto r = Has(key);
  return r ? errors::Error() : r.error();
}
KVStoreService::~KVStoreService() = default;
MemoryStoreService::~MemoryStoreService() = default;
TransientStoreService::~TransientStoreService() = default;

}  // namespace core::store
