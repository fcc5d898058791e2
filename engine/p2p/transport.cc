/*
 * Turns sockets, accepted or dialled, into peers through one shared path: filterConn admits the
 * connection and records it in conns_, upgrade authenticates it and checks its node info, and
 * wrapPeer builds the peer. An inbound connection passes the first two steps on its own thread,
 * which then parks its result in acceptc_ through offer until Accept takes it; Dial does all three
 * on the caller's thread. mu_ and cv_ tie the accept loop, the upgrade threads, Accept and Close
 * together. A recorded connection must leave through cleanup or Cleanup, or its IPs keep counting
 * as connected.
 */
#include "engine/p2p/transport.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <future>
#include <map>
#include <utility>

#include "engine/p2p/errors.h"
#include "engine/p2p/filters.h"
#include "engine/p2p/fuzz.h"
#include "framework/errors/panic.h"

namespace engine::p2p {

namespace fe = framework::errors;
namespace net = engine::libs::net;

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

fe::Result<TCPAddr> remoteTCPAddr(const conn::NetConn& c) {
  auto hp = net::SplitHostPort(c.RemoteAddr());
  if (!hp) return fe::Fail(hp.error());
  auto ip = net::IP::Parse(hp->first);
  if (!ip) return fe::Fail(fe::Newf("address {}: not an IP", c.RemoteAddr()));
  return TCPAddr{*ip, hp->second};
}

enum class Kind { kAuthFailure, kDuplicate, kFiltered, kIncompatible, kNodeInfoInvalid, kSelf };

// The kind sets exactly one of the six flags: kSelf, for example, gives isSelf true and the other
// five false.
Error rejected(Kind kind, std::shared_ptr<conn::NetConn> c, Error err = {}, p2p::ID id = {}, NetAddress addr = {}) {
  ErrRejected::Fields f;
  f.addr = std::move(addr);
  f.conn = std::move(c);
  f.err = std::move(err);
  f.id = std::move(id);
  f.isAuthFailure = kind == Kind::kAuthFailure;
  f.isDuplicate = kind == Kind::kDuplicate;
  f.isFiltered = kind == Kind::kFiltered;
  f.isIncompatible = kind == Kind::kIncompatible;
  f.isNodeInfoInvalid = kind == Kind::kNodeInfoInvalid;
  f.isSelf = kind == Kind::kSelf;
  return ErrRejected::Make(std::move(f));
}

// One upgrade's lookups: each host resolved once, and none past the
// upgrade's deadline, so that a slow name costs only this connection.
class upgradeResolver final : public net::IPResolver {
 public:
  upgradeResolver(const net::IPResolver& inner, std::chrono::steady_clock::time_point deadline)
      : inner_(inner), deadline_(deadline) {}

  fe::Result<std::vector<net::IP>> LookupIP(std::string_view host) const override {
    std::lock_guard lock(mu_);
    auto it = cache_.find(std::string(host));
    // Failures are cached too, a timeout included, so a host that failed once is not tried again
    // during this upgrade. The lock is held throughout the lookup, so a second caller waits for
    // the answer instead of starting its own.
    if (it == cache_.end()) it = cache_.emplace(std::string(host), lookup(host)).first;
    return it->second;
  }

 private:
  fe::Result<std::vector<net::IP>> lookup(std::string_view host) const {
    if (auto ip = net::IP::Parse(host)) return std::vector<net::IP>{*ip};
    // The system's lookup cannot be cancelled: it finishes on its own task.
    auto done = std::make_shared<std::promise<fe::Result<std::vector<net::IP>>>>();
    auto result = done->get_future();
    // The thread may outlive this call and this object, so it holds its own copy of the name and a
    // share of the promise. It has only a reference to the inner resolver, which must therefore
    // outlive it.
    std::thread([&inner = inner_, name = std::string(host), done] { done->set_value(inner.LookupIP(name)); }).detach();
    // The deadline is absolute and shared by all hosts of the upgrade: if the first lookup uses up
    // the time, the next one gets no wait of its own.
    if (result.wait_until(deadline_) != std::future_status::ready) {
      return fe::Fail(fe::Newf("lookup {}: timed out", host));
    }
    return result.get();
  }

  const net::IPResolver& inner_;
  const std::chrono::steady_clock::time_point deadline_;
  mutable std::mutex mu_;
  mutable std::map<std::string, fe::Result<std::vector<net::IP>>> cache_;
};

}  // namespace

