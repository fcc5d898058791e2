// A peer's libp2p address info, the bootstrap peers of the configuration,
// and a peer's NetAddress.
#ifndef ENGINE_LP2P_HOST_ADDR_INFO_H_
#define ENGINE_LP2P_HOST_ADDR_INFO_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/config.h"
#include "engine/libs/net/resolver.h"
#include "engine/lp2p/host/multiaddr.h"
#include "engine/lp2p/host/peer_id.h"
#include "engine/p2p/netaddress.h"
#include "framework/errors/result.h"

namespace engine::lp2p::host {

struct AddrInfo {
  PeerID ID;
  std::vector<Multiaddr> Addrs;
  bool operator==(const AddrInfo&) const = default;
};

struct BootstrapPeer {
  host::AddrInfo AddrInfo;
  bool Private = false;
  bool Persistent = false;
  bool Unconditional = false;
};

// One QUIC multiaddr of `host` (an address text, see AddressToMultiAddr)
// for the peer of the base58 `id`. Errors: "failed to convert host to
// multiaddr: %w", "failed to decode id: %w".
framework::errors::Result<AddrInfo> AddrInfoFromHostAndID(std::string_view host, std::string_view id);

// The configured bootstrap peers by ID; when two entries carry one ID the
// first stays. Error: "[%s, %s]: %w" with the entry's host and id.
framework::errors::Result<std::map<PeerID, BootstrapPeer>> BootstrapPeersFromConfig(
    const engine::config::LibP2PConfig& cfg);

// "<empty>", or the addresses' texts joined by ", ".
std::string multiAddrStr(const std::vector<Multiaddr>& addrs);

// The NetAddress of a peer from its first multiaddr: ID the base58 peer
// ID; a name is resolved and its first IPv4 answer taken (else its first).
// IPv6 addresses are refused. Errors: "no addresses", the dial-argument
// error, "invalid address %s", "unable to resolve address %s",
// "invalid port %s".
framework::errors::Result<engine::p2p::NetAddress> netAddressFromPeer(
    const AddrInfo& info, const engine::libs::net::IPResolver& resolver = engine::libs::net::SystemResolver());

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_ADDR_INFO_H_
