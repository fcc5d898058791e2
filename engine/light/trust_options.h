// What the operator supplies to begin trusting a chain: a header height and
// hash taken from a source they trust, and how long a trusted header may
// serve as a base for verification.
#ifndef ENGINE_LIGHT_TRUST_OPTIONS_H_
#define ENGINE_LIGHT_TRUST_OPTIONS_H_

#include <chrono>
#include <cstdint>

#include "engine/libs/bytes/hex_bytes.h"
#include "framework/errors/errors.h"

namespace engine::light {

struct TrustOptions {
  // Trusting period: measured from the trusted header's own time.
  std::chrono::nanoseconds Period{0};
  int64_t Height = 0;
  // The header's hash, 32 bytes.
  engine::libs::bytes::HexBytes Hash;

  // In this order: "negative or zero period", "zero or negative height",
  // "expected hash size to be 32 bytes, got %d bytes".
  framework::errors::Error ValidateBasic() const;
};

}  // namespace engine::light

#endif  // ENGINE_LIGHT_TRUST_OPTIONS_H_