bool isTemporaryAcceptErrno(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
      return true;
    default:
      return false;
  }
}

ConnFilterFunc ConnDuplicateIPFilter() {
  return [](const ConnSet& conns, const std::shared_ptr<conn::NetConn>& c, const std::vector<net::IP>& ips) -> Error {
    for (const auto& ip : ips) {
      // One match is enough: a host with two IPs is refused if either is present. filterConn
      // records a connection's own IPs after the filters have run, so it does not match itself
      // here. filterConn also wraps this error, so its caller sees isFiltered, with the duplicate
      // rejection as the cause.
      if (conns.HasIP(ip)) {
        return rejected(Kind::kDuplicate, c, fe::Newf("ip<{}> already connected", ip.String()));
      }
    }
    return {};
  };
}

MultiplexTransport::MultiplexTransport(std::shared_ptr<DefaultNodeInfo> nodeInfo,
                                       std::shared_ptr<const NodeKey> nodeKey, conn::MConnConfig mConfig)
    : nodeInfo_(std::move(nodeInfo)),
      nodeKey_(std::move(nodeKey)),
      mConfig_(std::move(mConfig)),
      logger_(libs::log::NewNopLogger()) {}

std::shared_ptr<MultiplexTransport> NewMultiplexTransport(std::shared_ptr<DefaultNodeInfo> nodeInfo,
                                                          std::shared_ptr<const NodeKey> nodeKey,
                                                          conn::MConnConfig mConfig) {
  return std::make_shared<MultiplexTransport>(std::move(nodeInfo), std::move(nodeKey), std::move(mConfig));
}

// Joins the accept loop and upgrade threads, which use this object; destroying a std::thread that
// is still joinable would end the process.
MultiplexTransport::~MultiplexTransport() { (void)Close(); }

void MultiplexTransport::SetTimeouts(std::chrono::nanoseconds dial, std::chrono::nanoseconds filter,
                                     std::chrono::nanoseconds handshake) {
  dialTimeout_ = dial;
  filterTimeout_ = filter;
  handshakeTimeout_ = handshake;
}

p2p::NetAddress MultiplexTransport::NetAddress() const { return netAddr_.value_or(p2p::NetAddress{}); }

// Changes the node info object shared with whoever supplied it. No lock guards it, and upgrade
// threads read it during handshakes, which is why channels must be added before Listen.
void MultiplexTransport::AddChannel(uint8_t chID) {
  if (nodeInfo_->HasChannel(chID)) return;
  nodeInfo_->Channels = libs::bytes::HexBytes(nodeInfo_->Channels.Bytes() + static_cast<char>(chID));
}

// Takes mu_, which is not recursive, so code already holding mu_ must read closed_ directly.
bool MultiplexTransport::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

Error MultiplexTransport::Listen(const p2p::NetAddress& addr) {
  auto l = net::TCPListener::Listen(addr.DialString(), *resolver_);
  if (!l) return l.error();
  // The connection limit is read once, here; setting it later does not affect this listener.
  listener_ = std::make_unique<net::LimitedListener>(std::move(*l), maxIncomingConnections_);
  p2p::NetAddress bound = addr;
  if (auto hp = net::SplitHostPort(listener_->Addr())) bound.Port = hp->second;  // port 0 picks one
  netAddr_ = bound;
  // Started last, because the loop reads listener_ without a lock.
  acceptLoop_ = std::thread([this] { acceptLoop(); });
  return {};
}

Error MultiplexTransport::Close() {
  std::vector<std::shared_ptr<conn::NetConn>> upgrading;
  {
    std::lock_guard lock(mu_);
    // A repeated call, such as the destructor's after an explicit Close, has nothing left to do
    // and reports no error.
    if (closed_) return {};
    closed_ = true;
    // Copied so that the connections can be closed without holding mu_, which the upgrade threads
    // need in order to finish.
    upgrading.assign(inflight_.begin(), inflight_.end());
  }
  cv_.notify_all();
  // Upgrades still in their handshakes fail at once.
  for (const auto& c : upgrading) (void)c->Close();
  Error err;
  // Closing the listener makes a blocked Accept in the loop return, so it has to come before the
  // join.
  if (listener_) err = listener_->Close();
  if (acceptLoop_.joinable()) acceptLoop_.join();
  // No task of the transport outlives it.
  std::map<uint64_t, std::thread> threads;
  {
    std::unique_lock lock(mu_);
    // The accept loop has ended by now, so inflight_ can only shrink and upgraders_ gains no new
    // threads.
    cv_.wait(lock, [&] { return inflight_.empty(); });
    threads.swap(upgraders_);
    finished_.clear();
  }
  for (auto& [id, t] : threads) t.join();
  return err;
}

