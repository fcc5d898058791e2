// A database presented as a byte KV store. Database errors become panics
// carrying the error value; Set validates the key and value first; the store
// can be branched. The database stays reachable as `DB` for everything the
// store does not define itself.
//
// Memory stores, the root multistore's database-kind stores and the empty
// stores of old-version branches are built on it. No locking of its own.
#ifndef FRAMEWORK_STORE_DBADAPTER_STORE_H_
#define FRAMEWORK_STORE_DBADAPTER_STORE_H_

#include <memory>

#include "framework/store/db/db.h"
#include "framework/store/types/store.h"

namespace framework::store::dbadapter {

namespace types = framework::store::types;

class Store : public types::KVStore, public std::enable_shared_from_this<Store> {
 public:
  explicit Store(std::shared_ptr<db::DB> database) : DB(std::move(database)) {}

  // A cache store over this store; the store must be owned by a shared_ptr.
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override;
  // Not validated: an empty key reaches the database and panics with its
  // error "key cannot be empty".
  void Delete(types::BytesView key) override;
  types::OptBytes Get(types::BytesView key) override;
  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeDB; }
  bool Has(types::BytesView key) override;
  std::unique_ptr<types::Iterator> Iterator(types::OptView start, types::OptView end) override;
  std::unique_ptr<types::Iterator> ReverseIterator(types::OptView start, types::OptView end) override;
  // Panics "key is nil or empty", "key is too large", "value is nil" or
  // with the error "value is too large" before the database is touched.
  void Set(types::BytesView key, types::OptView value) override;

  std::shared_ptr<db::DB> DB;
};

std::shared_ptr<Store> NewStore(std::shared_ptr<db::DB> database);

// A database iterator seen as a store iterator (no copies of keys or values).
std::unique_ptr<types::Iterator> NewStoreIterator(std::unique_ptr<db::Iterator> it);

}  // namespace framework::store::dbadapter

#endif  // FRAMEWORK_STORE_DBADAPTER_STORE_H_
