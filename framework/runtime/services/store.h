// The module runtime's store services: open a module's store in the
// execution Context of a call; and the adapters between the core store and
// the framework's KV store.
//
// Opening (KV, memory and transient services alike) recovers the Context
// from the call's context (the context itself when it is a Context, else the
// one it holds under "sdk-context"; a context with neither panics), takes
// the Context's gas-metered store of the service's key (the KV cost table
// for all three kinds), and presents it as a core store whose operations
// never report an error of their own (the store's panics, such as out of gas
// or a refused key, pass through).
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

class MemoryStoreService final : public ::core::store::MemoryStoreService {
 public:
  explicit MemoryStoreService(types::StoreKeyRef key) : key_(std::move(key)) {}
  std::shared_ptr<::core::store::KVStore> OpenMemoryStore(const core::RequestContext& ctx) const override;

 private:
  types::StoreKeyRef key_;
};

class TransientStoreService final : public ::core::store::TransientStoreService {
 public:
  explicit TransientStoreService(types::StoreKeyRef key) : key_(std::move(key)) {}
  std::shared_ptr<::core::store::KVStore> OpenTransientStore(const core::RequestContext& ctx) const override;

 private:
  types::StoreKeyRef key_;
};

std::shared_ptr<MemoryStoreService> NewMemoryStoreService(types::StoreKeyRef key);
std::shared_ptr<TransientStoreService> NewTransientStoreService(types::StoreKeyRef key);

// A framework KV store over a core store, for code that needs the
// framework's interface (raw prefix walks). A core-store error on any
// operation panics with that error; CacheWrap and GetStoreType panic
// "unimplemented".
class KVStoreAdapter final : public store::types::KVStore {
 public:
  explicit KVStoreAdapter(std::shared_ptr<::core::store::KVStore> s) : s_(std::move(s)) {}

  std::shared_ptr<store::types::CacheWrapStore> CacheWrap() override;
  void Delete(core::BytesView key) override;
  core::OptBytes Get(core::BytesView key) override;
  store::types::StoreType GetStoreType() const override;
  bool Has(core::BytesView key) override;
  std::unique_ptr<store::types::Iterator> Iterator(core::OptView start, core::OptView end) override;
  std::unique_ptr<store::types::Iterator> ReverseIterator(core::OptView start, core::OptView end) override;
  void Set(core::BytesView key, core::OptView value) override;

 private:
  std::shared_ptr<::core::store::KVStore> s_;
};

}  // namespace framework::runtime::services

#endif  // FRAMEWORK_RUNTIME_SERVICES_STORE_H_
