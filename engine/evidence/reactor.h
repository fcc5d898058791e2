// The evidence reactor gossips the pool's pending evidence on channel 0x38
// and hands what peers send to the pool.
//
// Every message is an olvenar.types.EvidenceList itself, with no envelope
// around it. Each connected peer gets one broadcast task that walks the
// pool's gossip list and sends every item the peer can use (its consensus
// height has passed the evidence height by at most MaxAgeNumBlocks), one
// item per message; the walk starts again from the front 10 s after it
// reached the end, so pending evidence is resent to every peer about every
// 10 s until it is committed or expires (nothing records what a peer got).
//
// Received lists that do not decode, or hold an item that fails its basic
// check or the pool's verification, stop the sender; storage failures are
// only logged. Receive may run for several peers at once.
//
// The reactor needs of its switch only the Reactor/Peer contract of
// engine/p2p (Send, Get of the consensus peer state, StopPeerForError), so
// it runs over any switch that implements it.
#ifndef ENGINE_EVIDENCE_REACTOR_H_
#define ENGINE_EVIDENCE_REACTOR_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/evidence/pool.h"
#include "engine/p2p/p2p.h"
#include "framework/core/notification.h"

namespace olvenar::types {
class EvidenceList;
}  // namespace olvenar::types

namespace engine::evidence {

inline constexpr uint8_t EvidenceChannel = 0x38;
inline constexpr int maxMsgSize = 1048576;
// How long a walk that reached the end of the list waits before it starts
// again from the front.
inline constexpr std::chrono::milliseconds broadcastEvidenceIntervalS{10000};
// The pause after a send that failed, before the same item is tried again.
inline constexpr std::chrono::milliseconds peerRetryMessageIntervalMS{100};

// Each item through EvidenceToProto; the first failure.
Result<olvenar::types::EvidenceList> evidenceListToProto(const types::EvidenceList& evis);
// Each item through EvidenceFromProto, then each one's ValidateBasic in
// order: "invalid evidence (#<index>): <failure>".
Result<types::EvidenceList> evidenceListFromProto(const olvenar::types::EvidenceList& pb);

class Reactor final : public engine::p2p::BaseReactor {
 public:
  explicit Reactor(std::shared_ptr<Pool> evpool);
  ~Reactor() override;

  // Sets the pool's logger too.
  void SetLogger(engine::libs::log::LoggerRef l) override;
  std::vector<engine::p2p::ChannelDescriptor> GetChannels() override;
  // Starts the peer's broadcast task and returns at once.
  void AddPeer(const engine::p2p::PeerPtr& peer) override;
  void Receive(const engine::p2p::Envelope& e) override;
  // Ends and joins every broadcast task.
  void OnStop() override;

  // The one-item list to send the peer, or nothing (exposed for tests).
  types::EvidenceList prepareEvidenceMessage(const engine::p2p::Peer& peer, const types::EvidencePtr& ev);

  // Test hooks: the re-walk interval and the retry pause.
  void setIntervals(std::chrono::milliseconds rewalk, std::chrono::milliseconds retry) {
    rewalk_ = rewalk;
    retry_ = retry;
  }

 private:
  void broadcastEvidenceRoutine(engine::p2p::PeerPtr peer);
  // Waits up to `d` for the reactor or the peer to stop; true when one did.
  bool sleepOrStop(const engine::p2p::Peer& peer, std::chrono::milliseconds d);

  std::shared_ptr<Pool> evpool_;
  std::chrono::milliseconds rewalk_ = broadcastEvidenceIntervalS;
  std::chrono::milliseconds retry_ = peerRetryMessageIntervalMS;

  // Fired by OnStop, which the service base runs before its own quit
  // signal: the tasks must end before OnStop joins them.
  framework::core::NotificationRef stopNote_ = std::make_shared<framework::core::Notification>();
  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
  bool stopping_ = false;
};

}  // namespace engine::evidence

#endif  // ENGINE_EVIDENCE_REACTOR_H_
