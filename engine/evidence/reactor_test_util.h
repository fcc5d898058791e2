// Evidence reactors over the in-memory network: each node has its own copy
// of the test chain, pool and reactor; peers' consensus heights are set by
// hand in place of a consensus reactor.
#ifndef ENGINE_EVIDENCE_REACTOR_TEST_UTIL_H_
#define ENGINE_EVIDENCE_REACTOR_TEST_UTIL_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "engine/consensus/msgs.h"
#include "engine/consensus/peer_state.h"
#include "engine/evidence/pool_test_util.h"
#include "engine/evidence/reactor.h"
#include "engine/p2p/memnet/memnet.h"
#include "olvenar/types/evidence.pb.h"

namespace engine::evidence::testutil {

namespace mn = engine::p2p::memnet;

// A consensus peer state that says the peer is at height `h`.
inline engine::consensus::PeerStatePtr PeerAt(int64_t h) {
  auto ps = std::make_shared<engine::consensus::PeerState>(nullptr);
  engine::consensus::NewRoundStepMessage m;
  m.Height = h;
  m.Step = engine::consensus::types::RoundStepNewHeight;
  ps->ApplyNewRoundStepMessage(m);
  return ps;
}

struct Node {
  std::unique_ptr<Chain> chain;
  std::shared_ptr<Pool> pool;
  std::shared_ptr<Reactor> reactor;
  std::shared_ptr<mn::MemSwitch> sw;
};

class Net {
 public:
  explicit Net(std::chrono::milliseconds rewalk = std::chrono::milliseconds(50))
      : net_(mn::Options{std::chrono::milliseconds(2000)}), rewalk_(rewalk) {}
  ~Net() { net_.Stop(); }

  Node& Add(const std::string& id, int64_t height = 10) {
    Node& n = nodes_[id];
    n.chain = std::make_unique<Chain>(height);
    n.pool = n.chain->NewPool();
    n.reactor = std::make_shared<Reactor>(n.pool);
    n.reactor->setIntervals(rewalk_, std::chrono::milliseconds(10));
    n.sw = net_.AddSwitch(id);
    n.sw->AddReactor("EVIDENCE", n.reactor);
    if (Error err = n.sw->Start()) throw fe::Panic(err);
    return n;
  }
  Node& operator[](const std::string& id) { return nodes_.at(id); }
  Error Connect(const std::string& a, const std::string& b) { return net_.Connect(a, b); }
  // What `from` believes of `to`'s consensus height.
  void SetPeerHeight(const std::string& from, const std::string& to, int64_t h) {
    nodes_.at(from).sw->Peers().Get(to)->Set(engine::consensus::PeerStateKey, PeerAt(h));
  }
  // Sends a raw list from `from` to `to` on the evidence channel.
  bool SendRaw(const std::string& from, const std::string& to, const olvenar::types::EvidenceList& list) {
    engine::p2p::Envelope e;
    e.ChannelID = EvidenceChannel;
    e.Message = std::shared_ptr<const google::protobuf::Message>(std::make_shared<olvenar::types::EvidenceList>(list));
    return nodes_.at(from).sw->Peers().Get(to)->Send(e);
  }
  mn::MemNetwork& net() { return net_; }

 private:
  mn::MemNetwork net_;
  std::chrono::milliseconds rewalk_;
  std::map<std::string, Node> nodes_;
};

}  // namespace engine::evidence::testutil

#endif  // ENGINE_EVIDENCE_REACTOR_TEST_UTIL_H_