void MultiplexTransport::acceptLoop() {
  auto backoff = kAcceptRetryMin;
  for (;;) {
    auto c = listener_->Accept();
    if (!c) {
      // Checked before the errno, since Close makes the listener fail as well and that failure
      // must not be offered to Accept as an error.
      if (closed()) return;
      const int errnum = listener_->AcceptErrno();
      if (isTemporaryAcceptErrno(errnum)) {
        // Running out of descriptors or memory passes once connections
        // close; giving up here would stop the node's admissions for good.
        logger_->Error("Temporary accept error; retrying", {"err", c.error(), "delay", backoff.count()});
        std::unique_lock lock(mu_);
        // Waiting on cv_ rather than sleeping lets Close cut the pause short.
        if (cv_.wait_for(lock, backoff, [&] { return closed_; })) return;
        // The pauses run 5, 10, 20 and so on up to 640 ms, then stay at 1000 because 1280 is
        // capped. One successful accept brings them back to 5.
        backoff = std::min(backoff * 2, kAcceptRetryMax);
        continue;
      }
      auto a = std::make_shared<accept>();
      a->err = c.error();
      (void)offer(a);
      return;
    }
    backoff = kAcceptRetryMin;
    auto [fd, release] = c->Take();
    std::shared_ptr<conn::NetConn> raw = std::make_shared<conn::FdConn>(fd, std::move(release));
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mu_);
      // Tested under the same lock that inserts into inflight_: either Close finds this connection
      // in the set and closes it, or the loop sees closed_ here. Without that, a connection
      // accepted during Close could be missed.
      if (closed_) {
        (void)raw->Close();
        return;
      }
      inflight_.insert(raw);
      // Each upgrade thread reports its id as its last step, and the next accepted connection
      // collects it, so ended threads do not pile up. The lookup needs no check: an id in
      // finished_ still has its entry in upgraders_ until this loop or Close removes both.
      for (uint64_t id : finished_) {
        auto it = upgraders_.find(id);
        done.push_back(std::move(it->second));
        upgraders_.erase(it);
      }
      finished_.clear();
      // Made under the lock: the task's last step takes it, so its id is
      // in upgraders_ before it can be reported finished.
      const uint64_t id = nextUpgrader_++;
      upgraders_.emplace(id, std::thread([this, raw, id] {
                           upgradeAccepted(raw);
                           std::lock_guard lock(mu_);
                           inflight_.erase(raw);
                           finished_.push_back(id);
                           cv_.notify_all();
                         }));
    }
    // Done with their work: at most their thread's own clean-up is left.
    for (auto& t : done) t.join();
  }
}

void MultiplexTransport::upgradeAccepted(std::shared_ptr<conn::NetConn> raw) {
  auto a = std::make_shared<accept>();
  try {
    a->err = filterConn(raw);
    if (!a->err) {
      // An inbound connection has no expected ID, so null skips the comparison with a dialled one.
      auto up = upgrade(raw, nullptr);
      if (!up) {
        a->err = up.error();
      } else {
        a->conn = up->sc;
        a->nodeInfo = up->nodeInfo;
        auto remote = remoteTCPAddr(*raw);
        if (!remote) {
          a->err = remote.error();
          cleanup(raw);
        } else {
          a->netAddr = NewNetAddress(PubKeyToID(*up->sc->RemotePubKey()), *remote);
        }
        a->selfReported = up->selfReported;
      }
    }
  } catch (const std::exception& e) {
    a->err = rejected(Kind::kAuthFailure, nullptr, fe::Newf("recovered from panic: {}", e.what()));
    cleanup(raw);
  }
  // False means the transport closed before the result was taken, so no peer will own the
  // connection and it is dropped here.
  if (!offer(a)) cleanup(raw);
}

