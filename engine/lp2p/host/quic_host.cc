/*
 * Runs a libp2p host over QUIC with one UDP socket, one loop thread and blocking calls from other
 * threads. Datagrams go from Run through OnDatagram into ngtcp2, whose callbacks update Conn and
 * StreamState and wake waiters. Callers change the same state under Loop's mutex, then wake the
 * loop so that Flush sends the result. The TLS certificate proves the peer's ID, and each stream
 * agrees on a protocol by multistream-select before its opener or handler gets it. Init must
 * finish before Start, and Close joins the loop thread before it closes the socket.
 */
#include "engine/lp2p/host/quic_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine/lp2p/host/multistream.h"
#include "engine/lp2p/host/tls_key.h"

namespace engine::lp2p::host {

namespace fe = framework::errors;

namespace quic {

namespace {

constexpr std::string_view kALPN = "libp2p";
constexpr size_t kMaxDatagram = 1452;
// A writer waits while this much of its stream is neither sent nor acked.
constexpr uint64_t kMaxBufferedPerStream = 1 << 20;
// How long the accepting side gives a stream's opener to name a protocol.
constexpr auto kNegotiationTimeout = std::chrono::seconds(10);
// Protocols a stream's opener may propose before the stream is reset.
constexpr int kMaxProposals = 8;

// Nanoseconds of the monotonic clock. Every time handed to ngtcp2 must come from here, since its
// timers compare these values with each other and a wall clock can jump.
ngtcp2_tstamp Now() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void RandomBytes(uint8_t* dest, size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

}  // namespace

// An IPv4 or IPv6 socket address.
struct SockAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;

  int Family() const { return ss.ss_family; }
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&ss); }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&ss); }
  sockaddr_in& V4() { return reinterpret_cast<sockaddr_in&>(ss); }
  const sockaddr_in& V4() const { return reinterpret_cast<const sockaddr_in&>(ss); }
  sockaddr_in6& V6() { return reinterpret_cast<sockaddr_in6&>(ss); }
  const sockaddr_in6& V6() const { return reinterpret_cast<const sockaddr_in6&>(ss); }
  uint16_t Port() const { return ntohs(Family() == AF_INET6 ? V6().sin6_port : V4().sin_port); }

  // From an address's bytes (4 or 16) and a port in network order.
  static SockAddr Of(std::string_view ip, std::string_view port) {
    // A length other than 16 is read as IPv4, so the caller must pass at least 4 address bytes,
    // and 2 port bytes in either case.
    SockAddr a;
    if (ip.size() == 16) {
      a.V6().sin6_family = AF_INET6;
      std::memcpy(&a.V6().sin6_addr, ip.data(), 16);
      std::memcpy(&a.V6().sin6_port, port.data(), 2);
      a.len = sizeof(sockaddr_in6);
    } else {
      a.V4().sin_family = AF_INET;
      std::memcpy(&a.V4().sin_addr, ip.data(), 4);
      std::memcpy(&a.V4().sin_port, port.data(), 2);
      a.len = sizeof(sockaddr_in);
    }
    return a;
  }
};

namespace {

std::string AddrKey(const SockAddr& a) {
  if (a.Family() == AF_INET6)
    return std::string(reinterpret_cast<const char*>(&a.V6().sin6_addr), 16) +
           std::string(reinterpret_cast<const char*>(&a.V6().sin6_port), 2);
  return std::string(reinterpret_cast<const char*>(&a.V4().sin_addr), 4) +
         std::string(reinterpret_cast<const char*>(&a.V4().sin_port), 2);
}

Multiaddr AddrToMultiaddr(const SockAddr& a) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (a.Family() == AF_INET6) {
    inet_ntop(AF_INET6, &a.V6().sin6_addr, ip, sizeof ip);
    return *Multiaddr::Parse(fmt::format("/ip6/{}/udp/{}/quic-v1", ip, a.Port()));
  }
  inet_ntop(AF_INET, &a.V4().sin_addr, ip, sizeof ip);
  return *Multiaddr::Parse(fmt::format("/ip4/{}/udp/{}/quic-v1", ip, a.Port()));
}

std::string GnuTLSError(int rv) { return gnutls_strerror(rv); }

}  // namespace

// The sending and receiving halves of one QUIC stream. Guarded by the
// loop's mutex.
struct StreamState {
  int64_t id = -1;
  // Sent data stays until the peer acknowledges it: ngtcp2 keeps pointers
  // into it for retransmission, so chunks are never moved while queued.
  std::deque<std::string> chunks;
  // These keep chunksBase <= sentOffset <= writtenOffset, and chunksBase plus the sizes of all
  // chunks equals writtenOffset. With chunks of 50 and 70 bytes at base 100, writtenOffset is 220;
  // a sentOffset of 120 means that 20 bytes are in flight and 100 still wait.
  uint64_t chunksBase = 0;   // stream offset of chunks.front()
  uint64_t sentOffset = 0;   // handed to ngtcp2
  uint64_t writtenOffset = 0;
  bool finRequested = false;
  bool finSent = false;

  // The bytes from recvPos on are unread. The string is cleared only when all of it was read,
  // which spares a shift at each read.
  std::string recv;
  size_t recvPos = 0;
  bool eof = false;
  bool reset = false;       // by the peer or by us
  bool closed = false;      // ngtcp2 is done with it
  bool opening = false;     // NewStream is negotiating its protocol
  bool refused = false;     // over a resource limit: reset unserved
  fe::Error err;            // the connection's end
  std::unique_ptr<Reservation> reservation;

  // A requested end counts as unsent even with no bytes left, so an empty or fully sent stream
  // still gets its FIN.
  bool HasUnsent() const { return sentOffset < writtenOffset || (finRequested && !finSent); }
};

// One QUIC connection with its TLS session. Loop::conns holds it while it is in use and each
// QuicStream holds it too, so a stream can still name its peer after the loop has dropped the
// connection.
struct Conn : std::enable_shared_from_this<Conn> {
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  // A plain pointer, since Loop owns its connections and a shared pointer back would form a cycle.
  Loop* loop = nullptr;
  SockAddr local;
  SockAddr remote;
  std::string key;
  bool inbound = false;
  PeerID expected;  // what a dial asked for
  PeerID peer;      // what the certificate proved
  // Inbound: the peer of the connection this one replaced (a restarted
  // peer coming back from its address), most likely the same peer again.
  PeerID replacing;
  // The connection IDs a client's Initial packets of this connection carry:
  // the one it picked and the one we answered with (inbound only).
  ngtcp2_cid clientDcid{};
  ngtcp2_cid ourScid{};
  Multiaddr remoteAddr;
  // Moves only forward. HandshakeCompleted is the one place that sets kEstablished and Drop the
  // one that sets kClosed, which keeps the counts of established connections right.
  enum class State { kHandshaking, kEstablished, kClosed } state = State::kHandshaking;
  // The first cause recorded wins: callbacks store the precise reason here before they fail, and
  // Drop keeps it.
  fe::Error err;
  std::map<int64_t, std::shared_ptr<StreamState>> streams;
  std::unique_ptr<Reservation> reservation;
  ~Conn() {
    // The ngtcp2 connection goes first, because it refers to the TLS session as its native handle.
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
  }
};

// Owns the socket, the connections and the thread that serves them. ngtcp2 does no locking of its
// own, so calls on an open connection are made with mu held, on the loop thread as well as on a
// caller's. Stream objects and the loop thread hold shared pointers to the Loop, so it outlives
// both.
class Loop : public std::enable_shared_from_this<Loop> {
 public:
  // Also frees what an Init that failed half-way left behind, hence the checks. Close sets sock_
  // to -1, so the socket is not closed twice.
  ~Loop() {
    if (cred_) gnutls_certificate_free_credentials(cred_);
    if (sock_ >= 0) ::close(sock_);
    if (wake_ >= 0) ::close(wake_);
  }

  fe::Error Init(QuicHostOptions opts);
  void Start() { thread_ = std::thread([self = shared_from_this()] { self->Run(); }); }
  void Close();

  fe::Error Connect(const PeerID& peer, const Multiaddr& addr, Deadline deadline);
  fe::Result<StreamPtr> NewStream(const PeerID& peer, std::string_view protocol, Deadline deadline, Dial dial);
  void CancelDials();

