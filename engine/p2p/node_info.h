// Node info: the self-description two nodes swap right after their secret
// connection is up (protocol versions, node ID, listen address, network,
// software version, channels, moniker, and two extra facts), its checks,
// and the exchange itself.
//
// A DefaultNodeInfo is a plain value; once built it is only copied.
#ifndef ENGINE_P2P_NODE_INFO_H_
#define ENGINE_P2P_NODE_INFO_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/net/resolver.h"
#include "engine/libs/protoio/io.h"
#include "engine/p2p/conn/stream.h"
#include "engine/p2p/netaddress.h"
#include "engine/p2p/p2p.h"
#include "framework/errors/result.h"

namespace olvenar::p2p {
class DefaultNodeInfo;
}  // namespace olvenar::p2p

namespace engine::p2p {

// The largest node info a peer may send, in bytes of its encoding.
inline constexpr int64_t maxNodeInfoSize = 10240;
// The most channels a node info may list.
inline constexpr int maxNumChannels = 16;

struct NodeInfo {
  virtual ~NodeInfo() = default;
  virtual Error CompatibleWith(const NodeInfo& other) const = 0;
  virtual p2p::ID ID() const = 0;
  virtual framework::errors::Result<p2p::NetAddress> NetAddress() const = 0;
  virtual Error Validate() const = 0;
};

struct ProtocolVersion {
  uint64_t P2P = 0;
  uint64_t Block = 0;
  uint64_t App = 0;
};

struct DefaultNodeInfoOther {
  std::string TxIndex;     // "on", "off" or empty
  std::string RPCAddress;  // the RPC listen address
};

struct DefaultNodeInfo final : NodeInfo {
  p2p::ProtocolVersion ProtocolVersion;
  p2p::ID DefaultNodeID;
  std::string ListenAddr;  // host:port, optionally with a protocol prefix
  std::string Network;     // the chain ID
  std::string Version;     // the software version
  engine::libs::bytes::HexBytes Channels;  // one channel ID per byte
  std::string Moniker;
  DefaultNodeInfoOther Other;

  // Refused, in this order: another NodeInfo type; another block version;
  // another network; no channel in common, unless we serve none. The P2P
  // and App versions are not compared.
  Error CompatibleWith(const NodeInfo& other) const override;
  p2p::ID ID() const override { return DefaultNodeID; }
  // The ID with ListenAddr, parsed; a host name is resolved by `resolver`.
  framework::errors::Result<p2p::NetAddress> NetAddress() const override;
  framework::errors::Result<p2p::NetAddress> NetAddress(const engine::libs::net::IPResolver& resolver) const;
  // The first failure of: the address (ID and ListenAddr parse; its error
  // as it is), Version, the channel count and duplicates, Moniker, TxIndex,
  // RPCAddress. Network and the P2P and App versions are not checked.
  Error Validate() const override;
  Error Validate(const engine::libs::net::IPResolver& resolver) const;

  bool HasChannel(uint8_t ch) const;

  // Both sub-messages are always present.
  olvenar::p2p::DefaultNodeInfo ToProto() const;
};

// Field by field; "nil node info" for a missing message.
framework::errors::Result<DefaultNodeInfo> DefaultNodeInfoFromToProto(const olvenar::p2p::DefaultNodeInfo* pb);

// Reads one length-prefixed node info of at most `max_size` bytes, with the
// errors of the delimited reader (engine/libs/protoio). The peer is not
// authenticated yet, so its length prefix reserves nothing: the buffer grows
// with the bytes that arrive.
Error readNodeInfo(engine::libs::protoio::InStream& in, int64_t max_size, olvenar::p2p::DefaultNodeInfo* out);

// The connection the exchange runs on: a byte stream with one deadline for
// reads and writes. Read and Write may be called from two threads at once
// (one each); a call that passes the deadline fails.
class HandshakeConn : public engine::libs::protoio::InStream, public engine::libs::protoio::OutStream {
 public:
  // A default-constructed time point clears the deadline.
  virtual Error SetDeadline(std::chrono::steady_clock::time_point deadline) = 0;
};

// Swaps node infos: sets the deadline to now plus `timeout`, writes ours and
// reads the peer's (at most maxNodeInfoSize bytes) at the same time, and
// returns the first error of the two as soon as it comes. The task still
// running then ends when the connection is closed or its deadline passes;
// it keeps the connection alive until then. On success the deadline is
// cleared, and an error clearing it fails the exchange. `ours` must be a
// DefaultNodeInfo (anything else is a programming error: Panic).
// The exchange's view of a network connection (in a node, the secret
// connection): the end of the stream reads as 0 bytes, the deadline applies
// to both directions.
std::shared_ptr<HandshakeConn> HandshakeConnOver(std::shared_ptr<conn::NetConn> c);

framework::errors::Result<DefaultNodeInfo> handshake(const std::shared_ptr<HandshakeConn>& conn,
                                                     std::chrono::nanoseconds timeout, const NodeInfo& ours);

}  // namespace engine::p2p

#endif  // ENGINE_P2P_NODE_INFO_H_
