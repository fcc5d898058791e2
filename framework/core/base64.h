// Standard base64 (RFC 4648: the alphabet A-Z a-z 0-9 + /, "=" padding),
// the byte-string text of every JSON form in the system. Shared by the
// engine's JSON codec, the Lodex codec, the collections' key codecs and the
// loggers; both directions are on decoding and encoding hot paths, so each
// makes one allocation and no per-character branch beyond the alphabet
// lookup.
#ifndef FRAMEWORK_CORE_BASE64_H_
#define FRAMEWORK_CORE_BASE64_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::core {

// The length of the text of `n` bytes.
constexpr size_t Base64EncodedLen(size_t n) { return (n + 2) / 3 * 4; }

// Appends the text of `bytes` to `out`.
void AppendBase64(std::string& out, std::string_view bytes);
std::string Base64Encode(std::string_view bytes);

struct Base64DecodeOptions {
  // Skip CR and LF anywhere in the text (the engine's JSON accepts them);
  // offsets in errors then count the text without them.
  bool skip_line_breaks = false;
  // Refuse bits set below the last byte ("AB==" holds 4 unused bits): one
  // text per byte string, for keys that must compare by their text.
  bool canonical = false;
};

// The bytes of `text`. A length that is not a multiple of four fails with
// "illegal base64 data: bad length"; a character outside the alphabet,
// padding anywhere but at the end (one or two "="), or (canonical) unused
// bits that are set fail with "illegal base64 data at input byte N", N the
// offset of the offending character.
errors::Result<std::string> Base64Decode(std::string_view text, Base64DecodeOptions options = {});

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_BASE64_H_