  // Stream operations, for Stream.
  fe::Error Write(const std::shared_ptr<Conn>& c, const std::shared_ptr<StreamState>& st, std::string_view data);
  fe::Result<size_t> Read(const std::shared_ptr<Conn>& c, const std::shared_ptr<StreamState>& st, char* buf,
                          size_t n, Deadline deadline);
  fe::Error CloseWrite(const std::shared_ptr<Conn>& c, const std::shared_ptr<StreamState>& st);
  void Reset(const std::shared_ptr<Conn>& c, const std::shared_ptr<StreamState>& st);
  // The Stream object is gone.
  void Release(const std::shared_ptr<Conn>& c, const std::shared_ptr<StreamState>& st);
  // With the mutex held.
  void CloseConn(Conn& c) {
    SendCloseAndDrop(c, 0, fe::New("closed by host"));
    Wake();
  }

  // Not recursive: Write, Read, CloseWrite, Reset and Release take it, and with them the
  // QuicStream destructor, so none of these may run on a thread that already holds it.
  std::mutex mu;
  // Serves every wait, so wake-ups use notify_all and each waiter checks its own condition again.
  std::condition_variable cv;
  PeerID id;
  std::string listenIP;
  uint16_t port = 0;
  std::map<std::string, StreamHandler> handlers;
  std::map<PeerID, Multiaddr> addresses;
  std::map<std::string, std::shared_ptr<Conn>> conns;  // by remote address
  QuicHostOptions opts;
  // Authenticated connections, readable without the mutex: the filter is
  // asked with the mutex held.
  std::atomic<int64_t> established{0};
  std::atomic<int64_t> establishedInbound{0};

 private:
  friend struct Callbacks;
  void Run();
  void Wake() {
    // Adds to the eventfd's counter, which ends the loop's poll; several wakes before the loop
    // reads it merge into one. Without a wake, queued data could wait for the whole poll time-out.
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }
  void OnDatagram(const SockAddr& from, const uint8_t* data, size_t len);
  // The stateless reset token of one of our connection IDs: derived from
  // the host key, so a host restarted with it can end the connections its
  // predecessor left in its peers, which would otherwise wait for their
  // idle time-out.
  bool ResetToken(const ngtcp2_cid& cid, uint8_t* token) const {
    return ngtcp2_crypto_generate_stateless_reset_token(token, resetSecret_.data(), resetSecret_.size(), &cid) == 0;
  }
  // Answers a packet of a connection we do not have with a stateless reset.
  void SendStatelessReset(const SockAddr& to, const uint8_t* data, size_t len);
  // A client's first packet that is not of the inbound connection `c`.
  static bool IsFreshClientInitial(const Conn& c, const uint8_t* data, size_t len);
  std::shared_ptr<Conn> NewConn(bool inbound, const SockAddr& remote, const ngtcp2_pkt_hd* hd, fe::Error& err);
  void Flush(Conn& c);
  void SendCloseAndDrop(Conn& c, int liberr, fe::Error why);
  void Drop(Conn& c, fe::Error why);
  void SendDatagram(const Conn& c, const uint8_t* data, size_t len);
  void AcceptStream(const std::shared_ptr<Conn>& c, int64_t id);
  void ServeStream(std::shared_ptr<QuicStream> s);
  std::shared_ptr<Conn> EstablishedConn(const PeerID& peer);
  // With the mutex held: a connection to `peer` is in its handshake.
  bool HandshakeWith(const PeerID& peer) const;

  int sock_ = -1;
  int wake_ = -1;
  SockAddr local_;
  std::array<uint8_t, 32> resetSecret_{};
  gnutls_certificate_credentials_t cred_ = nullptr;
  bool stopping_ = false;
  // Never cleared: after CancelDials no new dial or outbound stream starts.
  bool dialsCancelled_ = false;
  // Stream threads not yet finished. They are detached, so this count is the only way Close can
  // wait for them.
  int handlersRunning_ = 0;
  std::thread thread_;
};

// ngtcp2's and GnuTLS's callbacks. Each runs on the loop thread, inside a
// call the loop makes with the mutex held.
struct Callbacks {
  static Conn* Of(void* user) { return static_cast<Conn*>(user); }

