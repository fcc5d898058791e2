// Multiaddrs from outside: texts and bytes through the parser. Whatever
// parses round-trips through both forms to an equal address, and goes as a
// peer's first address through netAddressFromPeer (names answered by a
// fixed resolver, never the system's).
#include <string>
#include <vector>

#include "engine/lp2p/host/addr_info.h"
#include "engine/lp2p/host/address.h"
#include "engine/lp2p/host/multiaddr.h"
#include "fuzz/fuzz_check.h"

namespace host = engine::lp2p::host;
namespace net = engine::libs::net;

namespace {

// Any name: an IPv6 answer before an IPv4 one; "none" has no answer.
class FixedResolver final : public net::IPResolver {
 public:
  framework::errors::Result<std::vector<net::IP>> LookupIP(std::string_view name) const override {
    if (name == "none") return framework::errors::Fail(framework::errors::New("no such host"));
    return std::vector<net::IP>{*net::IP::Parse("::1"), *net::IP::Parse("10.0.0.1")};
  }
};

void CheckNetAddress(const host::Multiaddr& m) {
  static const FixedResolver resolver;
  static const host::PeerID id = *host::PeerIDFromBytes(std::string("\x00\x02\x08\x01", 4));
  auto na = host::netAddressFromPeer(host::AddrInfo{id, {m}}, resolver);
  if (!na) {
    FUZZ_CHECK(static_cast<bool>(na.error()));
    return;
  }
  FUZZ_CHECK(na->ID == id.String());
  // IPv6 is refused; a name gives its IPv4 answer.
  FUZZ_CHECK(na->IP.Is4());
}

void CheckRoundTrip(const framework::errors::Result<host::Multiaddr>& m) {
  if (!m) {
    FUZZ_CHECK(static_cast<bool>(m.error()));
    return;
  }
  auto fromText = host::Multiaddr::Parse(m->String());
  FUZZ_CHECK(fromText.has_value() && *fromText == *m);
  auto fromBytes = host::Multiaddr::FromBytes(m->Bytes());
  FUZZ_CHECK(fromBytes.has_value() && *fromBytes == *m);
  (void)m->DialArgs();
  (void)m->SplitPeer();
  CheckNetAddress(*m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);
  CheckRoundTrip(host::Multiaddr::Parse(in));
  CheckRoundTrip(host::Multiaddr::FromBytes(in));
  CheckRoundTrip(host::AddressToMultiAddr(in, "quic-v1"));
  return 0;
}
