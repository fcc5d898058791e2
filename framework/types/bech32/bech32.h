// Bech32 text encoding (BIP-173, checksum constant 1).
//
// A bech32 text is a human-readable prefix (HRP), the separator "1" (the last
// "1" of the text), data characters from a 32-letter alphabet, and six
// checksum characters. Data is carried as 5-bit groups, one group per byte of
// a Bytes value (each 0..31); ConvertBits regroups to and from 8-bit bytes.
//
// Every function returns an error (with the texts below) instead of failing
// in any other way; input is never trusted.
//   "invalid bech32 string length N"          text shorter than 8 or over the limit
//   "invalid character in string: 'c'"        a character outside codes 33..126
//   "string not all lowercase or all uppercase"
//   "invalid separator index N"               no separator, empty HRP, or fewer
//                                             than six characters after it
//   "invalid character not part of charset: N" (N the character's code)
//   "invalid checksum (expected X got Y)"     X, Y the six checksum characters
//   "invalid data byte: N"                    a group too wide for its bit size
//   "invalid incomplete group"                padding bits left over or non-zero
//   "only bit groups between 1 and 8 allowed"
#ifndef FRAMEWORK_TYPES_BECH32_BECH32_H_
#define FRAMEWORK_TYPES_BECH32_BECH32_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::types::bech32 {

// The overall length limit of BIP-173.
inline constexpr size_t kMaxLength = 90;

struct Decoded {
  std::string hrp;   // always lower case
  core::Bytes data;  // 5-bit groups, checksum removed
};

// Decodes and verifies a bech32 text of at most `max_length` characters.
// All-upper-case input is accepted and lower-cased; mixed case is refused.
errors::Result<Decoded> Decode(std::string_view text, size_t max_length = kMaxLength);

// Encodes 5-bit groups under `hrp`, which is lower-cased first. Fails on a
// group above 31 or an HRP character outside codes 33..126. No length limit
// is applied.
errors::Result<std::string> Encode(std::string_view hrp, core::BytesView data);

// Regroups `data` from groups of `from_bits` to groups of `to_bits` (each 1..8).
// With `pad` the last group is filled with zero bits; without it, left-over
// bits must number fewer than `from_bits` and be all zero.
errors::Result<core::Bytes> ConvertBits(core::BytesView data, unsigned from_bits, unsigned to_bits, bool pad);

}  // namespace framework::types::bech32

#endif  // FRAMEWORK_TYPES_BECH32_BECH32_H_