  static ngtcp2_conn* GetConn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Conn*>(ref->user_data)->conn; }

  static void Rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { RandomBytes(dest, len); }

  static int NewConnectionID(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* user) {
    RandomBytes(cid->data, cidlen);
    cid->datalen = cidlen;
    return Of(user)->loop->ResetToken(*cid, token) ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  // Makes a connection usable once the peer is known, the filter accepts it and the reservation
  // fits it. A failure makes the running ngtcp2 call return an error, after which the connection
  // is closed with the reason kept in err. State and counters change only after all checks, then
  // waiters in Connect and NewStream wake.
  static int HandshakeCompleted(ngtcp2_conn*, void* user) {
    Conn* c = Of(user);
    if (c->peer.Empty()) return NGTCP2_ERR_CALLBACK_FAILURE;
    if (c->loop->opts.filter && !c->loop->opts.filter(c->peer, c->inbound)) {
      c->err = fe::New("connection refused by filter");
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    if (c->reservation) {
      if (auto err = c->reservation->SetPeer(c->peer)) {
        c->err = err;
        return NGTCP2_ERR_CALLBACK_FAILURE;
      }
    }
    c->state = Conn::State::kEstablished;
    c->loop->established.fetch_add(1, std::memory_order_relaxed);
    if (c->inbound) c->loop->establishedInbound.fetch_add(1, std::memory_order_relaxed);
    c->loop->cv.notify_all();
    return 0;
  }

  static int RecvStreamData(ngtcp2_conn*, uint32_t flags, int64_t, uint64_t, const uint8_t* data, size_t len,
                            void* user, void* stream_user) {
    auto* st = static_cast<StreamState*>(stream_user);
    // No StreamState is attached to this stream, so its bytes have nowhere to go.
    if (st == nullptr) return 0;
    if (st->recvPos > 0 && st->recvPos == st->recv.size()) {
      st->recv.clear();
      st->recvPos = 0;
    }
    st->recv.append(reinterpret_cast<const char*>(data), len);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) st->eof = true;
    Of(user)->loop->cv.notify_all();
    return 0;
  }

  static int AckedStreamData(ngtcp2_conn*, int64_t, uint64_t offset, uint64_t len, void* user, void* stream_user) {
    auto* st = static_cast<StreamState*>(stream_user);
    if (st == nullptr) return 0;
    // Everything below this offset was acknowledged, but only whole chunks are freed. With chunks
    // of 50 and 70 bytes at base 100, an ack up to 160 frees the first and moves the base to 150;
    // the second stays until 220 is reached.
    const uint64_t acked = offset + len;
    while (!st->chunks.empty() && st->chunksBase + st->chunks.front().size() <= acked) {
      st->chunksBase += st->chunks.front().size();
      st->chunks.pop_front();
    }
    Of(user)->loop->cv.notify_all();
    return 0;
  }

  static int StreamOpen(ngtcp2_conn*, int64_t id, void* user) {
    Conn* c = Of(user);
    // Only bidirectional streams carry protocols; a peer's unidirectional
    // stream is refused by its zero limit.
    if (!ngtcp2_is_bidi_stream(id)) return 0;
    c->loop->AcceptStream(c->shared_from_this(), id);
    return 0;
  }

  // A close without the peer's FIN counts as a reset, so a reader does not take cut-off data for
  // the whole. Erasing the map entry drops only the loop's reference; a QuicStream may still hold
  // the state and read what is left in recv.
  static int StreamClose(ngtcp2_conn* conn, uint32_t, int64_t id, uint64_t, void* user, void* stream_user) {
    Conn* c = Of(user);
    if (auto* st = static_cast<StreamState*>(stream_user)) {
      st->closed = true;
      if (!st->eof) st->reset = true;
      st->reservation.reset();
    }
    c->streams.erase(id);
    // Gives the peer one new stream for each of its own that ended; without this it would run out
    // after maxIncomingStreams.
    if (!ngtcp2_conn_is_local_stream(conn, id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    c->loop->cv.notify_all();
    return 0;
  }

  static int StreamReset(ngtcp2_conn*, int64_t, uint64_t, uint64_t, void* user, void* stream_user) {
    if (auto* st = static_cast<StreamState*>(stream_user)) st->reset = true;
    Of(user)->loop->cv.notify_all();
    return 0;
  }

  // The peer raised its stream limit, which NewStream waits for after
  // NGTCP2_ERR_STREAM_ID_BLOCKED.
  static int ExtendMaxLocalStreams(ngtcp2_conn*, uint64_t, void* user) {
    Of(user)->loop->cv.notify_all();
    return 0;
  }

  // The peer's certificate must prove a libp2p identity, and on a dial the
  // one dialled.
  static int VerifyPeer(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    Conn* c = static_cast<Conn*>(ref->user_data);
    unsigned int n = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
    // A chain is refused as well as no certificate. The reason goes into err because GnuTLS passes
    // on only an error code.
    if (certs == nullptr || n != 1) {
      c->err = fe::New("handshake failed: expected one certificate");
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    auto peer = PeerIDFromCertificate(std::string_view(reinterpret_cast<const char*>(certs[0].data), certs[0].size));
    if (!peer) {
      c->err = fe::Wrap(peer.error(), "handshake failed");
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    // expected is empty on inbound connections, where the filter judges the proven ID later.
    if (!c->expected.Empty() && *peer != c->expected) {
      c->err = fe::Newf("handshake failed: peer id mismatch: expected {}, got {}", c->expected.String(),
                        peer->String());
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    c->peer = *peer;
    return 0;
  }
};

// Prepares all that the loop needs: identity, TLS credentials, reset secret and a bound socket. A
// failure returns early and leaves what is already in members to the destructor. It runs before
// the loop thread exists, so it takes no lock.
fe::Error Loop::Init(QuicHostOptions o) {
  opts = std::move(o);
  auto peerID = IDFromPrivateKey(*opts.key);
  if (!peerID) return peerID.error();
  id = *peerID;
  listenIP = opts.listenIP;

  // The certificate: a fresh P-256 key, self-signed, carrying the host
  // key's signature of it.
  gnutls_x509_privkey_t certKey = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  gnutls_pubkey_t pub = nullptr;
  gnutls_datum_t spki{};
  // The locals start as null, so this works from any step. It runs on success too, since the
  // credentials keep their own copies.
  auto cleanup = [&] {
    if (spki.data) gnutls_free(spki.data);
    if (pub) gnutls_pubkey_deinit(pub);
    if (crt) gnutls_x509_crt_deinit(crt);
    if (certKey) gnutls_x509_privkey_deinit(certKey);
  };
  auto fail = [&](std::string_view what, int rv) {
    cleanup();
    return fe::Newf("failed to create TLS credentials: {}: {}", what, GnuTLSError(rv));
  };
  int rv = gnutls_x509_privkey_init(&certKey);
  if (rv == 0)
    rv = gnutls_x509_privkey_generate(certKey, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rv != 0) return fail("key", rv);
  if ((rv = gnutls_x509_crt_init(&crt)) != 0) return fail("certificate", rv);
  std::array<uint8_t, 16> serial{};
  RandomBytes(serial.data(), serial.size());
  serial[0] &= 0x7f;  // a positive INTEGER
  const time_t now = time(nullptr);
  // The start lies an hour back, so a peer whose clock is somewhat slow still finds the
  // certificate valid. The end is 100 years off, as nothing renews the certificate while the host
  // runs.
  if ((rv = gnutls_x509_crt_set_version(crt, 3)) != 0 ||
      (rv = gnutls_x509_crt_set_serial(crt, serial.data(), serial.size())) != 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - 3600)) != 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + 100LL * 365 * 86400)) != 0 ||
      (rv = gnutls_x509_crt_set_key(crt, certKey)) != 0)
    return fail("certificate fields", rv);
  // These are the DER bytes of the key inside the certificate. The host key signs them below,
  // which ties the fresh TLS key to the peer ID.
  if ((rv = gnutls_pubkey_init(&pub)) != 0 || (rv = gnutls_pubkey_import_x509(pub, crt, 0)) != 0 ||
      (rv = gnutls_pubkey_export2(pub, GNUTLS_X509_FMT_DER, &spki)) != 0)
    return fail("public key", rv);
  auto ext = SignedKeyExtension(*opts.key, std::string_view(reinterpret_cast<const char*>(spki.data), spki.size));
  if (!ext) {
    cleanup();
    return fe::Wrap(ext.error(), "failed to create TLS credentials");
  }
  // The extension must be in place before the certificate signs itself, since the signature covers
  // it.
  if ((rv = gnutls_x509_crt_set_extension_by_oid(crt, std::string(kSignedKeyOID).c_str(), ext->data(), ext->size(),
                                                 0)) != 0 ||
      (rv = gnutls_x509_crt_sign2(crt, crt, certKey, GNUTLS_DIG_SHA256, 0)) != 0)
    return fail("signing", rv);
  if ((rv = gnutls_certificate_allocate_credentials(&cred_)) != 0 ||
      (rv = gnutls_certificate_set_x509_key(cred_, &crt, 1, certKey)) != 0)
    return fail("credentials", rv);
  cleanup();

  {
    // The same host key gives the same secret at each start, and SHA-256 fills all 32 bytes of
    // resetSecret_.
    std::string seed = "quic stateless reset ";
    const auto keyBytes = opts.key->Bytes();
    seed.append(reinterpret_cast<const char*>(keyBytes.data()), keyBytes.size());
    if ((rv = gnutls_hash_fast(GNUTLS_DIG_SHA256, seed.data(), seed.size(), resetSecret_.data())) != 0)
      return fe::Newf("failed to create TLS credentials: reset secret: {}", GnuTLSError(rv));
  }

  const uint16_t listenPort = htons(opts.listenPort);
  in_addr ip4{};
  in6_addr ip6{};
  if (inet_pton(AF_INET, opts.listenIP.c_str(), &ip4) == 1) {
    local_ = SockAddr::Of(std::string_view(reinterpret_cast<const char*>(&ip4), 4),
                          std::string_view(reinterpret_cast<const char*>(&listenPort), 2));
  } else if (inet_pton(AF_INET6, opts.listenIP.c_str(), &ip6) == 1) {
    local_ = SockAddr::Of(std::string_view(reinterpret_cast<const char*>(&ip6), 16),
                          std::string_view(reinterpret_cast<const char*>(&listenPort), 2));
  } else {
    return fe::Newf("failed to bind {}:{}: not an IP address", opts.listenIP, opts.listenPort);
  }
  sock_ = ::socket(local_.Family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (sock_ < 0 || wake_ < 0) return fe::Newf("failed to create socket: {}", std::strerror(errno));
  if (local_.Family() == AF_INET6) {
    // One family a host: an IPv6 host dials and takes IPv6 peers only.
    const int on = 1;
    ::setsockopt(sock_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (::bind(sock_, local_.Get(), local_.len) != 0)
    return fe::Newf("failed to bind {}:{}: {}", opts.listenIP, opts.listenPort, std::strerror(errno));
  // Reads back the real port: with listenPort 0 the system picks one at bind.
  socklen_t len = sizeof local_.ss;
  ::getsockname(sock_, local_.Get(), &len);
  local_.len = len;
  port = local_.Port();
  return {};
}

// Builds the ngtcp2 connection and its TLS session for either role. On failure it returns null
// with err set, and ~Conn frees whichever of the two exists. hd is the header of the client's
// first packet and is read only when inbound, so a dial passes null. The caller still has to set
// the reservation and expected peer and store the result in conns under the same lock.
std::shared_ptr<Conn> Loop::NewConn(bool inbound, const SockAddr& remote, const ngtcp2_pkt_hd* hd,
                                    fe::Error& err) {
  auto c = std::make_shared<Conn>();
  c->loop = this;
  c->inbound = inbound;
  c->remote = remote;
  c->local = local_;
  // A wildcard bind is presented to ngtcp2 as loopback. OnDatagram passes this same stored address
  // with each packet, so ngtcp2 sees one unchanging path.
  if (c->local.Family() == AF_INET && c->local.V4().sin_addr.s_addr == INADDR_ANY)
    c->local.V4().sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (c->local.Family() == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&c->local.V6().sin6_addr))
    c->local.V6().sin6_addr = in6addr_loopback;
  c->key = AddrKey(remote);
  c->remoteAddr = AddrToMultiaddr(remote);
  c->ref.get_conn = &Callbacks::GetConn;
  c->ref.user_data = c.get();

  ngtcp2_callbacks cb{};
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  if (inbound) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.rand = &Callbacks::Rand;
  cb.get_new_connection_id = &Callbacks::NewConnectionID;
  cb.handshake_completed = &Callbacks::HandshakeCompleted;
  cb.recv_stream_data = &Callbacks::RecvStreamData;
  cb.acked_stream_data_offset = &Callbacks::AckedStreamData;
  cb.stream_open = &Callbacks::StreamOpen;
  cb.stream_close = &Callbacks::StreamClose;
  cb.stream_reset = &Callbacks::StreamReset;
  cb.extend_max_local_streams_bidi = &Callbacks::ExtendMaxLocalStreams;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = Now();
  // The upper bounds equal the initial windows set below, so window tuning cannot grow them past
  // the options.
  settings.max_window = opts.connWindow;
  settings.max_stream_window = opts.streamWindow;
  settings.handshake_timeout = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(opts.idleTimeout).count());
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = opts.streamWindow;
  params.initial_max_stream_data_bidi_remote = opts.streamWindow;
  params.initial_max_data = opts.connWindow;
  params.initial_max_streams_bidi = opts.maxIncomingStreams;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = settings.handshake_timeout;

  ngtcp2_cid scid;
  // SendStatelessReset assumes this length when it cuts an ID out of a short header, so the two
  // must change together.
  scid.datalen = 16;
  RandomBytes(scid.data, scid.datalen);
  ngtcp2_path path{{c->local.Get(), c->local.len},
                   {c->remote.Get(), c->remote.len},
                   nullptr};
  int rv;
  c->ourScid = scid;
  if (inbound) {
    // Kept so that IsFreshClientInitial can tell a repeat of this handshake from a new one.
    c->clientDcid = hd->dcid;
    // The client checks that the server repeats the ID it first chose. The token here belongs to
    // our first connection ID; NewConnectionID supplies those of later ones.
    params.original_dcid = hd->dcid;
    params.stateless_reset_token_present = 1;
    if (!ResetToken(scid, params.stateless_reset_token)) {
      err = fe::New("failed to create connection: reset token");
      return nullptr;
    }
    rv = ngtcp2_conn_server_new(&c->conn, &hd->scid, &scid, &path, hd->version, &cb, &settings, &params, nullptr,
                                c.get());
  } else {
    ngtcp2_cid dcid;
    dcid.datalen = 18;
    RandomBytes(dcid.data, dcid.datalen);
    rv = ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                c.get());
  }
  if (rv != 0) {
    err = fe::Newf("failed to create connection: {}", ngtcp2_strerror(rv));
    return nullptr;
  }

  // QUIC does not use TLS's EndOfEarlyData message, hence the second flag.
  rv = gnutls_init(&c->session, (inbound ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv == 0)
    rv = inbound ? ngtcp2_crypto_gnutls_configure_server_session(c->session)
                 : ngtcp2_crypto_gnutls_configure_client_session(c->session);
  // QUIC needs TLS 1.3 and forbids its middlebox compatibility mode.
  if (rv == 0)
    rv = gnutls_priority_set_direct(c->session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr);
  if (rv == 0) rv = gnutls_credentials_set(c->session, GNUTLS_CRD_CERTIFICATE, cred_);
  if (rv == 0) {
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kALPN.data())),
                        static_cast<unsigned>(kALPN.size())};
    rv = gnutls_alpn_set_protocols(c->session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  }
  if (rv != 0) {
    err = fe::Newf("failed to create TLS session: {}", GnuTLSError(rv));
    return nullptr;
  }
  // Without a certificate from the client, VerifyPeer could not name an inbound peer.
  if (inbound) gnutls_certificate_server_set_request(c->session, GNUTLS_CERT_REQUIRE);
  gnutls_session_set_verify_function(c->session, &Callbacks::VerifyPeer);
  // Must be the ref and not the Conn: ngtcp2's GnuTLS helpers and VerifyPeer read this pointer as
  // a conn ref.
  gnutls_session_set_ptr(c->session, &c->ref);
  ngtcp2_conn_set_tls_native_handle(c->conn, c->session);
  return c;
}

