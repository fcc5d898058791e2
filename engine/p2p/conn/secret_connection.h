// The secret connection: a raw byte stream turned into an authenticated,
// encrypted one.
//
// The handshake swaps ephemeral X25519 keys in the clear, derives a send and
// a receive key from their shared secret (HKDF-SHA256), draws a challenge
// from a Merlin transcript of both keys and the secret, and has each side
// sign the challenge with its long-term ed25519 key inside the new channel.
// From then on every Write is cut into chunks of at most 1024 bytes, each
// framed as a 4-byte little-endian length, the chunk and padding (1028
// bytes), sealed whole with ChaCha20-Poly1305 into 1044 bytes under a nonce
// that counts frames.
//
// Ephemeral keys, the shared secret and the derived keys are wiped once used
// (the connection's own keys when it is destroyed) and never logged.
#ifndef ENGINE_P2P_CONN_SECRET_CONNECTION_H_
#define ENGINE_P2P_CONN_SECRET_CONNECTION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"
#include "engine/p2p/conn/stream.h"
#include "framework/errors/result.h"

namespace engine::p2p::conn {

inline constexpr size_t kDataLenSize = 4;
inline constexpr size_t kDataMaxSize = 1024;
inline constexpr size_t kTotalFrameSize = kDataLenSize + kDataMaxSize;  // 1028
inline constexpr size_t kAeadSizeOverhead = 16;
inline constexpr size_t kSealedFrameSize = kTotalFrameSize + kAeadSizeOverhead;  // 1044
inline constexpr size_t kAeadKeySize = 32;
inline constexpr size_t kAeadNonceSize = 12;
// The size limit of each handshake message read from the peer.
inline constexpr int64_t kHandshakeMsgMaxSize = 1048576;

// The handshake's fixed texts; two nodes interoperate only when theirs agree.
inline constexpr std::string_view kTranscriptLabel = "zarvik/p2p/secret-connection/transcript/v1.0";
inline constexpr std::string_view kLowerEphKeyLabel = "zarvik/p2p/ephkey/lower/v1";
inline constexpr std::string_view kUpperEphKeyLabel = "zarvik/p2p/ephkey/upper/v1";
inline constexpr std::string_view kDHSecretLabel = "x25519-ss";
inline constexpr std::string_view kChallengeLabel = "zarvik/p2p/authmac/v1";
inline constexpr std::string_view kHKDFInfo = "zarvik/p2p/secret-connection/hkdf/recv-send-key/v1";

using Key32 = std::array<uint8_t, 32>;

class SecretConnection final : public NetConn {
 public:
  ~SecretConnection() override;
  SecretConnection(const SecretConnection&) = delete;
  SecretConnection& operator=(const SecretConnection&) = delete;

  // The peer's authenticated ed25519 key.
  const crypto::PubKeyPtr& RemotePubKey() const { return rem_pub_key_; }

  // The data of at most one frame: first what a previous frame left over,
  // otherwise the next frame opened. Errors: the stream's (count 0),
  // "failed to decrypt SecretConnection: <cipher's text>" (the nonce stays,
  // so every later frame fails too), "chunkLength is greater than
  // dataMaxSize". Readers are serialised.
  IOResult Read(char* buf, size_t n) override;
  // Frames all of `data` and flushes them at the end. On a failure, the data
  // bytes of the frames buffered before it and the error; a failed flush is
  // reported by the next Write. Writers are serialised; one Write may run
  // beside one Read.
  IOResult Write(std::string_view data) override;
  // Closes the raw stream.
  Error Close() override;
  // Passed to the raw stream, which must be a network connection (anything
  // else is a programming error and panics).
  std::string LocalAddr() const override;
  std::string RemoteAddr() const override;
  Error SetDeadline(Deadline t) override;
  Error SetReadDeadline(Deadline t) override;
  Error SetWriteDeadline(Deadline t) override;

 private:
  class BufReader;
  class BufWriter;
  friend struct HandshakeAccess;

  SecretConnection(std::shared_ptr<Stream> conn, const Key32& recv_key, const Key32& send_key);
  NetConn& Net() const;

  // Both keys are the cipher's whole state (libsodium's AEAD is stateless).
  Key32 recv_key_, send_key_;
  crypto::PubKeyPtr rem_pub_key_;
  std::shared_ptr<Stream> conn_;
  std::unique_ptr<BufWriter> conn_writer_;
  std::unique_ptr<BufReader> conn_reader_;

  std::mutex recv_mtx_;
  // The decrypted bytes not yet handed out stay in recv_frame_: the next
  // frame is opened only once they are gone.
  size_t recv_pos_ = 0;
  size_t recv_left_ = 0;
  uint8_t recv_nonce_[kAeadNonceSize] = {};
  uint8_t recv_frame_[kTotalFrameSize] = {};

  std::mutex send_mtx_;
  uint8_t send_nonce_[kAeadNonceSize] = {};
  uint8_t send_frame_[kTotalFrameSize] = {};
};

// Runs the handshake on `conn` as the holder of `loc_priv_key` (ed25519) and
// returns the authenticated connection. Sets no deadline; on an error no
// connection is made and closing `conn` is the caller's task (it also ends
// an exchange task still blocked on it, which keeps `conn` alive until then).
framework::errors::Result<std::shared_ptr<SecretConnection>> MakeSecretConnection(std::shared_ptr<Stream> conn,
                                                                                  const crypto::PrivKey& loc_priv_key);

// The handshake's steps, exposed for vectors and the fuzz target.
namespace detail {

struct EphKeyPair {
  Key32 pub{};
  Key32 priv{};
  ~EphKeyPair();
};

// A fresh pair from the secure random source; a failure panics with "Could
// not generate ephemeral key-pair".
EphKeyPair GenEphKeys();
// The X25519 public key of `priv`.
Key32 EphPubKey(const Key32& priv);
// MakeSecretConnection with a given ephemeral pair.
framework::errors::Result<std::shared_ptr<SecretConnection>> MakeSecretConnectionWithEph(
    std::shared_ptr<Stream> conn, const crypto::PrivKey& loc_priv_key, const EphKeyPair& eph);

// The shared secret; a low-order peer key (all-zero result) fails.
framework::errors::Error ComputeDHSecret(const Key32& rem_pub, const Key32& loc_priv, Key32* out);
// HKDF-SHA256(dh, no salt, kHKDFInfo), 96 bytes: the side that is least
// receives with bytes 0-31 and sends with 32-63, the other the reverse.
void DeriveSecrets(const Key32& dh, bool loc_is_least, Key32* recv, Key32* send);
// The transcript's challenge over both keys (sorted) and the secret.
Key32 Challenge(const Key32& lo, const Key32& hi, const Key32& dh);
// Advances the 64-bit little-endian counter in bytes 4-11; past the largest
// value it panics with "can't increase nonce without overflow".
void IncrNonce(uint8_t nonce[kAeadNonceSize]);

// Test support: called as every handshake that got as far as its shared
// secret returns, whatever the outcome, with its own buffers of the secret
// and of the two derived keys, which must hold zeros by then. Null: none.
using HandshakeSecretsHook = void (*)(const Key32& dh, const Key32& recv, const Key32& send);
void SetHandshakeSecretsHookForTest(HandshakeSecretsHook hook);

}  // namespace detail

}  // namespace engine::p2p::conn

#endif  // ENGINE_P2P_CONN_SECRET_CONNECTION_H_
