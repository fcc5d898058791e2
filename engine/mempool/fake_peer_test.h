// A peer for the mempool reactors' unit tests: a running service with an
// ID, a persistence flag and a key/value store, whose sends are recorded
// (and can be made to fail).
#ifndef ENGINE_MEMPOOL_FAKE_PEER_TEST_H_
#define ENGINE_MEMPOOL_FAKE_PEER_TEST_H_

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/p2p/p2p.h"

namespace engine::mempool::testing {

class FakePeer final : public p2p::Peer, public libs::service::BaseService {
 public:
  explicit FakePeer(p2p::ID id, bool persistent = false)
      : BaseService(nullptr, "Peer", static_cast<p2p::Peer*>(this)), id_(std::move(id)), persistent_(persistent) {}

  framework::errors::Error CloseConn() override { return {}; }
  void FlushStop() override {}
  std::any Get(const std::string& key) const override {
    std::lock_guard l(mu_);
    auto it = data_.find(key);
    return it == data_.end() ? std::any() : it->second;
  }
  bool GetRemovalFailed() const override { return false; }
  p2p::ID ID() const override { return id_; }
  bool IsOutbound() const override { return true; }
  bool IsPersistent() const override { return persistent_; }
  bool IsRunning() const override { return BaseService::IsRunning(); }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return nullptr; }
  framework::errors::Error OnReset() override { return {}; }
  framework::errors::Error OnStart() override { return {}; }
  void OnStop() override {}
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  std::string RemoteAddr() const override { return ""; }
  std::string RemoteIP() const override { return ""; }
  framework::errors::Error Reset() override { return BaseService::Reset(); }
  bool Send(const p2p::Envelope& e) override {
    std::lock_guard l(mu_);
    if (failSends_) return false;
    sent_.push_back(e);
    return true;
  }
  void Set(const std::string& key, std::any value) override {
    std::lock_guard l(mu_);
    data_[key] = std::move(value);
  }
  void SetLogger(libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  void SetRemovalFailed() override {}
  std::shared_ptr<const p2p::NetAddress> SocketAddr() const override { return nullptr; }
  framework::errors::Error Start() override { return BaseService::Start(); }
  std::shared_ptr<const p2p::ConnectionStatus> Status() const override { return nullptr; }
  framework::errors::Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return "Peer{" + id_ + "}"; }
  bool TrySend(const p2p::Envelope& e) override { return Send(e); }

  std::vector<p2p::Envelope> Sent() const {
    std::lock_guard l(mu_);
    return sent_;
  }
  void FailSends(bool on) {
    std::lock_guard l(mu_);
    failSends_ = on;
  }

 private:
  const p2p::ID id_;
  const bool persistent_;
  mutable std::mutex mu_;
  std::map<std::string, std::any> data_;
  std::vector<p2p::Envelope> sent_;
  bool failSends_ = false;
};

}  // namespace engine::mempool::testing

#endif  // ENGINE_MEMPOOL_FAKE_PEER_TEST_H_
