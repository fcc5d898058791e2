/*
 * Carries messages between the peers' connections and the consensus State. Receive decodes a
 * peer's message, notes in that peer's PeerState what it now has, and passes proposals, block
 * parts and votes on to the State's queue. In the other direction the State's events refresh the
 * reactor's round-state copy and put announcements in a queue that broadcastRoutine empties.
 * InitPeer has to run before AddPeer or Receive sees a peer, as both panic without a peer state.
 * During block sync Receive handles the state channel alone, until SwitchToConsensus starts the
 * State; stopTasks ends every task at shutdown.
 */
#include "engine/consensus/reactor.h"

#include <google/protobuf/message.h>

#include <type_traits>
#include <typeinfo>

#include <fmt/format.h>

#include "engine/types/canonical.h"
#include "engine/types/time/time.h"
#include "framework/errors/panic.h"
#include "olvenar/consensus/types.pb.h"

namespace engine::consensus {

namespace et = ::engine::types;
namespace p2p = ::engine::p2p;
namespace bits = ::engine::libs::bits;
using engine::libs::log::LoggerRef;

namespace {
// The four event listeners share this id, so they can be removed with one call.
const std::string kListenerID = "consensus-reactor";

// Names a message for the log. A kind not listed falls back to the name from typeid, whose form
// depends on the compiler.
std::string typeName(const Message& m) {
  std::string n = typeid(m).name();
  if (const auto* s = dynamic_cast<const NewRoundStepMessage*>(&m)) return (void)s, "*consensus.NewRoundStepMessage";
  if (dynamic_cast<const NewValidBlockMessage*>(&m)) return "*consensus.NewValidBlockMessage";
  if (dynamic_cast<const ProposalMessage*>(&m)) return "*consensus.ProposalMessage";
  if (dynamic_cast<const ProposalPOLMessage*>(&m)) return "*consensus.ProposalPOLMessage";
  if (dynamic_cast<const BlockPartMessage*>(&m)) return "*consensus.BlockPartMessage";
  if (dynamic_cast<const VoteMessage*>(&m)) return "*consensus.VoteMessage";
  if (dynamic_cast<const HasVoteMessage*>(&m)) return "*consensus.HasVoteMessage";
  if (dynamic_cast<const VoteSetMaj23Message*>(&m)) return "*consensus.VoteSetMaj23Message";
  if (dynamic_cast<const VoteSetBitsMessage*>(&m)) return "*consensus.VoteSetBitsMessage";
  return n;
}

// The message as its kind, or null. Every kind is final, so comparing the
// dynamic type is exact, and cheaper than a cast through the hierarchy.
template <typename T>
const T* as(const Message* m) {
  static_assert(std::is_final_v<T>);
  // m must not be null: typeid of a dereferenced null pointer throws std::bad_typeid.
  return typeid(*m) == typeid(T) ? static_cast<const T*>(m) : nullptr;
}

// Builds the step announcement from a round state the caller already holds, so it takes no lock
// itself.
std::shared_ptr<NewRoundStepMessage> makeRoundStepMessage(const RoundState& rs) {
  auto m = std::make_shared<NewRoundStepMessage>();
  m->Height = rs.Height;
  m->Round = rs.Round;
  m->Step = rs.Step;
  // Negative while the start time lies ahead: with a start at second 105 and the clock at 100 this
  // gives -5.
  m->SecondsSinceStartTime = et::time::Now().UnixSeconds() - rs.StartTime.UnixSeconds();
  // -1 stands for no last commit, as round 0 is a real round.
  m->LastCommitRound = rs.LastCommit ? rs.LastCommit->GetRound() : -1;
  return m;
}
}  // namespace

ReactorOption ReactorMetrics(MetricsPtr metrics) {
  // The pointer is copied into the reactor, not moved, so one option can serve several reactors.
  return [metrics = std::move(metrics)](Reactor& r) { r.Metrics = metrics; };
}

// conS is kept as a plain pointer and must outlive the reactor, whose tasks use it until they are
// joined. The round state, initial height and parameters are copied from references into the
// State. Options run last, when the members they may replace already exist.
Reactor::Reactor(State* conS, bool waitSync, std::vector<ReactorOption> options)
    : BaseReactor("Consensus", this),
      conS_(conS),
      waitSync_(waitSync),
      rs_(conS->RoundStateRef()),
      initialHeight_(conS->EngineStateRef().InitialHeight),
      consensusParams_(std::make_shared<const et::ConsensusParams>(conS->EngineStateRef().ConsensusParams)) {
  voteBounds_.Store(boundsOf(rs_));
  for (auto& opt : options) opt(*this);
  // A peer that sent proof of its own fault is dropped.
  conS_->SetPeerFaultHook([this](const std::string& peer_id, const Error& reason) {
    // A fault may be reported before the reactor has a switch, or after the peer has left; both
    // are passed over.
    if (!Switch) return;
    if (auto peer = Switch->Peers().Get(peer_id)) Switch->StopPeerForError(peer, reason);
  });
}

// Covers a reactor that was never stopped: destroying a std::thread that is still joinable ends
// the program. After OnStop the task list is empty and this does nothing more.
Reactor::~Reactor() { stopTasks(); }

// Ends and waits for every task of the reactor (gossip, statistics,
// broadcasts); each ends at its next pass or wait.
void Reactor::stopTasks() {
  {
    // Set under tasksMu_ because sleepOrStop tests the flag under that lock. Otherwise a task
    // could test it, miss the notification just before it begins to wait, and sleep its full time.
    std::lock_guard l(tasksMu_);
    stopping_ = true;
  }
  // Wakes peerStatsRoutine, which waits on the State's statistics queue and not on a condition
  // variable.
  stopNote_->Notify();
  {
    std::lock_guard l(bcastMu_);
    // Under bcastMu_ for the same reason: broadcastRoutine tests it there before it waits.
    bcastClosed_ = true;
  }
  bcastCv_.notify_all();
  stopCv_.notify_all();
  std::vector<std::thread> tasks;
  {
    std::lock_guard l(tasksMu_);
    // The threads are taken out and joined without the lock. A task waking in sleepOrStop needs
    // tasksMu_ again, so joining it with the lock held would never end.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // stopped from one of its own tasks: it ends on return
    } else {
      t.join();
    }
  }
}

