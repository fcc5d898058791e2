/*
 * Presents remote hosts as engine p2p peers and keeps the set of them by peer ID. A Peer holds no
 * stream of its own: each send opens a new one on the host's existing connection, writes the
 * payload and closes it, and errors that mean the connection is gone are passed to the host as a
 * peer failure. PeerSet enters a peer in its map before starting it and takes it out before
 * stopping it. Its mutex guards the map alone in both cases, so starting, stopping and the option
 * callbacks run without the lock.
 */
#include "engine/lp2p/peer.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "engine/libs/rand/rand.h"
#include "engine/lp2p/framing.h"
#include "engine/p2p/conn/connection.h"
#include "engine/p2p/node_info.h"

namespace engine::lp2p {

namespace fe = framework::errors;

namespace {

// Counted from the start of SendPayload and given to NewStream as a deadline.
constexpr auto kOpenStreamTimeout = std::chrono::seconds(10);

// Integer division drops the rest: 1,999 ns reads "1µs".
std::string DurationText(std::chrono::nanoseconds d) { return fmt::format("{}µs", d.count() / 1000); }

}  // namespace

// This and the two below build their error on the first call, which C++ makes thread-safe, and
// return the same object afterwards.
const fe::Error& ErrPeerExists() {
  static const fe::Error err = fe::New("peer already exists");
  return err;
}
const fe::Error& ErrSelfPeer() {
  static const fe::Error err = fe::New("peer is self");
  return err;
}
const fe::Error& ErrUnsupportedPeerFormat() {
  static const fe::Error err = fe::New("unsupported peer format");
  return err;
}

// The base class is initialized before the members, so `host` and `info` are still intact when the
// logger is made from them. id_ reads addrInfo_, not the moved-from `info`, and so needs addrInfo_
// to be declared before it.
Peer::Peer(std::shared_ptr<host::Host> host, host::AddrInfo info, std::shared_ptr<engine::p2p::NetAddress> netAddr,
           engine::p2p::MetricsPtr metrics, bool isPrivate, bool isPersistent, bool isUnconditional)
    : BaseService(host->Logger()->With({"peer_id", info.ID.String()}), "Peer", static_cast<engine::p2p::Peer*>(this)),
      host_(std::move(host)),
      addrInfo_(std::move(info)),
      id_(addrInfo_.ID.String()),
      netAddr_(std::move(netAddr)),
      isPrivate_(isPrivate),
      isPersistent_(isPersistent),
      isUnconditional_(isUnconditional),
      metrics_(std::move(metrics)) {
  // The node info is filled in locally from the peer ID and address; nothing is asked of the
  // remote.
  auto ni = std::make_shared<engine::p2p::DefaultNodeInfo>();
  ni->DefaultNodeID = id_;
  ni->ListenAddr = netAddr_->DialString();
  nodeInfo_ = std::move(ni);
}

// Needs at least one address in addrInfo, as front() is taken below; PeerSet::Add checks this
// first.
fe::Result<std::shared_ptr<Peer>> Peer::NewPeer(std::shared_ptr<host::Host> host, host::AddrInfo addrInfo,
                                                engine::p2p::MetricsPtr metrics, bool isPrivate, bool isPersistent,
                                                bool isUnconditional) {
  auto na = host::netAddressFromPeer(addrInfo);
  if (!na) return fe::Fail(fe::Wrap(na.error(), "unable to parse net address"));
  // Must precede the return, which moves both host and addrInfo away.
  host->Net().AddAddress(addrInfo.ID, addrInfo.Addrs.front());
  return std::shared_ptr<Peer>(new Peer(std::move(host), std::move(addrInfo),
                                        std::make_shared<engine::p2p::NetAddress>(std::move(*na)), std::move(metrics),
                                        isPrivate, isPersistent, isUnconditional));
}

Error Peer::CloseConn() {
  host_->Net().ClosePeer(addrInfo_.ID);
  return {};
}

// Values live in the host's store under the peer ID and key, not in this object. A missing key
// gives an empty std::any.
std::any Peer::Get(const std::string& key) const {
  auto v = host_->PeerStoreGet(addrInfo_.ID, key);
  return v ? *v : std::any();
}

void Peer::Set(const std::string& key, std::any value) { host_->PeerStorePut(addrInfo_.ID, key, std::move(value)); }

std::string Peer::RemoteIP() const { return netAddr_->IP.String(); }

// A default-constructed status: no figures of the connection are filled in.
std::shared_ptr<const engine::p2p::ConnectionStatus> Peer::Status() const {
  return std::make_shared<engine::p2p::ConnectionStatus>();
}

// Serializes the message and leaves the rest to SendPayload. A null message returns false without
// a log line; a failed serialization is logged but not reported to the host, since it says nothing
// about the connection.
bool Peer::send(const engine::p2p::Envelope& e, const char* method) {
  if (!e.Message) return false;
  auto payload = marshalProto(*e.Message);
  if (!payload) {
    Logger->Error("failed to send message", {"channel", static_cast<int>(e.ChannelID), "method", method, "err",
                                             payload.error().Message()});
    return false;
  }
  return SendPayload(e.ChannelID, *payload, protoTypeName(*e.Message), method);
}

bool Peer::SendPayload(uint8_t channel, const std::string& payload, const std::string& typeName, const char* method) {
  const std::string protocol = ProtocolID(channel);
  const auto start = std::chrono::steady_clock::now();
  auto queue = metrics_->PeerSendQueueSize->With({"peer_id", id_});
  // Raised here and lowered once the attempt is over, before the error is looked at, so that
  // success and failure both undo it.
  queue->Add(1);
  fe::Error err;
  // A peer is made for a connection: once it is gone the peer is, and a
  // send says so at once rather than dialling it again (a departed peer's
  // dial waits out its whole time-out, inside a stop too).
  auto s = host_->Net().NewStream(addrInfo_.ID, protocol, start + kOpenStreamTimeout, host::Dial::kNever);
  if (!s) {
    err = fe::Wrapf(s.error(), "failed to open stream {}", protocol);
  } else {
    err = StreamWriteClose(**s, payload);
  }
  queue->Add(-1);
  if (err) {
    Logger->Error("failed to send message", {"channel", static_cast<int>(channel), "method", method, "err",
                                             err.Message()});
    handleSendErr(err);
    return false;
  }
  const auto n = static_cast<double>(payload.size());
  // Reached after a complete send, so failed ones add no bytes; the count is the payload's size
  // without framing. The channel label is hex: channel 32 becomes "0x20".
  metrics_->PeerSendBytesTotal->With({"peer_id", id_, "chID", fmt::format("{:#x}", channel)})->Add(n);
  metrics_->MessageSendBytesTotal->With({"message_type", typeName})->Add(n);
  // Spares building the duration text when debug logging is off.
  if (Logger->Enabled(engine::libs::log::Level::kDebug)) {
    Logger->Debug("Sent envelope", {"protocol", protocol, "peer_id", id_, "send_dur",
                                    DurationText(std::chrono::steady_clock::now() - start)});
  }
  return true;
}

// Tells the host about errors that mean the peer can't be reached. Any other, such as a failed
// serialization by the remote stream's write, ends with the log line and the false result of
// SendPayload.
void Peer::handleSendErr(const fe::Error& err) {
  if (fe::IsOf(err, {host::ErrDialFailed(), host::ErrNoAddresses(), host::ErrNotConnected()}))
    host_->EmitPeerFailure(addrInfo_.ID, err);
}

PeerSet::PeerSet(std::shared_ptr<host::Host> host, engine::p2p::MetricsPtr metrics,
                 engine::libs::log::LoggerRef logger)
    : host_(std::move(host)), metrics_(std::move(metrics)), logger_(std::move(logger)) {}

// A snapshot, sorted by ID so that its order does not depend on the map. Its pointers keep the
// peers alive, but one of them may have left the set by the time it is used.
std::vector<engine::p2p::PeerPtr> PeerSet::Copy() const {
  std::shared_lock lock(mu_);
  std::vector<engine::p2p::PeerPtr> out;
  out.reserve(peers_.size());
  for (const auto& [_, p] : peers_) out.push_back(p);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->ID() < b->ID(); });
  return out;
}

