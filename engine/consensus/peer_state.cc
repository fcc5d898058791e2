/*
 * Tracks which proposal, block parts and votes one peer holds, and picks and sends what it lacks.
 * Announcements from the peer and successful sends update the same record, PRS, and the next pick
 * reads it. Public methods that touch PRS take mtx_ themselves, while getVoteBitArray,
 * ensureVoteBitArrays and setHasVote expect it to be held already. The mutex is not recursive, so
 * code holding it must call those three and not their public counterparts. Sends run with the lock
 * released, and a vote, part or proposal is marked as held only once its send has succeeded.
 */
#include "engine/consensus/peer_state.h"

#include <google/protobuf/message.h>

#include <fmt/format.h>

#include "engine/consensus/state_internal.h"
#include "engine/libs/json/json.h"
#include "engine/types/canonical.h"
#include "engine/types/time/time.h"

namespace engine::consensus {

namespace et = ::engine::types;
namespace bits = ::engine::libs::bits;

// False means either that the message could not be converted to its wire form or that the peer did
// not take it; callers cannot tell the two apart.
bool SendMessage(engine::p2p::Peer& peer, uint8_t channel, const Message& msg, bool blocking) {
  auto pb = MsgToProto(&msg);
  if (!pb) return false;
  engine::p2p::Envelope e;
  e.ChannelID = channel;
  e.Message = std::shared_ptr<const google::protobuf::Message>(std::move(*pb));
  return blocking ? peer.Send(e) : peer.TrySend(e);
}

std::string peerStateStats::String() const {
  return fmt::format("peerStateStats{{votes: {}, blockParts: {}}}", Votes, BlockParts);
}

namespace {

engine::p2p::ID peerID(const std::weak_ptr<engine::p2p::Peer>& peer) {
  auto p = peer.lock();
  return p ? p->ID() : engine::p2p::ID();
}

// A message to a peer that is already gone is not sent.
bool SendMessage(const std::weak_ptr<engine::p2p::Peer>& peer, uint8_t channel, const Message& m, bool wait) {
  // The strong reference lasts until the return, so the peer cannot be destroyed during a blocking
  // send.
  auto p = peer.lock();
  return p && SendMessage(*p, channel, m, wait);
}

}  // namespace

PeerStatePtr GetPeerState(const engine::p2p::Peer& peer) {
  const std::any v = peer.Get(PeerStateKey);
  // The pointer form of any_cast gives null for an absent value or another type instead of
  // throwing.
  if (const auto* ps = std::any_cast<PeerStatePtr>(&v)) return *ps;
  return nullptr;
}

PeerState::PeerState(engine::p2p::PeerPtr peer)
    : peer_(peer), logger_(engine::libs::log::NewNopLogger()) {}

// Replaces the logger without taking mtx_, so call it before other threads use this state.
PeerState& PeerState::SetLogger(engine::libs::log::LoggerRef logger) {
  logger_ = std::move(logger);
  return *this;
}

PeerRoundState PeerState::GetRoundState() const {
  std::lock_guard l(mtx_);
  return PRS;
}

int64_t PeerState::GetHeight() const {
  std::lock_guard l(mtx_);
  return PRS.Height;
}

// Reports how often RecordVote was called; the send methods here do not change this count.
int64_t PeerState::VotesSent() const {
  std::lock_guard l(mtx_);
  return Stats.Votes;
}

int64_t PeerState::BlockPartsSent() const {
  std::lock_guard l(mtx_);
  return Stats.BlockParts;
}

namespace {
struct heightRound {
  int64_t h;
  int32_t r;
  std::string String() const { return fmt::format("{}/{}", h, r); }
};

struct statsJSON {
  int64_t Votes = 0;
  int64_t BlockParts = 0;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("votes", &statsJSON::Votes), json::Field("block_parts", &statsJSON::BlockParts)};
  }
};
struct peerStateJSON {
  PeerRoundState RoundState;
  statsJSON Stats;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("round_state", &peerStateJSON::RoundState),
                      json::Field("stats", &peerStateJSON::Stats)};
  }
};
}  // namespace

// Copies the fields under the lock and encodes after releasing it, so a slow encoding does not
// hold up vote bookkeeping.
Result<std::string> PeerState::MarshalJSON() const {
  peerStateJSON j;
  {
    std::lock_guard l(mtx_);
    j.RoundState = PRS;
    j.Stats = {Stats.Votes, Stats.BlockParts};
  }
  return engine::libs::json::Marshal(j);
}

std::string PeerState::StringIndented(std::string_view indent) const {
  std::lock_guard l(mtx_);
  const std::string in(indent);
  return fmt::format("PeerState{{\n{}  Key        {}\n{}  RoundState {}\n{}  Stats      {}\n{}}}", in, peerID(peer_), in,
                     PRS.StringIndented(in + "  "), in, Stats.String(), in);
}

