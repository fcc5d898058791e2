/*
 * Turns 5-bit groups into checksummed bech32 text and back, and regroups bits between widths of 1
 * to 8. Encode and Decode share one alphabet and one checksum routine, PolyMod: Encode runs it
 * over the prefix and data it is about to write, and Decode runs it over what it has read and
 * compares the six resulting characters with those in the text. The lookup tables are built at
 * compile time, and nothing is kept between calls. A caller holding 8-bit bytes runs ConvertBits
 * from 8 to 5 before Encode, and from 5 to 8 after Decode.
 */
#include "framework/types/bech32/bech32.h"

#include <array>
#include <cstdint>

namespace framework::types::bech32 {
namespace {

// A letter's position is its 5-bit value: q is 0 and l is 31. The digit 1 is not among them, so
// the last 1 of a valid text can only be the separator.
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Reverse of kCharset by byte value; -1 for characters outside the
// alphabet. A table: a search of the alphabet per character was most of a
// decode.
constexpr std::array<int8_t, 256> CharsetTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < kCharset.size(); ++i) t[static_cast<unsigned char>(kCharset[i])] = static_cast<int8_t>(i);
  return t;
}

int8_t CharsetIndex(char c) {
  static constexpr std::array<int8_t, 256> kTable = CharsetTable();
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  return kTable[static_cast<unsigned char>(c)];
}

// The generator terms for each value of the checksum's top five bits, so
// that a step has no data-dependent branch (a branch per bit mispredicts
// about half the time on address bytes).
constexpr std::array<uint32_t, 32> GenTable() {
  constexpr uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::array<uint32_t, 32> t{};
  // Bit i of top selects kGen[i], so entry 3 is 0x3b6a57b2 ^ 0x26508e6d = 0x1d3ad9df and entry 0
  // stays 0.
  for (uint32_t top = 0; top < 32; ++top) {
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) t[top] ^= kGen[i];
    }
  }
  return t;
}

uint32_t PolyMod(std::string_view hrp, core::BytesView data, size_t trailing_zeros) {
  static constexpr std::array<uint32_t, 32> kTable = GenTable();
  uint32_t chk = 1;
  // chk stays below 2^30, because its low 25 bits move up by five and both v and the table entries
  // fit in 30 bits. That keeps chk >> 25 within the 32 entries.
  auto step = [&chk](uint32_t v) { chk = (((chk & 0x1ffffff) << 5) ^ v) ^ kTable[chk >> 25]; };
  // The prefix goes in twice, high bits first and low five bits after a zero, so the prefix "a"
  // (0x61) gives the steps 3, 0, 1.
  for (char c : hrp) step(static_cast<unsigned char>(c) >> 5);
  step(0);
  for (char c : hrp) step(static_cast<unsigned char>(c) & 31);
  for (char c : data) step(static_cast<unsigned char>(c));
  for (size_t i = 0; i < trailing_zeros; ++i) step(0);
  return chk;
}

// The six checksum characters of lower-case `hrp` and the 5-bit `data`.
std::string Checksum(std::string_view hrp, core::BytesView data) {
  const uint32_t mod = PolyMod(hrp, data, 6) ^ 1;
  std::string out(6, '\0');
  // The first character takes bits 25 to 29 of mod, the last one bits 0 to 4.
  for (int i = 0; i < 6; ++i) out[i] = kCharset[(mod >> (5 * (5 - i))) & 31];
  return out;
}

// The character as the error texts show it: its Unicode code point in UTF-8.
std::string CharText(unsigned char c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

errors::Error InvalidCharacter(unsigned char c) {
  return errors::Newf("invalid character in string: '{}'", CharText(c));
}

}  // namespace

