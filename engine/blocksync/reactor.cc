/*
 * Downloads blocks from peers and proves each one by the commit its successor carries. It then
 * either applies the block itself until consensus takes over, or, in adaptive mode, feeds it to a
 * running consensus reactor. Receive turns peer messages into pool calls, while block responses
 * pass through responses_ to decoding tasks that add them to the pool and wake the apply loop.
 * poolEventsRoutine carries the pool's requests and errors back out to peers. The pool must be
 * running before any task is spawned, because stopped() ends the tasks when it is not; shutdown
 * raises stopping_, stops the pool and then waits for the tasks.
 */
#include "engine/blocksync/reactor.h"

#include <cxxabi.h>
#include <sched.h>

#include <cstdlib>
#include <typeinfo>

#include <fmt/format.h>

#include "engine/consensus/reactor.h"
#include "engine/p2p/conn/connection.h"
#include "engine/proto/olvenar/sigcount.h"
#include "engine/types/part_set.h"
#include "engine/types/validation.h"
#include "olvenar/blocksync/types.pb.h"

namespace engine::blocksync {

namespace errors = framework::errors;
namespace bs = ::olvenar::blocksync;
using p2p::PeerPtr;

const Error ErrNilMessage = errors::New("message cannot be nil");
const Error ErrAlreadyEnabled = errors::New("block sync is already enabled");

std::string ErrInvalidHeight::Message() const { return fmt::format("invalid height {}: {}", Height, Reason); }
std::string ErrInvalidBase::Message() const { return fmt::format("invalid base {}: {}", Base, Reason); }

namespace {

// The cores this process may run on, less the one that applies blocks.
size_t decodeWorkers() {
  // The affinity mask counts the cores open to this process, not those of the machine: pinned to 4
  // of 64 it gets 3 workers. If the call fails, the hardware count stands in, and that may be 0
  // when unknown.
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  // One or two cores, or an unknown count, still give one worker, so decoding can always proceed.
  return n > 2 ? static_cast<size_t>(n - 1) : 1;
}

Error invalidHeight(int64_t h, std::string reason) {
  return Error(std::make_shared<ErrInvalidHeight>(h, std::move(reason)));
}

// The inner message of an envelope, or the message itself.
const google::protobuf::Message* unwrap(const google::protobuf::Message* msg) {
  // The result points into the envelope and lives only as long as it does. A null message comes
  // back as null, since dynamic_cast of null is null.
  if (const auto* env = dynamic_cast<const bs::Message*>(msg)) {
    switch (env->sum_case()) {
      case bs::Message::kBlockRequest: return &env->block_request();
      case bs::Message::kNoBlockResponse: return &env->no_block_response();
      case bs::Message::kBlockResponse: return &env->block_response();
      case bs::Message::kStatusRequest: return &env->status_request();
      case bs::Message::kStatusResponse: return &env->status_response();
      // An envelope with nothing set is returned as itself, which ValidateMsg then refuses as an
      // unknown type.
      default: return msg;
    }
  }
  return msg;
}

// A consensus reactor that offers both hand-overs through the engine's
// consensus reactor.
class consensusAdapter final : public ConsensusSwitcher, public BlockIngestor {
 public:
  explicit consensusAdapter(consensus::Reactor* r) : r_(r) {}
  void SwitchToConsensus(const state::State& st, bool skipWAL) override { r_->SwitchToConsensus(st, skipWAL); }
  Error IngestVerifiedBlock(consensus::IngestCandidatePtr c) override { return r_->IngestVerifiedBlock(std::move(c)); }