// ---- what the peer has ------------------------------------------------------

void PeerState::SetHasProposal(const et::Proposal& proposal) {
  // A proposal for another height or round, or a second one for the same round, changes nothing.
  std::lock_guard l(mtx_);
  if (PRS.Height != proposal.Height || PRS.Round != proposal.Round) return;
  if (PRS.Proposal) return;
  PRS.Proposal = true;
  if (PRS.ProposalBlockParts) return;  // known from a valid-block announcement
  PRS.ProposalBlockPartSetHeader = proposal.BlockID.PartSetHeader;
  PRS.ProposalBlockParts = bits::NewBitArray(proposal.BlockID.PartSetHeader.Total);
  PRS.ProposalPOLRound = proposal.POLRound;
  PRS.ProposalPOL = nullptr;
}

// An existing array is kept, because replacing it would lose the marks for parts the peer already
// has. Height and round are not checked here, so the caller must pass the header of the block the
// peer is on.
void PeerState::InitProposalBlockParts(const et::PartSetHeader& header) {
  std::lock_guard l(mtx_);
  if (PRS.ProposalBlockParts) return;
  PRS.ProposalBlockPartSetHeader = header;
  PRS.ProposalBlockParts = bits::NewBitArray(header.Total);
}

void PeerState::SetHasProposalBlockPart(int64_t height, int32_t round, int index) {
  std::lock_guard l(mtx_);
  if (PRS.Height != height || PRS.Round != round) return;
  bits::SetIndex(PRS.ProposalBlockParts.get(), index, true);
}

void PeerState::SetHasVote(const et::Vote& vote) {
  std::lock_guard l(mtx_);
  setHasVote(vote.Height, vote.Round, vote.Type, vote.ValidatorIndex);
}

// Makes room before marking, since a vote without an array would not be recorded. With cs_height
// 10, a peer at 10 gets its current arrays from the first call and LastCommit from the second; a
// peer at 9 gets its current arrays from the second call, sized by last_commit_size.
void PeerState::SetHasVoteFromPeer(const et::Vote& vote, int64_t cs_height, int num_validators,
                                   int last_commit_size) {
  std::lock_guard l(mtx_);
  ensureVoteBitArrays(cs_height, num_validators);
  ensureVoteBitArrays(cs_height - 1, last_commit_size);
  setHasVote(vote.Height, vote.Round, vote.Type, vote.ValidatorIndex);
}

void PeerState::EnsureVoteBitArrays(int64_t height, int num_validators) {
  std::lock_guard l(mtx_);
  ensureVoteBitArrays(height, num_validators);
}

int64_t PeerState::RecordVote() {
  std::lock_guard l(mtx_);
  return ++Stats.Votes;
}

int64_t PeerState::RecordBlockPart() {
  std::lock_guard l(mtx_);
  return ++Stats.BlockParts;
}

// Finds the slot for a height, round and vote type. With the peer at 10/3, CatchupCommitRound 1,
// ProposalPOLRound 2 and LastCommitRound 0, a precommit for 10/1 maps to CatchupCommit, a prevote
// for 10/2 to ProposalPOL and a precommit for 9/0 to LastCommit. Null means the vote is not
// tracked; a returned slot may still hold no array, so callers that dereference it check both.
const bits::BitArrayPtr* PeerState::getVoteBitArray(int64_t height, int32_t round, int32_t type) const {
  if (type != et::PrevoteType && type != et::PrecommitType) return nullptr;
  const bool prevote = type == et::PrevoteType;
  if (PRS.Height == height) {
    if (PRS.Round == round) return prevote ? &PRS.Prevotes : &PRS.Precommits;
    if (PRS.CatchupCommitRound == round) return prevote ? nullptr : &PRS.CatchupCommit;
    if (PRS.ProposalPOLRound == round) return prevote ? &PRS.ProposalPOL : nullptr;
    return nullptr;
  }
  if (PRS.Height == height + 1) {
    if (PRS.LastCommitRound == round) return prevote ? nullptr : &PRS.LastCommit;
    return nullptr;
  }
  return nullptr;
}

// Fills only empty slots, so existing marks survive repeated calls. For any height other than the
// peer's own or the one before it, nothing happens.
void PeerState::ensureVoteBitArrays(int64_t height, int num_validators) {
  auto fresh = [&] { return bits::NewBitArray(num_validators); };
  if (PRS.Height == height) {
    if (!PRS.Prevotes) PRS.Prevotes = fresh();
    if (!PRS.Precommits) PRS.Precommits = fresh();
    if (!PRS.CatchupCommit) PRS.CatchupCommit = fresh();
    if (!PRS.ProposalPOL) PRS.ProposalPOL = fresh();
  } else if (PRS.Height == height + 1) {
    if (!PRS.LastCommit) PRS.LastCommit = fresh();
  }
}