// ---- lifecycle --------------------------------------------------------------

Error Reactor::OnStart() {
  // In sync mode the tasks and listeners start all the same; the State is left for
  // SwitchToConsensus to start.
  if (waitSync_) Logger->Info("Starting reactor in sync mode: consensus protocols will start once sync completes");
  spawn([this] { peerStatsRoutine(); });
  spawn([this] { broadcastRoutine(); });
  subscribeToBroadcastEvents();
  if (!waitSync_) {
    if (Error err = conS_->Start()) return err;
  }
  return {};
}

void Reactor::OnStop() {
  // The listeners go first, then the State, and the reactor's own tasks last, because those still
  // use the State and its queues.
  unsubscribeFromBroadcastEvents();
  if (Error err = conS_->Stop()) Logger->Error("Error stopping consensus state", {"err", err.Message()});
  // waitSync_ still set means that the reactor never started the State, so there is no run to wait
  // for.
  if (!waitSync_) conS_->Wait();
  stopTasks();
}

void Reactor::SwitchToConsensus(const engine::state::State& st, bool skip_wal) {
  Logger->Info("SwitchToConsensus");
  // The exchange lets exactly one caller through, even if two arrive together.
  if (switched_.exchange(true)) return;  // once; there is no way back
  conS_->SwitchToState(st);
  // Cleared after the State has taken the chain state: from here on Receive passes proposals,
  // parts and votes to it.
  waitSync_ = false;
  // Has to come before Start to have an effect on it.
  if (skip_wal) conS_->SetDoWALCatchup(false);
  if (Error err = conS_->Start()) {
    // The switch cannot be undone, so a failed start is fatal. The panic text carries both the
    // State's and the reactor's view.
    throw framework::errors::Panic(framework::errors::Newf(
        "Failed to start consensus state: {}\n\nconS:\n{}\n\nconR:\n{}", err.Message(),
        conS_->GetRoundState().String(), StringIndented("")));
  }
}

void Reactor::spawn(std::function<void()> fn) {
  // Guards against stopTasks swapping the list out while a thread is being added.
  std::lock_guard l(tasksMu_);
  tasks_.emplace_back(std::move(fn));
}

