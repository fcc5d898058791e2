// A peer that only records what reactors send it, with a settable send
// queue length on the block sync channel.
#ifndef ENGINE_BLOCKSYNC_REACTOR_TEST_UTIL_H_
#define ENGINE_BLOCKSYNC_REACTOR_TEST_UTIL_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/blocksync/reactor.h"
#include "engine/p2p/conn/connection.h"
#include "olvenar/blocksync/types.pb.h"

namespace engine::blocksync::testutil {

class RecordingPeer final : public p2p::Peer, public libs::service::BaseService {
 public:
  explicit RecordingPeer(std::string id) : BaseService(nullptr, "RecordingPeer", static_cast<Peer*>(this)), id_(std::move(id)) {}
  Error CloseConn() override { return {}; }
  void FlushStop() override {}
  std::any Get(const std::string&) const override { return {}; }
  bool GetRemovalFailed() const override { return false; }
  p2p::ID ID() const override { return id_; }
  bool IsOutbound() const override { return false; }
  bool IsPersistent() const override { return false; }
  bool IsRunning() const override { return BaseService::IsRunning(); }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return nullptr; }
  Error OnReset() override { return {}; }
  Error OnStart() override { return {}; }
  void OnStop() override {}
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  std::string RemoteAddr() const override { return ""; }
  std::string RemoteIP() const override { return ""; }
  Error Reset() override { return {}; }
  bool Send(const p2p::Envelope& e) override { return keep(e); }
  void Set(const std::string&, std::any) override {}
  void SetLogger(libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  void SetRemovalFailed() override {}
  std::shared_ptr<const p2p::NetAddress> SocketAddr() const override { return nullptr; }
  Error Start() override { return BaseService::Start(); }
  std::shared_ptr<const p2p::ConnectionStatus> Status() const override {
    auto s = std::make_shared<p2p::ConnectionStatus>();
    p2p::ChannelStatus ch;
    ch.ID = BlocksyncChannel;
    ch.SendQueueCapacity = 1000;
    ch.SendQueueSize = queued;
    s->Channels.push_back(ch);
    return s;
  }
  Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return id_; }
  bool TrySend(const p2p::Envelope& e) override { return keep(e); }

  std::vector<::olvenar::blocksync::Message> Take() {
    std::lock_guard l(mu_);
    return std::exchange(sent_, {});
  }
  int queued = 0;  // the 0x40 queue length Status reports

 private:
  bool keep(const p2p::Envelope& e) {
    std::lock_guard l(mu_);
    if (const auto* m = dynamic_cast<const ::olvenar::blocksync::Message*>(e.Message.get())) sent_.push_back(*m);
    return true;
  }
  std::string id_;
  std::mutex mu_;
  std::vector<::olvenar::blocksync::Message> sent_;
};

}  // namespace engine::blocksync::testutil

#endif  // ENGINE_BLOCKSYNC_REACTOR_TEST_UTIL_H_
