// PeerSet: the switch's connected peers, one per ID, in a list whose order
// Copy and Random follow. Every operation holds the set's mutex for its whole
// run; ForEach holds it while calling the function, so that function must
// not call back into the set and should be short.
#ifndef ENGINE_P2P_PEER_SET_H_
#define ENGINE_P2P_PEER_SET_H_

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/libs/net/ip.h"
#include "engine/p2p/p2p.h"

namespace engine::p2p {

class PeerSet final : public IPeerSet {
 public:
  PeerSet();

  // ErrSwitchDuplicatePeerID when the ID is in the set; ErrPeerRemoval for a
  // peer whose removal from a set once failed (it may never join again).
  Error Add(const PeerPtr& peer);
  bool Has(const p2p::ID& id) const override;
  // Whether any peer's remote IP is `ip` (either form of an IPv4 address).
  bool HasIP(const engine::libs::net::IP& ip) const;
  PeerPtr Get(const p2p::ID& id) const override;
  // False, and the peer marked (SetRemovalFailed), when it is not in the
  // set. In constant time: the last peer of the list takes its place.
  bool Remove(const PeerPtr& peer);
  int Size() const override;
  std::vector<PeerPtr> Copy() const override;
  void ForEach(const std::function<void(const PeerPtr&)>& fn) const override;
  // A uniformly drawn peer from the process-wide random source; null when
  // the set is empty.
  PeerPtr Random() const override;

 private:
  struct peerSetItem {
    PeerPtr peer;
    size_t index;  // position in list
  };
  mutable std::mutex mtx_;
  std::unordered_map<p2p::ID, peerSetItem> lookup_;
  std::vector<PeerPtr> list_;
};

std::shared_ptr<PeerSet> NewPeerSet();

}  // namespace engine::p2p

#endif  // ENGINE_P2P_PEER_SET_H_
