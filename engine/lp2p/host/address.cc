#include "engine/lp2p/host/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace engine::lp2p::host {

namespace fe = framework::errors;

namespace {

struct HostPort {
  std::string host, port;
};

// The host and port of a URL's authority, as a URL parser reads them.
fe::Result<HostPort> SplitURL(std::string_view url) {
  // The text must contain "://"; AddressToMultiAddr sees to that before the call.
  const size_t scheme = url.find("://");
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  // Drops any user part: "user@node0:1" leaves "node0:1".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  auto invalid = [&](std::string reason) {
    return fe::Fail(fe::Newf("failed to parse address: parse \"{}\": {}", url, reason));
  };
  HostPort hp;
  std::string_view portPart;
  if (!rest.empty() && rest.front() == '[') {
    // Brackets keep the colons of an IPv6 host apart from the port's: "[::1]:26656" gives "::1"
    // and ":26656".
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return invalid("missing ']' in host");
    hp.host = std::string(rest.substr(1, close - 1));
    portPart = rest.substr(close + 1);
    if (!portPart.empty() && portPart.front() != ':') return invalid("invalid port after host");
  } else {
    const size_t colon = rest.rfind(':');
    hp.host = std::string(rest.substr(0, colon == std::string_view::npos ? rest.size() : colon));
    if (colon != std::string_view::npos) portPart = rest.substr(colon);
    // The last colon was taken as the port's, so another one means an IPv6 address without
    // brackets, such as "::1:80".
    if (hp.host.find(':') != std::string::npos) return invalid("invalid port after host");
  }
  if (!portPart.empty()) {
    // "node0:" leaves no digits, which passes here and ends as "port is empty".
    const std::string_view digits = portPart.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return invalid(fmt::format("invalid port \"{}\" after host", portPart));
    }
    hp.port = std::string(digits);
  }
  for (char c : hp.host) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be refused
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x21 || c == '%') return invalid("invalid character in host name");
  }
  return hp;
}

}  // namespace

fe::Result<Multiaddr> addrToQuicMultiaddr(std::string_view host, std::string_view port) {
  const std::string h(host);
  unsigned char buf[16];
  std::string proto = "dns";
  std::string text = h;
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) {
    proto = "ip4";
  } else if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(buf, kMapped, sizeof kMapped) == 0) {
      char v4[INET_ADDRSTRLEN];
      proto = "ip4";
      text = inet_ntop(AF_INET, buf + 12, v4, sizeof v4);
    } else {
      proto = "ip6";
    }
  }
  return Multiaddr::Parse(fmt::format("/{}/{}/{}/{}/{}", proto, text, "udp", port, "quic-v1"));
}

fe::Result<Multiaddr> AddressToMultiAddr(std::string_view address, std::string_view transport) {
  std::string url(address);
  if (url.find("://") == std::string::npos) url = "tcp://" + url;
  auto hp = SplitURL(url);
  if (!hp) return fe::Fail(hp.error());
  if (hp->host.empty()) return fe::Fail(fe::New("host is empty"));
  if (hp->port.empty()) return fe::Fail(fe::New("port is empty"));
  // Checked last, so a bad host or port is reported ahead of an unsupported transport.
  if (transport != "quic-v1") return fe::Fail(fe::Newf("unsupported transport: {}", transport));
  return addrToQuicMultiaddr(hp->host, hp->port);
}

}  // namespace engine::lp2p::host
