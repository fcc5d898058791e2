/*
 * Parses, checks, formats and classifies peer addresses written as id@host:port. Text input passes
 * through fixed stages (protocol, ID, host and port split, IP or lookup, port number), and the
 * error type tells which kind of step failed. Addresses from protobuf have their IP and port
 * checked but not their ID, so Valid has to be asked about them separately. The range predicates
 * share one table built on first use, and Valid, Routable and ReachabilityTo are built on top of
 * them.
 */
#include "engine/p2p/netaddress.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "olvenar/p2p/types.pb.h"

namespace engine::p2p {

namespace fe = framework::errors;
using engine::libs::net::IP;
using engine::libs::net::IPNet;

namespace {

// In text an ID is twice this long: 40 hex digits.
constexpr size_t kIDByteLength = 20;

struct Ranges {
  IPNet rfc1918_10 = IPNet::MustParseCIDR("10.0.0.0/8");
  IPNet rfc1918_192 = IPNet::MustParseCIDR("192.168.0.0/16");
  IPNet rfc1918_172 = IPNet::MustParseCIDR("172.16.0.0/12");
  IPNet rfc3849 = IPNet::MustParseCIDR("2001:0DB8::/32");
  IPNet rfc3927 = IPNet::MustParseCIDR("169.254.0.0/16");
  IPNet rfc3964 = IPNet::MustParseCIDR("2002::/16");
  IPNet rfc4193 = IPNet::MustParseCIDR("FC00::/7");
  IPNet rfc4380 = IPNet::MustParseCIDR("2001::/32");
  IPNet rfc4843 = IPNet::MustParseCIDR("2001:10::/28");
  IPNet rfc4862 = IPNet::MustParseCIDR("FE80::/64");
  IPNet rfc6052 = IPNet::MustParseCIDR("64:FF9B::/96");
  // The IPv4-translated prefix, one group higher than the IPv4-mapped ::FFFF:0:0/96; the two are
  // easily confused.
  IPNet rfc6145 = IPNet::MustParseCIDR("::FFFF:0:0:0/96");
  IPNet zero4 = IPNet::MustParseCIDR("0.0.0.0/8");
  IPNet onionCatNet = IPNet::MustParseCIDR("fd87:d87e:eb43::/48");
};

const Ranges& R() {
  // A local static is built once, on the first call, even with several threads, and is ready for
  // callers that run during static initialization.
  static const Ranges r;
  return r;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Standard host:port syntax; an IPv6 host comes in brackets, which are
// removed.
fe::Error SplitHostPort(std::string_view hostport, std::string_view* host, std::string_view* port) {
  auto fail = [&](std::string_view why) { return fe::Newf("address {}: {}", hostport, why); };
  // The last colon separates the port. An IPv6 host without brackets, as in ::1:80, still has
  // colons before it and is refused below.
  const size_t i = hostport.rfind(':');
  if (i == std::string_view::npos) return fail("missing port in address");
  // Where the searches for stray brackets begin: j for '[' and k for ']'. A bracketed host moves
  // them past its own pair.
  size_t j = 0, k = 0;
  // hostport cannot be empty here, since a colon was found in it.
  if (hostport[0] == '[') {
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail("missing port in address");
    // The closing bracket must stand right before the last colon: [::1]:80:90 has too many colons,
    // while [::1]x:80 counts as missing its port.
    if (end + 1 != i) return fail(hostport[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    *host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    *host = hostport.substr(0, i);
    if (host->find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  if (hostport.find('[', j) != std::string_view::npos) return fail("unexpected '[' in address");
  if (hostport.find(']', k) != std::string_view::npos) return fail("unexpected ']' in address");
  *port = hostport.substr(i + 1);
  return {};
}

// A decimal number of at most 16 bits; an overflow is reported as soon as
// it happens, before any later bad character.
fe::Result<uint16_t> ParsePort(std::string_view s) {
  // An address ending in its colon, like host:, brings an empty port here.
  if (s.empty()) return fe::Fail(fe::Newf("parsing \"{}\": invalid syntax", s));
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fe::Fail(fe::Newf("parsing \"{}\": invalid syntax", s));
    n = n * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so n is at most 65535 before the next one and the 32-bit product
    // cannot wrap. For 70000x the fifth digit already gives "out of range" and the x is never
    // reached. Leading zeros are fine: 0080 is 80.
    if (n > 0xffff) return fe::Fail(fe::Newf("parsing \"{}\": value out of range", s));
  }
  return static_cast<uint16_t>(n);
}

}  // namespace

std::string TCPAddr::String() const {
  const std::string ip = IP.String();
  return ip.find(':') != std::string::npos ? fmt::format("[{}]:{}", ip, Port) : fmt::format("{}:{}", ip, Port);
}

Error ErrNetAddressNoID::New(std::string addr) { return Error(std::make_shared<ErrNetAddressNoID>(std::move(addr))); }
std::string ErrNetAddressNoID::Message() const { return fmt::format("address ({}) does not contain ID", Addr); }

Error ErrNetAddressInvalid::New(std::string addr, Error err) {
  return Error(std::make_shared<ErrNetAddressInvalid>(std::move(addr), std::move(err)));
}
std::string ErrNetAddressInvalid::Message() const { return fmt::format("invalid address ({}): {}", Addr, Err.Message()); }

Error ErrNetAddressLookup::New(std::string addr, Error err) {
  return Error(std::make_shared<ErrNetAddressLookup>(std::move(addr), std::move(err)));
}
std::string ErrNetAddressLookup::Message() const {
  return fmt::format("error looking up host ({}): {}", Addr, Err.Message());
}

// An empty Error means the ID is valid. Both letter cases pass, and nothing is normalized, so IDs
// differing in case remain different strings.
Error validateID(std::string_view id) {
  if (id.empty()) return fe::New("no ID");
  // A bad digit is reported before an odd length, as a decoder reading pairs
  // from the front does.
  for (size_t i = 0; i < id.size(); ++i) {
    if (!IsHexDigit(id[i])) {
      // Without the cast, a byte of 0x80 or above could be negative as a plain char and print with
      // a minus sign.
      return fe::Newf("invalid hex byte 0x{:02X} at position {}", static_cast<unsigned char>(id[i]), i);
    }
  }
  if (id.size() % 2 != 0) return fe::New("odd length hex string");
  if (id.size() / 2 != kIDByteLength) {
    return fe::Newf("invalid hex length - got {}, expected {}", id.size() / 2, kIDByteLength);
  }
  return {};
}

std::string removeProtocolIfDefined(std::string_view addr) {
  const size_t first = addr.find("://");
  if (first == std::string_view::npos) return std::string(addr);
  const std::string_view rest = addr.substr(first + 3);
  return std::string(rest.substr(0, rest.find("://")));
}

std::string IDAddressString(std::string_view id, std::string_view protocol_host_port) {
  return fmt::format("{}@{}", id, removeProtocolIfDefined(protocol_host_port));
}

fe::Result<NetAddress> NewNetAddressString(std::string_view addr, const engine::libs::net::IPResolver& resolver) {
  // This string owns the text that id, host and port_text point into, so it has to live until the
  // result is built from copies.
  const std::string addr_without_protocol = removeProtocolIfDefined(addr);
  const std::string_view rest = addr_without_protocol;
  const size_t at = rest.find('@');
  // Exactly one '@' is required; a@b@c is reported as lacking an ID too. This error quotes the
  // input as given, protocol included, unlike the later ones.
  if (at == std::string_view::npos || rest.find('@', at + 1) != std::string_view::npos) {
    return fe::Fail(ErrNetAddressNoID::New(std::string(addr)));
  }
  const std::string_view id = rest.substr(0, at);
  const std::string_view hostport = rest.substr(at + 1);
  // Checked before the host, so a malformed ID never costs a lookup.
  if (Error err = validateID(id)) return fe::Fail(ErrNetAddressInvalid::New(addr_without_protocol, err));

  std::string_view host, port_text;
  if (Error err = SplitHostPort(hostport, &host, &port_text)) {
    return fe::Fail(ErrNetAddressInvalid::New(std::string(hostport), err));
  }
  if (host.empty()) return fe::Fail(ErrNetAddressInvalid::New(std::string(hostport), fe::New("host is empty")));

  IP ip;
  // A literal IP bypasses the resolver; a name takes the first address the resolver returns.
  if (auto literal = IP::Parse(host)) {
    ip = *literal;
  } else {
    auto found = resolver.LookupIP(host);
    if (!found) return fe::Fail(ErrNetAddressLookup::New(std::string(host), found.error()));
    if (found->empty()) {
      return fe::Fail(ErrNetAddressLookup::New(std::string(host), fe::Newf("lookup {}: no such host", host)));
    }
    ip = found->front();
  }

  // The port number is parsed last, so when a name fails to resolve and the port is bad as well,
  // the lookup error is the one returned.
  auto port = ParsePort(port_text);
  if (!port) return fe::Fail(ErrNetAddressInvalid::New(std::string(port_text), port.error()));
  return NetAddress{std::string(id), ip, *port};
}

// A bad entry does not stop the rest. Both lists keep the input order, but positions in them no
// longer match positions in addrs.
std::pair<std::vector<NetAddress>, std::vector<Error>> NewNetAddressStrings(
    const std::vector<std::string>& addrs, const engine::libs::net::IPResolver& resolver) {
  std::pair<std::vector<NetAddress>, std::vector<Error>> out;
  for (const std::string& a : addrs) {
    auto na = NewNetAddressString(a, resolver);
    if (na) {
      out.first.push_back(std::move(*na));
    } else {
      out.second.push_back(na.error());
    }
  }
  return out;
}

// For callers that already hold a valid ID: a bad one throws a panic here instead of coming back
// as an error.
NetAddress NewNetAddress(const p2p::ID& id, const TCPAddr& addr) {
  if (Error err = validateID(id)) {
    throw fe::Panic(fmt::format("Invalid ID {}: {} (addr: {})", id, err.Message(), addr.String()));
  }
  return NetAddress{id, addr.IP, addr.Port};
}

fe::Result<NetAddress> NetAddressFromProto(const olvenar::p2p::NetAddress& pb) {
  auto ip = IP::Parse(pb.ip());
  if (!ip) return fe::Fail(fe::Newf("invalid IP address {}", pb.ip()));
  // Must come before the narrowing below, which would turn 65616 into port 80.
  if (pb.port() > 0xffff) return fe::Fail(fe::Newf("invalid port number {}", pb.port()));
  return NetAddress{pb.id(), *ip, static_cast<uint16_t>(pb.port())};
}

fe::Result<std::vector<NetAddress>> NetAddressesFromProto(const std::vector<olvenar::p2p::NetAddress>& pbs) {
  std::vector<NetAddress> out;
  out.reserve(pbs.size());
  for (const auto& pb : pbs) {
    auto na = NetAddressFromProto(pb);
    // One bad entry fails the whole list, whereas NewNetAddressStrings collects errors and carries
    // on.
    if (!na) return fe::Fail(na.error());
    out.push_back(std::move(*na));
  }
  return out;
}

std::vector<olvenar::p2p::NetAddress> NetAddressesToProto(const std::vector<std::shared_ptr<const NetAddress>>& addrs) {
  std::vector<olvenar::p2p::NetAddress> out;
  for (const auto& a : addrs) {
    // Null entries are skipped, so the result can be shorter than the input.
    if (a) out.push_back(a->ToProto());
  }
  return out;
}

olvenar::p2p::NetAddress NetAddress::ToProto() const {
  olvenar::p2p::NetAddress pb;
  pb.set_id(ID);
  pb.set_ip(IP.String());
  pb.set_port(Port);
  return pb;
}

std::string NetAddress::DialString() const { return TCPAddr{IP, Port}.String(); }

std::string NetAddress::String() const { return ID.empty() ? DialString() : IDAddressString(ID, DialString()); }

std::string String(const NetAddress* addr) { return addr ? addr->String() : "<nil-NetAddress>"; }
std::string DialString(const NetAddress* addr) { return addr ? addr->DialString() : "<nil-NetAddress>"; }

// Compares the full text, so ID, IP and port must all agree.
bool NetAddress::Equals(const NetAddress& other) const { return String() == other.String(); }

bool NetAddress::Same(const NetAddress& other) const {
  // Either the same IP and port or the same non-empty ID is enough. Two addresses without IDs
  // therefore match by endpoint alone. The relation is not transitive: A may share an endpoint
  // with B, and B an ID with C, while A and C share nothing.
  return DialString() == other.DialString() || (!ID.empty() && ID == other.ID);
}

Error NetAddress::Valid() const {
  if (Error err = validateID(ID)) return fe::WithCause("invalid ID: " + err.Message(), err);
  if (IP.empty()) return fe::New("no IP");
  // Refuses the unspecified address, the documentation range and the IPv4 broadcast address. The
  // port is not examined, so port 0 passes.
  if (IP.IsUnspecified() || RFC3849() || IP.Equal(engine::libs::net::IP::V4(255, 255, 255, 255))) return fe::New("invalid IP");
  return {};
}

bool NetAddress::Local() const { return IP.IsLoopback() || R().zero4.Contains(IP); }

bool NetAddress::Routable() const {
  // Valid returns an Error, which is true when the address is bad. An address without an ID is
  // thus never routable, however public its IP.
  if (Valid()) return false;
  return !(RFC1918() || RFC3927() || RFC4862() || RFC4193() || RFC4843() || Local());
}

// Rates how well this address can reach o; the order of the checks decides. An unroutable source
// ends it at once. A Teredo source is handled apart, an IPv4 source reaches nothing but routable
// IPv4, and what remains below is an IPv6 source that is not Teredo.
int NetAddress::ReachabilityTo(const NetAddress& o) const {
  if (!Routable()) return kReachUnreachable;
  if (RFC4380()) {
    if (!o.Routable()) return kReachDefault;
    if (o.RFC4380()) return kReachTeredo;
    if (o.IP.Is4()) return kReachIPv4;
    return kReachIPv6Weak;
  }
  if (IP.Is4()) return o.Routable() && o.IP.Is4() ? kReachIPv4 : kReachDefault;
  if (!o.Routable()) return kReachDefault;
  if (o.RFC4380()) return kReachTeredo;
  if (o.IP.Is4()) return kReachIPv4;
  // IPv6 targets in the 6to4 or IPv4 translation ranges rate as weak; other routable IPv6 targets
  // rate as strong.
  if (o.RFC3964() || o.RFC6052() || o.RFC6145()) return kReachIPv6Weak;
  return kReachIPv6Strong;
}

bool NetAddress::RFC1918() const {
  return R().rfc1918_10.Contains(IP) || R().rfc1918_192.Contains(IP) || R().rfc1918_172.Contains(IP);
}
bool NetAddress::RFC3849() const { return R().rfc3849.Contains(IP); }
bool NetAddress::RFC3927() const { return R().rfc3927.Contains(IP); }
// This range, like those of RFC6052 and RFC6145, does not make an address unroutable; it matters
// when rating the target in ReachabilityTo.
bool NetAddress::RFC3964() const { return R().rfc3964.Contains(IP); }
bool NetAddress::RFC4193() const { return R().rfc4193.Contains(IP); }
bool NetAddress::RFC4380() const { return R().rfc4380.Contains(IP); }
bool NetAddress::RFC4843() const { return R().rfc4843.Contains(IP); }
bool NetAddress::RFC4862() const { return R().rfc4862.Contains(IP); }
bool NetAddress::RFC6052() const { return R().rfc6052.Contains(IP); }
bool NetAddress::RFC6145() const { return R().rfc6145.Contains(IP); }
// This prefix lies inside FC00::/7, so RFC4193 matches these addresses too and Routable refuses
// them.
bool NetAddress::OnionCatTor() const { return R().onionCatNet.Contains(IP); }

}  // namespace engine::p2p