 private:
  // Borrowed, not owned: the adapter must not be used after the consensus reactor is gone.
  consensus::Reactor* r_;
};

// The reactor's type as the error reports it: "*" and the demangled name.
std::string typeName(const p2p::Reactor* r) {
  // typeid of the dereferenced pointer gives the dynamic type. The demangled name is allocated
  // with malloc, hence the free below; when demangling fails the raw name is used and free gets a
  // null, which it accepts.
  int status = 0;
  char* n = abi::__cxa_demangle(typeid(*r).name(), nullptr, nullptr, &status);
  std::string out = "*" + std::string(status == 0 && n ? n : typeid(*r).name());
  std::free(n);
  return out;
}

}  // namespace

// Each count is held to the limit on its own, not their sum, and a count equal to the limit
// passes.
Error validateMaxVotes(size_t commitSigs, size_t extSigs) {
  if (commitSigs > static_cast<size_t>(kMaxCommitSigs))
    return errors::Newf("too many commit signatures: {} (max {})", commitSigs, kMaxCommitSigs);
  if (extSigs > static_cast<size_t>(kMaxCommitSigs))
    return errors::Newf("too many extended commit signatures: {} (max {})", extSigs, kMaxCommitSigs);
  return {};
}

// Takes an envelope or a bare inner message. Zero heights pass, so a status of base 0 and height 0
// is valid, while base 5 with height 3 is refused as an invalid height.
Error ValidateMsg(const google::protobuf::Message* msg) {
  if (!msg) return ErrNilMessage;
  msg = unwrap(msg);
  if (const auto* m = dynamic_cast<const bs::BlockRequest*>(msg)) {
    if (m->height() < 0) return invalidHeight(m->height(), "negative height");
    return {};
  }
  if (const auto* m = dynamic_cast<const bs::NoBlockResponse*>(msg)) {
    if (m->height() < 0) return invalidHeight(m->height(), "negative height");
    return {};
  }
  if (const auto* m = dynamic_cast<const bs::StatusResponse*>(msg)) {
    if (m->base() < 0) return Error(std::make_shared<ErrInvalidBase>(m->base(), "negative base"));
    if (m->height() < 0) return invalidHeight(m->height(), "negative height");
    if (m->base() > m->height())
      return invalidHeight(m->height(), fmt::format("base {} cannot be greater than height", m->base()));
    return {};
  }
  // The contents of a block response are not looked at here; they are checked when
  // handlePeerResponse converts it.
  if (dynamic_cast<const bs::BlockResponse*>(msg) || dynamic_cast<const bs::StatusRequest*>(msg)) return {};
  return Error(std::make_shared<ErrUnknownMessageType>("*" + std::string(msg->GetDescriptor()->full_name())));
}

Reactor::Reactor(bool enabled, bool adaptiveSync, state::State st, std::shared_ptr<state::BlockExecutor> blockExec,
                 std::shared_ptr<state::BlockStore> store, std::string localAddr, int64_t offlineStateSyncHeight,
                 MetricsPtr metrics, p2p::conn::Clock* clock)
    : BaseReactor("Blocksync", this),
      initialState_(std::move(st)),
      enabled_(enabled),
      adaptiveSyncEnabled_(adaptiveSync),
      blockExec_(std::move(blockExec)),
      store_(std::move(store)),
      localAddr_(std::move(localAddr)),
      intervalStatusUpdate_(adaptiveSync ? std::chrono::seconds(1) : std::chrono::seconds(10)),
      metrics_(metrics ? std::move(metrics) : NopMetrics()),
      clock_(clock),
      responses_(decodeWorkers()) {
  // An empty store reports 0. After an offline state sync the state is ahead of such a store, so
  // the height given by the caller stands in for it: an empty store with offlineStateSyncHeight 50
  // matches a state at 50, and syncing starts at 51.
  int64_t storeHeight = store_->Height();
  if (storeHeight == 0) storeHeight = offlineStateSyncHeight;
  if (storeHeight != initialState_.LastBlockHeight) {
    die(fmt::format("state ({}) and store ({}) height mismatch, stores were left in an inconsistent state",
                    initialState_.LastBlockHeight, storeHeight));
  }
  // With no block at all the chain begins at its InitialHeight, which need not be 1.
  const int64_t startHeight = storeHeight == 0 ? initialState_.InitialHeight : storeHeight + 1;
  pool_ = std::make_unique<BlockPool>(startHeight, clock_);
}

Reactor::~Reactor() {
  Stop();
  // Also when the start failed after the pool had started (no ingestor):
  // the service base then never runs OnStop.
  shutdown();
}

// Prints to stderr as well, because the constructor can get here before a logger has been set.
void Reactor::die(const std::string& msg) {
  if (Logger) Logger->Error(msg);
  fmt::print(stderr, "{}\n", msg);
  std::abort();
}

void Reactor::SetLogger(libs::log::LoggerRef l) {
  BaseReactor::SetLogger(l);
  pool_->SetLogger(std::move(l));
}

// A pool that has stopped counts too. When poolRoutine stops the pool to hand over to consensus,
// this is what ends poolEventsRoutine, although stopping_ is still false.
bool Reactor::stopped() { return stopping_ || !pool_->IsRunning(); }

// Sleeps to the deadline, in the clock's nanoseconds, and returns false only if the reactor
// stopped. The condition variable is shared with blockAdded, so the loop goes back to sleep when
// an arriving block wakes it early.
bool Reactor::waitUntil(int64_t deadline) {
  std::unique_lock lk(mu_);
  while (!stopped() && clock_->Now() < deadline) clock_->WaitUntil(lk, cv_, deadline);
  return !stopped();
}

// Returns true if a block was added since the last call that took the flag, and false on deadline
// or stop. The flag outlives the notification, so a block that arrives while the loop is busy is
// seen at the next wait without sleeping. Several arrivals count as one.
bool Reactor::waitForBlock(int64_t deadline) {
  std::unique_lock lk(mu_);
  while (!blockAdded_ && !stopped() && clock_->Now() < deadline) clock_->WaitUntil(lk, cv_, deadline);
  return std::exchange(blockAdded_, false);
}

void Reactor::blockAdded() {
  {
    // The flag is set under the lock, so a waiter that has just tested it cannot fall asleep past
    // the notification.
    std::lock_guard lk(mu_);
    blockAdded_ = true;
  }
  cv_.notify_all();
}

// A disabled reactor starts with no pool and no tasks, yet still answers its peers' requests from
// the store; Enable begins the sync later.
Error Reactor::OnStart() {
  if (enabled_.load()) return runPool(false);
  return {};
}

void Reactor::OnStop() { shutdown(); }

// May run twice, from OnStop and from the destructor; the second run finds the pool stopped and no
// tasks left. stopping_ is set under the lock so that no waiter misses it. The tasks are waited
// for last, since they use the pool and end only once it or the flag tells them to.
void Reactor::shutdown() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  responses_.Clear();
  if (enabled_.load() && pool_->IsRunning()) {
    if (Error err = pool_->Stop(); err && !errors::Is(err, libs::service::ErrAlreadyStopped)) {
      Logger->Error("Error stopping pool", {"err", err});
    }
  }
  tasks_.Wait();
}

