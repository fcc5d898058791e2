#include "framework/runtime/services/store.h"

namespace framework::runtime::services {

std::shared_ptr<::core::store::KVStore> KVStoreService::OpenKVStore(const core::RequestContext& ctx) const {
  // The common case is the Context itself; it needs no copy.
  if (const auto* c = dynamic_cast<const types::Context*>(&ctx)) {
    return std::make_shared<CoreKVStore>(c->KVStore(key_));
  }
  return std::make_shared<CoreKVStore>(types::UnwrapSDKContext(ctx).KVStore(key_));
}

std::shared_ptr<KVStoreService> NewKVStoreService(types::StoreKeyRef key) {
  return std::make_shared<KVStoreService>(std::move(key));
}

}  // namespace framework::runtime::services
