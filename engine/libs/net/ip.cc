/*
 * Converts addresses between text, 4 bytes and 16 bytes, and tests them against ranges. To4 and
 * To16 are the base of the rest: classification, comparison and printing go through them so that
 * both forms of an IPv4 address behave alike. A missing address has length 0 and passes through
 * the conversions as missing.
 */
#include "engine/libs/net/ip.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace engine::libs::net {

namespace {

constexpr uint8_t kV4InV6Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

IP IP::FromBytes(std::string_view raw) {
  IP ip;
  if (raw.size() != 4 && raw.size() != 16) return ip;
  std::memcpy(ip.b_, raw.data(), raw.size());
  ip.len_ = raw.size();
  return ip;
}

IP IP::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t raw[4] = {a, b, c, d};
  return FromBytes(std::string_view(reinterpret_cast<const char*>(raw), 4)).To16();
}

std::optional<IP> IP::Parse(std::string_view text) {
  // inet_pton stops at a NUL, which would accept "1.2.3.4\0anything".
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  uint8_t raw[16];
  if (text.find(':') == std::string_view::npos) {
    if (inet_pton(AF_INET, s.c_str(), raw) != 1) return std::nullopt;
    return FromBytes(std::string_view(reinterpret_cast<const char*>(raw), 4)).To16();
  }
  if (inet_pton(AF_INET6, s.c_str(), raw) != 1) return std::nullopt;
  return FromBytes(std::string_view(reinterpret_cast<const char*>(raw), 16));
}

IP IP::To4() const {
  if (len_ == 4) return *this;
  if (len_ == 16 && std::memcmp(b_, kV4InV6Prefix, 12) == 0) {
    return FromBytes(std::string_view(reinterpret_cast<const char*>(b_ + 12), 4));
  }
  return IP();
}

IP IP::To16() const {
  if (len_ != 4) return *this;
  IP ip;
  std::memcpy(ip.b_, kV4InV6Prefix, 12);
  std::memcpy(ip.b_ + 12, b_, 4);
  ip.len_ = 16;
  return ip;
}

bool IP::IsLoopback() const {
  if (IP v4 = To4(); !v4.empty()) return v4.b_[0] == 127;
  static const IP kLoopback6 = *Parse("::1");
  return Equal(kLoopback6);
}

bool IP::IsUnspecified() const {
  static const IP kZero4 = V4(0, 0, 0, 0);
  static const IP kZero6 = *Parse("::");
  return Equal(kZero4) || Equal(kZero6);
}

bool IP::Equal(const IP& other) const {
  // Two missing addresses are equal here, as zero bytes are compared. A missing one against a
  // present one fails the length test below.
  if (len_ == other.len_) return std::memcmp(b_, other.b_, len_) == 0;
  const IP a = To16(), b = other.To16();
  return a.len_ == 16 && b.len_ == 16 && std::memcmp(a.b_, b.b_, 16) == 0;
}

std::string IP::String() const {
  if (len_ == 0) return "<nil>";
  if (IP v4 = To4(); !v4.empty()) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) out += '.';
      out += std::to_string(v4.b_[i]);
    }
    return out;
  }
  // The first longest run of zero groups, if it spans at least two.
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && b_[2 * j] == 0 && b_[2 * j + 1] == 0) ++j;
    // Strictly longer, so the first of two equal runs wins.
    if (j - i > best_len) best = i, best_len = j - i;
    i = j > i ? j : i + 1;
  }
  if (best_len < 2) best = -1, best_len = 0;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // No colon right after "::", which already ends in one. For 2001:db8::1 the run is best = 2,
    // best_len = 5, so group 7 follows directly.
    if (i > 0 && i != best + best_len) out += ':';
    char hex[8];
    auto r = std::to_chars(hex, hex + sizeof(hex), (unsigned{b_[2 * i]} << 8) | b_[2 * i + 1], 16);
    out.append(hex, r.ptr);
  }
  return out;
}

IPNet IPNet::MustParseCIDR(std::string_view cidr) {
  const size_t slash = cidr.find('/');
  std::optional<IP> ip = slash == std::string_view::npos ? std::nullopt : IP::Parse(cidr.substr(0, slash));
  int bits = -1;
  if (ip) {
    const std::string_view b = cidr.substr(slash + 1);
    auto r = std::from_chars(b.data(), b.data() + b.size(), bits);
    // Digits must fill the whole rest: "8x" stops early and an empty text fails, and both leave -1
    // for the check below.
    if (r.ec != std::errc() || r.ptr != b.data() + b.size()) bits = -1;
  }
  IPNet n;
  // The family follows the way the text is written, so a range written as ::ffff:a.b.c.d/n stays a
  // 16-byte one.
  const bool v4 = ip && cidr.substr(0, slash).find(':') == std::string_view::npos;
  n.net_ = ip ? (v4 ? ip->To4() : *ip) : IP();
  // The prefix may be at most 32 bits for IPv4 and 128 for IPv6, which also keeps the loop in
  // Contains within the address bytes.
  if (!ip || bits < 0 || bits > static_cast<int>(8 * n.net_.size())) {
    throw std::invalid_argument("bad CIDR range " + std::string(cidr));
  }
  n.bits_ = bits;
  return n;
}

bool IPNet::Contains(const IP& ip) const {
  // An IPv4 address is compared in its 4-byte form, so a mapped one never
  // falls into an IPv6 range.
  const IP x = ip.Is4() ? ip.To4() : ip;
  if (x.size() != net_.size()) return false;
  const uint8_t* a = x.data();
  const uint8_t* n = net_.data();
  int left = bits_;
  for (size_t i = 0; left > 0; ++i, left -= 8) {
    // For /12 the first byte is compared whole and the second with 0xff << 4, that is 0xf0. For /0
    // the loop does not run and the whole family matches.
    const uint8_t mask = left >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - left));
    if ((a[i] & mask) != (n[i] & mask)) return false;
  }
  return true;
}

}  // namespace engine::libs::net