void Loop::SendDatagram(const Conn& c, const uint8_t* data, size_t len) {
  // A full socket buffer drops the datagram; QUIC's loss recovery resends.
  if (sock_ < 0) return;
  [[maybe_unused]] auto n =
      ::sendto(sock_, data, len, 0, c.remote.Get(), c.remote.len);
}

// Ends a connection without sending anything and tells all who wait on it. The check for kClosed
// makes a second call do nothing, so the counters fall once for each connection. The entry stays
// in conns for Run to erase, which lets callers drop connections while they walk the map.
void Loop::Drop(Conn& c, fe::Error why) {
  if (c.state == Conn::State::kClosed) return;
  if (c.state == Conn::State::kEstablished) {
    established.fetch_sub(1, std::memory_order_relaxed);
    if (c.inbound) establishedInbound.fetch_sub(1, std::memory_order_relaxed);
  }
  c.state = Conn::State::kClosed;
  if (!c.err) c.err = std::move(why);
  c.reservation.reset();
  for (auto& [_, st] : c.streams) {
    st->err = fe::Wrap(c.err, "connection closed");
    st->closed = true;
    st->reservation.reset();
  }
  c.streams.clear();
  cv.notify_all();
}

// The packet has to be built before Drop, while the connection is still open. A liberr of 0 keeps
// the default close, which reports no error. If ngtcp2 cannot build a packet, the connection is
// dropped all the same.
void Loop::SendCloseAndDrop(Conn& c, int liberr, fe::Error why) {
  if (c.state == Conn::State::kClosed) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  if (liberr != 0) ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
  std::array<uint8_t, kMaxDatagram> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  auto n = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buf.data(), buf.size(), &ccerr, Now());
  if (n > 0) SendDatagram(c, buf.data(), static_cast<size_t>(n));
  Drop(c, std::move(why));
}

// Sends all that ngtcp2 lets out for one connection now: stream data, acknowledgements, handshake
// and window updates. Each pass offers one stream; NGTCP2_ERR_WRITE_MORE means that the packet in
// buf has room left, so the next pass adds to it. When no stream is left, sid -1 lets ngtcp2
// finish the packet or build one of control frames only.
void Loop::Flush(Conn& c) {
  if (c.state == Conn::State::kClosed) return;
  std::vector<std::shared_ptr<StreamState>> pending;
  for (auto& [_, st] : c.streams)
    if (st->HasUnsent()) pending.push_back(st);
  size_t next = 0;
  std::array<uint8_t, kMaxDatagram> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  const ngtcp2_tstamp ts = Now();
  for (;;) {
    while (next < pending.size() && (!pending[next]->HasUnsent() || pending[next]->closed))
      ++next;
    StreamState* st = next < pending.size() ? pending[next].get() : nullptr;
    std::array<ngtcp2_vec, 16> vec;
    size_t nvec = 0;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    int64_t sid = -1;
    if (st) {
      sid = st->id;
      flags |= NGTCP2_WRITE_STREAM_FLAG_MORE;
      uint64_t off = st->chunksBase;
      for (auto& chunk : st->chunks) {
        const uint64_t end = off + chunk.size();
        // Skips what was already handed over. With chunks of 50 and 70 bytes at base 100 and
        // sentOffset 120, the first entry starts 20 bytes in and has 30, and the second has all
        // 70.
        if (end > st->sentOffset && nvec < vec.size()) {
          const size_t skip = static_cast<size_t>(st->sentOffset > off ? st->sentOffset - off : 0);
          vec[nvec].base = reinterpret_cast<uint8_t*>(chunk.data()) + skip;
          vec[nvec].len = chunk.size() - skip;
          ++nvec;
        }
        off = end;
      }
      const bool allData = nvec == 0 || off == st->writtenOffset;
      // The end mark may go only with the last byte. When all 16 entries are in use some chunks
      // may not have fitted, so it waits for a later pass.
      if (st->finRequested && allData && nvec < vec.size()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_pkt_info pi;
    ngtcp2_ssize accepted = -1;
    auto n = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, buf.data(), buf.size(), &accepted, flags, sid,
                                       vec.data(), nvec, ts);
    if (st && accepted >= 0) {
      // ngtcp2 can take data and still return NGTCP2_ERR_WRITE_MORE, so this has to come before n
      // is examined. It may also take only a part, which leaves the FIN unsent.
      st->sentOffset += static_cast<uint64_t>(accepted);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && st->sentOffset == st->writtenOffset) st->finSent = true;
      cv.notify_all();
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (st && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                 n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
        // Held back by flow control: the next flush, after the peer's
        // window update arrives, tries again.
        if (n != NGTCP2_ERR_STREAM_DATA_BLOCKED) st->reset = true;
        ++next;
        continue;
      }
      SendCloseAndDrop(c, static_cast<int>(n), fe::Newf("write failed: {}", ngtcp2_strerror(static_cast<int>(n))));
      return;
    }
    // Nothing more to send, or congestion control holds it back until a later round.
    if (n == 0) break;
    SendDatagram(c, buf.data(), static_cast<size_t>(n));
  }
  ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
}

