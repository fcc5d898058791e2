/*
 * Gives store kinds and store keys their text forms and creates the four kinds of key. Each
 * factory returns a new shared object, so two calls with the same name give two distinct
 * identities. The text form of a key therefore shows its address beside its name.
 */
#include "framework/store/types/store.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace framework::store::types {

std::string String(StoreType t) {
  // There is no default case, which lets compilers warn when a new enumerator is not handled; a
  // number cast from outside the list falls through to the final return.
  switch (t) {
    case StoreType::StoreTypeMulti: return "StoreTypeMulti";
    case StoreType::StoreTypeDB: return "StoreTypeDB";
    case StoreType::StoreTypeVARNEL: return "StoreTypeVARNEL";
    case StoreType::StoreTypeTransient: return "StoreTypeTransient";
    case StoreType::StoreTypeMemory: return "StoreTypeMemory";
    case StoreType::StoreTypeSMT: return "StoreTypeSMT";
    case StoreType::StoreTypePersistent: return "StoreTypePersistent";
    case StoreType::StoreTypeObject: return "StoreTypeObject";
  }
  return "unknown store type";
}

// The cast to const void* is needed because fmt formats void pointers as addresses and rejects
// other object pointers. Doubled braces print as single ones.
std::string KVStoreKey::String() const { return fmt::format("KVStoreKey{{{}, {}}}", static_cast<const void*>(this), Name()); }
std::string TransientStoreKey::String() const {
  return fmt::format("TransientStoreKey{{{}, {}}}", static_cast<const void*>(this), Name());
}
std::string MemoryStoreKey::String() const {
  return fmt::format("MemoryStoreKey{{{}, {}}}", static_cast<const void*>(this), Name());
}
std::string ObjectStoreKey::String() const {
  return fmt::format("ObjectStoreKey{{{}, {}}}", static_cast<const void*>(this), Name());
}

std::shared_ptr<KVStoreKey> NewKVStoreKey(std::string name) {
  // The name is checked before the key is built, so a panic creates no key. The other three
  // factories take the name as given, even when it is empty.
  if (name.empty()) throw errors::Panic(std::string("empty key name not allowed"));
  return std::make_shared<KVStoreKey>(std::move(name));
}
std::shared_ptr<TransientStoreKey> NewTransientStoreKey(std::string name) {
  return std::make_shared<TransientStoreKey>(std::move(name));
}
std::shared_ptr<MemoryStoreKey> NewMemoryStoreKey(std::string name) {
  return std::make_shared<MemoryStoreKey>(std::move(name));
}
std::shared_ptr<ObjectStoreKey> NewObjectStoreKey(std::string name) {
  return std::make_shared<ObjectStoreKey>(std::move(name));
}

}  // namespace framework::store::types