bool MultiplexTransport::offer(const std::shared_ptr<accept>& a) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  acceptc_.push_back(a);
  // Several kinds of waiter share cv_, so waking just one could wake the wrong one.
  cv_.notify_all();
  cv_.wait(lock, [&] { return a->taken || closed_; });
  // If the result was taken and the transport closed at about the same time, taken wins: the
  // connection then belongs to Accept's caller and must not be cleaned up here.
  return a->taken;
}

fe::Result<PeerPtr> MultiplexTransport::Accept(peerConfig cfg) {
  std::shared_ptr<accept> a;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !acceptc_.empty(); });
    // Closing takes precedence over queued results; their upgrade threads clean those up when
    // offer returns false.
    if (closed_) return fe::Fail(Error(std::make_shared<ErrTransportClosed>()));
    a = acceptc_.front();
    acceptc_.pop_front();
    a->taken = true;
  }
  cv_.notify_all();
  // A failed upgrade uses up one Accept call, so an error here may concern a single connection and
  // not the transport.
  if (a->err) return fe::Fail(a->err);
  cfg.outbound = false;
  return wrapPeer(a->conn, a->nodeInfo, std::move(cfg), a->netAddr, a->selfReported);
}

fe::Result<PeerPtr> MultiplexTransport::Dial(const p2p::NetAddress& addr, peerConfig cfg) {
  auto fd = net::DialTCP(addr.DialString(), dialTimeout_, *resolver_);
  if (!fd) return fe::Fail(fd.error());
  std::shared_ptr<conn::NetConn> c = std::make_shared<conn::FdConn>(*fd);
  // Wrapped before filtering, so that the filters, the handshakes and the peer all use the same
  // connection object.
  if (mConfig_.TestFuzz) c = FuzzConnAfterFromConfig(c, std::chrono::seconds(10), mConfig_.TestFuzzConfig);
  if (Error err = filterConn(c)) return fe::Fail(err);
  auto up = upgrade(c, &addr);
  if (!up) return fe::Fail(up.error());
  cfg.outbound = true;
  return wrapPeer(up->sc, up->nodeInfo, std::move(cfg), addr, up->selfReported);
}

void MultiplexTransport::Cleanup(const PeerPtr& p) {
  conns_->RemoveAddr(p->RemoteAddr());
  (void)p->CloseConn();
}

void MultiplexTransport::cleanup(const std::shared_ptr<conn::NetConn>& c) {
  conns_->Remove(*c);
  (void)c->Close();
}

// On failure the connection is closed but was never recorded, so callers need no cleanup.
// Recording is the last step, after every check has passed.
Error MultiplexTransport::filterConn(const std::shared_ptr<conn::NetConn>& c) {
  Error err = [&]() -> Error {
    if (conns_->Has(*c)) return rejected(Kind::kDuplicate, c);
    auto hp = net::SplitHostPort(c->RemoteAddr());
    if (!hp) return hp.error();
    auto ips = resolver_->LookupIP(hp->first);
    if (!ips) return ips.error();
    auto ipsShared = std::make_shared<const std::vector<net::IP>>(*ips);
    auto answers = askFilters(
        connFilters_.size(),
        [filters = connFilters_, c, ipsShared, conns = conns_](size_t i) { return filters[i](*conns, c, *ipsShared); },
        filterTimeout_, conn::SystemClock());
    if (answers.timedOut) return Error(std::make_shared<ErrFilterTimeout>());
    if (answers.rejection) return rejected(Kind::kFiltered, c, answers.rejection);
    conns_->Set(c, *ips);
    return {};
  }();
  if (err) (void)c->Close();
  return err;
}

