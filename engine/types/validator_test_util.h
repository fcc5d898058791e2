// Small builders for validator tests.
#ifndef ENGINE_TYPES_VALIDATOR_TEST_UTIL_H_
#define ENGINE_TYPES_VALIDATOR_TEST_UTIL_H_

#include <memory>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/validator.h"

namespace engine::types::testutil {

// An ed25519 record whose key is 32 copies of `b` and whose address is
// derived from it.
inline ValidatorPtr Val(unsigned char b, int64_t power, int64_t priority = 0) {
  auto v = NewValidator(std::make_shared<engine::crypto::ed25519::PubKey>(std::string(32, static_cast<char>(b))), power);
  v->ProposerPriority = priority;
  return v;
}

// A record with a chosen address (20 copies of `a`); the key is still made
// from `a`, so only the address order is chosen by hand.
inline ValidatorPtr ValAt(unsigned char a, int64_t power, int64_t priority = 0) {
  auto v = Val(a, power, priority);
  v->Address = engine::crypto::Address(std::string(20, static_cast<char>(a)));
  return v;
}

}  // namespace engine::types::testutil

#endif  // ENGINE_TYPES_VALIDATOR_TEST_UTIL_H_