// Sleeps, waking early when the reactor stops; false once the peer or the
// reactor no longer runs.
bool Reactor::sleepOrStop(std::chrono::nanoseconds d, const p2p::PeerPtr& peer) {
  {
    std::unique_lock l(tasksMu_);
    stopCv_.wait_for(l, d, [&] { return stopping_.load(); });
  }
  // IsRunning is asked besides stopping_ because OnStop sets stopping_ only at its end, once the
  // State has stopped. A task whose peer is gone learns it here, after its sleep: the wait itself
  // ends early only for the reactor.
  return !stopping_ && IsRunning() && peer->IsRunning();
}

// ---- peers ------------------------------------------------------------------

std::vector<p2p::ChannelDescriptor> Reactor::GetChannels() {
  // One prototype is shared by the four channels, which carry the same envelope message.
  auto type = std::make_shared<const ::olvenar::consensus::Message>();
  auto d = [&](uint8_t id, int prio, int send, int recv_buf) {
    p2p::ChannelDescriptor c;
    c.ID = id;
    c.Priority = prio;
    c.SendQueueCapacity = send;
    c.RecvBufferCapacity = recv_buf;
    c.RecvMessageCapacity = 1048576;
    c.MessageType = type;
    return c;
  };
  // The arguments are id, priority, send queue capacity and receive buffer capacity. Block data
  // has the highest priority; vote-set bits have the lowest and a queue of just 2.
  return {d(StateChannel, 6, 100, 0), d(DataChannel, 10, 100, 204800), d(VoteChannel, 7, 100, 10000),
          d(VoteSetBitsChannel, 1, 2, 1024)};
}

p2p::PeerPtr Reactor::InitPeer(p2p::PeerPtr peer) {
  auto ps = std::make_shared<PeerState>(peer);
  ps->SetLogger(Logger);
  // Stored under the key by which GetPeerState finds it again. The same object serves Receive, the
  // gossip tasks and the statistics.
  peer->Set(PeerStateKey, ps);
  return peer;
}

void Reactor::AddPeer(const p2p::PeerPtr& peer) {
  // A peer added while the reactor is not running gets no gossip tasks.
  if (!IsRunning()) return;
  auto ps = GetPeerState(*peer);
  if (!ps) throw framework::errors::Panic(framework::errors::Newf("peer {} has no state", peer->ID()));
  // The tasks hold the peer and its state by value, so both live on until the tasks end, even if
  // the switch has dropped the peer by then.
  spawn([this, peer, ps] { gossipDataRoutine(peer, ps); });
  spawn([this, peer, ps] { gossipVotesRoutine(peer, ps); });
  spawn([this, peer, ps] { queryMaj23Routine(peer, ps); });
  // During sync our round state says nothing useful about consensus yet, so no step is announced.
  if (!waitSync_) sendNewRoundStepMessage(*peer);
}

// The gossip tasks end on their own once the peer has stopped.
void Reactor::RemovePeer(const p2p::PeerPtr&, const std::any&) {}

void Reactor::SetEventBus(std::shared_ptr<et::EventBus> bus) {
  eventBus_ = bus;
  conS_->SetEventBus(std::move(bus));
}

RoundState Reactor::getRoundState() const {
  // Shared, so gossip tasks can copy at the same time; only the replacement in setRoundState
  // excludes them. What the copy points to is still shared with the original.
  std::shared_lock l(rsMtx_);
  return rs_;
}

void Reactor::setRoundState(const RoundState& rs) {
  std::unique_lock l(rsMtx_);
  rs_ = rs;
  // Stored inside the exclusive lock, which gives the sequence lock the single writer it needs and
  // keeps the bounds in step with the copy.
  voteBounds_.Store(boundsOf(rs_));
}

Reactor::voteBounds Reactor::boundsOf(const RoundState& rs) {
  // A missing validator set or last commit counts as size 0.
  return {rs.Height, rs.Validators ? rs.Validators->Size() : 0, rs.LastCommit ? rs.LastCommit->Size() : 0};
}

