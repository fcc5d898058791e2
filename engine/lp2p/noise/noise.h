// libp2p's Noise secure channel: Noise_XX_25519_ChaChaPoly_SHA256 with an
// empty prologue, each handshake message and each transport message framed
// by a 2-byte big-endian length. The responder's second message and the
// initiator's third carry the handshake payload, a protobuf record
// {1: identity key (libp2p PublicKey), 2: signature of
// "noise-libp2p-static-key:" and the sender's X25519 static key, 4:
// extensions}, so that each side proves the identity its peer ID names.
//
// Payloads carry at most 65,519 bytes a frame (65,535 less the tag); a
// Write is cut into as many frames as it needs. Reads and writes of a
// secured connection may run at once, one thread each.
#ifndef ENGINE_LP2P_NOISE_NOISE_H_
#define ENGINE_LP2P_NOISE_NOISE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/lp2p/keys.h"
#include "engine/p2p/conn/stream.h"

namespace engine::lp2p::noise {

inline constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";
inline constexpr std::string_view kStaticKeyPrefix = "noise-libp2p-static-key:";
inline constexpr size_t kMaxMessage = 65535;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kMaxPlaintext = kMaxMessage - kTagSize;

using Key32 = std::array<uint8_t, 32>;
using NetConnPtr = std::shared_ptr<engine::p2p::conn::NetConn>;

namespace detail {

// One direction's cipher: ChaCha20-Poly1305 (IETF) under k with the nonce
// 4 zero bytes and n as 8 little-endian bytes; n counts messages.
class CipherState {
 public:
  CipherState() = default;
  explicit CipherState(const Key32& k) : k_(k), has_key_(true) {}
  ~CipherState();
  bool HasKey() const { return has_key_; }
  void SetKey(const Key32& k) {
    k_ = k;
    has_key_ = true;
    n_ = 0;
  }
  // Without a key both return the input. Decrypt fails on a bad tag
  // ("noise: message authentication failed"); the nonce then stays.
  std::string Encrypt(std::string_view ad, std::string_view plaintext);
  Result<std::string> Decrypt(std::string_view ad, std::string_view ciphertext);

 private:
  Key32 k_{};
  bool has_key_ = false;
  uint64_t n_ = 0;
};

// The XX handshake of one side with given static and ephemeral private
// keys: messages are written and read alternately, initiator first.
class HandshakeState {
 public:
  HandshakeState(bool initiator, const Key32& static_priv, const Key32& ephemeral_priv, std::string_view prologue);
  ~HandshakeState();
  // The next message of this side with `payload` encrypted as the pattern
  // allows. Errors: out of turn, a low-order key.
  Result<std::string> WriteMessage(std::string_view payload);
  // The peer's next message; the payload it carried. Errors: out of turn,
  // a short message, a failed tag, a low-order key.
  Result<std::string> ReadMessage(std::string_view message);
  bool Finished() const { return step_ == 3; }
  // After the third message: (send, receive) ciphers of this side.
  std::pair<CipherState, CipherState> Split() const;
  const Key32& RemoteStatic() const { return rs_; }
  const Key32& LocalStaticPublic() const { return s_pub_; }
  // h, the hash of the whole transcript.
  std::string HandshakeHash() const { return std::string(h_.begin(), h_.end()); }

 private:
  void mixHash(std::string_view data);
  void mixKey(const Key32& ikm);
  std::string encryptAndHash(std::string_view p);
  Result<std::string> decryptAndHash(std::string_view c);
  Error dh(const Key32& priv, const Key32& pub, Key32* out) const;

  bool initiator_;
  int step_ = 0;  // messages done
  Key32 s_priv_{}, s_pub_{}, e_priv_{}, e_pub_{}, re_{}, rs_{};
  Key32 ck_{}, h_{};
  CipherState cs_;
};

// A fresh X25519 private key.
Key32 GenerateKey();

}  // namespace detail

// A connection secured by the handshake.
class SecureConn final : public engine::p2p::conn::NetConn {
 public:
  SecureConn(NetConnPtr raw, detail::CipherState send, detail::CipherState recv, PublicKey remote_key);
  const PublicKey& RemotePublicKey() const { return remote_key_; }
  const PeerID& RemotePeer() const { return remote_peer_; }

  // The plaintext of at most one frame: what a previous frame left, else
  // the next one. Errors: the raw stream's, "noise: message authentication
  // failed" (every later read fails too), a frame cut short.
  engine::p2p::conn::IOResult Read(char* buf, size_t n) override;
  engine::p2p::conn::IOResult Write(std::string_view data) override;
  Error Close() override { return raw_->Close(); }
  std::string LocalAddr() const override { return raw_->LocalAddr(); }
  std::string RemoteAddr() const override { return raw_->RemoteAddr(); }
  Error SetDeadline(engine::p2p::conn::Deadline t) override { return raw_->SetDeadline(t); }
  Error SetReadDeadline(engine::p2p::conn::Deadline t) override { return raw_->SetReadDeadline(t); }
  Error SetWriteDeadline(engine::p2p::conn::Deadline t) override { return raw_->SetWriteDeadline(t); }

 private:
  NetConnPtr raw_;
  PublicKey remote_key_;
  PeerID remote_peer_;
  std::mutex read_mu_, write_mu_;
  detail::CipherState send_, recv_;
  std::string pending_;  // decrypted, not yet read
  size_t pending_pos_ = 0;
  Error read_err_;       // sticky after a failed tag
};

// The responder's side over `raw` as `local`; any remote identity is taken
// (the caller decides whom to keep). Errors: the raw stream's, or "noise:
// <cause>" (a failed tag, a payload that does not prove its identity, ...);
// the raw connection is left to the caller.
Result<std::shared_ptr<SecureConn>> SecureInbound(NetConnPtr raw, const Identity& local);
// The initiator's side; with `expected`, a remote of another peer ID fails
// ("noise: peer id mismatch: expected <id>, got <id>").
Result<std::shared_ptr<SecureConn>> SecureOutbound(NetConnPtr raw, const Identity& local,
                                                   const std::optional<PeerID>& expected = std::nullopt);

// The handshake payload record, for the fuzz target and the tests.
struct HandshakePayload {
  std::string identity_key;  // a libp2p PublicKey record
  std::string identity_sig;
  std::string extensions;  // kept as received
};
std::string MarshalPayload(const HandshakePayload& p);
Result<HandshakePayload> UnmarshalPayload(std::string_view record);

}  // namespace engine::lp2p::noise

#endif  // ENGINE_LP2P_NOISE_NOISE_H_