// A peer that restarted on the same address picks a new random destination ID, while packets of
// the known handshake carry either the client's first choice or our answer. ngtcp2_accept returns
// 0 only for a packet that can start a connection, so ordinary traffic gives false.
bool Loop::IsFreshClientInitial(const Conn& c, const uint8_t* data, size_t len) {
  if (!c.inbound) return false;
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, len) != 0) return false;
  return !ngtcp2_cid_eq(&hd.dcid, &c.clientDcid) && !ngtcp2_cid_eq(&hd.dcid, &c.ourScid);
}

void Loop::SendStatelessReset(const SockAddr& to, const uint8_t* data, size_t len) {
  // Our connection IDs are 16 bytes; the reset is shorter than what it
  // answers, so two hosts without state cannot keep answering each other.
  constexpr size_t kCIDLen = 16;
  // The shortest packet answered has 1 + 16 + 1 + 5 + 16 = 39 bytes, so the 16 ID bytes read below
  // are sure to exist.
  if (len < 1 + kCIDLen + 1 + NGTCP2_MIN_STATELESS_RESET_RANDLEN + NGTCP2_STATELESS_RESET_TOKENLEN) return;
  ngtcp2_cid dcid;
  ngtcp2_cid_init(&dcid, data + 1, kCIDLen);
  std::array<uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN> token;
  if (!ResetToken(dcid, token.data())) return;
  // A 39-byte packet gets 21 random bytes and the 16-byte token, 37 in all. A long one is capped
  // at 40 + 16 = 56 bytes, which fits out.
  const size_t randlen = std::min<size_t>(len - 2 - NGTCP2_STATELESS_RESET_TOKENLEN, 40);
  std::array<uint8_t, 40> rnd;
  RandomBytes(rnd.data(), randlen);
  std::array<uint8_t, 64> out;
  const auto n = ngtcp2_pkt_write_stateless_reset(out.data(), out.size(), token.data(), rnd.data(), randlen);
  if (n > 0 && sock_ >= 0) ::sendto(sock_, out.data(), static_cast<size_t>(n), 0, to.Get(), to.len);
}

// Brings a datagram to its connection, creating one for a client's first packet. The header form,
// the filter and the reservation are checked before any connection state is made, so a refused
// packet leaves nothing behind. A new connection then reads its first packet through the same call
// as a known one.
void Loop::OnDatagram(const SockAddr& from, const uint8_t* data, size_t len) {
  const std::string key = AddrKey(from);
  auto it = conns.find(key);
  std::shared_ptr<Conn> c;
  PeerID replaced;
  // The old connection gets no close packet, since the peer at that address has already begun
  // anew. The code below then finds it closed and overwrites its map entry.
  if (it != conns.end() && it->second->state != Conn::State::kClosed && IsFreshClientInitial(*it->second, data, len)) {
    replaced = it->second->peer;
    Drop(*it->second, fe::New("replaced by a new connection from the peer's address"));
  }
  if (it != conns.end() && it->second->state != Conn::State::kClosed) {
    c = it->second;
  } else {
    // A short header: a packet of an established connection we do not
    // know (ours before a restart).
    if (len > 0 && (data[0] & 0x80) == 0) return SendStatelessReset(from, data, len);
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, len) != 0) return;
    // The peer is not known yet, so the filter gets an empty ID; HandshakeCompleted asks again
    // with the proven one.
    if (opts.filter && !opts.filter(PeerID(), true)) return;
    std::unique_ptr<Reservation> reservation;
    if (opts.resources) {
      auto r = opts.resources->OpenConnection(Direction::kInbound);
      if (!r) return;
      reservation = std::move(*r);
    }
    fe::Error err;
    c = NewConn(true, from, &hd, err);
    if (!c) return;
    c->reservation = std::move(reservation);
    c->replacing = replaced;
    conns[key] = c;
  }
  ngtcp2_path path{{c->local.Get(), c->local.len},
                   {c->remote.Get(), c->remote.len},
                   nullptr};
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, len, Now());
  if (rv == 0) return;
  // After the peer's close QUIC wants no further answer, and NGTCP2_ERR_DROP_CONN likewise asks
  // for silence. Other errors are reported to the peer.
  if (rv == NGTCP2_ERR_DRAINING) {
    Drop(*c, fe::New("connection closed by peer"));
  } else if (rv == NGTCP2_ERR_DROP_CONN) {
    Drop(*c, fe::New("connection dropped"));
  } else {
    SendCloseAndDrop(*c, rv, fe::Newf("handshake failed: {}", ngtcp2_strerror(rv)));
  }
}

// One round waits for a packet, a timer or a wake, reads what has arrived, runs expired timers,
// flushes the connections and erases the closed ones. mu is held except during poll, so callers
// get in between. After stopping_ is set, a close packet goes to each open connection, which needs
// the socket still open.
void Loop::Run() {
  std::unique_lock lock(mu);
  std::array<uint8_t, 65536> buf;
  while (!stopping_) {
    ngtcp2_tstamp expiry = UINT64_MAX;
    for (auto& [_, c] : conns)
      if (c->state != Conn::State::kClosed) expiry = std::min(expiry, ngtcp2_conn_get_expiry(c->conn));
    const ngtcp2_tstamp now = Now();
    // An expiry 2,300,000 ns away gives 3 ms; rounding down would wake too early and spin until
    // the timer is due.
    int timeoutMs = 1000;
    // Whole milliseconds, rounded up, at most a second.
    if (expiry != UINT64_MAX)
      timeoutMs = expiry <= now ? 0 : static_cast<int>(std::min<ngtcp2_tstamp>((expiry - now + 999999) / 1000000, 1000));
    lock.unlock();
    pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
    lock.lock();
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] auto n = ::read(wake_, &v, sizeof v);
    }
    // Bounded, so that timers and sends get their turn even while packets keep coming.
    for (int i = 0; i < 256; ++i) {
      SockAddr from;
      socklen_t fromLen = sizeof from.ss;
      const auto n = ::recvfrom(sock_, buf.data(), buf.size(), 0, from.Get(), &fromLen);
      if (n < 0) break;
      from.len = fromLen;
      if (from.Family() != local_.Family() || fromLen != local_.len) continue;
      OnDatagram(from, buf.data(), static_cast<size_t>(n));
    }
    const ngtcp2_tstamp ts = Now();
    for (auto& [_, c] : conns) {
      if (c->state == Conn::State::kClosed) continue;
      // Timers come before Flush, as a fired loss timer makes packets for it to send.
      if (ngtcp2_conn_get_expiry(c->conn) <= ts) {
        const int rv = ngtcp2_conn_handle_expiry(c->conn, ts);
        if (rv != 0) {
          Drop(*c, fe::New(rv == NGTCP2_ERR_IDLE_CLOSE ? "idle timeout" : "timed out"));
          continue;
        }
      }
      Flush(*c);
    }
    // Done after the loop over conns and not inside it, so no iterator is invalidated on the way.
    std::erase_if(conns, [](const auto& kv) { return kv.second->state == Conn::State::kClosed; });
  }
  for (auto& [_, c] : conns) SendCloseAndDrop(*c, 0, fe::New("host closed"));
  conns.clear();
}

