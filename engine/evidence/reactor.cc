/*
 * Spreads the pool's pending evidence to peers and feeds what they send back into the pool.
 * AddPeer starts one thread per peer, which walks the pool's linked list, filters each item
 * through prepareEvidenceMessage, encodes it and sends it. Receive runs the other way: it decodes
 * a list, then offers its items to the pool one by one. The threads use the reactor through a raw
 * pointer, so OnStop must end them before it is destroyed; tasksMu_ guards the thread list and the
 * stopping flag, and stopNote_ wakes every wait. The intervals are read without a lock and should
 * be set before the first AddPeer.
 */
#include "engine/evidence/reactor.h"

#include <array>

#include "engine/consensus/peer_state.h"
#include "framework/errors/panic.h"
#include "olvenar/types/evidence.pb.h"

namespace engine::evidence {

namespace fe = framework::errors;
namespace p2p = engine::p2p;
using engine::libs::clist::CElementRef;
using framework::core::NotificationRef;

Result<olvenar::types::EvidenceList> evidenceListToProto(const types::EvidenceList& evis) {
  olvenar::types::EvidenceList pb;
  for (const auto& ev : evis) {
    auto one = types::EvidenceToProto(ev.get());
    if (!one) return fe::Fail(one.error());
    *pb.add_evidence() = std::move(*one);
  }
  return pb;
}

// Converts every item before checking any, so if item 0 fails its check and item 2 does not
// convert, the caller gets the conversion error, without an index.
Result<types::EvidenceList> evidenceListFromProto(const olvenar::types::EvidenceList& pb) {
  types::EvidenceList evis;
  evis.reserve(static_cast<size_t>(pb.evidence_size()));
  for (const auto& item : pb.evidence()) {
    // A value that converted but fails its own check comes back with that
    // error: it is judged below, in order, with its index.
    auto [ev, err] = types::EvidenceFromProto(&item);
    if (!ev) return fe::Fail(err ? err : fe::New("nil evidence"));
    evis.push_back(std::move(ev));
  }
  for (size_t i = 0; i < evis.size(); ++i) {
    if (Error err = evis[i]->ValidateBasic()) {
      return fe::Fail(fe::WithCause(fmt::format("invalid evidence (#{}): {}", i, err.Message()), err));
    }
  }
  return evis;
}

Reactor::Reactor(std::shared_ptr<Pool> evpool) : p2p::BaseReactor("Evidence", this), evpool_(std::move(evpool)) {}

// Joins any threads still running before the members they use go away; after an earlier OnStop the
// list is empty and this does nothing more.
Reactor::~Reactor() { OnStop(); }

void Reactor::SetLogger(engine::libs::log::LoggerRef l) {
  evpool_->SetLogger(l);
  p2p::BaseReactor::SetLogger(std::move(l));
}

std::vector<p2p::ChannelDescriptor> Reactor::GetChannels() {
  p2p::ChannelDescriptor c;
  c.ID = EvidenceChannel;
  c.Priority = 6;
  c.RecvMessageCapacity = maxMsgSize;
  c.MessageType = std::make_shared<const olvenar::types::EvidenceList>();
  return {c};
}

void Reactor::AddPeer(const p2p::PeerPtr& peer) {
  std::lock_guard l(tasksMu_);
  // Tested under the lock that OnStop takes to set it, so no thread can join the list after OnStop
  // has emptied it and be left unjoined.
  if (stopping_) return;
  tasks_.emplace_back([this, peer] { broadcastEvidenceRoutine(peer); });
}

void Reactor::OnStop() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard l(tasksMu_);
    stopping_ = true;
    // Taken out so that the joins run without the lock; a task that needs tasksMu_ to finish would
    // otherwise deadlock.
    tasks.swap(tasks_);
  }
  stopNote_->Notify();
  // A task that stops the reactor itself ends on its return.
  for (auto& t : tasks) t.get_id() == std::this_thread::get_id() ? t.detach() : t.join();
}