// The fields are written with release and read with acquire (plain moves on
// x86): a reader that sees any field of a write also sees the odd count
// stored before it, and so tries again.
void Reactor::seqBounds::Store(const voteBounds& b) {
  // With seq at 4, a write makes it 5, stores the fields and then makes it 6. A relaxed load is
  // enough, since no one else writes.
  const uint32_t s = seq.load(std::memory_order_relaxed);
  seq.store(s + 1, std::memory_order_relaxed);
  height.store(b.height, std::memory_order_release);
  vals.store(b.vals, std::memory_order_release);
  last.store(b.last, std::memory_order_release);
  seq.store(s + 2, std::memory_order_release);
}

Reactor::voteBounds Reactor::seqBounds::Load() const {
  for (;;) {
    const uint32_t before = seq.load(std::memory_order_acquire);
    voteBounds b{height.load(std::memory_order_acquire), vals.load(std::memory_order_acquire),
                 last.load(std::memory_order_acquire)};
    // Accepts the fields if the count was even and has not moved. A reader that saw 4 before and 6
    // after may hold a mix of old and new values and goes round again. The acquire loads of the
    // fields keep this second look at seq behind them.
    if ((before & 1) == 0 && seq.load(std::memory_order_relaxed) == before) return b;
  }
}

// Each peer's messages arrive on that peer's own receiving task, so the
// state found last on this thread is nearly always the one asked for; it
// saves a look-up in the peer's data (a lock and a copy) per message. A
// hit is the same peer by ownership, not by address, so a new peer at a
// freed one's address is looked up afresh. The reactor sets the state once,
// in InitPeer.
const PeerStatePtr& Reactor::receivingPeerState(const p2p::PeerPtr& src) {
  // The reference returned is to this thread's slot, so it holds until the next call on the same
  // thread. The slot also keeps the last peer state alive.
  thread_local PeerStatePtr last;
  if (last) {
    const auto& owner = last->peerRef();
    // Neither pointer ordered before the other means that they share one control block, thus the
    // same peer object.
    if (!owner.owner_before(src) && !src.owner_before(owner)) return last;
  }
  last = GetPeerState(*src);
  if (!last) throw framework::errors::Panic(framework::errors::Newf("Peer {} has no state", src->ID()));
  return last;
}

int64_t Reactor::maxBlockBytes() const {
  std::shared_ptr<const et::ConsensusParams> p;
  {
    std::lock_guard l(paramsMu_);
    // Takes a reference under the lock and reads it outside. The parameters are const and replaced
    // as a whole, so the value cannot change under the reader.
    p = consensusParams_;
  }
  return p->Block.MaxBytes;
}

std::string Reactor::StringIndented(std::string_view indent) const {
  const std::string in(indent);
  std::string s = "ConsensusReactor{\n" + in + "  " + getRoundState().StringIndented(in + "  ") + "\n";
  if (Switch) {
    Switch->Peers().ForEach([&](const p2p::PeerPtr& peer) {
      auto ps = GetPeerState(*peer);
      // Every peer in the switch must have been through InitPeer; one without a state breaks that
      // rule.
      if (!ps) throw framework::errors::Panic(framework::errors::Newf("Peer {} has no state", peer->ID()));
      s += in + "  " + ps->StringIndented(in + "  ") + "\n";
    });
  }
  return s + in + "}";
}

bits::BitArrayPtr Reactor::ownVotes(const RoundState& rs, int32_t round, int32_t type, const et::BlockID& id) const {
  // A null result means that we have nothing to compare for this round, type and block: no votes
  // at this height, another vote type, or no set for the round.
  if (!rs.Votes) return nullptr;
  et::VoteSetPtr set;
  if (type == et::PrevoteType) set = rs.Votes->Prevotes(round);
  else if (type == et::PrecommitType) set = rs.Votes->Precommits(round);
  return set ? set->BitArrayByBlockID(id) : nullptr;
}

// ---- receiving --------------------------------------------------------------

