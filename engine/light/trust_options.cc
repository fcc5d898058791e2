/*
 * Checks the form of the trust settings and reports the first field that fails.
 */
#include "engine/light/trust_options.h"

#include <fmt/format.h>

namespace engine::light {

namespace fe = framework::errors;

// The size of a header hash.
constexpr size_t kHashSize = 32;

framework::errors::Error TrustOptions::ValidateBasic() const {
  if (Period <= std::chrono::nanoseconds::zero()) return fe::New("negative or zero period");
  if (Height <= 0) return fe::New("zero or negative height");
  // Only the length is checked here, not whether the hash belongs to the header at Height.
  if (Hash.size() != kHashSize)
    return fe::Newf("expected hash size to be {} bytes, got {} bytes", kHashSize, Hash.size());
  return {};
}

}  // namespace engine::light
