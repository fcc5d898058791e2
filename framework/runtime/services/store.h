// The module runtime's KV store service: opens a module's store in the
// execution Context of a call.
//
// OpenKVStore recovers the Context from the call's context (the context
// itself when it is a Context, else the one it holds under "sdk-context"; a
// context with neither panics), takes the Context's gas-metered store of the
// service's key, and presents it as a core store whose operations never
// report an error of their own (the store's panics, such as out of gas or a
// refused key, pass through).
#ifndef FRAMEWORK_RUNTIME_SERVICES_STORE_H_
#define FRAMEWORK_RUNTIME_SERVICES_STORE_H_

#include <memory>

#include "core/store/store.h"
#include "framework/store/types/store.h"
#include "framework/types/context.h"

namespace framework::runtime::services {

// A core store over one framework KV store.
class CoreKVStore final : public ::core::store::KVStore {
 public:
  explicit CoreKVStore(std::shared_ptr<store::types::KVStore> s) : s_(std::move(s)) {}

  errors::Result<core::OptBytes> Get(core::BytesView key) override { return s_->Get(key); }
  errors::Result<bool> Has(core::BytesView key) override { return s_->Has(key); }
  errors::Error Set(core::BytesView key, core::BytesView value) override {
    s_->Set(key, core::OptView(value));
    return {};
  }
  errors::Error Delete(core::BytesView key) override {
    s_->Delete(key);
    return {};
  }
  errors::Result<std::unique_ptr<store::types::Iterator>> Iterator(core::OptView start, core::OptView end) override {
    return s_->Iterator(start, end);
  }
  errors::Result<std::unique_ptr<store::types::Iterator>> ReverseIterator(core::OptView start,
                                                                          core::OptView end) override {
    return s_->ReverseIterator(start, end);
  }

 private:
  std::shared_ptr<store::types::KVStore> s_;
};

class KVStoreService final : public ::core::store::KVStoreService {
 public:
  explicit KVStoreService(types::StoreKeyRef key) : key_(std::move(key)) {}
  std::shared_ptr<::core::store::KVStore> OpenKVStore(const core::RequestContext& ctx) const override;

 private:
  types::StoreKeyRef key_;
};

std::shared_ptr<KVStoreService> NewKVStoreService(types::StoreKeyRef key);

}  // namespace framework::runtime::services

#endif  // FRAMEWORK_RUNTIME_SERVICES_STORE_H_
