#include "framework/runtime/services/store.h"

#include <cstddef>
#include <new>
#include <typeinfo>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/store/gaskv/gaskv.h"
#include "framework/store/types/multistore.h"
#include "framework/store/types/validate.h"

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
  // A lookup below a metering store changes nothing but its caches.
  errors::Error ChargeHas(core::BytesView) override {
    s_.ChargeHas();
    return {};
  }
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

// Every keeper operation opens a store and drops it at once: the blocks are
// kept on a short per-thread list and reused, instead of a malloc and a free
// each time. A block freed on another thread joins that thread's list.
template <typename T>
struct RecyclingAllocator {
  using value_type = T;
  RecyclingAllocator() = default;
  template <typename U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n == 1 && !gone) {
      FreeList& list = freeList();
      if (!list.blocks.empty()) {
        void* p = list.blocks.back();
        list.blocks.pop_back();
        return static_cast<T*>(p);
      }
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n == 1 && !gone) {
      FreeList& list = freeList();
      if (list.blocks.size() < kKept) {
        list.blocks.push_back(p);
        return;
      }
    }
    ::operator delete(p);
  }
  template <typename U>
  bool operator==(const RecyclingAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static constexpr size_t kKept = 16;
  struct FreeList {
    FreeList() { blocks.reserve(kKept); }
    ~FreeList() {
      gone = true;
      for (void* p : blocks) ::operator delete(p);
    }
    std::vector<void*> blocks;
  };
  static FreeList& freeList() {
    thread_local FreeList list;
    return list;
  }
  // Set when the thread's list is destroyed: later frees go straight back.
  static inline thread_local bool gone = false;
};

std::shared_ptr<::core::store::KVStore> Open(const core::RequestContext& ctx, const types::StoreKeyRef& key) {
  // The common case is the Context itself; it needs no copy. Context is
  // final, so comparing the dynamic type is enough (and far cheaper than a
  // dynamic_cast on every operation).
  const RecyclingAllocator<MeteredCoreKVStore> alloc;
  if (typeid(ctx) == typeid(types::Context)) {
    return std::allocate_shared<MeteredCoreKVStore>(alloc, static_cast<const types::Context&>(ctx), key);
  }
  return std::allocate_shared<MeteredCoreKVStore>(alloc, types::UnwrapSDKContext(ctx), key);
}

template <typename T>
T Must(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

}  // namespace

std::shared_ptr<::core::store::KVStore> KVStoreService::OpenKVStore(const core::RequestContext& ctx) const {
  return Open(ctx, key_);
}
std::shared_ptr<::core::store::KVStore> MemoryStoreService::OpenMemoryStore(const core::RequestContext& ctx) const {
  return Open(ctx, key_);
}
std::shared_ptr<::core::store::KVStore> TransientStoreService::OpenTransientStore(
    const core::RequestContext& ctx) const {
  return Open(ctx, key_);
}

std::shared_ptr<KVStoreService> NewKVStoreService(types::StoreKeyRef key) {
  return std::make_shared<KVStoreService>(std::move(key));
}
std::shared_ptr<MemoryStoreService> NewMemoryStoreService(types::StoreKeyRef key) {
  return std::make_shared<MemoryStoreService>(std::move(key));
}
std::shared_ptr<TransientStoreService> NewTransientStoreService(types::StoreKeyRef key) {
  return std::make_shared<TransientStoreService>(std::move(key));
}

std::shared_ptr<store::types::CacheWrapStore> KVStoreAdapter::CacheWrap() { throw errors::Panic("unimplemented"); }
store::types::StoreType KVStoreAdapter::GetStoreType() const { throw errors::Panic("unimplemented"); }
void KVStoreAdapter::Delete(core::BytesView key) {
  if (auto err = s_->Delete(key)) throw errors::Panic(err);
}
core::OptBytes KVStoreAdapter::Get(core::BytesView key) { return Must(s_->Get(key)); }
bool KVStoreAdapter::Has(core::BytesView key) { return Must(s_->Has(key)); }
std::unique_ptr<store::types::Iterator> KVStoreAdapter::Iterator(core::OptView start, core::OptView end) {
  return Must(s_->Iterator(start, end));
}
std::unique_ptr<store::types::Iterator> KVStoreAdapter::ReverseIterator(core::OptView start, core::OptView end) {
  return Must(s_->ReverseIterator(start, end));
}
void KVStoreAdapter::Set(core::BytesView key, core::OptView value) {
  // The core store has no absent value to write: refuse it as the stores
  // below would.
  store::types::AssertValidValue(value);
  if (auto err = s_->Set(key, *value)) throw errors::Panic(err);
}

}  // namespace framework::runtime::services
