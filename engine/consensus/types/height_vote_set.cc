/*
 * Holds the prevotes and precommits of one height, a pair of vote sets per round, all behind mtx_.
 * SetRound opens the rounds up to the current one, while AddVote may open others on demand for
 * votes from a peer, within a limit per peer. Votes and majority claims are routed by round and
 * type to the matching set, which does the actual checking and counting. POLInfo and the two text
 * forms read the same map, and Reset empties it for another height.
 */
#include "engine/consensus/types/height_vote_set.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/libs/json/json.h"
#include "engine/types/canonical.h"
#include "framework/errors/panic.h"

namespace engine::consensus::types {

namespace et = ::engine::types;
namespace fe = framework::errors;
using fe::Error;
using fe::Panic;

const Error ErrGotVoteFromUnwantedRound =
    fe::New("peer has sent a vote that does not match our round for more than one round");

namespace {

// The JSON form of one round.
struct roundVotes {
  int32_t Round = 0;
  std::vector<std::string> Prevotes;
  std::string PrevotesBitArray;
  std::vector<std::string> Precommits;
  std::string PrecommitsBitArray;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("round", &roundVotes::Round), json::Field("prevotes", &roundVotes::Prevotes),
                      json::Field("prevotes_bit_array", &roundVotes::PrevotesBitArray),
                      json::Field("precommits", &roundVotes::Precommits),
                      json::Field("precommits_bit_array", &roundVotes::PrecommitsBitArray)};
  }
};

bool IsVoteType(int32_t t) { return t == et::PrevoteType || t == et::PrecommitType; }

}  // namespace

// The choice of extensions is fixed here for the object's lifetime; Reset does not change it, and
// AddVote panics when its caller disagrees.
HeightVoteSet::HeightVoteSet(std::string chain_id, int64_t height, et::ValidatorSetPtr vals, bool extensions_enabled)
    : chainID_(std::move(chain_id)), extensionsEnabled_(extensions_enabled) {
  Reset(height, std::move(vals));
}

// The order matters: addRound reads height_ and valSet_, so both are set first, and it panics on
// an existing round, so the old map is cleared before round 0 is opened. Clearing
// peerCatchupRounds_ gives each peer its full allowance again.
void HeightVoteSet::Reset(int64_t height, et::ValidatorSetPtr vals) {
  std::lock_guard lk(mtx_);
  height_ = height;
  valSet_ = std::move(vals);
  roundVoteSets_.clear();
  peerCatchupRounds_.clear();
  addRound(0);
  round_ = 0;
}

int64_t HeightVoteSet::Height() const {
  std::lock_guard lk(mtx_);
  return height_;
}

int32_t HeightVoteSet::Round() const {
  std::lock_guard lk(mtx_);
  return round_;
}

// The caller holds mtx_ and has checked that the round is absent; replacing an existing entry
// would lose the votes already collected in it.
void HeightVoteSet::addRound(int32_t round) {
  if (roundVoteSets_.count(round)) throw Panic("addRound() for an existing round");
  RoundVoteSet rvs;
  rvs.Prevotes = et::NewVoteSet(chainID_, height_, round, et::PrevoteType, valSet_);
  rvs.Precommits = extensionsEnabled_ ? et::NewExtendedVoteSet(chainID_, height_, round, et::PrecommitType, valSet_)
                                      : et::NewVoteSet(chainID_, height_, round, et::PrecommitType, valSet_);
  roundVoteSets_.emplace(round, std::move(rvs));
}

void HeightVoteSet::SetRound(int32_t r) {
  std::lock_guard lk(mtx_);
  if (round_ != 0 && r < round_ - 1) throw Panic("SetRound() must increment hvs.round");
  // Starts one below the current round and fills every gap up to r: going from round 1 to 4 visits
  // 0 to 4 and adds 2, 3 and 4, unless a peer has already opened one of them. The counter is
  // 64-bit because a 32-bit one could not step past r at the int32 maximum.
  for (int64_t t = std::max(0, round_ - 1); t <= r; ++t) {
    // A catch-up round opened by a peer keeps its vote sets and votes.
    if (!roundVoteSets_.count(static_cast<int32_t>(t))) addRound(static_cast<int32_t>(t));
  }
  round_ = r;
}

// The caller holds mtx_. The round is looked up first, so an unopened round gives null whatever
// the type, and a bad type panics only when the round exists.
et::VoteSetPtr HeightVoteSet::getVoteSet(int32_t round, int32_t type) const {
  auto it = roundVoteSets_.find(round);
  if (it == roundVoteSets_.end()) return nullptr;
  switch (type) {
    case et::PrevoteType:
      return it->second.Prevotes;
    case et::PrecommitType:
      return it->second.Precommits;
    default:
      throw Panic(fmt::format("Unexpected vote type {}", type));
  }
}