// A vote that has no slot is dropped silently.
void PeerState::setHasVote(int64_t height, int32_t round, int32_t type, int32_t index) {
  // Borrowed: formatted only when the line is written.
  if (logger_->Enabled(engine::libs::log::Level::kDebug)) {  // once per vote
    const heightRound peer{PRS.Height, PRS.Round}, vote{height, round};
    logger_->Debug("setHasVote", {"peerH/R", peer, "H/R", vote, "type", type, "index", index});
  }
  if (const auto* a = getVoteBitArray(height, round, type)) bits::SetIndex(a->get(), index, true);
}

// ---- announcements ----------------------------------------------------------

void PeerState::ApplyNewRoundStepMessage(const NewRoundStepMessage& msg) {
  std::lock_guard l(mtx_);
  // The tuples compare height first, then round, then step, so repeated or late announcements are
  // ignored: after 10/1, a message for 10/0 is dropped whatever its step.
  if (std::tie(msg.Height, msg.Round, msg.Step) <= std::tie(PRS.Height, PRS.Round, PRS.Step)) return;
  // The old values are saved first because the branches below compare them with the new ones, and
  // Precommits is cleared before it may be needed as LastCommit.
  const int64_t psHeight = PRS.Height;
  const int32_t psRound = PRS.Round;
  const int32_t psCatchupCommitRound = PRS.CatchupCommitRound;
  const auto psCatchupCommit = PRS.CatchupCommit;
  const auto lastPrecommits = PRS.Precommits;

  PRS.Height = msg.Height;
  PRS.Round = msg.Round;
  PRS.Step = msg.Step;
  // Counted back from the local clock by the elapsed seconds the peer reports, so the two clocks
  // need not agree.
  PRS.StartTime = internal::Add(et::time::Now(), -std::chrono::seconds(msg.SecondsSinceStartTime));
  if (psHeight != msg.Height || psRound != msg.Round) {
    PRS.Proposal = false;
    PRS.ProposalBlockPartSetHeader = {};
    PRS.ProposalBlockParts = nullptr;
    PRS.ProposalPOLRound = -1;
    PRS.ProposalPOL = nullptr;
    PRS.Prevotes = nullptr;
    PRS.Precommits = nullptr;
  }
  // The peer has entered the round whose commit was already being tracked, so those marks carry
  // over and the same precommits are not sent again.
  if (psHeight == msg.Height && psRound != msg.Round && msg.Round == psCatchupCommitRound)
    PRS.Precommits = psCatchupCommit;
  if (psHeight != msg.Height) {
    // Going from 10/2 to height 11 with LastCommitRound 2, the precommits marked for 10/2 become
    // LastCommit. After a skipped height or a different commit round those marks describe other
    // votes, so LastCommit starts empty.
    if (psHeight + 1 == msg.Height && psRound == msg.LastCommitRound) {
      PRS.LastCommitRound = msg.LastCommitRound;
      PRS.LastCommit = lastPrecommits;
    } else {
      PRS.LastCommitRound = msg.LastCommitRound;
      PRS.LastCommit = nullptr;
    }
    PRS.CatchupCommitRound = -1;
    PRS.CatchupCommit = nullptr;
  }
}

void PeerState::ApplyNewValidBlockMessage(const NewValidBlockMessage& msg) {
  std::lock_guard l(mtx_);
  if (PRS.Height != msg.Height) return;
  // A block from another round counts only when it is the committed one.
  if (PRS.Round != msg.Round && !msg.IsCommit) return;
  PRS.ProposalBlockPartSetHeader = msg.BlockPartSetHeader;
  PRS.ProposalBlockParts = msg.BlockParts;
}

void PeerState::ApplyProposalPOLMessage(const ProposalPOLMessage& msg) {
  std::lock_guard l(mtx_);
  // The round must match the one SetHasProposal recorded, so this message has an effect only after
  // its proposal.
  if (PRS.Height != msg.Height || PRS.ProposalPOLRound != msg.ProposalPOLRound) return;
  PRS.ProposalPOL = msg.ProposalPOL;
}

void PeerState::ApplyHasVoteMessage(const HasVoteMessage& msg) {
  std::lock_guard l(mtx_);
  // Without this check a vote for the previous height could reach LastCommit through
  // getVoteBitArray.
  if (PRS.Height != msg.Height) return;
  setHasVote(msg.Height, msg.Round, msg.Type, msg.Index);
}