void Reactor::Receive(const p2p::Envelope& e) {
  const auto& src = e.Src;
  // A copy of its own, because the vote branch moves it into the queue.
  std::string srcID = src->ID();
  if (!IsRunning()) {
    Logger->Debug("Receive & skip because not running", {"src", src->ID(), "chId", e.ChannelID});
    return;
  }
  // A message that cannot be decoded costs the peer its connection, before any peer state is
  // touched.
  auto decoded = MsgFromProto(e.Message.get());
  if (!decoded) {
    Logger->Error("Error decoding message",
                  {"src", src->ID(), "chId", e.ChannelID, "err", decoded.error().Message()});
    Switch->StopPeerForError(src, decoded.error());
    return;
  }
  const MessagePtr& msg = *decoded;
  // Tested here so that the arguments are not built when debug logging is off.
  if (Logger->Enabled(engine::libs::log::Level::kDebug))  // every message passes here
    Logger->Debug("Receive", {"src", srcID, "chId", e.ChannelID, "msg", *msg});
  const PeerStatePtr& ps = receivingPeerState(src);
  const Message* m = msg.get();
  auto unknown = [&] { Logger->Error(fmt::format("Unknown message type {}", typeName(*m))); };

  switch (e.ChannelID) {
    case StateChannel:
      if (const auto* nrs = as<NewRoundStepMessage>(m)) {
        // Checked before it is applied, so a step with an impossible height never enters the peer
        // state.
        if (Error err = nrs->ValidateHeight(initialHeight_.load())) {
          Logger->Error("Peer sent us invalid msg", {"peer", src->ID(), "msg", nrs->String(), "err", err.Message()});
          Switch->StopPeerForError(src, err);
          return;
        }
        ps->ApplyNewRoundStepMessage(*nrs);
        (void)conS_->StatsMsgQueue().Send(msgInfo{msg, src->ID()}, nullptr, conS_->Quit());
      } else if (const auto* nvb = as<NewValidBlockMessage>(m)) {
        ps->ApplyNewValidBlockMessage(*nvb);
      } else if (const auto* hv = as<HasVoteMessage>(m)) {
        ps->ApplyHasVoteMessage(*hv);
      } else if (const auto* maj = as<VoteSetMaj23Message>(m)) {
        RoundState rs = getRoundState();
        // A claim about another height has no vote set here to be recorded in, so it is dropped
        // without an answer.
        if (rs.Height != maj->Height || !rs.Votes) return;
        // The claim is recorded before answering; a refused claim drops the peer.
        if (Error err = rs.Votes->SetPeerMaj23(maj->Round, maj->Type, src->ID(), maj->BlockID)) {
          Switch->StopPeerForError(src, err);
          return;
        }
        VoteSetBitsMessage answer;
        answer.Height = maj->Height;
        answer.Round = maj->Round;
        answer.Type = maj->Type;
        answer.BlockID = maj->BlockID;
        auto votes = ownVotes(rs, maj->Round, maj->Type, maj->BlockID);
        // Votes stays unset when we have none for this block, so the answer still goes out but
        // without bits.
        if (votes && !votes->Words().empty()) answer.Votes = votes;
        (void)SendMessage(*src, VoteSetBitsChannel, answer, false);
      } else {
        unknown();
      }
      return;
    case DataChannel:
      // Until the switch the State is not running and could not use these. The state channel has
      // no such check, so peers' heights are followed during sync as well.
      if (waitSync_) {
        Logger->Info("Ignoring message received during sync", {"msg", m->String()});
        return;
      }
      if (const auto* pm = as<ProposalMessage>(m)) {
        // Comes before anything is recorded or queued, so an oversized proposal reaches neither
        // the peer state nor the State.
        if (Error err = pm->ValidateBlockSize(maxBlockBytes())) {
          Logger->Error("Rejecting oversized proposal", {"peer", src->ID(), "height", pm->Proposal->Height});
          Switch->StopPeerForError(src, ErrProposalTooManyParts);
          return;
        }
        // Marked first: the peer plainly has what it sent, and gossip should not send it back
        // while the State is still working through its queue.
        ps->SetHasProposal(*pm->Proposal);
        conS_->AddPeerMessage(msgInfo{msg, srcID});
      } else if (const auto* pol = as<ProposalPOLMessage>(m)) {
        ps->ApplyProposalPOLMessage(*pol);
      } else if (const auto* bp = as<BlockPartMessage>(m)) {
        ps->SetHasProposalBlockPart(bp->Height, bp->Round, static_cast<int>(bp->Part->Index));
        Metrics->BlockParts->With({"peer_id", src->ID()})->Add(1);
        conS_->AddPeerMessage(msgInfo{msg, srcID});
      } else {
        unknown();
      }
      return;
    case VoteChannel:
      if (waitSync_) {
        Logger->Info("Ignoring message received during sync", {"msg", m->String()});
        return;
      }
      if (const auto* vm = as<VoteMessage>(m)) {
        // The height and both sizes come from one consistent read, without a lock; a vote for the
        // last height is measured against the last commit's size.
        const voteBounds b = voteBounds_.Load();
        ps->SetHasVoteFromPeer(*vm->Vote, b.height, b.vals, b.last);
        // msg is a reference into decoded, and vm and m point to the same message, so none of them
        // may be used after this line. The votes take this path because they are the most frequent
        // messages.
        conS_->AddPeerMessage(msgInfo{std::move(*decoded), std::move(srcID)});  // their last use
      } else {
        unknown();
      }
      return;
    case VoteSetBitsChannel:
      if (waitSync_) {
        Logger->Info("Ignoring message received during sync", {"msg", m->String()});
        return;
      }
      if (const auto* vsb = as<VoteSetBitsMessage>(m)) {
        RoundState rs = getRoundState();
        bits::BitArrayPtr own;
        // Our votes mean something for the comparison only at the message's height; otherwise the
        // peer state is given null.
        if (rs.Height == vsb->Height) own = ownVotes(rs, vsb->Round, vsb->Type, vsb->BlockID);
        ps->ApplyVoteSetBitsMessage(*vsb, rs.Height == vsb->Height ? own : nullptr);
      } else {
        unknown();
      }
      return;
    default:
      // An unknown channel is logged and the peer is kept.
      Logger->Error(fmt::format("Unknown chId {:X}", e.ChannelID));
  }
}

