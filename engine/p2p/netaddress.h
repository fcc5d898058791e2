// Network addresses of peers: a node ID with an IP and a TCP port, written
// "ID@host:port", parsed from text (host names resolved through an
// injectable resolver), carried in protobuf by peer exchange, and classed
// by the special-purpose ranges of the IETF RFCs for ranking and filtering.
//
// A NetAddress is a value; once built it is not changed and may be shared
// between threads. The range table is built once and only read.
#ifndef ENGINE_P2P_NETADDRESS_H_
#define ENGINE_P2P_NETADDRESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/libs/net/ip.h"
#include "engine/libs/net/resolver.h"
#include "engine/p2p/p2p.h"
#include "framework/errors/result.h"

namespace olvenar::p2p {
class NetAddress;
}  // namespace olvenar::p2p

namespace engine::p2p {

// The remote end of a TCP connection.
struct TCPAddr {
  engine::libs::net::IP IP;
  uint16_t Port = 0;
  std::string String() const;
};

// Reachability scores of ReachabilityTo, worst to best.
inline constexpr int kReachUnreachable = 0;
inline constexpr int kReachDefault = 1;
inline constexpr int kReachTeredo = 2;
inline constexpr int kReachIPv6Weak = 3;
inline constexpr int kReachIPv4 = 4;
inline constexpr int kReachIPv6Strong = 5;

struct NetAddress {
  p2p::ID ID;                 // may be empty: an address without ID
  engine::libs::net::IP IP;  // text-parsed addresses hold the 16-byte form
  uint16_t Port = 0;

  // "ID@ip:port", or the dial string when the ID is empty.
  std::string String() const;
  // "ip:port", "[ip]:port" for IPv6.
  std::string DialString() const;

  // The same String.
  bool Equals(const NetAddress& other) const;
  // The same dial string, or the same ID when this one has an ID.
  bool Same(const NetAddress& other) const;

  // In order: the ID ("invalid ID: <why>"), a missing IP ("no IP"), an
  // unspecified, documentation (2001:DB8::/32) or broadcast IP ("invalid IP").
  Error Valid() const;
  bool HasID() const { return !ID.empty(); }
  // Loopback or 0.0.0.0/8.
  bool Local() const;
  // Valid and in none of the private, link-local, unique-local, ORCHID and
  // local ranges.
  bool Routable() const;
  // How well we (this address) can reach `other`: kReach* above.
  int ReachabilityTo(const NetAddress& other) const;

  bool RFC1918() const;
  bool RFC3849() const;
  bool RFC3927() const;
  bool RFC3964() const;
  bool RFC4193() const;
  bool RFC4380() const;
  bool RFC4843() const;
  bool RFC4862() const;
  bool RFC6052() const;
  bool RFC6145() const;
  bool OnionCatTor() const;

  olvenar::p2p::NetAddress ToProto() const;
};

// Both give "<nil-NetAddress>" for a missing address.
std::string String(const NetAddress* addr);
std::string DialString(const NetAddress* addr);

// "address (<addr>) does not contain ID"
class ErrNetAddressNoID final : public framework::errors::ErrorValue {
 public:
  explicit ErrNetAddressNoID(std::string addr) : Addr(std::move(addr)) {}
  static Error New(std::string addr);
  std::string Message() const override;
  std::string Addr;
};

// The two address errors that wrap the failure of a step: the text the
// step was given and that failure, which they unwrap to.
class netAddressStepError : public framework::errors::ErrorValue {
 public:
  netAddressStepError(std::string addr, Error err) : Addr(std::move(addr)), Err(std::move(err)) {}
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  std::string Addr;
  Error Err;
};

// "invalid address (<addr>): <err>"
class ErrNetAddressInvalid final : public netAddressStepError {
 public:
  using netAddressStepError::netAddressStepError;
  static Error New(std::string addr, Error err);
  std::string Message() const override;
};

// "error looking up host (<addr>): <err>"
class ErrNetAddressLookup final : public netAddressStepError {
 public:
  using netAddressStepError::netAddressStepError;
  static Error New(std::string addr, Error err);
  std::string Message() const override;
};

// "no ID" for an empty ID; the hex decoder's error for a bad digit or an odd
// length; "invalid hex length - got <n>, expected 20" for any other size.
Error validateID(std::string_view id);

// "<id>@<host:port>" with any protocol prefix of the second text removed.
std::string IDAddressString(std::string_view id, std::string_view protocol_host_port);

// The part between the first and the second "://" (all the rest without a
// second); the text unchanged without any.
std::string removeProtocolIfDefined(std::string_view addr);

// Parses "[protocol://]ID@host:port". The errors, in the order they are
// tried: ErrNetAddressNoID (the full text) without exactly one "@";
// ErrNetAddressInvalid for a bad ID (the text without prefix), a bad
// host:port or an empty host (the host:port text), a bad port (the port
// text); ErrNetAddressLookup when a host name does not resolve. A host name
// takes the first address the resolver returns.
framework::errors::Result<NetAddress> NewNetAddressString(
    std::string_view addr, const engine::libs::net::IPResolver& resolver = engine::libs::net::SystemResolver());

// Each text on its own: the good addresses and the errors, both in input order.
std::pair<std::vector<NetAddress>, std::vector<Error>> NewNetAddressStrings(
    const std::vector<std::string>& addrs,
    const engine::libs::net::IPResolver& resolver = engine::libs::net::SystemResolver());

// The address of a connection's remote end. The ID comes from an
// authenticated key, so a bad one is a programming error: it throws a Panic
// "Invalid ID <id>: <why> (addr: <addr>)".
NetAddress NewNetAddress(const p2p::ID& id, const TCPAddr& addr);

// The IP text must parse ("invalid IP address <ip>") and the port fit 16
// bits ("invalid port number <port>"); the ID is taken as it is.
framework::errors::Result<NetAddress> NetAddressFromProto(const olvenar::p2p::NetAddress& pb);
// Stops at the first failure and returns only that error.
framework::errors::Result<std::vector<NetAddress>> NetAddressesFromProto(
    const std::vector<olvenar::p2p::NetAddress>& pbs);
// Missing entries are skipped.
std::vector<olvenar::p2p::NetAddress> NetAddressesToProto(const std::vector<std::shared_ptr<const NetAddress>>& addrs);

}  // namespace engine::p2p

#endif  // ENGINE_P2P_NETADDRESS_H_
