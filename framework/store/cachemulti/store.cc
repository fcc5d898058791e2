/*
 * Keeps one branch per store key and hands it out under several interfaces. The getters resolve a
 * key through getCacheWrapper, which finds the branch in stores_ or, when a parent function is
 * set, asks the parent for its store and branches that. CacheMultiStore chains levels by giving
 * the child a function that calls getCacheWrapper on this one, so a first use at the bottom also
 * creates the missing branches above it. Write moves changes up one level, so nested levels are
 * written innermost first for a change to reach the underlying stores.
 */
#include "framework/store/cachemulti/store.h"

#include <typeinfo>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/store/cachekv/store.h"

namespace framework::store::cachemulti {

namespace {

std::string keyText(const types::StoreKeyRef& key) { return key ? key->String() : std::string("<nil>"); }

}  // namespace

std::shared_ptr<Store> NewFromKVStore(const StoreMap& stores) {
  auto s = std::make_shared<Store>(nullptr);
  for (const auto& [key, store] : stores) {
    // A pair with a null key or store is dropped, so asking for that key later panics as not
    // registered.
    if (!key || !store) continue;
    // The map is keyed by the address of the key object, not its name; the reference held in the
    // Entry keeps that address from being reused. A key listed twice keeps the later branch.
    s->stores_[key.get()] = Store::Entry{key, store->CacheWrap(), nullptr};
  }
  return s;
}

std::shared_ptr<Store> NewFromParent(ParentStoreFn parent) { return std::make_shared<Store>(std::move(parent)); }

std::shared_ptr<types::CacheWrapStore> Store::getCacheWrapper(const types::StoreKeyRef& key) {
  std::shared_ptr<types::CacheWrapStore> branch;
  if (key) {
    // Held from the lookup to the insert, so two threads asking for a new key cannot each make a
    // branch and lose the writes of one. The mutex is not recursive: the parent function must not
    // call back into this store.
    std::lock_guard lk(mu_);
    auto it = stores_.find(key.get());
    if (it != stores_.end()) {
      branch = it->second.branch;
    } else if (parentStore_) {
      // The parent's lock is taken while ours is held: child first, then parent.
      if (auto parent = parentStore_(key)) {
        branch = parent->CacheWrap();
        stores_[key.get()] = Entry{key, branch, nullptr};
      }
    }
  }
  if (!branch) {
    throw errors::Panic(fmt::format("kv store with key {} has not been registered in stores", keyText(key)));
  }
  return branch;
}

std::shared_ptr<::framework::store::types::CacheMultiStore> Store::CacheMultiStore() {
  // The child keeps this branch alive through the captured reference.
  auto self = shared_from_this();
  return NewFromParent([self](const types::StoreKeyRef& key) -> std::shared_ptr<types::CacheWrapper> {
    return self->getCacheWrapper(key);
  });
}

errors::Result<std::shared_ptr<::framework::store::types::CacheMultiStore>> Store::CacheMultiStoreWithVersion(
    int64_t) {
  throw errors::Panic("cannot branch cached multi-store with a version");
}

std::shared_ptr<types::CacheWrapStore> Store::CacheWrap() {
  // The static cast holds because CacheMultiStore builds its result with NewFromParent, which
  // makes a Store.
  return std::static_pointer_cast<Store>(CacheMultiStore());
}

std::shared_ptr<types::Store> Store::GetStore(const types::StoreKeyRef& key) {
  auto s = std::dynamic_pointer_cast<types::Store>(getCacheWrapper(key));
  if (!s) throw errors::Panic(fmt::format("store with key {} is not Store", keyText(key)));
  return s;
}

std::shared_ptr<types::KVStore> Store::GetKVStore(const types::StoreKeyRef& key) {
  // Every keeper operation opens its store: the cast is made once per branch.
  if (key) {
    std::lock_guard lk(mu_);
    auto it = stores_.find(key.get());
    if (it != stores_.end() && it->second.kv) return it->second.kv;
  }
  // The lock above is already released here, which it must be: getCacheWrapper takes the same
  // mutex.
  const std::shared_ptr<types::CacheWrapStore> branch = getCacheWrapper(key);
  std::shared_ptr<types::KVStore> s;
  // Nearly every branch is a cache store over bytes: its exact type makes
  // the cross-cast, which walks the class hierarchy, unnecessary.
  const types::CacheWrapStore& made = *branch;
  if (typeid(made) == typeid(cachekv::GStore<types::Bytes>)) {
    s = std::static_pointer_cast<cachekv::GStore<types::Bytes>>(branch);
  } else {
    s = std::dynamic_pointer_cast<types::KVStore>(branch);
  }
  if (!s) throw errors::Panic(fmt::format("store with key {} is not KVStore", keyText(key)));
  std::lock_guard lk(mu_);
  auto it = stores_.find(key.get());
  // The mutex was free during the cast, so the entry is looked up again and the cast is kept only
  // if it belongs to the branch still stored there.
  if (it != stores_.end() && it->second.branch == branch) it->second.kv = s;
  return s;
}

std::shared_ptr<types::ObjKVStore> Store::GetObjKVStore(const types::StoreKeyRef& key) {
  auto s = std::dynamic_pointer_cast<types::ObjKVStore>(getCacheWrapper(key));
  if (!s) throw errors::Panic(fmt::format("store with key {} is not ObjKVStore", keyText(key)));
  return s;
}

int64_t Store::LatestVersion() { throw errors::Panic("cannot get latest version from branch cached multi-store"); }

void Store::Write() {
  std::vector<std::shared_ptr<types::CacheWrapStore>> branches;
  {
    std::lock_guard lk(mu_);
    branches.reserve(stores_.size());
    for (auto& [k, e] : stores_) branches.push_back(e.branch);
  }
  // Runs without the lock, on copied references. The order follows key addresses, not names, and a
  // branch that throws stops the ones after it. The entries stay in stores_, so handles given out
  // earlier remain in use after a Write.
  for (auto& b : branches) b->Write();
}

}  // namespace framework::store::cachemulti