// fn runs under the shared lock, so it must not call Add or Remove, which wait for the exclusive
// one. The order is the map's, unlike Copy's.
void PeerSet::ForEach(const std::function<void(const engine::p2p::PeerPtr&)>& fn) const {
  std::shared_lock lock(mu_);
  for (const auto& [_, p] : peers_) fn(p);
}

// Returns an empty ID for a key that can't be used, which callers must test for. An empty key
// gives it silently, a malformed one after an error is logged.
PeerID PeerSet::keyToPeerID(const std::string& key) const {
  if (key.empty()) return {};
  auto bytes = Base58Decode(key);
  if (!bytes) {
    logger_->Error("Failed to decode base58 key", {"peer_key", key, "err", bytes.error().Message()});
    return {};
  }
  auto id = PeerIDFromBytes(*bytes);
  if (!id) {
    logger_->Error("Failed to convert bytes to peer ID", {"peer_key", key, "err", id.error().Message()});
    return {};
  }
  return *id;
}

// Null stands both for a malformed key and for a peer not in the set. The key is decoded before
// the lock is taken.
engine::p2p::PeerPtr PeerSet::Get(const engine::p2p::ID& key) const {
  const PeerID id = keyToPeerID(key);
  if (id.Empty()) return nullptr;
  std::shared_lock lock(mu_);
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : it->second;
}