// Works in a fixed order: flag and wake, join, socket, then the wait for stream handlers. The join
// must happen without the mutex, which Run needs to finish. Run's end gives each open stream an
// error, so handlers blocked in Read or Write return. A stream handler must not call this, because
// it would wait for itself. A second call returns at once.
void Loop::Close() {
  {
    std::unique_lock lock(mu);
    if (stopping_) return;
    stopping_ = true;
    Wake();
  }
  if (thread_.joinable()) thread_.join();
  std::unique_lock lock(mu);
  // The port is free once the host is closed, for a host started on it next.
  if (sock_ >= 0) ::close(sock_);
  sock_ = -1;
  cv.notify_all();
  cv.wait(lock, [&] { return handlersRunning_ == 0; });
}

void Loop::CancelDials() {
  std::lock_guard lock(mu);
  if (dialsCancelled_) return;
  dialsCancelled_ = true;
  // The waits of Connect and NewStream see the flag; a negotiation's read
  // ends by the stream's reset.
  for (auto& [_, c] : conns) {
    if (c->state == Conn::State::kClosed) continue;
    for (auto& [id, st] : c->streams) {
      // Only streams still negotiating; those already handed to their owners carry on.
      if (!st->opening || st->reset || st->closed) continue;
      st->reset = true;
      ngtcp2_conn_shutdown_stream(c->conn, id, 0);
    }
  }
  Wake();
  cv.notify_all();
}

// An inbound peer is unknown until its certificate is checked, so the peer of the replaced
// connection is used as a guess.
bool Loop::HandshakeWith(const PeerID& peer) const {
  for (const auto& [_, c] : conns)
    if (c->state == Conn::State::kHandshaking && (c->inbound ? c->replacing : c->expected) == peer) return true;
  return false;
}

std::shared_ptr<Conn> Loop::EstablishedConn(const PeerID& peer) {
  for (auto& [_, c] : conns)
    if (c->state == Conn::State::kEstablished && c->peer == peer) return c;
  return nullptr;
}

// Returns once a connection to the peer is established, whether found, joined or newly dialled, so
// success does not mean that addr was used. The loop thread does the handshake; this one creates
// the connection, wakes the loop and waits.
fe::Error Loop::Connect(const PeerID& peer, const Multiaddr& addr, Deadline deadline) {
  const auto [bare, _] = addr.SplitPeer();
  const auto& parts = bare.Components();
  // Of the host's own family: an IPv4 host dials /ip4/, an IPv6 one /ip6/.
  const Protocol family = local_.Family() == AF_INET6 ? Protocol::kIP6 : Protocol::kIP4;
  if (parts.size() != 3 || parts[0].protocol != family || parts[1].protocol != Protocol::kUDP ||
      parts[2].protocol != Protocol::kQUICv1)
    return fe::WithCause(fmt::format("dial {}: unsupported address {}", peer.String(), addr.String()),
                         ErrNoAddresses());
  const SockAddr remote = SockAddr::Of(parts[0].value, parts[1].value);  // both big-endian

  std::unique_lock lock(mu);
  if (stopping_) return fe::New("host closed");
  if (EstablishedConn(peer)) return {};
  if (dialsCancelled_) return fe::Newf("dial {}: host is closing", peer.String());
  if (opts.filter && !opts.filter(peer, false))
    return fe::WithCause(fmt::format("dial {}: connection refused by filter", peer.String()), ErrDialFailed());
  const std::string key = AddrKey(remote);
  std::shared_ptr<Conn> c;
  // Joined only if the expected peer matches too, because VerifyPeer compares the certificate with
  // that one ID.
  if (auto it = conns.find(key); it != conns.end() && it->second->state != Conn::State::kClosed &&
                                 !it->second->inbound && it->second->expected == peer) {
    c = it->second;  // a dial in progress
  } else {
    std::unique_ptr<Reservation> reservation;
    if (opts.resources) {
      auto r = opts.resources->OpenConnection(Direction::kOutbound);
      if (!r) return fe::Wrap(r.error(), fmt::format("dial {}", peer.String()));
      reservation = std::move(*r);
    }
    fe::Error err;
    c = NewConn(false, remote, nullptr, err);
    if (!c) return fe::Wrap(err, fmt::format("dial {}", peer.String()));
    // Set before the lock is released, so VerifyPeer on the loop thread is sure to see it.
    c->expected = peer;
    c->reservation = std::move(reservation);
    // conns holds one connection per remote address, so the former one has to go, even an inbound
    // one.
    if (it != conns.end()) SendCloseAndDrop(*it->second, 0, fe::New("replaced by a new dial"));
    conns[key] = c;
    Wake();
  }
  if (!cv.wait_until(lock, deadline, [&] { return c->state != Conn::State::kHandshaking || dialsCancelled_; })) {
    // Ends the half-made connection now and frees its reservation, instead of leaving both to the
    // handshake time-out.
    SendCloseAndDrop(*c, 0, fe::New("timed out"));
    Wake();
    return fe::WithCause(fmt::format("dial {}: timed out", peer.String()), ErrDialFailed());
  }
  if (c->state == Conn::State::kHandshaking) {
    SendCloseAndDrop(*c, 0, fe::New("host is closing"));
    Wake();
    return fe::Newf("dial {}: host is closing", peer.String());
  }
  if (c->state == Conn::State::kClosed)
    return fe::WithCause(fmt::format("dial {}: {}", peer.String(), c->err.Message()), ErrDialFailed());
  return {};
}

// Finds or makes a connection, gets a stream ID from ngtcp2, negotiates the protocol and binds the
// reservation to it. The same deadline bounds the waits for the connection, the ID and the answers
// together. mu must be free once the negotiation starts, since the stream's own methods take it.
fe::Result<StreamPtr> Loop::NewStream(const PeerID& peer, std::string_view protocol, Deadline deadline,
                                      Dial dial) {
  std::shared_ptr<Conn> c;
  {
    std::unique_lock lock(mu);
    if (dialsCancelled_) return fe::Fail(fe::New("host is closing"));
    c = EstablishedConn(peer);
    // A connection to the peer still in its handshake (our dial, or the
    // peer back from a restart on the address of the one it replaced) is
    // waited for: "not connected" would stop a peer that is reconnecting,
    // and with it the new connection.
    if (!c && dial == Dial::kNever) {
      cv.wait_until(lock, deadline, [&] {
        c = EstablishedConn(peer);
        return c || dialsCancelled_ || !HandshakeWith(peer);
      });
      if (dialsCancelled_) return fe::Fail(fe::New("host is closing"));
    }
    if (!c && dial == Dial::kNever)
      return fe::Fail(fe::WithCause(fmt::format("peer {} is not connected", peer.String()), ErrNotConnected()));
    if (!c) {
      auto it = addresses.find(peer);
      if (it == addresses.end())
        return fe::Fail(fe::WithCause(fmt::format("no addresses for peer {}", peer.String()), ErrNoAddresses()));
      // A copy, since the map may change once the lock is released for Connect, which takes it
      // itself.
      const Multiaddr addr = it->second;
      lock.unlock();
      if (auto err = Connect(peer, addr, deadline)) return fe::Fail(err);
      lock.lock();
      // Looked up again, because the connection can close between Connect's return and this lock.
      c = EstablishedConn(peer);
      if (!c) return fe::Fail(fe::New("connection closed"));
    }
    auto st = std::make_shared<StreamState>();
    if (opts.resources) {
      auto r = opts.resources->OpenStream(peer, Direction::kOutbound);
      if (!r) return fe::Fail(fe::Wrap(r.error(), "failed to open stream"));
      st->reservation = std::move(*r);
    }
    // The peer limits how many streams may be open. At the limit, this waits for a notification
    // and tries again; the wait releases the lock, so the connection's state is checked anew on
    // each pass.
    for (;;) {
      if (c->state == Conn::State::kClosed) return fe::Fail(fe::Wrap(c->err, "connection closed"));
      // Fills in the ID and registers the raw pointer for the callbacks; the entry in c->streams
      // keeps the state alive for them.
      const int rv = ngtcp2_conn_open_bidi_stream(c->conn, &st->id, st.get());
      if (rv == 0) break;
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
        return fe::Fail(fe::Newf("failed to open stream: {}", ngtcp2_strerror(rv)));
      if (cv.wait_until(lock, deadline) == std::cv_status::timeout) return fe::Fail(fe::New("timed out"));
      if (dialsCancelled_) return fe::Fail(fe::New("host is closing"));
    }
    st->opening = true;
    c->streams[st->id] = st;
    lock.unlock();
    // From here on each failing return destroys s, and its destructor aborts the stream if Reset
    // has not.
    auto s = std::shared_ptr<QuicStream>(new QuicStream(shared_from_this(), c, st));
    // The proposal goes out with the header in one write; the answer is
    // both lines echoed, or "na".
    std::string hello = EncodeMultistreamLine(kMultistreamProtocol);
    hello += EncodeMultistreamLine(protocol);
    if (auto err = s->Write(hello)) return fe::Fail(err);
    std::string in;
    // Takes one line from the buffer, reading more until it is complete. One read may bring both
    // lines and application data, so the rest is kept.
    auto readLine = [&]() -> fe::Result<std::string> {
      for (;;) {
        std::string_view view = in;
        auto line = ReadMultistreamLine(view);
        if (!line) return fe::Fail(line.error());
        if (*line) {
          // view has moved past the message: with 64 bytes buffered and the 20-byte header read,
          // 44 remain and 20 are erased.
          in.erase(0, in.size() - view.size());
          return **line;
        }
        char buf[512];
        auto n = Read(c, st, buf, sizeof buf, deadline);
        if (!n) return fe::Fail(n.error());
        if (*n == 0) return fe::Fail(fe::New("stream ended during protocol negotiation"));
        in.append(buf, *n);
      }
    };
    // Cancelled while waiting: the stream is reset, and the error says why.
    auto cancelled = [&] {
      std::lock_guard l(mu);
      return dialsCancelled_;
    };
    auto header = readLine();
    if (!header || *header != kMultistreamProtocol) {
      s->Reset();
      if (cancelled()) return fe::Fail(fe::New("host is closing"));
      return fe::Fail(header ? fe::Newf("unexpected multistream header {}", *header) : header.error());
    }
    auto answer = readLine();
    if (!answer || *answer != protocol) {
      s->Reset();
      if (cancelled()) return fe::Fail(fe::New("host is closing"));
      if (answer && *answer == kNotAvailable)
        return fe::Fail(fe::Newf("protocol {} not supported by peer", protocol));
      return fe::Fail(answer ? fe::Newf("unexpected protocol answer {}", *answer) : answer.error());
    }
    fe::Error over;
    {
      std::lock_guard l(mu);
      st->opening = false;
      if (st->reservation) over = st->reservation->SetProtocol(std::string(protocol));
    }
    if (over) {
      s->Reset();
      return fe::Fail(fe::Wrap(over, "failed to open stream"));
    }
    s->protocol_ = std::string(protocol);
    // Bytes past the answer belong to the application, and QuicStream::Read returns them first.
    s->prefetched_ = std::move(in);
    return s;
  }
}

