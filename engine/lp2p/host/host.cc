/*
 * Builds the node's host from its config and runs it: NewHost checks the settings step by step,
 * starts the QUIC host with an optional connection filter, and then installs the ping echo. Pings
 * to others go out as streams of the same QUIC host. Failure handlers run on detached threads that
 * are counted under mu_, which also guards the peer store, and Close waits for that count to reach
 * zero.
 */
#include "engine/lp2p/host/host.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "engine/lp2p/host/address.h"

namespace engine::lp2p::host {

namespace fe = framework::errors;

namespace {

// The listen multiaddr as the socket's IPv4 or IPv6 address and port.
fe::Error ListenOn(const Multiaddr& addr, QuicHostOptions& opts) {
  const auto& parts = addr.Components();
  // The three parts are the IP, udp and quic-v1. A dns name is refused here, as the socket needs a
  // literal address.
  if (parts.size() != 3 || (parts[0].protocol != Protocol::kIP4 && parts[0].protocol != Protocol::kIP6))
    return fe::Newf("only IP listen addresses are served, not {}", addr.String());
  const auto& ip = parts[0].value;
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(parts[0].protocol == Protocol::kIP6 ? AF_INET6 : AF_INET, ip.data(), text, sizeof text);
  opts.listenIP = text;
  // The port is stored high byte first: 26656 is the bytes 104 and 32, and 104 * 256 + 32 gives it
  // back. The casts to uint8_t keep a byte of 128 or more from turning negative where char is
  // signed.
  opts.listenPort = static_cast<uint16_t>(static_cast<uint8_t>(parts[1].value[0]) << 8 |
                                          static_cast<uint8_t>(parts[1].value[1]));
  return {};
}

}  // namespace

fe::Result<ResourceManagerAndLimiter> newResourceManager(const engine::config::LibP2PConfig& cfg) {
  auto rm = ResourceManagerFromConfig(cfg);
  if (!rm) return fe::Fail(fe::Wrap(rm.error(), "failed to create resource manager"));
  return rm;
}

fe::Result<std::shared_ptr<Host>> Host::NewHost(const engine::config::P2PConfig& cfg, engine::crypto::PrivKeyPtr key,
                                                engine::libs::log::LoggerRef logger) {
  const auto& lp = cfg.LibP2P;
  if (!lp.Enabled) return fe::Fail(fe::New("libp2p is disabled"));
  if (auto err = lp.ValidateBasic()) return fe::Fail(fe::Wrap(err, "invalid libp2p config"));
  // Only the success of the conversion matters here; the QUIC host is given the original key
  // further down.
  if (auto identity = PrivateKeyFromHalvoroKey(key); !identity)
    return fe::Fail(fe::Wrap(identity.error(), "failed to convert private key to libp2p"));
  auto listen = AddressToMultiAddr(cfg.ListenAddress, "quic-v1");
  if (!listen) return fe::Fail(fe::Wrapf(listen.error(), "failed to convert \"{}\" to multiaddr", cfg.ListenAddress));
  auto bootstrap = BootstrapPeersFromConfig(lp);
  if (!bootstrap) return fe::Fail(fe::Wrap(bootstrap.error(), "failed to decode bootstrap peers"));
  if (bootstrap->empty()) logger->Info("No bootstrap peers provided in the config");

  // The constructor is private, so make_shared cannot be used. From here on an early return
  // destroys a Host whose quic_ is still null, which Close allows for.
  std::shared_ptr<Host> h(new Host());
  h->gater_ = ConnGaterFromConfig(lp.Limits, logger);
  auto resources = newResourceManager(lp);
  if (!resources) return fe::Fail(resources.error());
  h->resources_ = std::move(*resources);
  h->resources_.Manager->SetProtocolService(std::string(kPingProtocol), std::string(kPingService));
  if (!cfg.ExternalAddress.empty()) {
    auto ext = AddressToMultiAddr(cfg.ExternalAddress, "quic-v1");
    if (!ext)
      return fe::Fail(fe::Wrapf(ext.error(), "failed to convert \"{}\" to multiaddr", cfg.ExternalAddress));
    h->external_ = *ext;
  }
  QuicHostOptions opts;
  opts.key = key;
  opts.resources = h->resources_.Manager;
  if (auto err = ListenOn(*listen, opts)) return fe::Fail(fe::Wrap(err, "failed to create libp2p host"));
  if (h->gater_) {
    // The filter keeps a bare pointer to a gater that the Host owns. gater_ is declared after
    // quic_ and so is destroyed before it; the filter must not be called once the Close in ~Host
    // has returned.
    ConnGater* gater = h->gater_.get();
    opts.filter = [gater](const PeerID& peer, bool inbound) {
      // An empty ID means the peer is not known yet. An inbound connection meets the limit at that
      // point, and the later call with its ID passes through InterceptSecured; a dial meets the
      // limit when its peer is known.
      if (peer.Empty()) return inbound ? gater->InterceptAccept() : true;
      return inbound ? gater->InterceptSecured(true, peer) : gater->InterceptPeerDial(peer);
    };
  }
  auto quic = QuicHost::Listen(std::move(opts));
  if (!quic) return fe::Fail(fe::Wrap(quic.error(), "failed to create libp2p host"));
  h->quic_ = std::move(*quic);
  h->config_ = lp;
  h->bootstrapPeers_ = std::move(*bootstrap);
  h->logger_ = std::move(logger);
  // This has to follow the assignment of quic_, because the gater's count comes from
  // ConnectedPeers, which dereferences it. Until then the gater refuses.
  if (h->gater_) h->gater_->SetHost(h.get());
  // Echoes full blocks of 32 bytes until the stream ends or fails. A read may return fewer bytes,
  // say 20 and then 12, so the inner loop gathers a whole block before it answers.
  h->quic_->SetStreamHandler(std::string(kPingProtocol), [](StreamPtr s) {
    char buf[kPingSize];
    for (;;) {
      size_t got = 0;
      while (got < kPingSize) {
        auto n = s->Read(buf + got, kPingSize - got);
        if (!n || *n == 0) return;
        got += *n;
      }
      if (s->Write(std::string_view(buf, kPingSize))) return;
    }
  });
  return h;
}

Host::~Host() { Close(); }

// May be called more than once: the destructor calls it again, and with no handler running the
// wait ends at once. A failure handler must not call it, since it would wait for its own count to
// drop.
void Host::Close() {
  if (quic_) quic_->Close();
  std::unique_lock lock(mu_);
  handlersDone_.wait(lock, [&] { return handlersRunning_ == 0; });
}

host::AddrInfo Host::AddrInfo() const {
  // A configured external address replaces the listen address; the two are not announced together.
  return {ID(), {external_ ? *external_ : quic_->ListenAddr()}};
}

std::optional<host::BootstrapPeer> Host::BootstrapPeer(const PeerID& id) const {
  auto it = bootstrapPeers_.find(id);
  if (it == bootstrapPeers_.end()) return std::nullopt;
  return it->second;
}

// Uses only peer.ID, so the QUIC host must already be connected to the peer or know an address for
// it. The clock starts after the stream is open and stops once all 32 bytes are back, which leaves
// connection setup out of the result.
fe::Result<std::chrono::nanoseconds> Host::Ping(const host::AddrInfo& peer, Deadline deadline) {
  auto s = quic_->NewStream(peer.ID, kPingProtocol, deadline);
  if (!s) return fe::Fail(s.error());
  char out[kPingSize], in[kPingSize];
  gnutls_rnd(GNUTLS_RND_NONCE, out, sizeof out);
  const auto start = std::chrono::steady_clock::now();
  if (auto err = (*s)->Write(std::string_view(out, sizeof out))) return fe::Fail(err);
  size_t got = 0;
  while (got < kPingSize) {
    auto n = (*s)->Read(in + got, kPingSize - got);
    if (!n) return fe::Fail(n.error());
    if (*n == 0) return fe::Fail(fe::New("ping: stream ended"));
    got += *n;
  }
  // The time is taken before the closing and comparing below. Closing our side for writing lets
  // the peer's echo loop read the end of the stream and return.
  const auto rtt = std::chrono::steady_clock::now() - start;
  (*s)->CloseWrite();
  if (std::memcmp(in, out, sizeof in) != 0) return fe::Fail(fe::New("ping: wrong answer"));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(rtt);
}

void Host::AddPeerFailureHandler(PeerFailureHandler handler) { peerFailureHandlers_.push_back(std::move(handler)); }

void Host::EmitPeerFailure(const PeerID& peer, const fe::Error& err) {
  for (const auto& handler : peerFailureHandlers_) {
    {
      // Counted before the thread starts, so that Close cannot see zero while a handler is about
      // to run.
      std::lock_guard lock(mu_);
      ++handlersRunning_;
    }
    // The handler, peer and error are captured by copy because the caller may return first. The
    // handler runs without mu_ held and can therefore use the peer store.
    std::thread([this, handler, peer, err] {
      handler(peer, err);
      std::lock_guard lock(mu_);
      --handlersRunning_;
      // Notifying with mu_ still held keeps Close from returning, and the Host from being
      // destroyed, before notify_all is done with the condition variable.
      handlersDone_.notify_all();
    }).detach();
  }
}

fe::Result<std::any> Host::PeerStoreGet(const PeerID& peer, const std::string& key) const {
  std::lock_guard lock(mu_);
  // Looks up with find, so a miss adds no entry; an unknown peer and an unknown key give the same
  // error.
  auto p = peerStore_.find(peer);
  if (p == peerStore_.end()) return fe::Fail(fe::New("item not found"));
  auto v = p->second.find(key);
  if (v == p->second.end()) return fe::Fail(fe::New("item not found"));
  return v->second;
}

void Host::PeerStorePut(const PeerID& peer, const std::string& key, std::any value) {
  std::lock_guard lock(mu_);
  peerStore_[peer][key] = std::move(value);
}

}  // namespace engine::lp2p::host
