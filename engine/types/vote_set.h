// The votes of one height, round and type from one validator set: checked,
// verified, tallied per block, with the first block to pass two thirds
// remembered, and peers' two-thirds claims recorded so that conflicting
// votes for a claimed block still count in its tally.
//
// One mutex per set guards everything that changes; signature verification
// runs under it. ChainID, GetHeight, GetRound, Type and Size read fields
// fixed at construction.
#ifndef ENGINE_TYPES_VOTE_SET_H_
#define ENGINE_TYPES_VOTE_SET_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/libs/bits/bit_array.h"
#include "engine/types/commit.h"
#include "engine/types/params.h"
#include "engine/types/validator_set.h"
#include "engine/types/vote.h"

namespace engine::types {

// What gossip reads of a vote set or an extended commit.
class VoteSetReader {
 public:
  virtual ~VoteSetReader() = default;
  virtual engine::libs::bits::BitArrayPtr BitArray() const = 0;
  virtual VotePtr GetByIndex(int32_t index) const = 0;
  virtual int64_t GetHeight() const = 0;
  virtual int32_t GetRound() const = 0;
  virtual bool IsCommit() const = 0;
  virtual int Size() const = 0;
  virtual uint8_t Type() const = 0;
};

using P2PID = std::string;

// The JSON view of a vote set: the votes' texts ("nil-Vote" for an empty
// slot), the bit-array summary and the peers' two-thirds claims.
struct VoteSetJSON {
  std::vector<std::string> Votes;
  std::string VotesBitArray;
  std::map<P2PID, ::engine::types::BlockID> PeerMaj23s;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("votes", &VoteSetJSON::Votes),
                      json::Field("votes_bit_array", &VoteSetJSON::VotesBitArray),
                      json::Field("peer_maj_23s", &VoteSetJSON::PeerMaj23s)};
  }
};

class VoteSet;
using VoteSetPtr = std::shared_ptr<VoteSet>;

class VoteSet final : public VoteSetReader {
 public:
  // Aborts for height 0.
  VoteSet(std::string chain_id, int64_t height, int32_t round, int32_t type, ValidatorSetPtr vals,
          bool extensions_enabled);

  const std::string& ChainID() const { return chain_id_; }
  int64_t GetHeight() const override { return height_; }
  int32_t GetRound() const override { return round_; }
  uint8_t Type() const override { return static_cast<uint8_t>(type_); }
  int Size() const override { return size_; }

  // (added, error). A repeat of a held vote is (false, no error). A second
  // signature over a held vote is ErrVoteNonDeterministicSignature, reported
  // without verifying the new signature: it proves nothing about the sender
  // (a peer fault, never evidence). A vote for another block than the
  // validator's held one is ErrVoteConflictingVotes, with added true when it
  // was counted for a block a peer claimed.
  std::pair<bool, framework::errors::Error> AddVote(const VotePtr& vote);
  framework::errors::Error SetPeerMaj23(const P2PID& peer, const ::engine::types::BlockID& block_id);

  std::vector<VotePtr> List() const;
  engine::libs::bits::BitArrayPtr BitArray() const override;
  engine::libs::bits::BitArrayPtr BitArrayByBlockID(const ::engine::types::BlockID& block_id) const;
  VotePtr GetByIndex(int32_t index) const override;
  // Aborts for an address outside the validator set.
  VotePtr GetByAddress(std::string_view address) const;
  bool HasTwoThirdsMajority() const;
  bool IsCommit() const override;
  bool HasTwoThirdsAny() const;
  bool HasAll() const;
  std::pair<::engine::types::BlockID, bool> TwoThirdsMajority() const;
  // Aborts unless this is a precommit set with a two-thirds block.
  std::shared_ptr<ExtendedCommit> MakeExtendedCommit(const ACIParams& params) const;

  std::string String() const { return StringIndented(""); }
  std::string StringIndented(std::string_view indent) const;
  std::string StringShort() const;
  std::string LogString() const;
  std::string BitArrayString() const;
  std::vector<std::string> VoteStrings() const;
  // The engine JSON of VoteSetJSON, taken under the lock. Written only:
  // nothing reads a vote set back from JSON.
  framework::errors::Result<std::string> MarshalJSON() const;

 private:
  struct BlockVotes {
    bool peerMaj23 = false;
    engine::libs::bits::BitArrayPtr bitArray;
    std::vector<VotePtr> votes;
    int64_t sum = 0;
  };

  BlockVotes newBlockVotes(bool peer_maj23) const;
  int64_t total() const;
  VotePtr getVote(int32_t index, const std::string& key) const;
  std::pair<bool, VotePtr> addVerifiedVote(const VotePtr& vote, const std::string& key, int64_t power);
  std::string bitArrayString() const;
  std::vector<std::string> voteStrings() const;
  std::string peerMaj23sString() const;
  double fraction() const;

  const std::string chain_id_;
  const int64_t height_;
  const int32_t round_;
  const int32_t type_;
  const ValidatorSetPtr vals_;
  const bool extensions_enabled_;
  const int size_;

  mutable std::mutex mtx_;
  int64_t total_ = 0;
  engine::libs::bits::BitArrayPtr votesBitArray_;
  std::vector<VotePtr> votes_;
  int64_t sum_ = 0;
  std::optional<::engine::types::BlockID> maj23_;
  std::unordered_map<std::string, BlockVotes> votesByBlock_;
  std::map<P2PID, ::engine::types::BlockID> peerMaj23s_;
};

VoteSetPtr NewVoteSet(std::string chain_id, int64_t height, int32_t round, int32_t type, ValidatorSetPtr vals);
VoteSetPtr NewExtendedVoteSet(std::string chain_id, int64_t height, int32_t round, int32_t type,
                              ValidatorSetPtr vals);

// ---- votes and vote sets from commits ----

// The precommit of slot i (out of range aborts).
VotePtr CommitGetVote(const Commit& commit, int32_t index);
VotePtr ExtendedCommitGetExtendedVote(const ExtendedCommit& commit, int32_t index);
// The bytes slot i's signature covers.
std::string CommitVoteSignBytes(const Commit& commit, std::string_view chain_id, int32_t index);

// A precommit set rebuilt from a stored commit. A commit that contradicts
// the validator set is an error, not an abort: no vote set is produced.
framework::errors::Result<VoteSetPtr> CommitToVoteSet(std::string_view chain_id, const Commit& commit,
                                                      ValidatorSetPtr vals);
framework::errors::Result<VoteSetPtr> ExtendedCommitToExtendedVoteSet(std::string_view chain_id,
                                                                      const ExtendedCommit& commit,
                                                                      ValidatorSetPtr vals);

// An extended commit read through the vote-set interface.
class ExtendedCommitReader final : public VoteSetReader {
 public:
  explicit ExtendedCommitReader(std::shared_ptr<const ExtendedCommit> ec) : ec_(std::move(ec)) {}
  engine::libs::bits::BitArrayPtr BitArray() const override;
  VotePtr GetByIndex(int32_t index) const override { return ExtendedCommitGetExtendedVote(*ec_, index); }
  int64_t GetHeight() const override { return ec_->GetHeight(); }
  int32_t GetRound() const override { return ec_->GetRound(); }
  bool IsCommit() const override { return ec_->IsCommit(); }
  int Size() const override { return static_cast<int>(ec_->Size()); }
  uint8_t Type() const override { return static_cast<uint8_t>(ec_->Type()); }

 private:
  std::shared_ptr<const ExtendedCommit> ec_;
};

}  // namespace engine::types

#endif  // ENGINE_TYPES_VOTE_SET_H_