// Runs inside an ngtcp2 callback with mu held, so it must not block or call the stream's methods.
// A refusal is therefore only noted in refused, and the new thread does the reset.
void Loop::AcceptStream(const std::shared_ptr<Conn>& c, int64_t id) {
  auto st = std::make_shared<StreamState>();
  st->id = id;
  if (opts.resources) {
    auto r = opts.resources->OpenStream(c->peer, Direction::kInbound);
    if (r) {
      st->reservation = std::move(*r);
    } else {
      st->refused = true;
    }
  }
  c->streams[id] = st;
  // Without this the callbacks would get a null stream and discard its bytes.
  ngtcp2_conn_set_stream_user_data(c->conn, id, st.get());
  auto s = std::shared_ptr<QuicStream>(new QuicStream(shared_from_this(), c, st));
  // Counted before the thread starts and under mu, so Close cannot see zero while a handler is
  // about to run.
  ++handlersRunning_;
  std::thread([self = shared_from_this(), s = std::move(s)]() mutable {
    // ServeStream takes over the reference, so unless the handler kept it, the stream is released
    // before the lock below. Release needs mu itself.
    self->ServeStream(std::move(s));
    std::lock_guard lock(self->mu);
    --self->handlersRunning_;
    self->cv.notify_all();
  }).detach();
}

// The answering side of the negotiation, on the stream's own thread. It sends its header without
// waiting for the peer's, answers "na" to unknown proposals and echoes the first known one. Where
// a write fails it just returns, and the destructor of s releases the stream.
void Loop::ServeStream(std::shared_ptr<QuicStream> s) {
  {
    std::unique_lock lock(mu);
    if (s->st_->refused) {
      lock.unlock();
      return s->Reset();
    }
  }
  // One deadline for all reads of the negotiation, so bytes that trickle in do not extend it.
  const Deadline deadline = std::chrono::steady_clock::now() + kNegotiationTimeout;
  if (s->Write(EncodeMultistreamLine(kMultistreamProtocol))) return;
  std::string in;
  auto readLine = [&]() -> std::optional<std::string> {
    for (;;) {
      std::string_view view = in;
      auto line = ReadMultistreamLine(view);
      if (!line) return std::nullopt;
      if (*line) {
        in.erase(0, in.size() - view.size());
        return **line;
      }
      char buf[512];
      auto n = Read(s->conn_, s->st_, buf, sizeof buf, deadline);
      if (!n || *n == 0) return std::nullopt;
      in.append(buf, *n);
    }
  };
  auto header = readLine();
  if (!header || *header != kMultistreamProtocol) return s->Reset();
  for (int i = 0; i < kMaxProposals; ++i) {
    auto proposal = readLine();
    if (!proposal) return s->Reset();
    StreamHandler handler;
    {
      // Copies the handler, so it runs without the mutex and a later RemoveStreamHandler does not
      // affect it.
      std::lock_guard lock(mu);
      if (auto it = handlers.find(*proposal); it != handlers.end()) handler = it->second;
    }
    if (!handler) {
      if (s->Write(EncodeMultistreamLine(kNotAvailable))) return;
      continue;
    }
    {
      std::lock_guard lock(mu);
      if (s->st_->reservation && s->st_->reservation->SetProtocol(*proposal)) s->st_->refused = true;
    }
    if (s->st_->refused) return s->Reset();
    // Echoed only after the reservation took the protocol, since the peer may send application
    // data as soon as it sees the echo.
    if (s->Write(EncodeMultistreamLine(*proposal))) return;
    s->protocol_ = *proposal;
    s->prefetched_ = std::move(in);
    handler(std::move(s));
    return;
  }
  s->Reset();
}

// Returns when all data is queued, not when it is sent or acknowledged. It has no deadline: with a
// full queue it blocks until acks free chunks or the stream ends. A 3 MiB write to an empty stream
// queues 1 MiB, then goes on as the peer acknowledges.
fe::Error Loop::Write(const std::shared_ptr<Conn>&, const std::shared_ptr<StreamState>& st, std::string_view data) {
  std::unique_lock lock(mu);
  if (st->finRequested) return fe::New("stream is closed");
  size_t off = 0;
  while (off < data.size()) {
    cv.wait(lock, [&] {
      return st->err || st->reset || st->closed ||
             st->writtenOffset - st->chunksBase < kMaxBufferedPerStream;
    });
    if (st->err) return st->err;
    if (st->reset || st->closed) return fe::New("stream reset");
    const size_t room = static_cast<size_t>(kMaxBufferedPerStream - (st->writtenOffset - st->chunksBase));
    const size_t take = std::min(room, data.size() - off);
    // Copied, so the caller may reuse its buffer. A deque does not move its elements when one is
    // added or removed at an end, which keeps ngtcp2's pointers valid; a vector could move them.
    st->chunks.emplace_back(data.substr(off, take));
    st->writtenOffset += take;
    off += take;
    // Inside the loop, because the next wait needs this part sent and acknowledged to make room.
    Wake();
  }
  return {};
}