// ---- broadcasting -----------------------------------------------------------

void Reactor::subscribeToBroadcastEvents() {
  auto evsw = conS_->EventSwitch();
  // Runs on the State's loop, so it must return quickly. The copy is refreshed before the
  // announcement is queued, and the broadcast task does the sending. The any_cast throws if the
  // event's payload type ever differs from the one named here.
  if (Error err = evsw->AddListenerForEvent(kListenerID, EventNewRoundStep, [this](const std::any& d) {
        const auto& rs = std::any_cast<const std::shared_ptr<RoundState>&>(d);
        setRoundState(*rs);
        broadcastNewRoundStepMessage(*rs);
      }))
    Logger->Error("Error adding listener for NewRoundStep events", {"err", err.Message()});
  if (Error err = evsw->AddListenerForEvent(kListenerID, EventValidBlock, [this](const std::any& d) {
        const auto& rs = std::any_cast<const std::shared_ptr<RoundState>&>(d);
        setRoundState(*rs);
        broadcastNewValidBlockMessage(*rs);
      }))
    Logger->Error("Error adding listener for ValidBlock events", {"err", err.Message()});
  if (Error err = evsw->AddListenerForEvent(kListenerID, EventVote, [this](const std::any& d) {
        const auto& vote = std::any_cast<const et::VotePtr&>(d);
        broadcastHasVoteMessage(*vote);
        setRoundState(conS_->RoundStateRef());  // the State's loop holds its lock
      }))
    Logger->Error("Error adding listener for Vote events", {"err", err.Message()});
  if (Error err = evsw->AddListenerForEvent(kListenerID, EventNewConsensusParams, [this](const std::any& d) {
        // The copy is made before the lock is taken, which leaves just the pointer swap inside it.
        auto p = std::make_shared<const et::ConsensusParams>(std::any_cast<const et::ConsensusParams&>(d));
        std::lock_guard l(paramsMu_);
        consensusParams_ = std::move(p);
      }))
    Logger->Error("Error adding listener for NewConsensusParams event", {"err", err.Message()});
}

void Reactor::unsubscribeFromBroadcastEvents() { conS_->EventSwitch()->RemoveListener(kListenerID); }

void Reactor::enqueueBroadcast(std::shared_ptr<const Message> msg, bool try_only) {
  {
    std::lock_guard l(bcastMu_);
    // After closing, nothing is queued, since the task that would send it has ended or is about
    // to.
    if (bcastClosed_) return;
    bcastQueue_.push_back({std::move(msg), try_only});
  }
  bcastCv_.notify_one();
}

