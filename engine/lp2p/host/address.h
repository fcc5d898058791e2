// The engine's address texts as QUIC multiaddrs.
#ifndef ENGINE_LP2P_HOST_ADDRESS_H_
#define ENGINE_LP2P_HOST_ADDRESS_H_

#include <string_view>

#include "engine/lp2p/host/multiaddr.h"
#include "framework/errors/result.h"

namespace engine::lp2p::host {

// "tcp://0.0.0.0:26656", "0.0.0.0:26656" or "node0:26656" as
// /ip4|ip6|dns/<host>/udp/<port>/quic-v1: the scheme is ignored (a bare
// host:port is taken as tcp://), so a listen address written for TCP keeps
// its port and is served over UDP. Errors, in this order: "failed to parse
// address: %w", "host is empty", "port is empty", "unsupported transport: %s".
framework::errors::Result<Multiaddr> AddressToMultiAddr(std::string_view address, std::string_view transport);

// An IP literal gives ip4 (also an IPv4-mapped IPv6 address) or ip6 (without
// brackets); anything else stays a name for the host to resolve (dns).
framework::errors::Result<Multiaddr> addrToQuicMultiaddr(std::string_view host, std::string_view port);

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_ADDRESS_H_
