/*
 * Counts open connections and streams per named scope and refuses one that would push a scope over
 * its limit. A Reservation stands for one connection or stream: it starts in the system and
 * transient scopes (a stream also in its peer's), and SetPeer or SetProtocol later moves it from
 * transient to the scopes it turns out to belong to. Release, also run by the destructor, takes it
 * out of the scopes it is in, so its fields must match what Add counted. Usage and the
 * protocol-to-service table share one mutex. The limits come from base values that grow with
 * memory and file descriptors; a manager with null limits counts nothing.
 */
#include "engine/lp2p/host/resource_manager.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>


namespace engine::lp2p::host {

namespace fe = framework::errors;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

// Adds the increase once per whole GiB: base 2048, increase 2048 and 3 GiB give 8192. An unlimited
// base stays unlimited, and the division tests for overflow before the multiplication could
// happen, so a huge result becomes unlimited instead of wrapping round.
int64_t Grow(int64_t base, int64_t increase, int64_t gib) {
  if (base == kUnlimited) return kUnlimited;
  if (increase > 0 && gib > (kUnlimited - base) / increase) return kUnlimited;
  return base + increase * gib;
}

BaseLimit ScaleOne(const ScalingLimit& s, int64_t memory, int64_t fds) {
  // Rounds down to whole GiB and treats negative memory as zero, so below 1 GiB the base limits
  // apply unchanged.
  const int64_t gib = std::max<int64_t>(memory, 0) / kGiB;
  const auto& b = s.Base;
  const auto& i = s.Increase;
  BaseLimit out;
  out.Streams = Grow(b.Streams, i.Streams, gib);
  out.StreamsInbound = Grow(b.StreamsInbound, i.StreamsInbound, gib);
  out.StreamsOutbound = Grow(b.StreamsOutbound, i.StreamsOutbound, gib);
  out.Conns = Grow(b.Conns, i.Conns, gib);
  out.ConnsInbound = Grow(b.ConnsInbound, i.ConnsInbound, gib);
  out.ConnsOutbound = Grow(b.ConnsOutbound, i.ConnsOutbound, gib);
  out.Memory = Grow(b.Memory, i.Memory, gib);
  out.FD = b.FD;
  // Descriptors grow by a fraction of those available, not by memory: base 0, fraction 0.25 and
  // 512 descriptors give 128. The floor of 1 applies only when a fraction is set.
  if (b.FD != kUnlimited && i.FDFraction > 0)
    out.FD = std::max<int64_t>(1, b.FD + static_cast<int64_t>(static_cast<double>(std::max<int64_t>(fds, 0)) *
                                                               i.FDFraction));
  return out;
}

template <class Map>
auto ScaleTable(const Map& in, int64_t memory, int64_t fds) {
  std::map<std::string, BaseLimit> out;
  for (const auto& [name, s] : in) out.emplace(name, ScaleOne(s, memory, fds));
  return out;
}

// Streams only: services and protocols hold no connections.
ScalingLimit StreamLimit(int64_t total, int64_t in, int64_t out, int64_t memory, int64_t perGiB,
                         int64_t memoryPerGiB) {
  ScalingLimit s;
  s.Base.Streams = total;
  s.Base.StreamsInbound = in;
  s.Base.StreamsOutbound = out;
  s.Base.Memory = memory;
  s.Increase.Streams = perGiB;
  // Inbound grows at half the rate, in whole numbers: 512 per GiB adds 256 inbound and 512
  // outbound.
  s.Increase.StreamsInbound = perGiB / 2;
  s.Increase.StreamsOutbound = perGiB;
  s.Increase.Memory = memoryPerGiB;
  return s;
}

std::string DirText(Direction d) { return d == Direction::kInbound ? "inbound" : "outbound"; }

}  // namespace

const fe::Error& ErrResourceLimitExceeded() {
  // One shared instance, so errors that wrap it as their cause can be recognised by comparing
  // against it.
  static const fe::Error err = fe::New("resource limit exceeded");
  return err;
}

