// Base58 with the Bitcoin alphabet, the text form of libp2p peer IDs.
#ifndef ENGINE_LP2P_BASE58_H_
#define ENGINE_LP2P_BASE58_H_

#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace engine::lp2p {

std::string Base58Encode(std::string_view bytes);
// Errors: "invalid base58 character %q at %d"; an empty text decodes to
// empty bytes.
framework::errors::Result<std::string> Base58Decode(std::string_view text);

}  // namespace engine::lp2p

#endif  // ENGINE_LP2P_BASE58_H_
