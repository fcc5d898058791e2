// Bytes as a peer's side of the secret connection: the handshake and the
// frames after it, from a stream fed by the input (writes are dropped). No
// input aborts, and the memory used is bounded by the input: a length
// prefix only grows the readers' buffers with bytes that arrived.
//
// Input: one mode byte, then the peer's bytes.
//   bit 0 clear  the rest is the raw stream (ephemeral key message, then
//                sealed frames the fuzzer cannot seal: decryption errors)
//   bit 0 set    the target plays the peer: a proper ephemeral key, then the
//                rest cut into 1028-byte plaintext frames (the last padded
//                with zeros) that it seals under the peer's send key, so
//                that chunk lengths and authentication messages are reached
//   bit 1        with bit 0: first a valid authentication frame, so that the
//                rest reaches Read
//   bits 2-7     the size of the buffer handed to Read (1 + 37 * value)
#include <sodium.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/encoding/codec.h"
#include "engine/libs/protoio/io.h"
#include "engine/p2p/conn/secret_connection.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/crypto/keys.pb.h"
#include "olvenar/p2p/conn.pb.h"

namespace conn = engine::p2p::conn;
namespace detail = engine::p2p::conn::detail;
namespace protoio = engine::libs::protoio;
using conn::IOResult;
using conn::Key32;

namespace {

// Serves fixed bytes, then the end of the stream; never blocks.
class FedStream final : public conn::Stream {
 public:
  explicit FedStream(std::string in) : in_(std::move(in)) {}
  IOResult Read(char* buf, size_t n) override {
    if (pos_ == in_.size()) return {0, protoio::ErrEOF};
    const size_t take = std::min(n, in_.size() - pos_);
    std::memcpy(buf, in_.data() + pos_, take);
    pos_ += take;
    return {take, {}};
  }
  IOResult Write(std::string_view data) override { return {data.size(), {}}; }
  conn::Error Close() override { return {}; }

 private:
  const std::string in_;
  size_t pos_ = 0;
};

detail::EphKeyPair Eph(uint8_t fill) {
  detail::EphKeyPair kp;
  kp.priv.fill(fill);
  kp.pub = detail::EphPubKey(kp.priv);
  return kp;
}

engine::crypto::ed25519::PrivKey EdKey(uint8_t fill) {
  uint8_t seed[32], pk[32], sk[64];
  std::memset(seed, fill, sizeof(seed));
  crypto_sign_seed_keypair(pk, sk, seed);
  return engine::crypto::ed25519::PrivKey(std::string(reinterpret_cast<const char*>(sk), sizeof(sk)));
}

std::string View(const Key32& k) { return std::string(reinterpret_cast<const char*>(k.data()), k.size()); }

// The peer's half of a handshake against the fixed local ephemeral key.
class Peer {
 public:
  Peer(const detail::EphKeyPair& local, const detail::EphKeyPair& peer) {
    const bool peer_smaller = std::memcmp(peer.pub.data(), local.pub.data(), 32) < 0;
    Key32 dh{};
    FUZZ_CHECK(!detail::ComputeDHSecret(local.pub, peer.priv, &dh));
    Key32 recv{};
    detail::DeriveSecrets(dh, peer_smaller, &recv, &send_);
    challenge_ = detail::Challenge(peer_smaller ? peer.pub : local.pub, peer_smaller ? local.pub : peer.pub, dh);
  }
  // One sealed frame of a 1028-byte plaintext.
  std::string Seal(const uint8_t* frame) {
    uint8_t sealed[conn::kSealedFrameSize];
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed, nullptr, frame, conn::kTotalFrameSize, nullptr, 0, nullptr,
                                              nonce_, send_.data());
    detail::IncrNonce(nonce_);
    return std::string(reinterpret_cast<const char*>(sealed), sizeof(sealed));
  }
  std::string AuthFrame(const engine::crypto::PrivKey& key) {
    olvenar::p2p::AuthSigMessage msg;
    *msg.mutable_pub_key() = engine::crypto::encoding::PubKeyToProto(key.PubKey().get()).value();
    msg.set_sig(key.Sign(View(challenge_)).value());
    const std::string body = protoio::MarshalDelimited(msg).value();
    uint8_t frame[conn::kTotalFrameSize] = {};
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(n >> (8 * i));
    std::memcpy(frame + 4, body.data(), body.size());
    return Seal(frame);
  }

 private:
  Key32 send_{};
  Key32 challenge_{};
  uint8_t nonce_[conn::kAeadNonceSize] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view rest = fuzz::AsView(data + 1, size - 1);
  static const detail::EphKeyPair local_eph = Eph(0x11), peer_eph = Eph(0x22);
  static const engine::crypto::ed25519::PrivKey local_key = EdKey(0x33), peer_key = EdKey(0x44);

  std::string stream;
  if ((mode & 1) == 0) {
    stream = rest;
  } else {
    Peer peer(local_eph, peer_eph);
    stream = std::string("\x22\x0A\x20", 3) + View(peer_eph.pub);
    if (mode & 2) stream += peer.AuthFrame(peer_key);
    for (size_t off = 0; off < rest.size(); off += conn::kTotalFrameSize) {
      uint8_t frame[conn::kTotalFrameSize] = {};
      std::memcpy(frame, rest.data() + off, std::min(conn::kTotalFrameSize, rest.size() - off));
      stream += peer.Seal(frame);
    }
  }
  auto fed = std::make_shared<FedStream>(std::move(stream));
  {
    auto sc = detail::MakeSecretConnectionWithEph(fed, local_key, local_eph);
    if (sc) {
      FUZZ_CHECK((*sc)->RemotePubKey()->Equals(*peer_key.PubKey()));
      std::string buf(1 + 37 * (mode >> 2), '\0');
      size_t total = 0;
      for (;;) {
        IOResult r = (*sc)->Read(buf.data(), buf.size());
        FUZZ_CHECK(r.n <= buf.size());
        total += r.n;
        if (r.err) break;
      }
      // At most one chunk per frame the peer sent.
      FUZZ_CHECK(total <= conn::kDataMaxSize * ((rest.size() + conn::kTotalFrameSize - 1) / conn::kTotalFrameSize));
    }
  }
  // An exchange task may still be finishing; it owns the stream until then
  // and never blocks on it, so wait for it to let go.
  while (fed.use_count() > 1) std::this_thread::yield();
  return 0;
}