ConcreteLimitConfig ScalingLimitConfig::Scale(int64_t memory, int64_t fds) const {
  ConcreteLimitConfig c;
  c.System = ScaleOne(System, memory, fds);
  c.Transient = ScaleOne(Transient, memory, fds);
  c.ServiceDefault = ScaleOne(ServiceDefault, memory, fds);
  c.ServicePeerDefault = ScaleOne(ServicePeerDefault, memory, fds);
  c.ProtocolDefault = ScaleOne(ProtocolDefault, memory, fds);
  c.ProtocolPeerDefault = ScaleOne(ProtocolPeerDefault, memory, fds);
  c.PeerDefault = ScaleOne(PeerDefault, memory, fds);
  c.Service = ScaleTable(Service, memory, fds);
  c.ServicePeer = ScaleTable(ServicePeer, memory, fds);
  c.Protocol = ScaleTable(Protocol, memory, fds);
  c.ProtocolPeer = ScaleTable(ProtocolPeer, memory, fds);
  return c;
}

ConcreteLimitConfig ScalingLimitConfig::AutoScale() const {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // An eighth of physical memory: a 32 GiB machine counts as 4 GiB, which takes the system stream
  // limit from 2048 to 10240. If sysconf fails, the 0 is raised to the floor on the next line.
  int64_t memory = pages > 0 && pageSize > 0 ? static_cast<int64_t>(pages) * pageSize / 8 : 0;
  memory = std::max(memory, 128 * kMiB);
  rlimit fd{};
  // Used when getrlimit fails. Otherwise half the soft limit counts, so 1024 gives 512, and an
  // unlimited setting is taken as 1048576 to keep the arithmetic finite.
  int64_t fds = 256;
  if (::getrlimit(RLIMIT_NOFILE, &fd) == 0)
    fds = fd.rlim_cur == RLIM_INFINITY ? (int64_t{1} << 20) : static_cast<int64_t>(fd.rlim_cur) / 2;
  return Scale(memory, fds);
}

ScalingLimitConfig DefaultLimits() {
  ScalingLimitConfig d;
  // The whole host: a few dozen peers at the least, more with more memory.
  d.System.Base = {.Streams = 2048, .StreamsInbound = 1024, .StreamsOutbound = 2048, .Conns = 64,
                   .ConnsInbound = 32, .ConnsOutbound = 64, .FD = 0, .Memory = 128 * kMiB};
  d.System.Increase = {.Streams = 2048, .StreamsInbound = 1024, .StreamsOutbound = 2048, .Conns = 64,
                       .ConnsInbound = 32, .ConnsOutbound = 64, .Memory = kGiB, .FDFraction = 1.0};
  // What is not yet tied to a peer or a protocol: handshakes and streams
  // still negotiating.
  d.Transient.Base = {.Streams = 256, .StreamsInbound = 128, .StreamsOutbound = 256, .Conns = 32,
                      .ConnsInbound = 16, .ConnsOutbound = 32, .FD = 0, .Memory = 32 * kMiB};
  d.Transient.Increase = {.Streams = 128, .StreamsInbound = 64, .StreamsOutbound = 128, .Conns = 16,
                          .ConnsInbound = 8, .ConnsOutbound = 16, .Memory = 64 * kMiB, .FDFraction = 0.25};
  // The arguments are total, inbound, outbound and memory, then streams and memory added per GiB.
  // The total can be less than inbound plus outbound, so either direction may use up the other's
  // share.
  d.ServiceDefault = StreamLimit(2048, 1024, 2048, 64 * kMiB, 512, 64 * kMiB);
  d.ServicePeerDefault = StreamLimit(64, 32, 64, 8 * kMiB, 16, 8 * kMiB);
  d.ProtocolDefault = StreamLimit(1024, 512, 1024, 64 * kMiB, 512, 64 * kMiB);
  // As many as the peer's own: a reactor channel may carry most of them.
  d.ProtocolPeerDefault = StreamLimit(512, 256, 512, 16 * kMiB, 256, 8 * kMiB);
  // One peer: a connection each way and one more, and its streams.
  d.PeerDefault.Base = {.Streams = 512, .StreamsInbound = 256, .StreamsOutbound = 512, .Conns = 8,
                        .ConnsInbound = 4, .ConnsOutbound = 8, .FD = 4, .Memory = 64 * kMiB};
  d.PeerDefault.Increase = {.Streams = 256, .StreamsInbound = 128, .StreamsOutbound = 256, .Memory = 32 * kMiB};

  // The host's own service: ping, a few streams a peer at most.
  const std::string ping(kPingProtocol);
  d.Service[std::string(kPingService)] = StreamLimit(64, 64, 64, 4 * kMiB, 64, 4 * kMiB);
  // With both increases 0, the per-peer ping limits stay the same on a machine of any size.
  d.ServicePeer[std::string(kPingService)] = StreamLimit(4, 2, 3, 1 * kMiB, 0, 0);
  d.Protocol[ping] = StreamLimit(64, 64, 64, 4 * kMiB, 64, 4 * kMiB);
  d.ProtocolPeer[ping] = StreamLimit(4, 2, 3, 1 * kMiB, 0, 0);
  return d;
}

