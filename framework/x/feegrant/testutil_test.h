// Test support shared by the fee-allowance suites.
#ifndef FRAMEWORK_X_FEEGRANT_TESTUTIL_TEST_H_
#define FRAMEWORK_X_FEEGRANT_TESTUTIL_TEST_H_

#include <string>

#include "framework/core/logger.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/context.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::feegrant::testutil {

// The amount is not checked here, and a single denomination needs no sorting.
inline framework::types::Coins C(int64_t n, const char* denom = "stake") {
  return framework::types::Coins{framework::types::NewInt64Coin(denom, n)};
}
// Repeats `b` twenty times, so different values of `b` give different addresses.
inline framework::types::AccAddress Addr(char b) { return framework::types::AccAddress(core::Bytes(20, b)); }
// Turns success into "", which lets the case tables state "no error" as an empty expected text.
inline std::string Text(const errors::Error& e) { return e ? e.Message() : ""; }
// Passes null as the first argument, so it suits checks that need a block time and no stored
// state.
inline framework::types::Context At(framework::types::Time t) {
  return framework::types::NewContext(nullptr, olvenar::types::Header(), false, core::NewNopLogger()).WithBlockTime(t);
}

}  // namespace framework::x::feegrant::testutil

#endif  // FRAMEWORK_X_FEEGRANT_TESTUTIL_TEST_H_
