// The libp2p host's resource manager: limits on connections and streams,
// counted in scopes (the whole system, what is not yet tied to a peer or a
// protocol, each peer, each protocol and each protocol for one peer, each
// service and each service for one peer), and the limit sets of the three
// limits modes.
//
// A QUIC connection holds no file descriptor of its own (the host has one
// socket) and its windows are fixed, so the FD and Memory limits are kept
// and scaled but nothing is counted against them.
//
// All methods may be called from any thread; reservations may be released
// on another thread than the one that made them.
#ifndef ENGINE_LP2P_HOST_RESOURCE_MANAGER_H_
#define ENGINE_LP2P_HOST_RESOURCE_MANAGER_H_

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/config/config.h"
#include "engine/lp2p/host/peer_id.h"
#include "framework/errors/result.h"

namespace engine::lp2p::host {

inline constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

// The limits of one scope; kUnlimited everywhere limits nothing.
struct BaseLimit {
  int64_t Streams = kUnlimited;
  int64_t StreamsInbound = kUnlimited;
  int64_t StreamsOutbound = kUnlimited;
  int64_t Conns = kUnlimited;
  int64_t ConnsInbound = kUnlimited;
  int64_t ConnsOutbound = kUnlimited;
  int64_t FD = kUnlimited;
  int64_t Memory = kUnlimited;  // bytes

  bool operator==(const BaseLimit&) const = default;
};

// What a scope's limits grow by with each GiB of memory given to the
// host, and the share of the file descriptors it may hold.
struct BaseLimitIncrease {
  int64_t Streams = 0;
  int64_t StreamsInbound = 0;
  int64_t StreamsOutbound = 0;
  int64_t Conns = 0;
  int64_t ConnsInbound = 0;
  int64_t ConnsOutbound = 0;
  int64_t Memory = 0;       // bytes per GiB
  double FDFraction = 0.0;  // of the descriptors given to the host

  bool operator==(const BaseLimitIncrease&) const = default;
};

struct ScalingLimit {
  BaseLimit Base;
  BaseLimitIncrease Increase;
};

// Limits made fixed: one BaseLimit per scope, with the tables of named
// services and protocols; a name not in its table has the default.
struct ConcreteLimitConfig {
  BaseLimit System;
  BaseLimit Transient;
  BaseLimit ServiceDefault;
  BaseLimit ServicePeerDefault;
  BaseLimit ProtocolDefault;
  BaseLimit ProtocolPeerDefault;
  BaseLimit PeerDefault;
  std::map<std::string, BaseLimit> Service;
  std::map<std::string, BaseLimit> ServicePeer;
  std::map<std::string, BaseLimit> Protocol;
  std::map<std::string, BaseLimit> ProtocolPeer;

  // Every scope unlimited, with empty tables.
  static ConcreteLimitConfig Unlimited() { return {}; }

  bool operator==(const ConcreteLimitConfig&) const = default;
};

// Limits that scale with the machine.
struct ScalingLimitConfig {
  ScalingLimit System, Transient, ServiceDefault, ServicePeerDefault, ProtocolDefault, ProtocolPeerDefault,
      PeerDefault;
  std::map<std::string, ScalingLimit> Service, ServicePeer, Protocol, ProtocolPeer;

  // With `memory` bytes and `fds` file descriptors given to the host: each
  // count and memory limit is its base plus its increase for every whole
  // GiB of `memory`; each FD limit is its share of `fds` (at least 1).
  ConcreteLimitConfig Scale(int64_t memory, int64_t fds) const;
  // Scale with an eighth of the machine's memory (at least 128 MiB) and
  // half of the process's file-descriptor limit.
  ConcreteLimitConfig AutoScale() const;
};

// The host's default limits with its own services' (the ping service and
// protocol) added.
ScalingLimitConfig DefaultLimits();

// The ping protocol and the service that owns it.
inline constexpr std::string_view kPingProtocol = "/ipfs/ping/1.0.0";
inline constexpr std::string_view kPingService = "libp2p.ping";

// What a refusal unwraps to.
const framework::errors::Error& ErrResourceLimitExceeded();  // "resource limit exceeded"

enum class Direction { kInbound, kOutbound };

class ResourceManager;

// One connection or stream counted in its scopes until released (at
// destruction at the latest).
class Reservation {
 public:
  ~Reservation();
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  // Moves the reservation from the transient scope into the peer's (a
  // connection once the peer is authenticated). Error: "peer:%s: cannot
  // reserve inbound|outbound connection|stream: resource limit exceeded";
  // the reservation is released then.
  framework::errors::Error SetPeer(const PeerID& peer);
  // A stream's protocol, once negotiated: counted in the protocol's scopes
  // (and its service's, when a service owns the protocol). Errors as
  // SetPeer's, with "protocol:%s" or "service:%s" scopes.
  framework::errors::Error SetProtocol(const std::string& protocol);
  void Release();

