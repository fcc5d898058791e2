// Test support: a codec that knows the account and vesting account types.
#ifndef FRAMEWORK_X_AUTH_SIMULATION_TESTING_TEST_H_
#define FRAMEWORK_X_AUTH_SIMULATION_TESTING_TEST_H_

#include "framework/codec/proto_codec.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/vesting/types/codec.h"

namespace framework::x::auth::simulation::testing {

inline codec::ProtoCodec Codec() {
  auto reg = ::framework::types::tx::testing::NewRegistry();
  types::RegisterInterfaces(*reg);
  vesting::types::RegisterInterfaces(*reg);
  return codec::ProtoCodec(reg);
}

}  // namespace framework::x::auth::simulation::testing

#endif  // FRAMEWORK_X_AUTH_SIMULATION_TESTING_TEST_H_
