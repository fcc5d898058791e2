// Multiaddrs from outside: texts and bytes through the parser. Whatever
// parses round-trips through both forms to an equal address.
#include <string>

#include "engine/lp2p/host/address.h"
#include "engine/lp2p/host/multiaddr.h"
#include "fuzz/fuzz_check.h"

namespace host = engine::lp2p::host;

namespace {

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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);
  CheckRoundTrip(host::Multiaddr::Parse(in));
  CheckRoundTrip(host::Multiaddr::FromBytes(in));
  CheckRoundTrip(host::AddressToMultiAddr(in, "quic-v1"));
  return 0;
}