 private:
  friend class ResourceManager;
  Reservation(std::shared_ptr<ResourceManager> rm, bool stream, Direction dir)
      : rm_(std::move(rm)), stream_(stream), dir_(dir) {}
  std::shared_ptr<ResourceManager> rm_;
  bool stream_;
  Direction dir_;
  bool released_ = false;
  bool transient_ = true;
  PeerID peer_;
  std::string protocol_, service_;
};

class ResourceManager : public std::enable_shared_from_this<ResourceManager> {
 public:
  // Limits nothing when `limits` is absent.
  static std::shared_ptr<ResourceManager> New(std::shared_ptr<const ConcreteLimitConfig> limits);

  // Counted in the system and transient scopes. Error: "system|transient:
  // cannot reserve inbound|outbound connection: resource limit exceeded".
  framework::errors::Result<std::unique_ptr<Reservation>> OpenConnection(Direction dir);
  // Counted in the system and the peer's scopes, and the transient scope
  // until its protocol is set. Errors as OpenConnection's, and "peer:%s".
  framework::errors::Result<std::unique_ptr<Reservation>> OpenStream(const PeerID& peer, Direction dir);

  // The service that owns a protocol's streams.
  void SetProtocolService(const std::string& protocol, const std::string& service);

  // The limits in force; null for a manager that limits nothing.
  std::shared_ptr<const ConcreteLimitConfig> Limits() const { return limits_; }

 private:
  friend class Reservation;
  struct Usage {
    int64_t streamsIn = 0, streamsOut = 0, connsIn = 0, connsOut = 0;
  };
  explicit ResourceManager(std::shared_ptr<const ConcreteLimitConfig> limits) : limits_(std::move(limits)) {}

  // A key of `usage_` with its limit. Under mu_.
  struct Scope {
    std::string name;
    BaseLimit limit;
  };
  Scope SystemScope() const;
  Scope TransientScope() const;
  Scope PeerScope(const PeerID& peer) const;
  Scope ProtocolScope(const std::string& protocol) const;
  Scope ProtocolPeerScope(const std::string& protocol, const PeerID& peer) const;
  Scope ServiceScope(const std::string& service) const;
  Scope ServicePeerScope(const std::string& service, const PeerID& peer) const;

  // All of `scopes` take one more, or none does.
  framework::errors::Error Add(std::initializer_list<Scope> scopes, bool stream, Direction dir);
  void Remove(std::initializer_list<std::string> scopes, bool stream, Direction dir);
  static bool Fits(const Usage& u, const BaseLimit& l, bool stream, Direction dir);

  std::shared_ptr<const ConcreteLimitConfig> limits_;
  std::mutex mu_;
  std::map<std::string, Usage> usage_;
  std::map<std::string, std::string> services_;
};

struct ResourceManagerAndLimiter {
  std::shared_ptr<ResourceManager> Manager;
  // The fixed limits; absent in mode "disabled".
  std::shared_ptr<const ConcreteLimitConfig> Limiter;
};

// By the limits mode: "disabled" limits nothing; "default" is the default
// limits scaled to the machine; "custom" is unlimited but for the scaled
// defaults' service, service-peer, protocol and protocol-peer tables and
// per-peer connection limits, a system connection limit of
// max_peer_streams times the per-peer one, and per-peer stream limits of
// max_peer_streams. Error: "unknown limits mode: %q".
framework::errors::Result<ResourceManagerAndLimiter> ResourceManagerFromConfig(
    const engine::config::LibP2PConfig& cfg);
// The same from given scaled defaults.
framework::errors::Result<ResourceManagerAndLimiter> ResourceManagerFromLimits(
    const engine::config::LibP2PLimits& limits, const ConcreteLimitConfig& scaledDefaults);

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_RESOURCE_MANAGER_H_
