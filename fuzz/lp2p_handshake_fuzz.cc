// Bytes as the peer's side of a handshake: multistream-select messages and
// the certificate with its libp2p key extension.
#include <string>

#include "engine/lp2p/host/multistream.h"
#include "engine/lp2p/host/tls_key.h"
#include "fuzz/fuzz_check.h"

namespace host = engine::lp2p::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);

  // Lines until the bytes run out or one is refused; each line read is
  // within the bound and consumed.
  std::string_view rest = in;
  for (;;) {
    const size_t before = rest.size();
    auto line = host::ReadMultistreamLine(rest);
    if (!line || !line->has_value()) break;
    FUZZ_CHECK((*line)->size() < host::kMaxMultistreamMessage);
    FUZZ_CHECK(rest.size() < before);
  }

  auto cert = host::PeerIDFromCertificate(in);
  FUZZ_CHECK(cert.has_value() || static_cast<bool>(cert.error()));
  // The first half as an extension, the rest as the certificate key.
  auto ext = host::VerifySignedKeyExtension(in.substr(0, size / 2), in.substr(size / 2));
  FUZZ_CHECK(ext.has_value() || static_cast<bool>(ext.error()));
  return 0;
}