// Expects a connection that filterConn has already recorded. Each failure goes through fail, which
// removes and closes it, so callers just pass the error on.
fe::Result<MultiplexTransport::upgraded> MultiplexTransport::upgrade(const std::shared_ptr<conn::NetConn>& c,
                                                                     const p2p::NetAddress* dialedAddr) {
  auto fail = [&](Error err) -> fe::Result<upgraded> {
    cleanup(c);
    return fe::Fail(std::move(err));
  };
  auto auth = [&](Error cause) { return rejected(Kind::kAuthFailure, c, std::move(cause)); };

  // 1. The secret connection, within the handshake time.
  std::shared_ptr<conn::SecretConnection> sc;
  {
    Error err = c->SetDeadline(std::chrono::steady_clock::now() + handshakeTimeout_);
    if (!err) {
      auto made = conn::MakeSecretConnection(c, *nodeKey_->PrivKey);
      if (made) {
        sc = *made;
      } else {
        err = made.error();
      }
    }
    // Replaces the handshake's absolute deadline, which would otherwise stay on the connection.
    if (!err) err = c->SetDeadline({});
    if (err) return fail(auth(fe::Newf("secret conn failed: {}", err.Message())));
  }
  const p2p::ID connID = PubKeyToID(*sc->RemotePubKey());
  // 2. The dialled ID; its hex may be written in either case.
  if (dialedAddr != nullptr && lower(dialedAddr->ID) != connID) {
    return fail(rejected(Kind::kAuthFailure, c,
                         fe::Newf("conn.ID ({}) dialed ID ({}) mismatch", connID, dialedAddr->ID), connID));
  }
  // 3. Node info, within the handshake time again.
  auto ni = handshake(HandshakeConnOver(sc), handshakeTimeout_, *nodeInfo_);
  if (!ni) return fail(auth(fe::Newf("handshake failed: {}", ni.error().Message())));
  auto theirs = std::make_shared<const DefaultNodeInfo>(std::move(*ni));
  // 4. Its listen address is resolved here, once, within the handshake time
  // (also for the persistence test of an inbound peer).
  upgradeResolver lookups(*resolver_, std::chrono::steady_clock::now() + handshakeTimeout_);
  if (Error err = theirs->Validate(lookups)) {
    return fail(rejected(Kind::kNodeInfoInvalid, c, err));
  }
  // 5.
  if (connID != theirs->ID()) {
    return fail(rejected(Kind::kAuthFailure, c,
                         fe::Newf("conn.ID ({}) NodeInfo.ID ({}) mismatch", connID, theirs->ID()), connID));
  }
  // 6.
  if (nodeInfo_->ID() == theirs->ID()) {
    p2p::NetAddress self;
    if (auto remote = remoteTCPAddr(*c)) self = NewNetAddress(theirs->ID(), *remote);
    return fail(rejected(Kind::kSelf, c, {}, theirs->ID(), self));
  }
  // 7.
  if (Error err = nodeInfo_->CompatibleWith(*theirs)) {
    return fail(rejected(Kind::kIncompatible, c, err, theirs->ID()));
  }
  // Kept for the peer in both directions (the switch redials an inbound
  // peer there, the peer exchange records it); step 4 resolved it already.
  std::optional<p2p::NetAddress> selfReported;
  // Failure here does not reject the peer; it merely leaves the address unset, and wrapPeer then
  // treats an inbound peer as not persistent.
  if (auto self = theirs->NetAddress(lookups)) selfReported = *self;
  return upgraded{sc, theirs, selfReported};
}

PeerPtr MultiplexTransport::wrapPeer(const std::shared_ptr<conn::NetConn>& c, std::shared_ptr<const DefaultNodeInfo> ni,
                                     peerConfig cfg, const p2p::NetAddress& socketAddr,
                                     const std::optional<p2p::NetAddress>& selfReported) {
  bool persistent = false;
  if (cfg.isPersistent) {
    if (cfg.outbound) {
      persistent = cfg.isPersistent(socketAddr);
    } else if (selfReported) {
      // An inbound socket shows the port the peer dialled from, not the one it listens on: it may
      // arrive from port 51000 while reporting 4000. Only the reported address can match a
      // configured one.
      persistent = cfg.isPersistent(*selfReported);
    }
  }
  peerConn pc;
  pc.outbound = cfg.outbound;
  pc.persistent = persistent;
  pc.conn = c;
  pc.socketAddr = std::make_shared<const p2p::NetAddress>(socketAddr);
  if (selfReported) pc.selfReportedAddr = std::make_shared<const p2p::NetAddress>(*selfReported);
  std::vector<PeerOption> opts;
  if (cfg.metrics) opts.push_back(PeerMetrics(cfg.metrics));
  return newPeer(std::move(pc), mConfig_, std::move(ni), cfg.reactorsByCh, cfg.msgTypeByChID, cfg.chDescs,
                 cfg.onPeerError, cfg.mlc ? cfg.mlc : std::make_shared<metricsLabelCache>(), std::move(opts));
}

}  // namespace engine::p2p