Error Reactor::Enable(const state::State& st) {
  bool expected = false;
  // The exchange lets one caller through. A second call, or a call on a reactor built enabled,
  // gets the error and touches nothing.
  if (!enabled_.compare_exchange_strong(expected, true)) return ErrAlreadyEnabled;
  Logger->Info("Enabling blocksync reactor");
  // The state and the pool height are set before runPool, because the spawned task copies
  // initialState_ as it begins. A state at height 100 makes the pool ask for 101 first.
  initialState_ = st;
  pool_->SetHeight(st.LastBlockHeight + 1);
  return runPool(true);
}

Error Reactor::runPool(bool stateSynced) {
  // The pool starts first: a task spawned before it would see stopped() and return at once.
  if (Error err = pool_->Start()) return err;
  tasks_.Spawn([this] { poolEventsRoutine(); });
  if (adaptiveSyncEnabled_) {
    auto [ingestor, err] = getBlockIngestor();
    // The pool and the events task are already running at this point and are ended by shutdown.
    if (err) return err;
    tasks_.Spawn([this, ingestor] { blockIngestorRoutine(ingestor); });
  } else {
    tasks_.Spawn([this, stateSynced] { poolRoutine(stateSynced); });
  }
  return {};
}

std::vector<p2p::ChannelDescriptor> Reactor::GetChannels() {
  p2p::ChannelDescriptor d;
  d.ID = BlocksyncChannel;
  d.Priority = 5;
  d.SendQueueCapacity = 1000;
  d.RecvBufferCapacity = 50 * 4096;
  d.RecvMessageCapacity = kMaxMsgSize;
  d.MessageType = std::make_shared<bs::Message>();
  return {d};
}

// Copies the inner message into an envelope. With wait it uses Send, which only AddPeer asks for;
// otherwise it uses TrySend, and the result tells the caller whether the message was taken.
bool Reactor::sendTo(const PeerPtr& peer, const google::protobuf::Message& inner, bool wait) {
  auto env = std::make_shared<bs::Message>();
  if (const auto* m = dynamic_cast<const bs::BlockRequest*>(&inner)) *env->mutable_block_request() = *m;
  else if (const auto* m = dynamic_cast<const bs::NoBlockResponse*>(&inner)) *env->mutable_no_block_response() = *m;
  else if (const auto* m = dynamic_cast<const bs::BlockResponse*>(&inner)) *env->mutable_block_response() = *m;
  else if (const auto* m = dynamic_cast<const bs::StatusRequest*>(&inner)) *env->mutable_status_request() = *m;
  else if (const auto* m = dynamic_cast<const bs::StatusResponse*>(&inner)) *env->mutable_status_response() = *m;
  p2p::Envelope e{nullptr, env, BlocksyncChannel};
  return wait ? peer->Send(e) : peer->TrySend(e);
}

// Tells a new peer our range at once, so that it can begin to ask for blocks without first sending
// a status request.
void Reactor::AddPeer(const PeerPtr& peer) {
  bs::StatusResponse r;
  r.set_base(store_->Base());
  r.set_height(store_->Height());
  sendTo(peer, r, true);
}

void Reactor::RemovePeer(const PeerPtr& peer, const std::any&) { pool_->RemovePeer(peer->ID()); }