// Reservation

Reservation::~Reservation() { Release(); }

fe::Error Reservation::SetPeer(const PeerID& peer) {
  // Without limits there are no scopes to move between, so only the fields change. This test must
  // come before the scope helpers, which dereference limits_.
  if (released_ || !transient_ || !rm_->limits_) {
    peer_ = peer;
    transient_ = false;
    return {};
  }
  const auto scope = rm_->PeerScope(peer);
  // Enters the new scope before leaving transient, so the reservation is never missing from both.
  // On refusal it is released entirely, and the caller holds a reservation that counts nowhere.
  if (auto err = rm_->Add({scope}, stream_, dir_)) {
    Release();
    return err;
  }
  rm_->Remove({rm_->TransientScope().name}, stream_, dir_);
  peer_ = peer;
  transient_ = false;
  return {};
}

fe::Error Reservation::SetProtocol(const std::string& protocol) {
  if (released_ || !rm_->limits_) {
    protocol_ = protocol;
    return {};
  }
  std::string service;
  {
    // Held only for the lookup, since Add takes the same mutex itself.
    std::lock_guard l(rm_->mu_);
    if (auto it = rm_->services_.find(protocol); it != rm_->services_.end()) service = it->second;
  }
  fe::Error err;
  if (service.empty()) {
    // One Add for the whole set, so a refusal in one scope leaves none of them counted. The
    // per-peer scope name uses peer_, which OpenStream has already set.
    err = rm_->Add({rm_->ProtocolScope(protocol), rm_->ProtocolPeerScope(protocol, peer_)}, stream_, dir_);
  } else {
    err = rm_->Add({rm_->ProtocolScope(protocol), rm_->ProtocolPeerScope(protocol, peer_), rm_->ServiceScope(service),
                    rm_->ServicePeerScope(service, peer_)},
                   stream_, dir_);
  }
  if (err) {
    Release();
    return err;
  }
  // Recorded only after Add succeeded, because Release uses these two names to decide what to take
  // back. On the failure path above they are still unset, so nothing uncounted is removed.
  protocol_ = protocol;
  service_ = service;
  // Negotiation is over, so the stream leaves transient but keeps its places in the system and
  // peer scopes.
  if (transient_) {
    rm_->Remove({rm_->TransientScope().name}, stream_, dir_);
    transient_ = false;
  }
  return {};
}

void Reservation::Release() {
  if (released_) return;
  // Set first, so an explicit Release followed by the destructor subtracts only once.
  released_ = true;
  if (!rm_->limits_) return;
  rm_->Remove({rm_->SystemScope().name}, stream_, dir_);
  if (transient_) rm_->Remove({rm_->TransientScope().name}, stream_, dir_);
  // A stream counts against its peer from the moment it opens, a connection only once SetPeer has
  // moved it out of transient.
  if (!peer_.Empty() && (!transient_ || stream_)) rm_->Remove({rm_->PeerScope(peer_).name}, stream_, dir_);
  if (!protocol_.empty())
    rm_->Remove({rm_->ProtocolScope(protocol_).name, rm_->ProtocolPeerScope(protocol_, peer_).name}, stream_, dir_);
  if (!service_.empty())
    rm_->Remove({rm_->ServiceScope(service_).name, rm_->ServicePeerScope(service_, peer_).name}, stream_, dir_);
}

// ResourceManager

std::shared_ptr<ResourceManager> ResourceManager::New(std::shared_ptr<const ConcreteLimitConfig> limits) {
  // Reservations are created with shared_from_this, which needs the manager to be owned by a
  // shared_ptr from the start.
  return std::shared_ptr<ResourceManager>(new ResourceManager(std::move(limits)));
}

