// Test fixture: one module store over memdb under a cache multistore, the
// Context over it and a schema builder on the runtime's store service.
#ifndef COLLECTIONS_TESTING_FIXTURE_H_
#define COLLECTIONS_TESTING_FIXTURE_H_

#include <memory>

#include "collections/schema.h"
#include "framework/core/logger.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/context.h"
#include "olvenar/types/types.pb.h"

namespace collections::testing {

struct Fixture {
  std::shared_ptr<framework::store::types::KVStoreKey> key = framework::store::types::NewKVStoreKey("test");
  std::shared_ptr<framework::store::dbadapter::Store> raw =
      framework::store::dbadapter::NewStore(framework::store::db::NewMemDB());
  std::shared_ptr<framework::store::cachemulti::Store> root =
      framework::store::cachemulti::NewStore(framework::store::cachemulti::StoreMap{{key, raw}});
  framework::types::Context ctx =
      framework::types::NewContext(root, olvenar::types::Header(), false, framework::core::NewNopLogger());
  std::shared_ptr<framework::runtime::services::KVStoreService> service =
      framework::runtime::services::NewKVStoreService(key);

  SchemaBuilder Builder() const { return NewSchemaBuilder(service); }
  // The module store as the context sees it (for raw reads in tests).
  std::shared_ptr<framework::store::types::KVStore> Store() const { return ctx.KVStore(key); }
};

}  // namespace collections::testing

#endif  // COLLECTIONS_TESTING_FIXTURE_H_