void Reactor::Receive(const p2p::Envelope& e) {
  if (Error err = ValidateMsg(e.Message.get())) {
    Logger->Error("Peer sent us invalid msg", {"peer", e.Src->ID(), "err", err});
    stopPeerForError(e.Src, err);
    return;
  }
  const google::protobuf::Message* msg = unwrap(e.Message.get());
  Logger->Debug("Receive", {"e.Src", e.Src->ID(), "chID", static_cast<int>(e.ChannelID)});
  if (const auto* m = dynamic_cast<const bs::BlockRequest*>(msg)) {
    respondToPeer(m->height(), e.Src);
  } else if (dynamic_cast<const bs::BlockResponse*>(msg)) {
    // Decoding a large block must not hold up the peer's receive path; the
    // lowest height is decoded first, as the pool applies it first.
    std::shared_ptr<const google::protobuf::Message> keep(e.Message, msg);
    // Read from the message before conversion and used only as the queue's key. A missing block or
    // header reads as 0 and so sorts ahead of real heights.
    const int64_t height = static_cast<const bs::BlockResponse*>(msg)->block().header().height();
    // keep points at the inner message but owns the whole envelope, so the job can outlive this
    // call. When Push returns true a worker is spawned, which takes jobs until none is left and
    // then ends.
    if (responses_.Push(height, [this, keep, src = e.Src] { handlePeerResponse(keep, src); })) {
      tasks_.Spawn([this] {
        while (auto job = responses_.Next()) job();
      });
    }
  } else if (dynamic_cast<const bs::StatusRequest*>(msg)) {
    bs::StatusResponse r;
    r.set_height(store_->Height());
    r.set_base(store_->Base());
    sendTo(e.Src, r, false);
  } else if (const auto* m = dynamic_cast<const bs::StatusResponse*>(msg)) {
    pool_->SetPeerRange(e.Src->ID(), m->base(), m->height());
  } else if (const auto* m = dynamic_cast<const bs::NoBlockResponse*>(msg)) {
    Logger->Debug("Peer does not have requested block", {"peer", e.Src->ID(), "height", m->height()});
    pool_->RedoRequestFrom(m->height(), e.Src->ID());
  } else {
    // ValidateMsg has already turned away every type not handled above. A new message type needs a
    // branch here as well as in unwrap, ValidateMsg and sendTo.
    Logger->Error(fmt::format("Unknown message type {}", msg->GetDescriptor()->full_name()));
  }
}

void Reactor::respondToPeer(int64_t height, const PeerPtr& src) {
  // Bound what one asker can make us hold: see the header.
  if (auto status = src->Status()) {
    for (const p2p::ChannelStatus& ch : status->Channels) {
      // The request is dropped without a reply, before the store is read, so a peer that asks
      // faster than it takes answers costs little. It has to ask again later.
      if (ch.ID == BlocksyncChannel && ch.SendQueueSize >= kMaxQueuedResponses) return;
    }
  }
  types::BlockPtr block = store_->LoadBlock(height);
  if (!block) {
    Logger->Info("Peer asking for a block we don't have", {"src", src->ID(), "height", height});
    bs::NoBlockResponse r;
    r.set_height(height);
    sendTo(src, r, false);
    return;
  }
  // The current consensus parameters decide whether the extended commit must go along: the
  // receiver refuses a block that has one when extensions are off, or lacks one when they are on.
  auto st = blockExec_->GetStore()->Load();
  if (!st) {
    Logger->Error("Unable to load the state", {"err", st.error()});
    return;
  }
  bs::BlockResponse resp;
  if (st->ConsensusParams.ACI.VoteExtensionsEnabled(height)) {
    auto ext = store_->LoadBlockExtendedCommit(height);
    if (!ext) {
      // Nothing is sent, since a block without its required extended commit would fail the
      // receiver's check and be held against this node.
      Logger->Error("Found block in store with no extended commit", {"height", height});
      return;
    }
    auto pb = ext->ToProto();
    if (!pb) return;
    *resp.mutable_ext_commit() = std::move(*pb);
  }
  auto pb = block->ToProto();
  if (!pb) return;
  *resp.mutable_block() = std::move(*pb);
  sendTo(src, resp, false);
}

// Judges a block response from its raw bytes, with a stub that keeps the signature lists for
// counting. Other channels, empty input and other message types pass. An error here means the
// message is refused.
Error Reactor::FilterMsgBytes(uint8_t chID, const PeerPtr& peer, std::string_view msgBytes) {
  if (chID != BlocksyncChannel || msgBytes.empty()) return {};
  proto::olvenar::SigCountMessage stub;
  if (Error err = stub.Unmarshal(msgBytes)) {
    return errors::Newf("malformed blocksync message from peer {}: {}", peer->ID(), err.Message());
  }
  if (!stub.BlockResponse) return {};
  if (!enabled_.load()) return errors::New("unsolicited BlockResponse: blocksync not active");
  const auto& br = *stub.BlockResponse;
  // A missing block or commit counts as no signatures.
  const size_t commitSigs = br.Block && br.Block->LastCommit ? br.Block->LastCommit->Signatures.size() : 0;
  const size_t extSigs = br.ExtCommit ? br.ExtCommit->ExtendedSignatures.size() : 0;
  // Enabled but not running is the state just before the pool starts and after the hand-over to
  // consensus. Answers to earlier requests may still arrive then, so they are only checked for
  // size and not called unsolicited.
  if (!pool_->IsRunning()) return validateMaxVotes(commitSigs, extSigs);
  if (!pool_->HasPendingRequestFrom(peer->ID())) return errors::Newf("unsolicited BlockResponse from peer {}", peer->ID());
  if (Error err = validateMaxVotes(commitSigs, extSigs)) {
    return errors::Newf("validating max votes in BlockResponse from peer {}: {}", peer->ID(), err.Message());
  }
  return {};
}

