// MultiplexTransport: the switch's TCP transport. It listens, dials, and
// turns each raw connection into a ready peer: duplicate and filter checks,
// the secret connection, the authenticated ID, the node-info exchange and
// its checks, then the peer over a multiplexed connection.
//
// Every accepted connection is upgraded on a task of its own; finished
// upgrades wait, each holding its connection, until Accept takes them or
// the transport closes. Accept, Dial and Cleanup may be called from any
// thread; AddChannel and the options only before Listen.
//
// Unlike a listener that gives up on its first error, the accept loop
// retries the errors that only say the process or the system is short of
// something for a moment (EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED,
// EINTR) after a pause that doubles from 5 ms to 1 s; any other listener
// error ends the loop and is handed to one Accept.
#ifndef ENGINE_P2P_TRANSPORT_H_
#define ENGINE_P2P_TRANSPORT_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/libs/net/resolver.h"
#include "engine/libs/net/socket.h"
#include "engine/p2p/conn/connection.h"
#include "engine/p2p/conn/secret_connection.h"
#include "engine/p2p/conn_set.h"
#include "engine/p2p/key.h"
#include "engine/p2p/metrics.h"
#include "engine/p2p/netaddress.h"
#include "engine/p2p/node_info.h"
#include "engine/p2p/peer.h"
#include "framework/errors/result.h"

namespace engine::p2p {

// What the switch hands the transport for each accept or dial.
struct peerConfig {
  std::vector<ChannelDescriptor> chDescs;
  PeerErrorFunc onPeerError;
  bool outbound = false;  // set by the transport
  std::function<bool(const NetAddress&)> isPersistent;
  std::shared_ptr<const ReactorsByCh> reactorsByCh;
  std::shared_ptr<const MsgTypeByChID> msgTypeByChID;
  MetricsPtr metrics;
  std::shared_ptr<metricsLabelCache> mlc;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual framework::errors::Result<PeerPtr> Accept(peerConfig cfg) = 0;
  // Forgets the peer's connection and closes it.
  virtual void Cleanup(const PeerPtr& p) = 0;
  virtual framework::errors::Result<PeerPtr> Dial(const p2p::NetAddress& addr, peerConfig cfg) = 0;
  virtual p2p::NetAddress NetAddress() const = 0;
};

// No error admits the connection.
using ConnFilterFunc =
    std::function<Error(const ConnSet& conns, const std::shared_ptr<conn::NetConn>& c,
                        const std::vector<engine::libs::net::IP>& ips)>;

// Refuses a connection any of whose IPs an admitted connection has:
// ErrRejected{conn, "ip<%v> already connected", duplicate}.
ConnFilterFunc ConnDuplicateIPFilter();

class MultiplexTransport final : public Transport {
 public:
  MultiplexTransport(std::shared_ptr<DefaultNodeInfo> nodeInfo, std::shared_ptr<const NodeKey> nodeKey,
                     conn::MConnConfig mConfig);
  ~MultiplexTransport() override;

  // Listens on the address's dial string and starts the accept loop.
  Error Listen(const p2p::NetAddress& addr);
  // Ends the accept loop and every upgrade waiting to be taken (their
  // connections are closed); Accept returns ErrTransportClosed from now on.
  // The listener's close error is returned once every upgrade task has
  // ended (those still in a handshake have their connection closed). The
  // destructor closes.
  Error Close();

  framework::errors::Result<PeerPtr> Accept(peerConfig cfg) override;
  void Cleanup(const PeerPtr& p) override;
  framework::errors::Result<PeerPtr> Dial(const p2p::NetAddress& addr, peerConfig cfg) override;
  // The address given to Listen; empty before.
  p2p::NetAddress NetAddress() const override;
  // Adds the channel to our node info unless it is listed.
  void AddChannel(uint8_t chID);

