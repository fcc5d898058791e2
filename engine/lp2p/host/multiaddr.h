// Multiaddrs of the protocols this transport uses: ip4, ip6, dns, udp,
// quic-v1 and p2p, in their text form ("/ip4/127.0.0.1/udp/26656/quic-v1")
// and their binary form (per component: the protocol code as a varint, then
// its value: 4 or 16 address bytes, a 2-byte big-endian port, or a
// varint-length-prefixed name or peer-ID multihash).
//
// Parsing refuses what it does not know, so outside input gets a clear error.
#ifndef ENGINE_LP2P_HOST_MULTIADDR_H_
#define ENGINE_LP2P_HOST_MULTIADDR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/lp2p/host/peer_id.h"
#include "framework/errors/result.h"

namespace engine::lp2p::host {

enum class Protocol : uint32_t {
  kIP4 = 0x04,
  kUDP = 0x0111,
  kDNS = 0x35,
  kIP6 = 0x29,
  kP2P = 0x01a5,
  kQUICv1 = 0x01cc,
};

// The protocol's text name ("ip4", "quic-v1", ...).
std::string_view ProtocolName(Protocol p);

struct Component {
  Protocol protocol;
  // The value in binary form: address bytes, 2 port bytes, name bytes or
  // multihash bytes; empty for quic-v1.
  std::string value;
  bool operator==(const Component&) const = default;
};

class Multiaddr {
 public:
  Multiaddr() = default;

  // Errors: "failed to parse multiaddr %q: %s" with the reason ("must begin
  // with /", "empty multiaddr", "unknown protocol %s", "missing value for
  // %s", "invalid value %q for %s").
  static framework::errors::Result<Multiaddr> Parse(std::string_view text);
  // Errors: "failed to decode multiaddr: %s" with the reason ("unknown
  // protocol code %d", "truncated %s", "invalid value for %s",
  // "empty multiaddr").
  static framework::errors::Result<Multiaddr> FromBytes(std::string_view bytes);

  std::string String() const;
  std::string Bytes() const;
  const std::vector<Component>& Components() const { return components_; }
  bool Empty() const { return components_.empty(); }

  // The peer ID of a trailing /p2p component, and the address without it.
  std::pair<Multiaddr, PeerID> SplitPeer() const;
  Multiaddr WithPeer(const PeerID& id) const;

  // The network ("udp4", "udp6" or "udp" for a name) and "host:port"
  // ("[addr]:port" for ip6) of an /ip4|ip6|dns/.../udp/... address. Error:
  // "%s is not a udp address".
  framework::errors::Result<std::pair<std::string, std::string>> DialArgs() const;

  bool operator==(const Multiaddr&) const = default;

 private:
  std::vector<Component> components_;
};

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_MULTIADDR_H_