void Reactor::broadcastRoutine() {
  for (;;) {
    broadcast b;
    {
      std::unique_lock l(bcastMu_);
      bcastCv_.wait(l, [&] { return bcastClosed_ || !bcastQueue_.empty(); });
      // Closing wins over waiting entries: announcements still in the queue at shutdown are not
      // sent.
      if (bcastClosed_) return;
      b = std::move(bcastQueue_.front());
      bcastQueue_.pop_front();
    }
    // Conversion is done here, off the State's loop. A message that does not convert, or one sent
    // before there is a switch, is dropped.
    auto pb = MsgToProto(b.msg.get());
    if (!pb || !Switch) continue;
    p2p::Envelope e;
    e.ChannelID = StateChannel;
    e.Message = std::shared_ptr<const google::protobuf::Message>(std::move(*pb));
    // Has-vote notices are the ones queued with try_only; steps and valid blocks take the other
    // call.
    if (b.try_only) Switch->TryBroadcast(e);
    else Switch->BroadcastAsync(e);
  }
}

void Reactor::broadcastNewRoundStepMessage(const RoundState& rs) { enqueueBroadcast(makeRoundStepMessage(rs), false); }

void Reactor::broadcastNewValidBlockMessage(const RoundState& rs) {
  auto m = std::make_shared<NewValidBlockMessage>();
  m->Height = rs.Height;
  m->Round = rs.Round;
  // Without block parts the header and bits keep their defaults and the message still goes out.
  if (rs.ProposalBlockParts) {
    m->BlockPartSetHeader = rs.ProposalBlockParts->Header();
    auto ba = rs.ProposalBlockParts->BitArray();
    // A copy, so that the bits do not change while the message waits in the queue.
    if (ba && !ba->Words().empty()) m->BlockParts = ba->Copy();
  }
  m->IsCommit = rs.Step == types::RoundStepCommit;
  enqueueBroadcast(std::move(m), false);
}

void Reactor::broadcastHasVoteMessage(const et::Vote& vote) {
  auto m = std::make_shared<HasVoteMessage>();
  m->Height = vote.Height;
  m->Round = vote.Round;
  m->Type = vote.Type;
  // The index names the validator's place in the set, which is the bit that receivers set in their
  // record of us.
  m->Index = vote.ValidatorIndex;
  enqueueBroadcast(std::move(m), true);
}

void Reactor::sendNewRoundStepMessage(p2p::Peer& peer) {
  (void)SendMessage(peer, StateChannel, *makeRoundStepMessage(getRoundState()), true);
}

// ---- peer statistics --------------------------------------------------------

void Reactor::peerStatsRoutine() {
  for (;;) {
    if (!IsRunning() || stopping_) {
      Logger->Info("Stopping peerStatsRoutine");
      return;
    }
    // Blocks until a message arrives or stopTasks fires stopNote_; in the second case the result
    // is not ok and the task ends.
    auto got = conS_->StatsMsgQueue().Receive(nullptr, stopNote_);
    if (!got.ok()) return;
    const msgInfo& mi = *got.value;
    Logger->Debug("Received message from cs.statsMsgQueue", {"peer", mi.PeerID});
    // An empty id means that the message came from this node, so there is no peer to credit.
    if (mi.PeerID.empty() || !Switch) continue;
    auto peer = Switch->Peers().Get(mi.PeerID);
    // The peer may have left between the queueing of its message and this look-up.
    if (!peer) {
      Logger->Debug("Attempt to update stats for non-existent peer", {"peer", mi.PeerID});
      continue;
    }
    auto ps = GetPeerState(*peer);
    if (!ps) throw framework::errors::Panic(framework::errors::Newf("Peer {} has no state", peer->ID()));
    if (const auto* nrs = dynamic_cast<const NewRoundStepMessage*>(mi.Msg.get())) {
      Metrics->PeerHeight->With({"peer_id", peer->ID()})->Set(static_cast<double>(nrs->Height));
    } else if (dynamic_cast<const VoteMessage*>(mi.Msg.get())) {
      // The counter starts at 1, so this holds at the 10000th vote, the 20000th and so on, never
      // at the first. Block parts are counted separately below by the same rule.
      if (ps->RecordVote() % 10000 == 0) Switch->MarkPeerAsGood(peer);
    } else if (dynamic_cast<const BlockPartMessage*>(mi.Msg.get())) {
      if (ps->RecordBlockPart() % 10000 == 0) Switch->MarkPeerAsGood(peer);
    }
  }
}

}  // namespace engine::consensus
