#include "framework/runtime/services/store.h"

#include <typeinfo>

#include "framework/errors/panic.h"
#include "framework/store/gaskv/gaskv.h"
#include "framework/store/types/multistore.h"

namespace framework::runtime::services {

namespace {

// The Context's gas-metered store, built as Context::KVStore builds it (the
// multistore's store of the key, the Context's gas meter, its KV cost table)
// but held inside the adapter: a store opened per operation then costs one
// allocation, as the Context's own store does.
class MeteredCoreKVStore final : public ::core::store::KVStore {
 public:
  MeteredCoreKVStore(const types::Context& c, const types::StoreKeyRef& key)
      : s_(ParentOf(c, key), c.GasMeter(), c.KVGasConfig()) {}

  errors::Result<core::OptBytes> Get(core::BytesView key) override { return s_.Get(key); }
  errors::Result<bool> Has(core::BytesView key) override { return s_.Has(key); }
  errors::Error Set(core::BytesView key, core::BytesView value) override {
    s_.Set(key, core::OptView(value));
    return {};
  }
  errors::Error Delete(core::BytesView key) override {
    s_.Delete(key);
    return {};
  }
  errors::Result<std::unique_ptr<store::types::Iterator>> Iterator(core::OptView start, core::OptView end) override {
    return s_.Iterator(start, end);
  }
  errors::Result<std::unique_ptr<store::types::Iterator>> ReverseIterator(core::OptView start,
                                                                          core::OptView end) override {
    return s_.ReverseIterator(start, end);
  }

 private:
  static std::shared_ptr<store::types::KVStore> ParentOf(const types::Context& c, const types::StoreKeyRef& key) {
    if (!c.MultiStore()) throw errors::Panic("context has no multistore");
    return c.MultiStore()->GetKVStore(key);
  }

  store::gaskv::GStore<store::types::Bytes> s_;
};

}  // namespace

std::shared_ptr<::core::store::KVStore> KVStoreService::OpenKVStore(const core::RequestContext& ctx) const {
  // The common case is the Context itself; it needs no copy. Context is
  // final, so comparing the dynamic type is enough (and far cheaper than a
  // dynamic_cast on every operation).
  if (typeid(ctx) == typeid(types::Context)) {
    return std::make_shared<MeteredCoreKVStore>(static_cast<const types::Context&>(ctx), key_);
  }
  return std::make_shared<MeteredCoreKVStore>(types::UnwrapSDKContext(ctx), key_);
}

std::shared_ptr<KVStoreService> NewKVStoreService(types::StoreKeyRef key) {
  return std::make_shared<KVStoreService>(std::move(key));
}

}  // namespace framework::runtime::services