void Reactor::Receive(const p2p::Envelope& e) {
  // The cast gives null for a null message as well as for another type, so both end in the
  // decoding error below.
  const auto* pb = dynamic_cast<const olvenar::types::EvidenceList*>(e.Message.get());
  Result<types::EvidenceList> evis =
      pb ? evidenceListFromProto(*pb) : Result<types::EvidenceList>(fe::Fail(fe::New("not an evidence list")));
  if (!evis) {
    Logger->Error("Error decoding message", {"src", e.Src ? e.Src->String() : std::string(), "chId",
                                             static_cast<int>(e.ChannelID), "err", evis.error()});
    if (Switch) Switch->StopPeerForError(e.Src, std::any(evis.error()));
    return;
  }
  // Items are added one at a time with no rollback: if the second of three is invalid, the first
  // stays in the pool and the third is never tried.
  for (const auto& ev : *evis) {
    Error err = evpool_->AddEvidence(ev);
    if (!err) continue;
    if (fe::As<types::ErrInvalidEvidence>(err)) {
      Logger->Error(err.Message());
      if (Switch) Switch->StopPeerForError(e.Src, std::any(err));
      return;
    }
    Logger->Error("Evidence has not been added", {"evidence", evis->String(), "err", err});
  }
}

types::EvidenceList Reactor::prepareEvidenceMessage(const p2p::Peer& peer, const types::EvidencePtr& ev) {
  auto ps = engine::consensus::GetPeerState(peer);
  if (!ps) return {};
  const int64_t peer_height = ps->GetHeight();
  const int64_t ev_height = ev->Height();
  const auto st = evpool_->State();
  const auto& params = st.ConsensusParams.Evidence;
  // For evidence at height 10 and a limit of 100 blocks, peers at heights 11 to 110 get it, while
  // 10 is too early and 111 too late. The age in time is only logged here.
  if (peer_height <= ev_height) return {};
  if (peer_height - ev_height > params.MaxAgeNumBlocks) {
    Logger->Info("Not sending peer old evidence", {"peerHeight", peer_height, "evHeight", ev_height, "maxAgeNumBlocks",
                                                   params.MaxAgeNumBlocks, "lastBlockTime", st.LastBlockTime.String(),
                                                   "maxAgeDuration", params.MaxAgeDuration, "peer", peer.ID()});
    return {};
  }
  return {ev};
}

bool Reactor::sleepOrStop(const p2p::Peer& peer, std::chrono::milliseconds d) {
  const std::array<NotificationRef, 2> stops{stopNote_, peer.Quit()};
  return WaitAnyUntil(stops, std::chrono::steady_clock::now() + d).has_value();
}

void Reactor::broadcastEvidenceRoutine(p2p::PeerPtr peer) {
  CElementRef next;
  for (;;) {
    if (!next) {
      const std::array<NotificationRef, 3> waits{stopNote_, peer->Quit(), evpool_->EvidenceWaitChan()};
      // Index 2 is the evidence signal; the other two mean stop, so the order of the array
      // matters.
      if (WaitAny(waits) != 2) return;
      next = evpool_->EvidenceFront();
      // The list may have emptied since the signal, so wait again.
      if (!next) continue;
    } else if (!peer->IsRunning() || stopNote_->IsNotified()) {
      return;
    }
    const auto& ev = std::any_cast<const types::EvidencePtr&>(next->Value);
    auto evis = prepareEvidenceMessage(*peer, ev);
    if (!evis.empty()) {
      Logger->Debug("Gossiping evidence to peer", {"ev", ev->String(), "peer", peer->ID()});
      auto pb = evidenceListToProto(evis);
      if (!pb) throw fe::Panic(pb.error());
      p2p::Envelope env;
      env.ChannelID = EvidenceChannel;
      env.Message = std::make_shared<const olvenar::types::EvidenceList>(std::move(*pb));
      if (!peer->Send(env)) {
        // The retry passes through the top of the loop, so the stop signals and the peer's height
        // are checked again before the same item is resent.
        if (sleepOrStop(*peer, retry_)) return;
        continue;
      }
    }
    const std::array<NotificationRef, 3> waits{stopNote_, peer->Quit(), next->NextWaitChan()};
    // The deadline is set anew for each element: an item arriving after 9 s is handled at once and
    // starts a full new wait.
    auto fired = WaitAnyUntil(waits, std::chrono::steady_clock::now() + rewalk_);
    if (!fired) {
      next.reset();  // the re-walk from the front
      continue;
    }
    if (*fired != 2) return;
    next = next->Next();
  }
}

}  // namespace engine::evidence