void PeerState::ApplyVoteSetBitsMessage(const VoteSetBitsMessage& msg, const bits::BitArrayPtr& own) {
  std::lock_guard l(mtx_);
  const auto* held = getVoteBitArray(msg.Height, msg.Round, msg.Type);
  if (!held || !*held) return;
  const auto& votes = *held;
  if (!own) {
    if (msg.Votes) votes->Update(*msg.Votes);
    return;
  }
  // For votes the node has, the peer's answer replaces the old marks; marks for other votes stay.
  // With held {0,1}, own {1,2} and an answer of {2}, others is {0} and the result {0,2}: the mark
  // for 1 is withdrawn.
  auto others = votes->Sub(*own);
  auto merged = msg.Votes ? others->Or(*msg.Votes) : others;
  if (merged) votes->Update(*merged);
}

// ---- choosing and sending ---------------------------------------------------

et::VotePtr PeerState::PickVoteToSend(const et::VoteSetReader& votes) {
  std::lock_guard l(mtx_);
  if (votes.Size() == 0) return nullptr;
  const int64_t height = votes.GetHeight();
  const int32_t round = votes.GetRound();
  const int size = votes.Size();
  // Points the catch-up slot at this commit's round before the lookup below, which would otherwise
  // find no slot for it. For a peer at 10/1 and a commit from round 3, a new array is made; if the
  // peer is itself in round 3, its Precommits array is shared.
  if (votes.IsCommit() && height == PRS.Height && round != PRS.CatchupCommitRound) {
    PRS.CatchupCommitRound = round;
    PRS.CatchupCommit = round == PRS.Round ? PRS.Precommits : bits::NewBitArray(size);
  }
  ensureVoteBitArrays(height, size);
  const auto* held = getVoteBitArray(height, round, votes.Type());
  if (!held || !*held) return nullptr;
  const auto& ps = *held;
  auto own = votes.BitArray();
  if (!own) return nullptr;
  // With own votes {0,1,3} and the peer holding {1}, the choice is between 0 and 3. Nothing is
  // marked here; that waits for the send.
  auto lacking = own->Sub(*ps);
  auto [index, ok] = bits::PickRandom(lacking.get());
  if (!ok) return nullptr;
  auto vote = votes.GetByIndex(static_cast<int32_t>(index));
  if (!vote) logger_->Error("votes.GetByIndex returned nil", {"votes", height, "index", index});
  return vote;
}

bool PeerState::PickSendVote(const et::VoteSetReader& votes) {
  auto vote = PickVoteToSend(votes);
  return vote && sendVoteSetHasVote(vote);
}

// Call without mtx_ held, since SetHasVote takes it. A failed send leaves the vote unmarked, so it
// can be picked again.
bool PeerState::sendVoteSetHasVote(const et::VotePtr& vote) {
  logger_->Debug("Sending vote message", {"ps", peerID(peer_), "vote", engine::libs::log::NewLazySprintf("{}", vote->String())});
  VoteMessage m;
  m.Vote = vote;
  if (!SendMessage(peer_, VoteChannel, m, true)) return false;
  SetHasVote(*vote);
  return true;
}

bool PeerState::SendPartSetHasPart(const std::shared_ptr<const et::Part>& part, const PeerRoundState& prs) {
  logger_->Debug("Sending block part", {"height", prs.Height, "round", prs.Round, "index", part->Index});
  BlockPartMessage m;
  m.Height = prs.Height;  // the peer's, so it takes the part for the block it assembles
  m.Round = prs.Round;
  m.Part = part;
  if (SendMessage(peer_, DataChannel, m, true)) {
    // Uses the height and round of the snapshot, so if the peer moved on during the send, the mark
    // is ignored.
    SetHasProposalBlockPart(prs.Height, prs.Round, static_cast<int>(part->Index));
    return true;
  }
  logger_->Debug("Sending block part failed");
  return false;
}

// rs.Proposal must be set. The proposal goes out before its POL, because a receiver using
// ApplyProposalPOLMessage needs the POL round recorded first.
void PeerState::SendProposalSetHasProposal(const engine::libs::log::LoggerRef& logger, const RoundState& rs,
                                           const PeerRoundState& prs) {
  logger->Debug("Sending proposal", {"height", prs.Height, "round", prs.Round});
  ProposalMessage pm;
  pm.Proposal = rs.Proposal;
  if (SendMessage(peer_, DataChannel, pm, true)) SetHasProposal(*rs.Proposal);
  // A negative round means the proposal cites no earlier prevotes; with POLRound 1, the bits of
  // the node's round 1 prevotes are sent.
  if (rs.Proposal->POLRound >= 0) {
    logger->Debug("Sending POL", {"height", prs.Height, "round", prs.Round});
    ProposalPOLMessage pol;
    pol.Height = rs.Height;
    pol.ProposalPOLRound = rs.Proposal->POLRound;
    auto prevotes = rs.Votes ? rs.Votes->Prevotes(rs.Proposal->POLRound) : nullptr;
    pol.ProposalPOL = prevotes ? prevotes->BitArray() : bits::NewBitArray(0);
    (void)SendMessage(peer_, DataChannel, pol, true);
  }
}

}  // namespace engine::consensus