  // Options, before Listen.
  void SetConnFilters(std::vector<ConnFilterFunc> filters) { connFilters_ = std::move(filters); }
  void SetMaxIncomingConnections(int n) { maxIncomingConnections_ = n; }
  void SetLogger(libs::log::LoggerRef l) { logger_ = std::move(l); }
  // For tests: the resolver (it must outlive lookups still running after the
  // transport is gone) and the time limits.
  void SetResolver(const engine::libs::net::IPResolver* r) { resolver_ = r; }
  void SetTimeouts(std::chrono::nanoseconds dial, std::chrono::nanoseconds filter, std::chrono::nanoseconds handshake);

 private:
  // One upgrade's outcome: the peer's address, the secret connection, its
  // node info and its self-reported address, resolved once on the upgrade
  // task; or the error.
  struct accept {
    p2p::NetAddress netAddr;
    std::shared_ptr<conn::NetConn> conn;
    std::shared_ptr<const DefaultNodeInfo> nodeInfo;
    std::optional<p2p::NetAddress> selfReported;
    Error err;
    bool taken = false;
  };
  struct upgraded {
    std::shared_ptr<conn::SecretConnection> sc;
    std::shared_ptr<const DefaultNodeInfo> nodeInfo;
    std::optional<p2p::NetAddress> selfReported;
  };

  void acceptLoop();
  void upgradeAccepted(std::shared_ptr<conn::NetConn> raw);
  // Waits until Accept takes the result or the transport closes; false when
  // closed first.
  bool offer(const std::shared_ptr<accept>& a);
  Error filterConn(const std::shared_ptr<conn::NetConn>& c);
  framework::errors::Result<upgraded> upgrade(const std::shared_ptr<conn::NetConn>& c,
                                              const p2p::NetAddress* dialedAddr);
  void cleanup(const std::shared_ptr<conn::NetConn>& c);
  PeerPtr wrapPeer(const std::shared_ptr<conn::NetConn>& c, std::shared_ptr<const DefaultNodeInfo> ni, peerConfig cfg,
                   const p2p::NetAddress& socketAddr, const std::optional<p2p::NetAddress>& selfReported);
  bool closed() const;

  std::optional<p2p::NetAddress> netAddr_;
  std::unique_ptr<engine::libs::net::LimitedListener> listener_;
  int maxIncomingConnections_ = 0;
  std::shared_ptr<ConnSet> conns_ = NewConnSet();
  std::vector<ConnFilterFunc> connFilters_;
  std::chrono::nanoseconds dialTimeout_ = std::chrono::seconds(1);
  std::chrono::nanoseconds filterTimeout_ = std::chrono::seconds(5);
  std::chrono::nanoseconds handshakeTimeout_ = std::chrono::seconds(3);
  std::shared_ptr<DefaultNodeInfo> nodeInfo_;
  std::shared_ptr<const NodeKey> nodeKey_;
  const engine::libs::net::IPResolver* resolver_ = &engine::libs::net::SystemResolver();
  conn::MConnConfig mConfig_;
  libs::log::LoggerRef logger_;

  mutable std::mutex mu_;  // acceptc_, inflight_, upgraders_, finished_ and closed_
  std::condition_variable cv_;
  std::deque<std::shared_ptr<accept>> acceptc_;
  // The raw connections of the upgrade tasks running.
  std::set<std::shared_ptr<conn::NetConn>> inflight_;
  // The upgrade tasks' threads, joined once done: a thread still ending
  // (its thread-local clean-up, the crypto library's among it) must not
  // outlive Close.
  std::map<uint64_t, std::thread> upgraders_;
  std::vector<uint64_t> finished_;
  uint64_t nextUpgrader_ = 0;
  bool closed_ = false;
  std::thread acceptLoop_;
};

std::shared_ptr<MultiplexTransport> NewMultiplexTransport(std::shared_ptr<DefaultNodeInfo> nodeInfo,
                                                          std::shared_ptr<const NodeKey> nodeKey,
                                                          conn::MConnConfig mConfig);

// The accept errors retried with backoff.
bool isTemporaryAcceptErrno(int err);
inline constexpr std::chrono::milliseconds kAcceptRetryMin{5};
inline constexpr std::chrono::milliseconds kAcceptRetryMax{1000};

}  // namespace engine::p2p

#endif  // ENGINE_P2P_TRANSPORT_H_
