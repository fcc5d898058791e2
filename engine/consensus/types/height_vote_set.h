// HeightVoteSet: every prevote and precommit seen for one height, by round.
//
// Each round holds one prevote and one precommit vote set, which do the
// per-validator bookkeeping, signature checks and tallies. The height vote
// set adds the rounds: it opens vote sets as the state machine enters
// rounds (SetRound), lets each peer open at most two rounds beyond them
// (catch-up rounds), answers the proof-of-lock question (POLInfo), records
// peers' +2/3 claims, and renders itself for logs and the round-state JSON.
//
// Thread safety: one mutex guards the record and is held for the whole of
// every operation, so the catch-up accounting and the round opened by a
// vote happen under the same hold as the vote's insertion. Vote sets are
// locked only after it (never the other way round). The consensus receive
// loop writes; the reactor's tasks read Prevotes, Precommits and the JSON
// form at any time. Prevotes and Precommits hand out the vote set itself,
// used afterwards under its own lock.
//
// Misuse is fatal (throws Panic): a vote-extension flag that differs from
// the set's, opening a round twice, moving the round back by more than one,
// a vote set for height 0.
#ifndef ENGINE_CONSENSUS_TYPES_HEIGHT_VOTE_SET_H_
#define ENGINE_CONSENSUS_TYPES_HEIGHT_VOTE_SET_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/types/block_id.h"
#include "engine/types/validator_set.h"
#include "engine/types/vote.h"
#include "engine/types/vote_set.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::consensus::types {

// "peer has sent a vote that does not match our round for more than one
// round"; compared by identity.
extern const framework::errors::Error ErrGotVoteFromUnwantedRound;

struct RoundVoteSet {
  ::engine::types::VoteSetPtr Prevotes;
  ::engine::types::VoteSetPtr Precommits;
};

class HeightVoteSet {
 public:
  // A set for `height` over `vals` (Reset). extensions_enabled says whether
  // vote extensions are enabled at the height: precommit sets then require
  // and check them.
  HeightVoteSet(std::string chain_id, int64_t height, ::engine::types::ValidatorSetPtr vals,
                bool extensions_enabled);
  HeightVoteSet(const HeightVoteSet&) = delete;
  HeightVoteSet& operator=(const HeightVoteSet&) = delete;

  // Starts over at `height`: no rounds but round 0, no catch-up rounds.
  void Reset(int64_t height, ::engine::types::ValidatorSetPtr vals);
  int64_t Height() const;
  int32_t Round() const;
  // Opens every round up to r (from round - 1 on) and tracks r. A round more
  // than one below the tracked one is fatal ("SetRound() must increment
  // hvs.round"), except from round 0.
  void SetRound(int32_t r);
  // (added, error) of the round's vote set. A vote for a round without vote
  // sets opens it when its peer has opened fewer than two such rounds, and
  // fails with ErrGotVoteFromUnwantedRound otherwise. A vote of neither
  // type is not added and no error.
  std::pair<bool, framework::errors::Error> AddVote(const ::engine::types::VotePtr& vote,
                                                    const ::engine::types::P2PID& peer, bool extensions_enabled);
  // The round's vote set; null when the round has none.
  ::engine::types::VoteSetPtr Prevotes(int32_t round) const;
  ::engine::types::VoteSetPtr Precommits(int32_t round) const;
  // The latest round, from the tracked one down to 0, whose prevotes have a
  // +2/3 majority, with its block ID (zero for nil); (-1, zero) when none.
  // Catch-up rounds are not searched.
  std::pair<int32_t, ::engine::types::BlockID> POLInfo() const;
  // Records a peer's +2/3 claim in the round's vote set; nothing for a
  // round without vote sets.
  framework::errors::Error SetPeerMaj23(int32_t round, int32_t type, const ::engine::types::P2PID& peer,
                                        const ::engine::types::BlockID& block_id);

  std::string String() const { return StringIndented(""); }
  std::string StringIndented(std::string_view indent) const;
  // The rounds 0 to Round() as a JSON list of {"round", "prevotes",
  // "prevotes_bit_array", "precommits", "precommits_bit_array"}.
  framework::errors::Result<std::string> MarshalJSON() const;

 private:
  void addRound(int32_t round);  // mtx_ held
  ::engine::types::VoteSetPtr getVoteSet(int32_t round, int32_t type) const;  // mtx_ held

  const std::string chainID_;
  const bool extensionsEnabled_;

  mutable std::mutex mtx_;
  int64_t height_ = 0;
  ::engine::types::ValidatorSetPtr valSet_;
  int32_t round_ = 0;
  std::unordered_map<int32_t, RoundVoteSet> roundVoteSets_;
  std::unordered_map<::engine::types::P2PID, std::vector<int32_t>> peerCatchupRounds_;
};

}  // namespace engine::consensus::types

#endif  // ENGINE_CONSENSUS_TYPES_HEIGHT_VOTE_SET_H_
