// IP addresses and CIDR ranges as the peer-to-peer layer reads them.
//
// An IP holds 4 or 16 bytes, or nothing (a missing address). Text is parsed
// into the 16-byte form, so an IPv4 address usually travels as its
// IPv4-mapped form (::ffff:a.b.c.d); both forms of one IPv4 address are
// Equal, print the same dotted text and count as IPv4 (To4). Values are
// immutable and may be shared between threads.
#ifndef ENGINE_LIBS_NET_IP_H_
#define ENGINE_LIBS_NET_IP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::libs::net {

class IP {
 public:
  IP() = default;  // missing
  // 4 or 16 raw bytes; anything else gives the missing address.
  static IP FromBytes(std::string_view raw);
  // The 16-byte form of a.b.c.d.
  static IP V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // A dotted IPv4 text (four decimal parts, no leading zeros) or an IPv6
  // text (hex groups, one "::", a dotted tail allowed; no zone), always in
  // the 16-byte form; nullopt for anything else.
  static std::optional<IP> Parse(std::string_view text);

  bool empty() const { return len_ == 0; }
  size_t size() const { return len_; }
  const uint8_t* data() const { return b_; }
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(b_), len_}; }

  // The 4-byte form when this is an IPv4 address (4 bytes, or 16 bytes with
  // the ::ffff:0:0/96 prefix); the missing address otherwise.
  IP To4() const;
  bool Is4() const { return !To4().empty(); }
  // The 16-byte form; the missing address stays missing.
  IP To16() const;

  // 127.0.0.0/8 or ::1.
  bool IsLoopback() const;
  // 0.0.0.0 or ::.
  bool IsUnspecified() const;

  // The same address, whichever form each side holds.
  bool Equal(const IP& other) const;

  // Dotted text for IPv4 (either form); otherwise lower-case hex groups
  // without leading zeros, the first longest run of two or more zero groups
  // written "::"; "<nil>" for the missing address.
  std::string String() const;

 private:
  uint8_t b_[16] = {};
  size_t len_ = 0;
};

// A CIDR range of one family. An IPv4 range contains IPv4 addresses in
// either form; an IPv6 range only IPv6 addresses that are not IPv4-mapped.
class IPNet {
 public:
  // "a.b.c.d/n" or "ipv6/n"; a malformed text is a programming error here
  // (the ranges are constants) and throws std::invalid_argument.
  static IPNet MustParseCIDR(std::string_view cidr);

  bool Contains(const IP& ip) const;

 private:
  IP net_;  // 4 bytes for an IPv4 range, 16 for IPv6
  int bits_ = 0;
};

}  // namespace engine::libs::net

#endif  // ENGINE_LIBS_NET_IP_H_
