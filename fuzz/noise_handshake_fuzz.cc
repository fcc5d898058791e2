// The Noise responder fed the input as everything its peer sends: the
// handshake never aborts and fails unless the bytes prove an identity
// (which random input cannot). The handshake payload and public key
// decoders see the input too.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/protoio/io.h"
#include "engine/lp2p/keys.h"
#include "engine/lp2p/noise/noise.h"
#include "fuzz/fuzz_check.h"

namespace {

// Reads come from the input; writes are dropped.
class InputConn final : public engine::p2p::conn::NetConn {
 public:
  explicit InputConn(std::string_view in) : in_(in) {}
  engine::p2p::conn::IOResult Read(char* buf, size_t n) override {
    if (in_.empty()) return {0, engine::libs::protoio::ErrEOF};
    const size_t k = std::min(n, in_.size());
    std::memcpy(buf, in_.data(), k);
    in_.remove_prefix(k);
    return {k, {}};
  }
  engine::p2p::conn::IOResult Write(std::string_view data) override { return {data.size(), {}}; }
  framework::errors::Error Close() override { return {}; }
  std::string LocalAddr() const override { return ""; }
  std::string RemoteAddr() const override { return ""; }
  framework::errors::Error SetDeadline(engine::p2p::conn::Deadline) override { return {}; }
  framework::errors::Error SetReadDeadline(engine::p2p::conn::Deadline) override { return {}; }
  framework::errors::Error SetWriteDeadline(engine::p2p::conn::Deadline) override { return {}; }

 private:
  std::string_view in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto identity = *engine::lp2p::PrivateKeyFromHalvoroKey(
      std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKeyFromSecret("fuzz")));
  const auto input = fuzz::AsView(data, size);
  auto conn = engine::lp2p::noise::SecureInbound(std::make_shared<InputConn>(input), identity);
  FUZZ_CHECK(!conn);
  if (auto p = engine::lp2p::noise::UnmarshalPayload(input)) {
    auto again = engine::lp2p::noise::UnmarshalPayload(engine::lp2p::noise::MarshalPayload(*p));
    FUZZ_CHECK(again && again->identity_key == p->identity_key && again->identity_sig == p->identity_sig);
  }
  if (auto k = engine::lp2p::PublicKey::Unmarshal(input)) {
    FUZZ_CHECK(k->Marshal() == input);
    FUZZ_CHECK(engine::lp2p::DecodePeerID(engine::lp2p::PeerIDFromPublicKey(*k).String()).has_value());
  }
  if (auto id = engine::lp2p::DecodePeerID(input)) FUZZ_CHECK(engine::lp2p::DecodePeerID(id->String())->Bytes() == id->Bytes());
  return 0;
}
