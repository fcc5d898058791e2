// For tests: a peer that is only a running service with an ID. Every
// operation does nothing; Send and TrySend go to Deliver, which a test peer
// overrides to record or answer what reactors send it.
#ifndef ENGINE_P2P_STUB_PEER_TESTING_H_
#define ENGINE_P2P_STUB_PEER_TESTING_H_

#include <memory>
#include <string>
#include <utility>

#include "engine/p2p/p2p.h"

namespace engine::p2p::testing {

// Base for test peers that need an identity and a real service state but no connection. Start,
// Stop and IsRunning go to BaseService, and a subclass normally has just Deliver to override.
class StubPeer : public Peer, public libs::service::BaseService {
 public:
  explicit StubPeer(p2p::ID id) : BaseService(nullptr, "StubPeer", static_cast<Peer*>(this)), id_(std::move(id)) {}
  framework::errors::Error CloseConn() override { return {}; }
  void FlushStop() override {}
  std::any Get(const std::string&) const override { return {}; }
  bool GetRemovalFailed() const override { return false; }
  p2p::ID ID() const override { return id_; }
  bool IsOutbound() const override { return false; }
  bool IsPersistent() const override { return false; }
  bool IsRunning() const override { return BaseService::IsRunning(); }
  // Null, as are SocketAddr and Status, so code that follows these pointers without a check needs
  // a subclass that overrides them.
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return nullptr; }
  framework::errors::Error OnReset() override { return {}; }
  framework::errors::Error OnStart() override { return {}; }
  void OnStop() override {}
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  std::string RemoteAddr() const override { return ""; }
  std::string RemoteIP() const override { return ""; }
  framework::errors::Error Reset() override { return {}; }
  bool Send(const Envelope& e) override { return Deliver(e); }
  void Set(const std::string&, std::any) override {}
  void SetLogger(libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  void SetRemovalFailed() override {}
  std::shared_ptr<const p2p::NetAddress> SocketAddr() const override { return nullptr; }
  framework::errors::Error Start() override { return BaseService::Start(); }
  std::shared_ptr<const p2p::ConnectionStatus> Status() const override { return nullptr; }
  framework::errors::Error Stop() override { return BaseService::Stop(); }
  // The bare ID, so log lines and error texts in tests show exactly the name that was given.
  std::string String() const override { return id_; }
  bool TrySend(const Envelope& e) override { return Deliver(e); }

 protected:
  // Returning true tells the sender that the message was taken; an override can return false to
  // play a refusing peer. It runs on the calling thread and is not told whether Send or TrySend
  // was used, so an override that records must guard its data if several threads send.
  virtual bool Deliver(const Envelope&) { return true; }

 private:
  p2p::ID id_;
};

}  // namespace engine::p2p::testing

#endif  // ENGINE_P2P_STUB_PEER_TESTING_H_