// Runs on a decoding task. The cast needs no check because Receive queues only block responses.
void Reactor::handlePeerResponse(std::shared_ptr<const google::protobuf::Message> msg, PeerPtr src) {
  const auto& m = static_cast<const bs::BlockResponse&>(*msg);
  auto [block, err] = types::BlockFromProto(&m.block());
  if (err) {
    Logger->Error("Peer sent us invalid block", {"peer", src->ID(), "err", err});
    stopPeerForError(src, err);
    return;
  }
  std::shared_ptr<types::ExtendedCommit> ext;
  if (m.has_ext_commit()) {
    auto [e, eerr] = types::ExtendedCommitFromProto(&m.ext_commit());
    if (eerr) {
      Logger->Error("Failed to convert extended commit from proto", {"peer", src->ID(), "err", eerr});
      stopPeerForError(src, eerr);
      return;
    }
    ext = std::move(e);
  }
  // The envelope's size: the inner message plus its tag and length.
  const int64_t size = static_cast<int64_t>(m.ByteSizeLong());
  // The peer is not stopped here: the pool decides which failures are the peer's fault and reports
  // those through Errors(). A late copy of a committed block, for one, fails without a report.
  if (Error aerr = pool_->AddBlock(src->ID(), block, ext, size)) {
    Logger->Error("Failed to add block", {"peer", src->ID(), "err", aerr});
    return;
  }
  blockAdded();
}

// When this node holds about a third of the voting power, the others may be unable to commit
// without it, so waiting for them to get ahead could last forever. The division rounds down: of a
// total of 100 a power of 33 is enough. A node outside the validator set gets false.
bool Reactor::localNodeBlocksTheChain(const state::State& st) {
  if (!st.Validators) return false;
  auto [idx, val] = st.Validators->GetByAddress(localAddr_);
  if (!val) return false;
  return val->VotingPower >= st.Validators->TotalVotingPower() / 3;
}

void Reactor::stopPeerForError(const PeerPtr& peer, Error err) {
  if (!Switch || !peer) return;
  // In adaptive mode a timeout is wrapped as a transient error before the switch sees it; other
  // errors pass unchanged.
  if (adaptiveSyncEnabled_ && errors::Is(err, ErrPeerTimeout)) err = p2p::ErrorTransient::Make(err);
  Switch->StopPeerForError(peer, err);
}

// Does nothing for an empty id, which BanPeerOfBlock returns when it finds no sender, or for a
// peer that has already left.
void Reactor::stopPeerForError(const p2p::ID& id, Error err) {
  if (!Switch || id.empty()) return;
  if (PeerPtr p = Switch->Peers().Get(id)) stopPeerForError(p, std::move(err));
}

void Reactor::poolEventsRoutine() {
  int64_t nextTick = clock_->Now() + intervalStatusUpdate_.count();
  auto quit = pool_->Quit();
  // The events routine is the only reader of both queues; it polls them
  // with short waits so that neither starves the other or the ticker.
  while (!stopped()) {
    bool busy = false;
    if (clock_->Now() >= nextTick) {
      // Counted from now and not from the missed tick, so a delay does not lead to a burst of
      // status requests.
      nextTick = clock_->Now() + intervalStatusUpdate_.count();
      if (Switch) Switch->BroadcastAsync(p2p::Envelope{nullptr, [] {
                                             auto env = std::make_shared<bs::Message>();
                                             env->mutable_status_request();
                                             return env;
                                           }(), BlocksyncChannel});
    }
    if (auto pe = pool_->Errors().TryReceive()) {
      busy = true;
      stopPeerForError(pe->peerID, pe->err);
    }
    if (auto req = pool_->Requests().TryReceive()) {
      busy = true;
      if (Switch) {
        if (PeerPtr p = Switch->Peers().Get(req->PeerID)) {
          bs::BlockRequest r;
          r.set_height(req->Height);
          // A dropped request is not repeated here; the pool asks again when no block arrives in
          // time.
          if (!sendTo(p, r, false)) {
            Logger->Debug("Send queue is full, drop block request", {"peer", req->PeerID, "height", req->Height});
          }
        }
      }
    }
    if (busy) continue;
    // Nothing ready: wait for the hand-over queue on real time, briefly, so
    // a requester's Send finds a receiver.
    auto [ctx, cancel] = framework::core::WithDeadline(framework::core::Background(),
                                                       std::chrono::system_clock::now() + std::chrono::milliseconds(5));
    auto r = pool_->Requests().Receive(ctx, quit);
    cancel();
    // Receive has taken this request off the queue, so it must be sent here or it is lost. The
    // value is empty after the timeout or a quit.
    if (r.value && Switch) {
      if (PeerPtr p = Switch->Peers().Get(r.value->PeerID)) {
        bs::BlockRequest br;
        br.set_height(r.value->Height);
        if (!sendTo(p, br, false)) {
          Logger->Debug("Send queue is full, drop block request", {"peer", r.value->PeerID, "height", r.value->Height});
        }
      }
    }
  }
}