bool PeerSet::Has(const engine::p2p::ID& key) const { return Get(key) != nullptr; }

engine::p2p::PeerPtr PeerSet::Random() const {
  auto all = Copy();
  if (all.empty()) return nullptr;
  // Unsigned, so that the remainder can't be negative: with 3 peers, r = 7 picks index 1. The size
  // is the snapshot's, so the index stays in range even if the set changes meanwhile.
  const uint64_t r = static_cast<uint64_t>(engine::libs::rand::Int());
  return all[r % all.size()];
}

int PeerSet::Size() const {
  std::shared_lock lock(mu_);
  return static_cast<int>(peers_.size());
}

// Rejects the host itself and a peer without addresses, then creates, registers and starts the
// peer. On success the caller gets a started peer that Get already finds.
fe::Result<std::shared_ptr<Peer>> PeerSet::Add(const host::AddrInfo& info, const PeerAddOptions& opts) {
  if (info.ID == host_->ID()) return fe::Fail(ErrSelfPeer());
  if (info.Addrs.empty()) return fe::Fail(fe::New("peer has no addresses"));
  logger_->Info("Adding peer", {"peer_id", info.ID.String()});
  auto p = Peer::NewPeer(host_, info, metrics_, opts.Private, opts.Persistent, opts.Unconditional);
  if (!p) return fe::Fail(fe::Wrap(p.error(), "failed to create peer"));
  {
    std::unique_lock lock(mu_);
    // emplace tests and inserts in one step under the lock: of two concurrent Adds for one ID the
    // second gets ErrPeerExists, and its Peer is dropped without being started.
    if (!peers_.emplace(info.ID, *p).second) return fe::Fail(ErrPeerExists());
  }
  if (opts.OnBeforeStart) opts.OnBeforeStart(*p);
  // The peer is visible in the set while it starts. If that fails it is erased again before
  // OnStartFailed runs, and the peer gauge, raised further down, has not yet counted it.
  if (auto err = (*p)->Start()) {
    {
      std::unique_lock lock(mu_);
      peers_.erase(info.ID);
    }
    if (opts.OnStartFailed) opts.OnStartFailed(*p, err);
    return fe::Fail(fe::Wrap(err, "unable to start peer"));
  }
  if (opts.OnAfterStart) opts.OnAfterStart(*p);
  metrics_->Peers->Add(1);
  return *p;
}

fe::Error PeerSet::Remove(const engine::p2p::ID& key, const PeerRemovalOptions& opts) {
  const PeerID id = keyToPeerID(key);
  if (id.Empty()) return fe::New("invalid peer key");
  if (id == host_->ID()) return ErrSelfPeer();
  std::string reason;
  // The pointer form of any_cast gives null for another type instead of throwing, so a reason that
  // is not a std::string is logged as empty. The callback still receives the original value.
  if (const auto* text = std::any_cast<std::string>(&opts.Reason)) reason = *text;
  logger_->Info("Removing peer", {"peer_id", key, "reason", reason});
  std::shared_ptr<Peer> p;
  {
    std::unique_lock lock(mu_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return fe::New("peer not found");
    // Moved out first, so the peer outlives its map entry and can be stopped after the lock is
    // released. A second Remove for the same ID then finds nothing and returns "peer not found".
    p = std::move(it->second);
    peers_.erase(it);
  }
  if (auto err = p->Stop()) return fe::Wrap(err, "failed to stop peer");
  if (opts.OnAfterStop) opts.OnAfterStop(p, opts.Reason);
  metrics_->Peers->Add(-1);
  return {};
}

void PeerSet::RemoveAll(const PeerRemovalOptions& opts) {
  // Walks a copy because Remove takes the exclusive lock and erases from the map. One failure is
  // logged and the rest are still removed; a peer that someone else removed meanwhile ends up
  // there too.
  for (const auto& p : Copy()) {
    if (auto err = Remove(p->ID(), opts))
      logger_->Error("Failed to remove peer", {"peer_id", p->ID(), "err", err.Message()});
  }
}

}  // namespace engine::lp2p
