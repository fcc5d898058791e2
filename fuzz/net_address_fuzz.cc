// Network addresses as configuration and peers give them: the input is
// parsed as an address text (host names go to an in-process resolver, never
// the network) and decoded as a peer-exchange protobuf address. Nothing
// throws; a parsed address prints a text that parses back to it, and its
// protobuf form converts back to it.
#include <string>

#include "engine/p2p/netaddress.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/p2p/types.pb.h"

namespace {

namespace fe = framework::errors;
using engine::libs::net::IP;
using engine::p2p::NetAddress;

// Names ending in ".ok" resolve to addresses made from their bytes (an IPv4
// one first when the name is short); every other name fails.
class InProcessResolver final : public engine::libs::net::IPResolver {
 public:
  fe::Result<std::vector<IP>> LookupIP(std::string_view host) const override {
    if (host.size() < 3 || host.substr(host.size() - 3) != ".ok") {
      return fe::Fail(fe::Newf("lookup {}: no such host", host));
    }
    std::string raw(host);
    raw.resize(16, '\0');
    std::vector<IP> ips;
    if (host.size() < 8) ips.push_back(IP::FromBytes(raw.substr(0, 4)).To16());
    ips.push_back(IP::FromBytes(raw));
    return ips;
  }
};

void CheckAddress(const NetAddress& a, const InProcessResolver& resolver) {
  (void)a.Valid();
  FUZZ_CHECK(!a.Routable() || !a.Valid());
  const int reach = a.ReachabilityTo(a);
  FUZZ_CHECK(reach >= engine::p2p::kReachUnreachable && reach <= engine::p2p::kReachIPv6Strong);
  auto back = engine::p2p::NetAddressFromProto(a.ToProto());
  FUZZ_CHECK(back.has_value() && back->Equals(a) && back->IP.Equal(a.IP));
  if (a.HasID() && !engine::p2p::validateID(a.ID)) {
    auto again = engine::p2p::NewNetAddressString(a.String(), resolver);
    FUZZ_CHECK(again.has_value() && again->Equals(a) && again->IP.Equal(a.IP) && again->Port == a.Port);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const InProcessResolver resolver;
  const std::string_view in = fuzz::AsView(data, size);

  if (auto parsed = engine::p2p::NewNetAddressString(in, resolver)) {
    FUZZ_CHECK(!engine::p2p::validateID(parsed->ID));
    CheckAddress(*parsed, resolver);
  } else {
    FUZZ_CHECK(parsed.error());
  }

  olvenar::p2p::NetAddress pb;
  if (pb.ParseFromArray(in.data(), static_cast<int>(in.size()))) {
    if (auto a = engine::p2p::NetAddressFromProto(pb)) CheckAddress(*a, resolver);
  }
  return 0;
}