// Both senders are held to account, because the failure does not show whether the first block is
// bad or the commit inside the second one.
void Reactor::handleValidationFailure(const types::BlockPtr& a, const types::BlockPtr& b, const Error& err) {
  Logger->Error("Error in validation", {"height", a->Header.Height, "hash", a->Hash(), "err", err});
  const Error wrapped(std::make_shared<ErrReactorValidation>(err));
  // The senders are banned and stopped for this error before they leave the
  // pool: a response of theirs still on its way would otherwise find no
  // request from them and have them stopped first, as unsolicited. They are
  // then removed by name: the stop may have redone their requests already,
  // and another peer may hold those heights by now.
  const p2p::ID first = pool_->BanPeerOfBlock(a->Header.Height);
  const p2p::ID second = pool_->BanPeerOfBlock(b->Header.Height);
  stopPeerForError(first, wrapped);
  if (second != first) stopPeerForError(second, wrapped);
  if (!first.empty()) pool_->RemovePeer(first);
  if (!second.empty() && second != first) pool_->RemovePeer(second);
}

// Each round does one of three things: tests for the switch to consensus, waits for a block or a
// tick, or tries to apply one block. The local st advances with each applied block and is what
// consensus receives at the end.
void Reactor::poolRoutine(bool stateSynced) {
  Logger->Info("Starting blocksync pool routine", {"stateSynced", stateSynced});
  metrics_->Syncing->Set(1);
  state::State st = initialState_;
  const std::string chainID = st.ChainID;
  int64_t blocksSynced = 0;
  int64_t lastHundred = clock_->Now();
  double lastRate = 0.0;
  const bool initialCommitHasExtensions =
      st.LastBlockHeight > 0 && store_->LoadBlockExtendedCommit(st.LastBlockHeight) != nullptr;
  int64_t nextTrySync = clock_->Now() + std::chrono::nanoseconds(std::chrono::milliseconds(10)).count();
  int64_t nextSwitch = clock_->Now() + intervalSwitchToConsensus_.count();
  bool didProcess = false;

  for (;;) {
    if (stopped()) break;
    const int64_t now = clock_->Now();
    if (now >= nextSwitch) {
      nextSwitch = now + intervalSwitchToConsensus_.count();
      auto [height, numPending, total] = pool_->GetStatus();
      int outbound = 0, inbound = 0;
      if (Switch) std::tie(outbound, inbound, std::ignore) = Switch->NumPeers();
      Logger->Debug("Consensus ticker", {"numPending", numPending, "total", total, "outbound", outbound, "inbound",
                                         inbound, "lastHeight", st.LastBlockHeight});
      // With vote extensions on at the last height, consensus needs that height's extended commit.
      // It is present if the store already had it or if a block was applied here, which saves one.
      // A state at 50 with extensions, no such commit stored and no block synced keeps the pool
      // going, even when caught up, until one block is applied.
      const bool missingExtensions = !(st.LastBlockHeight == 0 || !st.ConsensusParams.ACI.VoteExtensionsEnabled(st.LastBlockHeight) ||
                                       blocksSynced > 0 || initialCommitHasExtensions);
      if (missingExtensions) {
        Logger->Info("No extended commit yet", {"height", height, "last_block_height", st.LastBlockHeight,
                                                "initial_height", st.InitialHeight, "max_peer_height",
                                                pool_->MaxPeerHeight()});
        continue;
      }
      if (pool_->IsCaughtUp() || localNodeBlocksTheChain(st)) {
        Logger->Info("Time to switch to consensus mode!", {"height", height});
        // The pool stops before consensus starts, so no more blocks are requested and
        // poolEventsRoutine ends as well.
        if (Error err = pool_->Stop()) Logger->Error("Error stopping pool", {"err", err});
        if (Switch) {
          if (auto [r, ok] = Switch->Reactor("MEMPOOL"); ok) {
            if (auto* m = dynamic_cast<MempoolTxsEnabler*>(r.get())) m->EnableInOutTxs();
          }
        }
        if (mempoolEnabler_) mempoolEnabler_();
        if (Switch) {
          if (auto [r, ok] = Switch->Reactor("CONSENSUS"); ok) {
            // Heights that came by block or state sync never went through the consensus log, so
            // there is nothing in it to replay for them.
            const bool skipWAL = blocksSynced > 0 || stateSynced;
            if (auto* c = dynamic_cast<ConsensusSwitcher*>(r.get())) {
              c->SwitchToConsensus(st, skipWAL);
            } else if (auto* cr = dynamic_cast<consensus::Reactor*>(r.get())) {
              cr->SwitchToConsensus(st, skipWAL);
            }
          }
        }
        break;
      }
      continue;
    }
    if (now >= nextTrySync) {
      nextTrySync = now + std::chrono::nanoseconds(std::chrono::milliseconds(10)).count();
      didProcess = true;
    }
    if (!didProcess) {
      // A block that arrives is tried at once rather than at the next tick:
      // a synced block waiting out the ticker is time the sync loses.
      didProcess = waitForBlock(std::min(nextTrySync, nextSwitch));
      continue;
    }
    // Cleared before the peek, so that without a usable pair the loop goes back to waiting; it is
    // set again below once a pair is found.
    didProcess = false;

    BlockPool::Peeked peeked = pool_->PeekTwoBlocks();
    const types::BlockPtr& first = peeked.first;
    const types::BlockPtr& second = peeked.second;
    // The commit that proves a block is carried by the next one, so both are needed. With peers at
    // 100 this loop applies up to 99 and leaves the last height to consensus.
    if (!first || !second) continue;
    // Skipped for a fresh state, whose first block is at InitialHeight and not at 0 + 1.
    if (st.LastBlockHeight > 0 && first->Header.Height != st.LastBlockHeight + 1) {
      die(fmt::format("peeked first block has unexpected height; expected {}, got {}", st.LastBlockHeight + 1,
                      first->Header.Height));
    }
    if (second->Header.Height != first->Header.Height + 1) {
      die(fmt::format("heights of first and second block are not consecutive; expected {}, got {}",
                      first->Header.Height + 1, second->Header.Height));
    }
    if (stopped()) break;
    didProcess = true;  // the next block without waiting for the ticker

    // A commit signs the block's hash together with its part set header, so the parts must be
    // built before the commit can be checked.
    auto parts = first->MakePartSet(types::BlockPartSizeBytes);
    if (!parts) {
      Logger->Error("Failed to make part set", {"height", first->Header.Height, "err", parts.error().Message()});
      break;
    }
    types::BlockID firstID{first->Hash(), (*parts)->Header()};
    const int64_t h = first->Header.Height;
    const bool extEnabled = st.ConsensusParams.ACI.VoteExtensionsEnabled(h);
    const bool hasExt = peeked.firstExtCommit != nullptr;
    Error err;
    if (extEnabled != hasExt) {
      err = errors::Newf(
          "non-nil extended commit must be received iff vote extensions are enabled for its height (height {}, "
          "non-nil extended commit {}, extensions enabled {})",
          h, hasExt, extEnabled);
    }
    if (!err) err = types::VerifyCommit(chainID, st.Validators.get(), firstID, h, second->LastCommit.get());
    if (!err && extEnabled) {
      err = types::VerifyCommitExtended(chainID, st.Validators.get(), firstID, h, peeked.firstExtCommit.get());
    }
    if (!err) {
      // The first block applied here has its own LastCommit verified in full. For later ones a
      // commit for the height below was verified in the round before, through second->LastCommit,
      // so the signature work is not repeated.
      err = blocksSynced == 0 ? blockExec_->ValidateBlock(st, first) : blockExec_->ValidateBlockSkipLastCommit(st, first);
    }
    if (err) {
      handleValidationFailure(first, second, err);
      continue;
    }
    // The pool moves on to the next height here; peeked still holds the blocks and the extended
    // commit used below.
    pool_->PopRequest();
    if (extEnabled) {
      store_->SaveBlockWithExtendedCommit(*first, **parts, *peeked.firstExtCommit);
    } else {
      // The commit stored with a block is the one just verified, taken from its successor, not the
      // block's own LastCommit, which is for the height below.
      store_->SaveBlock(*first, **parts, *second->LastCommit);
    }
    auto next = blockExec_->ApplyVerifiedBlock(st, firstID, first);
    if (!next) {
      die(fmt::format("Failed to process committed block ({}:{:X}): {}", h, fmt::join(first->Hash().Bytes(), ""),
                      next.error().Message()));
    }
    // The new state brings the validators and parameters against which the next height is checked.
    st = std::move(*next);
    metrics_->recordBlockMetrics(*first, (*parts)->ByteSize());
    if ((blocksSynced + 1) % 100 == 0) {
      const double secs = static_cast<double>(clock_->Now() - lastHundred) / 1e9;
      // A moving average that gives the newest hundred blocks a tenth of the weight and starts
      // from 0. A steady hundred in 2 s is 50 blocks/s, logged as 5 the first time and 9.5 the
      // second.
      lastRate = 0.9 * lastRate + 0.1 * (100.0 / secs);
      Logger->Info("Block Sync Rate",
                   {"height", pool_->Height(), "max_peer_height", pool_->MaxPeerHeight(), "blocks/s", lastRate});
      lastHundred = clock_->Now();
    }
    blocksSynced++;
  }
  metrics_->Syncing->Set(0);
}