// The scope helpers read limits_ without checking it, so callers must first make sure it is not
// null. The names are the keys of usage_, and Add and Remove must build them the same way.
ResourceManager::Scope ResourceManager::SystemScope() const { return {"system", limits_->System}; }
ResourceManager::Scope ResourceManager::TransientScope() const { return {"transient", limits_->Transient}; }
ResourceManager::Scope ResourceManager::PeerScope(const PeerID& peer) const {
  return {"peer:" + peer.String(), limits_->PeerDefault};
}
ResourceManager::Scope ResourceManager::ProtocolScope(const std::string& protocol) const {
  auto it = limits_->Protocol.find(protocol);
  // A protocol with an entry of its own uses that instead of the default, not on top of it. The
  // three helpers below choose in the same way.
  return {"protocol:" + protocol, it == limits_->Protocol.end() ? limits_->ProtocolDefault : it->second};
}
ResourceManager::Scope ResourceManager::ProtocolPeerScope(const std::string& protocol, const PeerID& peer) const {
  auto it = limits_->ProtocolPeer.find(protocol);
  return {"protocol:" + protocol + ":peer:" + peer.String(),
          it == limits_->ProtocolPeer.end() ? limits_->ProtocolPeerDefault : it->second};
}
ResourceManager::Scope ResourceManager::ServiceScope(const std::string& service) const {
  auto it = limits_->Service.find(service);
  return {"service:" + service, it == limits_->Service.end() ? limits_->ServiceDefault : it->second};
}
ResourceManager::Scope ResourceManager::ServicePeerScope(const std::string& service, const PeerID& peer) const {
  auto it = limits_->ServicePeer.find(service);
  return {"service:" + service + ":peer:" + peer.String(),
          it == limits_->ServicePeer.end() ? limits_->ServicePeerDefault : it->second};
}

// Tests the counts as they would be with the newcomer included. Under limits of 4 in total, 2
// inbound and 3 outbound, a scope with 2 in and 1 out refuses another inbound stream (3 > 2) but
// takes an outbound one (total 4).
bool ResourceManager::Fits(const Usage& u, const BaseLimit& l, bool stream, Direction dir) {
  if (stream) {
    const int64_t in = u.streamsIn + (dir == Direction::kInbound ? 1 : 0);
    const int64_t out = u.streamsOut + (dir == Direction::kOutbound ? 1 : 0);
    return in + out <= l.Streams && in <= l.StreamsInbound && out <= l.StreamsOutbound;
  }
  const int64_t in = u.connsIn + (dir == Direction::kInbound ? 1 : 0);
  const int64_t out = u.connsOut + (dir == Direction::kOutbound ? 1 : 0);
  return in + out <= l.Conns && in <= l.ConnsInbound && out <= l.ConnsOutbound;
}

fe::Error ResourceManager::Add(std::initializer_list<Scope> scopes, bool stream, Direction dir) {
  std::lock_guard l(mu_);
  // Every scope is checked before one is changed, under a single lock, so a refusal leaves no
  // partial counts and two callers can't both take the last place.
  for (const auto& s : scopes) {
    auto it = usage_.find(s.name);
    // A scope without an entry counts as empty, and a refused request does not create one.
    if (!Fits(it == usage_.end() ? Usage{} : it->second, s.limit, stream, dir))
      return fe::WithCause(fmt::format("{}: cannot reserve {} {}: {}", s.name, DirText(dir),
                                       stream ? "stream" : "connection", ErrResourceLimitExceeded().Message()),
                           ErrResourceLimitExceeded());
  }
  for (const auto& s : scopes) {
    auto& u = usage_[s.name];
    if (stream) {
      ++(dir == Direction::kInbound ? u.streamsIn : u.streamsOut);
    } else {
      ++(dir == Direction::kInbound ? u.connsIn : u.connsOut);
    }
  }
  return {};
}

void ResourceManager::Remove(std::initializer_list<std::string> scopes, bool stream, Direction dir) {
  std::lock_guard l(mu_);
  for (const auto& name : scopes) {
    auto it = usage_.find(name);
    if (it == usage_.end()) continue;
    auto& u = it->second;
    if (stream) {
      --(dir == Direction::kInbound ? u.streamsIn : u.streamsOut);
    } else {
      --(dir == Direction::kInbound ? u.connsIn : u.connsOut);
    }
    // Drops entries that reach zero, so the map does not keep one for each peer or protocol ever
    // seen. The reference u is invalid after this.
    if (u.streamsIn == 0 && u.streamsOut == 0 && u.connsIn == 0 && u.connsOut == 0) usage_.erase(it);
  }
}

