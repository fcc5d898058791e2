// Standard base64 with padding (RFC 4648), the JSON form of byte-string keys.
#ifndef COLLECTIONS_CODEC_BASE64_H_
#define COLLECTIONS_CODEC_BASE64_H_

#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace collections::codec {

std::string Base64Encode(std::string_view bytes);
// Refuses a length that is not a multiple of four, a character outside the
// alphabet, misplaced padding and non-zero trailing bits, naming the offset.
framework::errors::Result<std::string> Base64Decode(std::string_view text);

}  // namespace collections::codec

#endif  // COLLECTIONS_CODEC_BASE64_H_
