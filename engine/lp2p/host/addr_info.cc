/*
 * Builds peer address records from configured host and ID texts, and turns such a record back into
 * the IP and port form of a NetAddress. BootstrapPeersFromConfig runs each entry through
 * AddrInfoFromHostAndID and collects the results by decoded ID. netAddressFromPeer goes the other
 * way from the first address's dial arguments and asks the resolver only when the host is not an
 * IP literal.
 */
#include "engine/lp2p/host/addr_info.h"

#include <charconv>

#include "engine/lp2p/host/address.h"

namespace engine::lp2p::host {

namespace fe = framework::errors;
namespace net = engine::libs::net;

fe::Result<AddrInfo> AddrInfoFromHostAndID(std::string_view host, std::string_view id) {
  auto addr = AddressToMultiAddr(host, "quic-v1");
  if (!addr) return fe::Fail(fe::Wrap(addr.error(), "failed to convert host to multiaddr"));
  auto peer = DecodePeerID(id);
  if (!peer) return fe::Fail(fe::Wrap(peer.error(), "failed to decode id"));
  return AddrInfo{*peer, {*addr}};
}

fe::Result<std::map<PeerID, BootstrapPeer>> BootstrapPeersFromConfig(const engine::config::LibP2PConfig& cfg) {
  std::map<PeerID, BootstrapPeer> out;
  for (const auto& entry : cfg.BootstrapPeers) {
    auto info = AddrInfoFromHostAndID(entry.Host, entry.ID);
    // One bad entry fails the whole configuration; no partial map is returned.
    if (!info) return fe::Fail(fe::Wrapf(info.error(), "[{}, {}]", entry.Host, entry.ID));
    // try_emplace leaves an existing entry as it is, flags included.
    out.try_emplace(info->ID, BootstrapPeer{*info, entry.Private, entry.Persistent, entry.Unconditional});
  }
  return out;
}

std::string multiAddrStr(const std::vector<Multiaddr>& addrs) {
  if (addrs.empty()) return "<empty>";
  std::string out;
  for (const auto& a : addrs) {
    if (!out.empty()) out += ", ";
    out += a.String();
  }
  return out;
}

fe::Result<engine::p2p::NetAddress> netAddressFromPeer(const AddrInfo& info, const net::IPResolver& resolver) {
  if (info.Addrs.empty()) return fe::Fail(fe::New("no addresses"));
  auto args = info.Addrs.front().DialArgs();
  if (!args) return fe::Fail(args.error());
  const std::string& hostPort = args->second;
  const size_t colon = hostPort.find(':');
  // Exactly one colon is allowed, which is what turns away IPv6 literals: "[::1]:26656" has more.
  if (colon == std::string::npos || hostPort.find(':', colon + 1) != std::string::npos) {
    return fe::Fail(fe::Newf("invalid address {}", hostPort));
  }
  const std::string host = hostPort.substr(0, colon);
  const std::string port = hostPort.substr(colon + 1);

  net::IP ip;
  if (auto parsed = net::IP::Parse(host)) {
    ip = *parsed;
  } else {
    auto answers = resolver.LookupIP(host);
    if (!answers || answers->empty()) return fe::Fail(fe::Newf("unable to resolve address {}", host));
    ip = answers->front();
    for (const auto& a : *answers) {
      if (a.Is4()) {
        ip = a;
        break;
      }
    }
  }
  unsigned p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The whole text must be used, so "80x" fails at the 'x'. The upper bound keeps the cast to
  // uint16_t below from losing bits.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p > 65535) {
    return fe::Fail(fe::Newf("invalid port {}", port));
  }
  engine::p2p::NetAddress out;
  out.ID = info.ID.String();
  out.IP = ip;
  out.Port = static_cast<uint16_t>(p);
  return out;
}

}  // namespace engine::lp2p::host
