// Test support: a registry with the standard, account and key types, and a
// Context over an in-memory store mounted under "acc".
#ifndef FRAMEWORK_X_AUTH_TYPES_TESTING_TEST_H_
#define FRAMEWORK_X_AUTH_TYPES_TESTING_TEST_H_

#include <memory>

#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/std/codec.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/context.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/types/codec.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::auth::testing {

// The optional hook runs last, on a registry that already holds the standard and account types. It
// is a plain function pointer, so a lambda passed here can't capture.
inline std::shared_ptr<codec::types::InterfaceRegistry> NewAuthRegistry(
    void (*more)(codec::types::InterfaceRegistry&) = nullptr) {
  auto reg = ::framework::types::tx::testing::NewRegistry();
  types::RegisterInterfaces(*reg);
  if (more != nullptr) more(*reg);
  return reg;
}

// Member order matters: the initializer of ctx calls NewCtx, which reads key and raw, so both have
// to be declared before it.
struct StoreEnv {
  store::types::StoreKeyRef key = store::types::NewKVStoreKey("acc");
  std::shared_ptr<store::dbadapter::Store> raw = store::dbadapter::NewStore(store::db::NewMemDB());
  ::framework::types::Context ctx = NewCtx(0, "", -1);

  ::framework::types::Context NewCtx(int64_t height, const std::string& app_hash, int64_t tx_index) {
    olvenar::types::Header h;
    h.set_height(height);
    h.set_app_hash(app_hash);
    // Each call puts a new cachemulti root over the same raw store, so contexts made by one
    // StoreEnv have separate roots but a common store beneath them.
    auto root = store::cachemulti::NewStore(store::cachemulti::StoreMap{{key, raw}});
    return ::framework::types::NewContext(root, h, false, core::NewNopLogger()).WithTxIndex(tx_index);
  }
};

}  // namespace framework::x::auth::testing

#endif  // FRAMEWORK_X_AUTH_TYPES_TESTING_TEST_H_