// The returned pointer is borrowed. A reactor that offers the interface itself is preferred, and
// the engine's own consensus reactor is reached through an adapter.
std::pair<BlockIngestor*, Error> Reactor::getBlockIngestor() {
  if (!Switch) return {nullptr, errors::New("consensus reactor not found")};
  auto [r, ok] = Switch->Reactor("CONSENSUS");
  if (!ok || !r) return {nullptr, errors::New("consensus reactor not found")};
  if (auto* i = dynamic_cast<BlockIngestor*>(r.get())) return {i, {}};
  if (auto* cr = dynamic_cast<consensus::Reactor*>(r.get())) {
    // Kept by the reactor, which outlives its tasks.
    adapters_.push_back(std::make_shared<consensusAdapter>(cr));
    return {adapters_.back().get(), {}};
  }
  return {nullptr, errors::Newf("reactor {} does not implement BlockIngestor", typeName(r.get()))};
}

// Handles at most one block per 50-ms tick. Consensus moves the state forward at the same time, so
// the state is loaded afresh in each round and not carried along as in poolRoutine.
void Reactor::blockIngestorRoutine(BlockIngestor* ingestor) {
  Logger->Info("Starting blocksync block ingestor (adaptive sync)");
  const int64_t tick = std::chrono::nanoseconds(std::chrono::milliseconds(50)).count();
  int64_t next = clock_->Now() + tick;
  while (waitUntil(next)) {
    next = clock_->Now() + tick;
    BlockPool::Peeked peeked = pool_->PeekTwoBlocks();
    if (!peeked.first || !peeked.second) continue;
    const types::BlockPtr& first = peeked.first;
    const int64_t h = first->Header.Height;
    if (peeked.second->Header.Height != h + 1) {
      die(fmt::format("heights of first and second block are not consecutive (want {}, got {})", h + 1,
                      peeked.second->Header.Height));
    }
    auto st = blockExec_->GetStore()->Load();
    if (!st) {
      Logger->Error("Failed to load latest state. Halting blocksync", {"err", st.error()});
      return;
    }
    // Consensus got there first, so the block is only popped. With the state at 120 and the pool
    // at 118, three rounds drop 118 to 120 and the fourth takes 121.
    if (h <= st->LastBlockHeight) {
      pool_->PopRequest();
      metrics_->AlreadyIncludedBlocks->Add(1);
      Logger->Debug("Consensus already processed this block. Skipping",
                    {"height", h, "latest_height", st->LastBlockHeight});
      continue;
    }
    if (h != st->LastBlockHeight + 1) {
      die(fmt::format("block height gap invariant violated (got {}, want {})", h, st->LastBlockHeight + 1));
    }
    if (stopped()) return;
    auto parts = first->MakePartSet(types::BlockPartSizeBytes);
    if (!parts) {
      Logger->Error("Failed to make part set. Halting blocksync", {"height", h, "err", parts.error()});
      return;
    }
    // The lambda holds its own reference, so the executor lives as long as the candidate may call
    // it.
    auto exec = blockExec_;
    auto [candidate, cerr] = consensus::NewIngestCandidate(
        first, *parts, peeked.second->LastCommit, peeked.firstExtCommit,
        [exec](const state::State& s, const types::BlockPtr& b) { return exec->ValidateBlock(s, b); });
    if (cerr) {
      handleValidationFailure(first, peeked.second, errors::Newf("new ingest candidate: {}", cerr.Message()));
      continue;
    }
    // Checked against the state loaded in this round, before the pop, so that on failure the pool
    // can still name both senders.
    if (Error verr = candidate->Verify(*st)) {
      handleValidationFailure(first, peeked.second, errors::Newf("verify ingest candidate: {}", verr.Message()));
      continue;
    }
    pool_->PopRequest();
    const int64_t started = clock_->Now();
    Error ierr = ingestor->IngestVerifiedBlock(candidate);
    const double took = static_cast<double>(clock_->Now() - started) / 1e9;
    // Consensus can commit this height between the load above and this call. That is an ordinary
    // outcome, counted like the skip above.
    if (errors::Is(ierr, consensus::ErrAlreadyIncluded)) {
      Logger->Info("Block was included concurrently. Skipping", {"height", h});
      metrics_->AlreadyIncludedBlocks->Add(1);
    } else if (ierr) {
      Logger->Error("Failed to ingest verified block. Halting blocksync", {"height", h, "err", ierr});
      return;
    } else {
      metrics_->recordBlockMetrics(*first, (*parts)->ByteSize());
      metrics_->IngestedBlocks->Add(1);
      metrics_->IngestedBlockDuration->Observe(took);
    }
  }
}

}  // namespace engine::blocksync
