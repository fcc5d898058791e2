/*
 * Builds memory stores: NewStore creates a fresh in-memory database and passes it to
 * NewStoreWithDB, which wraps a given one.
 */
#include "framework/store/mem/store.h"

#include <utility>

#include "framework/store/db/memdb.h"

namespace framework::store::mem {

std::shared_ptr<Store> NewStore() { return NewStoreWithDB(db::NewMemDB()); }

std::shared_ptr<Store> NewStoreWithDB(std::shared_ptr<db::DB> database) {
  return std::make_shared<Store>(std::move(database));
}

}  // namespace framework::store::mem
