// Test support: a keeper over an in-memory "acc" store with a small
// permission table.
#ifndef FRAMEWORK_X_AUTH_KEEPER_TESTING_TEST_H_
#define FRAMEWORK_X_AUTH_KEEPER_TESTING_TEST_H_

#include <memory>

#include "framework/runtime/services/store.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/testing_test.h"

namespace framework::x::auth::keeper::testing {

// The gov module's account, as a chain's parameter authority is.
inline constexpr char kAuthority[] = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";

struct KeeperEnv : auth::testing::StoreEnv {
  std::shared_ptr<codec::types::InterfaceRegistry> registry = auth::testing::NewAuthRegistry();
  AccountKeeper keeper{codec::ProtoCodec(registry),
                       runtime::services::NewKVStoreService(key),
                       types::ProtoBaseAccount,
                       PermissionMap{{"fee_collector", {}}, {"mint", {"minter"}}, {"bonded", {"burner", "staking"}}},
                       std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro"),
                       "halvoro",
                       kAuthority};
};

inline AccAddress Addr(char c) { return AccAddress(core::Bytes(20, c)); }

}  // namespace framework::x::auth::keeper::testing

#endif  // FRAMEWORK_X_AUTH_KEEPER_TESTING_TEST_H_
