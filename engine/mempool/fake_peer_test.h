// A peer for the mempool reactors' unit tests: a running service with an
// ID, a persistence flag and a key/value store, whose sends are recorded
// (and can be made to fail).
#ifndef ENGINE_MEMPOOL_FAKE_PEER_TEST_H_
#define ENGINE_MEMPOOL_FAKE_PEER_TEST_H_

#include <any>
#include <map>
#include <memory>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "engine/p2p/p2p.h"
#include "engine/p2p/stub_peer_testing.h"

namespace engine::mempool::testing {

class FakePeer final : public p2p::testing::StubPeer {
 public:
  explicit FakePeer(p2p::ID id, bool persistent = false) : StubPeer(id), id_(std::move(id)), persistent_(persistent) {}

  std::any Get(const std::string& key) const override {
    std::lock_guard l(mu_);
    auto it = data_.find(key);
    return it == data_.end() ? std::any() : it->second;
  }
  bool IsOutbound() const override { return true; }
  bool IsPersistent() const override { return persistent_; }
  framework::errors::Error Reset() override { return BaseService::Reset(); }
  void Set(const std::string& key, std::any value) override {
    std::lock_guard l(mu_);
    data_[key] = std::move(value);
  }
  std::string String() const override { return "Peer{" + id_ + "}"; }

  std::vector<p2p::Envelope> Sent() const {
    std::lock_guard l(mu_);
    return sent_;
  }
  void FailSends(bool on) {
    std::lock_guard l(mu_);
    failSends_ = on;
  }

 protected:
  bool Deliver(const p2p::Envelope& e) override {
    std::lock_guard l(mu_);
    if (failSends_) return false;
    sent_.push_back(e);
    return true;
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
