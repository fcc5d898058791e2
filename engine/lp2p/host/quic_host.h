// A libp2p host over QUIC v1: one UDP socket, one event-loop thread that owns
// every QUIC connection, and blocking streams for the callers' threads.
//
// Connections use libp2p's TLS 1.3 handshake: ALPN "libp2p", a self-signed
// certificate (ECDSA P-256, fresh per host) carrying the host key's signed
// extension (tls_key.h), and mutual authentication: each side derives the
// other's peer ID from its certificate, and a dial fails its handshake when
// that ID is not the one it dialled. Every stream starts with
// multistream-select 1.0: the opener proposes one protocol, the accepting
// side answers with it when a handler is registered and with "na" otherwise.
//
// All methods may be called from any thread. Stream handlers run on a
// thread of their own each; Close waits for them to return.
#ifndef ENGINE_LP2P_HOST_QUIC_HOST_H_
#define ENGINE_LP2P_HOST_QUIC_HOST_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/lp2p/host/multiaddr.h"
#include "engine/lp2p/host/peer_id.h"
#include "engine/lp2p/host/resource_manager.h"
#include "engine/lp2p/host/stream.h"
#include "framework/errors/result.h"

namespace engine::lp2p::host {

using Deadline = std::chrono::steady_clock::time_point;

namespace quic {
struct Conn;
struct StreamState;
class Loop;
}  // namespace quic

// The QUIC implementation of Stream.
class QuicStream final : public Stream {
 public:
  ~QuicStream() override;
  QuicStream(const QuicStream&) = delete;
  QuicStream& operator=(const QuicStream&) = delete;

  framework::errors::Error Write(std::string_view data) override;
  framework::errors::Result<size_t> Read(char* buf, size_t n) override;
  framework::errors::Error CloseWrite() override;
  void Reset() override;
  const std::string& Protocol() const override { return protocol_; }
  const PeerID& RemotePeer() const override;
  const Multiaddr& RemoteAddr() const override;
  bool ConnClosed() const override;

 private:
  friend class quic::Loop;
  QuicStream(std::shared_ptr<quic::Loop> loop, std::shared_ptr<quic::Conn> conn,
             std::shared_ptr<quic::StreamState> st);
  std::shared_ptr<quic::Loop> loop_;
  std::shared_ptr<quic::Conn> conn_;
  std::shared_ptr<quic::StreamState> st_;
  std::string protocol_;
  // Bytes read past the negotiation, handed out first.
  std::string prefetched_;
};

using StreamHandler = std::function<void(StreamPtr)>;
// Asked before a connection is made or accepted (peer ID empty for an
// inbound one, still unknown) and again once the peer is authenticated;
// false refuses it.
using ConnFilter = std::function<bool(const PeerID& peer, bool inbound)>;

// What the errors of Connect and NewStream unwrap to when every dial of
// the peer failed, when no address of the peer is known, and (NewStream
// told not to dial) when the peer has no connection.
const framework::errors::Error& ErrDialFailed();
const framework::errors::Error& ErrNoAddresses();
const framework::errors::Error& ErrNotConnected();

// Whether NewStream may dial a peer it has no connection with.
enum class Dial { kAllowed, kNever };

struct QuicHostOptions {
  // The host's identity: an ed25519 or secp256k1 node key.
  engine::crypto::PrivKeyPtr key;
  // Where to listen: an IPv4 or IPv6 address and a UDP port (0 picks one).
  // The host dials and takes peers of that family only.
  std::string listenIP = "127.0.0.1";
  uint16_t listenPort = 0;
  // A connection with no packets this long is dropped.
  std::chrono::milliseconds idleTimeout{30000};
  // Streams a peer may have open at once on one connection.
  uint64_t maxIncomingStreams = 1024;
  // Receive windows: bytes in flight on one stream and on a connection.
  uint64_t streamWindow = 1 << 20;
  uint64_t connWindow = 16 << 20;
  // Called with the host's lock held: it may ask ConnectionCount, nothing
  // else of the host.
  ConnFilter filter;
  // Counts connections and streams against its limits; a connection or
  // stream over a limit is refused (an inbound one dropped or reset). None
  // limits nothing.
  std::shared_ptr<ResourceManager> resources;
};

class QuicHost {
 public:
  // Binds the socket and starts the loop. Errors: the key conversion's
  // ("failed to convert private key to libp2p: %w"), "failed to bind %s:%d:
  // %s", "failed to create TLS credentials: %s".
  static framework::errors::Result<std::unique_ptr<QuicHost>> Listen(QuicHostOptions opts);
  ~QuicHost();  // Close

  const PeerID& ID() const;
  uint16_t Port() const;
  // /ip4/<listen ip>/udp/<port>/quic-v1, or /ip6/ for an IPv6 host
  Multiaddr ListenAddr() const;

  // Replaces any handler of the protocol.
  void SetStreamHandler(std::string protocol, StreamHandler handler);
  void RemoveStreamHandler(const std::string& protocol);

  // Makes sure a connection to the peer exists, dialling `addr` (an
  // /ip4/.../udp/.../quic-v1 address, /ip6/ on an IPv6 host, an /p2p/ part
  // ignored) when none does.
  // Errors: "dial %s: %s" around "handshake failed: ..." (a wrong peer ID
  // among them), "timed out", "connection refused by filter", "unsupported
  // address %s", "host is closing" (after CancelDials).
  //
  // A client's first packet from the address of an inbound connection that
  // belongs to no connection there opens a new one and drops the old: the
  // peer restarted on its port (a kill tells nothing), and the stale
  // connection would swallow its handshake until it timed out.
  framework::errors::Error Connect(const PeerID& peer, const Multiaddr& addr, Deadline deadline);
  // A stream on the connection to `peer` (dialled first from its known
  // address when there is no connection and `dial` allows), with
  // `protocol` negotiated. Errors: "no addresses for peer %s", "peer %s is
  // not connected" (kNever), the dial's, "protocol %s not supported by
  // peer", "timed out", "connection closed", "host is closing".
  framework::errors::Result<StreamPtr> NewStream(const PeerID& peer, std::string_view protocol, Deadline deadline,
                                                 Dial dial = Dial::kAllowed);
  // Remembers a peer's address for NewStream.
  void AddAddress(const PeerID& peer, const Multiaddr& addr);

  // Peers with an authenticated connection.
  std::vector<PeerID> Peers() const;
  // Authenticated connections now; takes no lock, so a filter may ask.
  int64_t ConnectionCount() const;
  // Of those, the ones the peer dialled.
  int64_t InboundConnectionCount() const;
  // Closes every connection to the peer; false when there was none.
  bool ClosePeer(const PeerID& peer);
  // The first step of a stop: every dial and stream open in progress ends
  // now with "host is closing", and later ones fail so at once. The
  // connections stay, and streams already open go on.
  void CancelDials();
  // Closes every connection, stops the loop and waits for the handlers.
  void Close();

 private:
  explicit QuicHost(std::shared_ptr<quic::Loop> loop) : loop_(std::move(loop)) {}
  std::shared_ptr<quic::Loop> loop_;
};

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_QUIC_HOST_H_