fe::Result<std::unique_ptr<Reservation>> ResourceManager::OpenConnection(Direction dir) {
  std::unique_ptr<Reservation> r(new Reservation(shared_from_this(), false, dir));
  if (!limits_) return r;
  if (auto err = Add({SystemScope(), TransientScope()}, false, dir)) {
    // Add counted nothing, so the destructor must not subtract anything.
    r->released_ = true;
    return fe::Fail(err);
  }
  return r;
}

fe::Result<std::unique_ptr<Reservation>> ResourceManager::OpenStream(const PeerID& peer, Direction dir) {
  std::unique_ptr<Reservation> r(new Reservation(shared_from_this(), true, dir));
  // Set before Add, as SetProtocol and Release build their scope names from it.
  r->peer_ = peer;
  if (!limits_) return r;
  if (auto err = Add({SystemScope(), TransientScope(), PeerScope(peer)}, true, dir)) {
    r->released_ = true;
    return fe::Fail(err);
  }
  return r;
}

void ResourceManager::SetProtocolService(const std::string& protocol, const std::string& service) {
  std::lock_guard l(mu_);
  // Applies to streams whose SetProtocol runs later. Earlier ones keep the service name stored in
  // their reservation, so their release still matches what was counted.
  services_[protocol] = service;
}

fe::Result<ResourceManagerAndLimiter> ResourceManagerFromLimits(const engine::config::LibP2PLimits& limits,
                                                                const ConcreteLimitConfig& scaled) {
  // Null limits make the manager grant every request without counting, and the returned limiter is
  // null as well.
  if (limits.Mode == "disabled") return ResourceManagerAndLimiter{ResourceManager::New(nullptr), nullptr};
  std::shared_ptr<const ConcreteLimitConfig> fixed;
  if (limits.Mode == "default") {
    fixed = std::make_shared<const ConcreteLimitConfig>(scaled);
  } else if (limits.Mode == "custom") {
    // Starts with everything unlimited and then restores the named service and protocol entries
    // and the per-peer connection limits. Services and protocols without an entry therefore stay
    // unlimited in this mode.
    auto c = ConcreteLimitConfig::Unlimited();
    c.Service = scaled.Service;
    c.ServicePeer = scaled.ServicePeer;
    c.Protocol = scaled.Protocol;
    c.ProtocolPeer = scaled.ProtocolPeer;
    c.PeerDefault.Conns = scaled.PeerDefault.Conns;
    c.PeerDefault.ConnsInbound = scaled.PeerDefault.ConnsInbound;
    c.PeerDefault.ConnsOutbound = scaled.PeerDefault.ConnsOutbound;
    // As the setting is defined: the product takes the streams a peer, not
    // the number of peers (which the connection gater caps).
    const int64_t streams = limits.MaxPeerStreams;
    // With 8 connections per peer and MaxPeerStreams at 1000, the system limit becomes 8000
    // connections. A product that would overflow becomes unlimited, and the test for streams above
    // 0 also keeps the division from dividing by zero.
    const int64_t perPeer = scaled.PeerDefault.Conns;
    c.System.Conns = perPeer == kUnlimited || (streams > 0 && perPeer > kUnlimited / streams) ? kUnlimited
                                                                                                : streams * perPeer;
    // The same number bounds the total and each direction, so a peer may use its whole allowance
    // one way.
    c.PeerDefault.Streams = streams;
    c.PeerDefault.StreamsInbound = streams;
    c.PeerDefault.StreamsOutbound = streams;
    fixed = std::make_shared<const ConcreteLimitConfig>(std::move(c));
  } else {
    return fe::Fail(fe::Newf("unknown limits mode: \"{}\"", limits.Mode));
  }
  return ResourceManagerAndLimiter{ResourceManager::New(fixed), fixed};
}

fe::Result<ResourceManagerAndLimiter> ResourceManagerFromConfig(const engine::config::LibP2PConfig& cfg) {
  // Scaled only where the mode uses the defaults.
  if (cfg.Limits.Mode != "default" && cfg.Limits.Mode != "custom")
    return ResourceManagerFromLimits(cfg.Limits, ConcreteLimitConfig::Unlimited());
  // An unknown mode has gone through the branch above, where ResourceManagerFromLimits turns it
  // into an error without the machine's memory being queried.
  return ResourceManagerFromLimits(cfg.Limits, DefaultLimits().AutoScale());
}

}  // namespace engine::lp2p::host
