// For tests, the fuzz target and the benchmarks: an idle connection, and a
// peer over one whose connection is never started, so that the receive path
// can be driven directly.
#ifndef ENGINE_P2P_PEER_TESTING_H_
#define ENGINE_P2P_PEER_TESTING_H_

#include <memory>
#include <string>
#include <vector>

#include "engine/p2p/peer.h"

namespace engine::p2p::testing {

// A connection with a fixed remote end that carries nothing.
class IdleConn final : public conn::NetConn {
 public:
  explicit IdleConn(std::string remote = "127.0.0.1:26657") : remote_(std::move(remote)) {}
  conn::IOResult Read(char*, size_t) override { return {0, conn::ErrClosed}; }
  conn::IOResult Write(std::string_view) override { return {0, conn::ErrClosed}; }
  Error Close() override { return {}; }
  std::string LocalAddr() const override { return "127.0.0.1:26656"; }
  std::string RemoteAddr() const override { return remote_; }
  Error SetDeadline(conn::Deadline) override { return {}; }
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

 private:
  std::string remote_;
};

// A node info that passes the handshake's checks: `id`, network
// "test-chain", channel 0x30 only, listen address 127.0.0.1:1 (callers put
// their real port there once they listen).
inline std::shared_ptr<DefaultNodeInfo> NewTestNodeInfo(const ID& id) {
  auto info = std::make_shared<DefaultNodeInfo>();
  info->ProtocolVersion = {8, 11, 0};
  info->DefaultNodeID = id;
  info->ListenAddr = "tcp://127.0.0.1:1";
  info->Network = "test-chain";
  info->Version = "1.0.0";
  info->Channels = libs::bytes::HexBytes(std::string{'\x30'});
  info->Moniker = "node";
  return info;
}

// One reactor per channel of `descs`, the channels advertised by the remote
// node as well; the remote node's ID and the connection's remote end.
inline std::shared_ptr<peer> NewIdlePeer(const std::vector<ChannelDescriptor>& descs,
                                         const std::vector<ReactorPtr>& reactors, MetricsPtr metrics = NopMetrics(),
                                         ID id = std::string(40, 'a'), std::string remote = "127.0.0.1:26657") {
  auto byCh = std::make_shared<ReactorsByCh>();
  auto types = std::make_shared<MsgTypeByChID>();
  auto info = std::make_shared<DefaultNodeInfo>();
  info->DefaultNodeID = std::move(id);
  std::string channels;
  for (size_t i = 0; i < descs.size(); ++i) {
    (*byCh)[descs[i].ID] = reactors[i];
    (*types)[descs[i].ID] = descs[i].MessageType;
    channels += static_cast<char>(descs[i].ID);
  }
  info->Channels = libs::bytes::HexBytes(channels);
  peerConn pc;
  pc.conn = std::make_shared<IdleConn>(std::move(remote));
  return newPeer(pc, conn::DefaultMConnConfig(), info, byCh, types, descs, nullptr,
                 std::make_shared<metricsLabelCache>(), {PeerMetrics(std::move(metrics))});
}

}  // namespace engine::p2p::testing

#endif  // ENGINE_P2P_PEER_TESTING_H_