errors::Result<Decoded> Decode(std::string_view text, size_t max_length) {
  // Eight is the shortest possible text: one prefix character, the separator and six checksum
  // characters.
  if (text.size() < 8 || text.size() > max_length) {
    return errors::Fail(errors::Newf("invalid bech32 string length {}", text.size()));
  }
  bool has_lower = false;
  bool has_upper = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 33 || c > 126) return errors::Fail(InvalidCharacter(c));
    has_lower = has_lower || (c >= 'a' && c <= 'z');
    has_upper = has_upper || (c >= 'A' && c <= 'Z');
  }
  if (has_lower && has_upper) return errors::Fail(errors::New("string not all lowercase or all uppercase"));
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const size_t one = lower.rfind('1');
  // Requiring six characters after the separator also keeps the size() - 6 subtractions below from
  // wrapping.
  if (one == std::string::npos || one < 1 || one + 7 > lower.size()) {
    const long long index = one == std::string::npos ? -1 : static_cast<long long>(one);
    return errors::Fail(errors::Newf("invalid separator index {}", index));
  }
  Decoded out;
  out.hrp = lower.substr(0, one);
  const std::string_view chars = std::string_view(lower).substr(one + 1);
  // The checksum characters are looked up too, so a foreign letter among them is reported as such
  // and not as a mismatch.
  core::Bytes groups(chars.size(), '\0');
  for (size_t i = 0; i < chars.size(); ++i) {
    const int8_t v = CharsetIndex(chars[i]);
    if (v < 0) {
      return errors::Fail(
          errors::Newf("invalid character not part of charset: {}", static_cast<int>(static_cast<unsigned char>(chars[i]))));
    }
    groups[i] = static_cast<char>(v);
  }
  const core::BytesView payload = core::BytesView(groups).substr(0, groups.size() - 6);
  const std::string expected = Checksum(out.hrp, payload);
  const std::string_view found = chars.substr(chars.size() - 6);
  if (expected != found) {
    return errors::Fail(errors::Newf("invalid checksum (expected {} got {})", expected, found));
  }
  out.data.assign(payload);
  return out;
}

errors::Result<std::string> Encode(std::string_view hrp, core::BytesView data) {
  std::string out;
  out.reserve(hrp.size() + 1 + data.size() + 6);
  for (char c : hrp) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return errors::Fail(InvalidCharacter(u));
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // A view into out, not a copy; the reserve above covers the whole result, so the later appends
  // do not move the buffer.
  const std::string_view lower(out.data(), hrp.size());
  for (char c : data) {
    if (static_cast<unsigned char>(c) > 31) {
      return errors::Fail(errors::Newf("invalid data byte: {}", static_cast<unsigned char>(c)));
    }
  }
  // The checksum covers the lower-case prefix and the data.
  const uint32_t mod = PolyMod(lower, data, 6) ^ 1;
  out.push_back('1');
  for (char c : data) out.push_back(kCharset[static_cast<unsigned char>(c)]);
  for (int i = 0; i < 6; ++i) out.push_back(kCharset[(mod >> (5 * (5 - i))) & 31]);
  return out;
}

errors::Result<core::Bytes> ConvertBits(core::BytesView data, unsigned from_bits, unsigned to_bits, bool pad) {
  if (from_bits < 1 || from_bits > 8 || to_bits < 1 || to_bits > 8) {
    return errors::Fail(errors::New("only bit groups between 1 and 8 allowed"));
  }
  const uint32_t max_out = (1u << to_bits) - 1;
  uint32_t acc = 0;
  unsigned bits = 0;
  core::Bytes out;
  out.reserve(data.size() * from_bits / to_bits + 1);
  for (char ch : data) {
    const auto v = static_cast<unsigned char>(ch);
    if ((v >> from_bits) != 0) return errors::Fail(errors::Newf("invalid data byte: {}", v));
    // At most 7 bits are pending here and at most 8 arrive, so 16 bits are enough.
    acc = ((acc << from_bits) | v) & 0xffff;  // only the low bits not yet written matter
    bits += from_bits;
    while (bits >= to_bits) {
      bits -= to_bits;
      out.push_back(static_cast<char>((acc >> bits) & max_out));
    }
  }
  // The loop leaves bits below to_bits, so the shift is at least 1. With no bits left, nothing is
  // appended and the unpadded check passes.
  if (pad) {
    if (bits > 0) out.push_back(static_cast<char>((acc << (to_bits - bits)) & max_out));
  } else if (bits >= from_bits || ((acc << (to_bits - bits)) & max_out) != 0) {
    return errors::Fail(errors::New("invalid incomplete group"));
  }
  return out;
}

}  // namespace framework::types::bech32