std::pair<bool, Error> HeightVoteSet::AddVote(const et::VotePtr& vote, const et::P2PID& peer,
                                              bool extensions_enabled) {
  std::lock_guard lk(mtx_);
  if (extensions_enabled != extensionsEnabled_) {
    throw Panic(fmt::format("extensions enabled general param does not match the one in HeightVoteSet {}!={}",
                            extensionsEnabled_, extensions_enabled));
  }
  if (!vote) return {false, et::ErrVoteNil};
  // Must come before getVoteSet, which would panic on such a type; the vote is ignored without an
  // error.
  if (!IsVoteType(vote->Type)) return {false, Error()};
  et::VoteSetPtr vs = getVoteSet(vote->Round, vote->Type);
  if (!vs) {
    auto& rounds = peerCatchupRounds_[peer];
    // A peer may open two rounds per height. If only round 0 is open and a peer votes in 5, 7 and
    // 9, the first two are opened and the third is refused. Further votes for 5 or 7, from this
    // peer or another, find the set above and cost nothing.
    if (rounds.size() >= 2) return {false, ErrGotVoteFromUnwantedRound};
    addRound(vote->Round);
    vs = getVoteSet(vote->Round, vote->Type);
    // The round stays open and counted even if its vote set refuses the vote.
    rounds.push_back(vote->Round);
  }
  return vs->AddVote(vote);
}

et::VoteSetPtr HeightVoteSet::Prevotes(int32_t round) const {
  // The lock covers only the lookup; the caller goes on to use the returned set without mtx_.
  std::lock_guard lk(mtx_);
  return getVoteSet(round, et::PrevoteType);
}

et::VoteSetPtr HeightVoteSet::Precommits(int32_t round) const {
  std::lock_guard lk(mtx_);
  return getVoteSet(round, et::PrecommitType);
}

std::pair<int32_t, et::BlockID> HeightVoteSet::POLInfo() const {
  std::lock_guard lk(mtx_);
  // Searching downwards makes the latest majority win: at round 3 with majorities in rounds 1 and
  // 2, the result is round 2. Catch-up rounds above round_ are not considered, and -1 means that
  // no round has one.
  for (int32_t r = round_; r >= 0; --r) {
    et::VoteSetPtr prevotes = getVoteSet(r, et::PrevoteType);
    if (!prevotes) continue;
    auto [block_id, ok] = prevotes->TwoThirdsMajority();
    if (ok) return {r, block_id};
  }
  return {-1, et::BlockID{}};
}

Error HeightVoteSet::SetPeerMaj23(int32_t round, int32_t type, const et::P2PID& peer, const et::BlockID& block_id) {
  std::lock_guard lk(mtx_);
  if (!IsVoteType(type)) {
    // The type's name in hexadecimal, two digits per byte.
    std::string hex;
    for (unsigned char c : et::SignedMsgTypeString(type)) hex += fmt::format("{:02X}", c);
    return fe::Newf("setPeerMaj23: Invalid vote type {}", hex);
  }
  et::VoteSetPtr vs = getVoteSet(round, type);
  // A claim about a round not yet open is dropped without an error; unlike AddVote, this never
  // opens a round.
  if (!vs) return Error();
  return vs->SetPeerMaj23(peer, block_id);
}

std::string HeightVoteSet::StringIndented(std::string_view indent) const {
  std::lock_guard lk(mtx_);
  std::vector<std::string> strs;
  strs.reserve(roundVoteSets_.size() * 2);
  for (int64_t r = 0; r <= round_; ++r) {
    auto it = roundVoteSets_.find(static_cast<int32_t>(r));
    if (it == roundVoteSets_.end()) continue;
    strs.push_back(it->second.Prevotes->StringShort());
    strs.push_back(it->second.Precommits->StringShort());
  }
  // Catch-up rounds, in no fixed order.
  for (const auto& [r, rvs] : roundVoteSets_) {
    // Rounds up to round_ were already listed in ascending order by the loop above.
    if (r <= round_) continue;
    strs.push_back(rvs.Prevotes->StringShort());
    strs.push_back(rvs.Precommits->StringShort());
  }
  std::string sep = "\n" + std::string(indent) + "  ";
  return fmt::format("HeightVoteSet{{H:{} R:0~{}\n{}  {}\n{}}}", height_, round_, indent, fmt::join(strs, sep), indent);
}

fe::Result<std::string> HeightVoteSet::MarshalJSON() const {
  std::lock_guard lk(mtx_);
  std::vector<roundVotes> all;
  all.reserve(static_cast<size_t>(round_) + 1);
  // Catch-up rounds above round_ are left out, unlike in StringIndented: at round 2 with round 7
  // also open, the array has three entries, for rounds 0, 1 and 2.
  for (int64_t r = 0; r <= round_; ++r) {
    auto it = roundVoteSets_.find(static_cast<int32_t>(r));
    if (it == roundVoteSets_.end()) continue;
    const RoundVoteSet& rvs = it->second;
    all.push_back(roundVotes{static_cast<int32_t>(r), rvs.Prevotes->VoteStrings(), rvs.Prevotes->BitArrayString(),
                             rvs.Precommits->VoteStrings(), rvs.Precommits->BitArrayString()});
  }
  return engine::libs::json::Marshal(all);
}

}  // namespace engine::consensus::types