// Buffered bytes come before any end or error, so what arrived before a reset or a lost connection
// can still be read. With none left, the peer's FIN gives 0.
fe::Result<size_t> Loop::Read(const std::shared_ptr<Conn>& c, const std::shared_ptr<StreamState>& st, char* buf,
                              size_t n, Deadline deadline) {
  std::unique_lock lock(mu);
  auto ready = [&] { return st->recvPos < st->recv.size() || st->eof || st->reset || st->err; };
  if (deadline == Deadline::max()) {
    cv.wait(lock, ready);
  } else if (!cv.wait_until(lock, deadline, ready)) {
    return fe::Fail(fe::New("timed out"));
  }
  if (st->recvPos < st->recv.size()) {
    const size_t take = std::min(n, st->recv.size() - st->recvPos);
    std::memcpy(buf, st->recv.data() + st->recvPos, take);
    st->recvPos += take;
    if (st->recvPos == st->recv.size()) {
      st->recv.clear();
      st->recvPos = 0;
    }
    // The window opens by what the reader took, so a peer can never make
    // the stream hold more than the window.
    if (c->state != Conn::State::kClosed && !st->closed) {
      ngtcp2_conn_extend_max_stream_offset(c->conn, st->id, take);
      ngtcp2_conn_extend_max_offset(c->conn, take);
      Wake();
    } else if (c->state != Conn::State::kClosed) {
      // The stream is gone but the connection is not: these bytes still count in the connection's
      // window, which would otherwise shrink for good.
      ngtcp2_conn_extend_max_offset(c->conn, take);
      Wake();
    }
    return take;
  }
  if (st->eof) return size_t{0};
  if (st->err) return fe::Fail(st->err);
  return fe::Fail(fe::New("stream reset"));
}

// Ends our sending half only; reading goes on. Flush sends the FIN after the bytes already queued,
// and later writes are refused. A repeated call just sets the flag again.
fe::Error Loop::CloseWrite(const std::shared_ptr<Conn>&, const std::shared_ptr<StreamState>& st) {
  std::unique_lock lock(mu);
  if (st->err) return st->err;
  if (st->reset)
    return fe::WithCause(fmt::format("close called for canceled stream {}", st->id), ErrStreamCanceled());
  st->finRequested = true;
  Wake();
  return {};
}

// Decides what happens when the last owner lets go. After CloseWrite the queued bytes can still be
// delivered, because c->streams keeps the state alive; otherwise both directions are aborted.
void Loop::Release(const std::shared_ptr<Conn>& c, const std::shared_ptr<StreamState>& st) {
  std::unique_lock lock(mu);
  if (st->reset || st->closed || c->state == Conn::State::kClosed) return;
  if (st->finRequested) {
    // What we wrote still goes out; only the peer's further bytes are
    // refused.
    if (!st->eof) ngtcp2_conn_shutdown_stream_read(c->conn, st->id, 0);
  } else {
    // Dropped before our side finished: aborted, so the peer does not wait
    // for bytes that will never come.
    st->reset = true;
    ngtcp2_conn_shutdown_stream(c->conn, st->id, 0);
  }
  Wake();
}

// Aborts both directions and wakes threads blocked in Read or Write on this stream. A second call,
// or one after the stream closed, does nothing.
void Loop::Reset(const std::shared_ptr<Conn>& c, const std::shared_ptr<StreamState>& st) {
  std::unique_lock lock(mu);
  if (st->reset || st->closed) return;
  st->reset = true;
  if (c->state != Conn::State::kClosed) {
    ngtcp2_conn_shutdown_stream(c->conn, st->id, 0);
    Wake();
  }
  cv.notify_all();
}

}  // namespace quic

// This and the two functions below each return one shared object, built on first use, which this
// code attaches as the cause of more detailed errors.
const fe::Error& ErrDialFailed() {
  static const fe::Error err = fe::New("all dials failed");
  return err;
}

const fe::Error& ErrNoAddresses() {
  static const fe::Error err = fe::New("no good addresses");
  return err;
}

const fe::Error& ErrNotConnected() {
  static const fe::Error err = fe::New("peer is not connected");
  return err;
}

QuicStream::QuicStream(std::shared_ptr<quic::Loop> loop, std::shared_ptr<quic::Conn> conn,
               std::shared_ptr<quic::StreamState> st)
    : loop_(std::move(loop)), conn_(std::move(conn)), st_(std::move(st)) {}

QuicStream::~QuicStream() {
  loop_->Release(conn_, st_);
}

fe::Error QuicStream::Write(std::string_view data) { return loop_->Write(conn_, st_, data); }

// Bytes left from the negotiation come first and alone: one call does not mix them with data from
// the loop. prefetched_ is not locked, so only one thread at a time may read.
fe::Result<size_t> QuicStream::Read(char* buf, size_t n) {
  if (!prefetched_.empty()) {
    const size_t take = std::min(n, prefetched_.size());
    std::memcpy(buf, prefetched_.data(), take);
    prefetched_.erase(0, take);
    return take;
  }
  return loop_->Read(conn_, st_, buf, n, Deadline::max());
}

fe::Error QuicStream::CloseWrite() { return loop_->CloseWrite(conn_, st_); }
void QuicStream::Reset() { loop_->Reset(conn_, st_); }
const PeerID& QuicStream::RemotePeer() const { return conn_->peer; }
const Multiaddr& QuicStream::RemoteAddr() const { return conn_->remoteAddr; }
bool QuicStream::ConnClosed() const {
  std::lock_guard lock(loop_->mu);
  return conn_->state == quic::Conn::State::kClosed;
}

// Init finishes before Start, so ID, Port and ListenAddr can read their values without a lock. If
// Init fails, the Loop destructor frees what was set up.
fe::Result<std::unique_ptr<QuicHost>> QuicHost::Listen(QuicHostOptions opts) {
  auto loop = std::make_shared<quic::Loop>();
  if (auto err = loop->Init(std::move(opts))) return fe::Fail(err);
  loop->Start();
  return std::unique_ptr<QuicHost>(new QuicHost(std::move(loop)));
}

QuicHost::~QuicHost() { Close(); }

const PeerID& QuicHost::ID() const { return loop_->id; }
uint16_t QuicHost::Port() const { return loop_->port; }
// A colon marks IPv6. The address is the one configured, so a wildcard stays a wildcard, but the
// port is the real one.
Multiaddr QuicHost::ListenAddr() const {
  const bool v6 = loop_->listenIP.find(':') != std::string::npos;
  return *Multiaddr::Parse(fmt::format("/{}/{}/udp/{}/quic-v1", v6 ? "ip6" : "ip4", loop_->listenIP, loop_->port));
}

void QuicHost::SetStreamHandler(std::string protocol, StreamHandler handler) {
  std::lock_guard lock(loop_->mu);
  loop_->handlers[std::move(protocol)] = std::move(handler);
}

void QuicHost::RemoveStreamHandler(const std::string& protocol) {
  std::lock_guard lock(loop_->mu);
  loop_->handlers.erase(protocol);
}

fe::Error QuicHost::Connect(const PeerID& peer, const Multiaddr& addr, Deadline deadline) {
  return loop_->Connect(peer, addr, deadline);
}

fe::Result<StreamPtr> QuicHost::NewStream(const PeerID& peer, std::string_view protocol, Deadline deadline,
                                          Dial dial) {
  return loop_->NewStream(peer, protocol, deadline, dial);
}

// Keeps one address per peer, the latest. It is not checked here; one that cannot be dialled fails
// in Connect.
void QuicHost::AddAddress(const PeerID& peer, const Multiaddr& addr) {
  std::lock_guard lock(loop_->mu);
  loop_->addresses[peer] = addr.SplitPeer().first;
}

// A peer connected from two addresses is listed once, and the result is sorted by ID.
std::vector<PeerID> QuicHost::Peers() const {
  std::lock_guard lock(loop_->mu);
  std::vector<PeerID> out;
  for (auto& [_, c] : loop_->conns)
    if (c->state == quic::Conn::State::kEstablished && std::find(out.begin(), out.end(), c->peer) == out.end())
      out.push_back(c->peer);
  std::sort(out.begin(), out.end());
  return out;
}

int64_t QuicHost::ConnectionCount() const { return loop_->established.load(std::memory_order_relaxed); }
int64_t QuicHost::InboundConnectionCount() const {
  return loop_->establishedInbound.load(std::memory_order_relaxed);
}

// Closes each established connection to the peer and tells whether there was one. CloseConn only
// marks entries closed, so the map can be walked meanwhile, and blocked reads and writes on their
// streams return an error.
bool QuicHost::ClosePeer(const PeerID& peer) {
  std::lock_guard lock(loop_->mu);
  bool any = false;
  for (auto& [_, c] : loop_->conns) {
    if (c->state == quic::Conn::State::kEstablished && c->peer == peer) {
      loop_->CloseConn(*c);
      any = true;
    }
  }
  return any;
}

void QuicHost::CancelDials() { loop_->CancelDials(); }
void QuicHost::Close() { loop_->Close(); }

}  // namespace engine::lp2p::host
