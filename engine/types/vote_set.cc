/*
 * Takes votes one at a time, checks and verifies each against the validator at its index, and
 * tallies voting power both over the whole set and per block. AddVote does the checks, then
 * addVerifiedVote updates the slots, the running sum and the block's tally, and fixes the majority
 * block once one tally reaches the quorum. SetPeerMaj23 marks a block's tally so that it also
 * accepts conflicting votes that arrive later. Public methods take the mutex, which is not
 * recursive, so the lower-case helpers that read changing state rely on the caller holding it. The
 * second half turns commit slots back into precommits and replays them through AddVote.
 */
#include "engine/types/vote_set.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;
using engine::libs::bits::BitArrayPtr;
using engine::libs::bits::NewBitArray;
using fe::Error;
using fe::Panic;

// size_ reads the member vals_, not the moved-from parameter, and this works because vals_ is
// declared before size_ in the class. A null validator set gives size 0 and total 0, so AddVote
// then refuses every index before it would dereference vals_.
VoteSet::VoteSet(std::string chain_id, int64_t height, int32_t round, int32_t type, ValidatorSetPtr vals,
                 bool extensions_enabled)
    : chain_id_(std::move(chain_id)),
      height_(height),
      round_(round),
      type_(type),
      vals_(std::move(vals)),
      extensions_enabled_(extensions_enabled),
      size_(vals_ ? vals_->Size() : 0) {
  if (height_ == 0) throw Panic("Cannot make VoteSet for height == 0, doesn't make sense.");
  // The total is read once here, not lazily under the lock: sets of one
  // round share their validator set, whose cache is not thread-safe.
  total_ = vals_ ? vals_->TotalVotingPower() : 0;
  votesBitArray_ = NewBitArray(size_);
  votes_.resize(static_cast<size_t>(size_));
}

// A set made here refuses votes that carry extension data.
VoteSetPtr NewVoteSet(std::string chain_id, int64_t height, int32_t round, int32_t type, ValidatorSetPtr vals) {
  return std::make_shared<VoteSet>(std::move(chain_id), height, round, type, std::move(vals), false);
}

// A set made here verifies the extension signature as well, so a precommit for a block without a
// valid one is refused.
VoteSetPtr NewExtendedVoteSet(std::string chain_id, int64_t height, int32_t round, int32_t type,
                              ValidatorSetPtr vals) {
  return std::make_shared<VoteSet>(std::move(chain_id), height, round, type, std::move(vals), true);
}

// total_ does not change after the constructor, so this needs no lock and can be called by methods
// that already hold it.
int64_t VoteSet::total() const { return total_; }

// The slots match votes_ one to one by validator index, so an index that was range-checked for the
// set also fits every tally.
VoteSet::BlockVotes VoteSet::newBlockVotes(bool peer_maj23) const {
  BlockVotes bv;
  bv.peerMaj23 = peer_maj23;
  bv.bitArray = NewBitArray(size_);
  bv.votes.resize(static_cast<size_t>(size_));
  return bv;
}

// Finds the vote this validator already has for the block `key`. The index must already be in
// range.
VotePtr VoteSet::getVote(int32_t index, const std::string& key) const {
  const auto& held = votes_[static_cast<size_t>(index)];
  if (held && held->BlockID.Key() == key) return held;
  // A counted conflicting vote may sit only in its block's tally while votes_ keeps another one,
  // and a vote displaced from votes_ by the majority block stays only in its tally. Looking in
  // votes_ alone would miss both, and the repeat would be taken for a new vote.
  auto it = votesByBlock_.find(key);
  if (it != votesByBlock_.end() && it->second.votes[static_cast<size_t>(index)])
    return it->second.votes[static_cast<size_t>(index)];
  return nullptr;
}

std::pair<bool, Error> VoteSet::AddVote(const VotePtr& vote) {
  std::lock_guard<std::mutex> lock(mtx_);
  if (!vote) return {false, ErrVoteNil};
  std::string key = vote->BlockID.Key();
  int32_t idx = vote->ValidatorIndex;
  if (idx < 0) return {false, fe::WithCause("index < 0: invalid validator index", ErrVoteInvalidValidatorIndex)};
  if (vote->ValidatorAddress.empty())
    return {false, fe::WithCause("empty address: invalid validator address", ErrVoteInvalidValidatorAddress)};
  // The tallies are kept per block only, so a vote of another height, round or type has to be
  // stopped here or it would be counted with the rest.
  if (vote->Height != height_ || vote->Round != round_ || vote->Type != type_) {
    return {false, fe::WithCause(fmt::format("expected {}/{}/{}, but got {}/{}/{}: unexpected step", height_, round_,
                                             type_, vote->Height, vote->Round, vote->Type),
                                 ErrVoteUnexpectedStep)};
  }
  // Must come before the access to Validators below, which is unchecked. With four validators,
  // index 3 is the last one accepted.
  if (idx >= size_) {
    return {false, fe::WithCause(fmt::format("cannot find validator {} in valSet of size {}: invalid validator index",
                                             idx, size_),
                                 ErrVoteInvalidValidatorIndex)};
  }
  // The record itself: nothing here changes it, and a copy per vote would
  // cost more than the checks.
  const ValidatorPtr& val = vals_->Validators[static_cast<size_t>(idx)];
  if (!(val->Address == vote->ValidatorAddress)) {
    return {false, fe::WithCause(fmt::format("vote.ValidatorAddress ({}) does not match address ({}) for "
                                             "vote.ValidatorIndex ({})\nEnsure the genesis file is correct across all "
                                             "validators: invalid validator address",
                                             vote->ValidatorAddress.String(), val->Address.String(), idx),
                                 ErrVoteInvalidValidatorAddress)};
  }
  // Looked up before any signature is verified, so a repeat, which gossip delivers often, costs no
  // cryptography. It also keeps exact duplicates away from addVerifiedVote, which aborts on them.
  if (auto existing = getVote(idx, key)) {
    if (existing->Signature == vote->Signature) return {false, Error()};
    return {false, fe::WithCause(fmt::format("existing vote: {}; new vote: {}: non-deterministic signature",
                                             existing->String(), vote->String()),
                                 ErrVoteNonDeterministicSignature)};
  }
  if (extensions_enabled_) {
    if (auto err = vote->VerifyVoteAndExtension(chain_id_, *val->PubKey)) {
      return {false, fe::WithCause(fmt::format("failed to verify extended vote with ChainID {} and PubKey {}: {}",
                                               chain_id_, val->PubKey->String(), err.Message()),
                                   err)};
    }
  } else {
    if (auto err = vote->Verify(chain_id_, *val->PubKey)) {
      return {false, fe::WithCause(fmt::format("failed to verify vote with ChainID {} and PubKey {}: {}", chain_id_,
                                               val->PubKey->String(), err.Message()),
                                   err)};
    }
    // Nothing in this branch verifies an extension, so a vote carrying one is refused even though
    // its own signature is good.
    if (!vote->Extension.empty() || !vote->ExtensionSignature.empty()) {
      return {false, fe::Newf("unexpected vote extension data present in vote; ext_len {}, sig_len {}",
                              vote->Extension.size(), vote->ExtensionSignature.size())};
    }
  }
  auto [added, conflicting] = addVerifiedVote(vote, key, val->VotingPower);
  // `added` is passed on with the error: a conflicting vote may have been counted, and the caller
  // learns of both. The held vote goes first, as the error type expects.
  if (conflicting) return {added, NewConflictingVoteError(conflicting, vote)};
  // addVerifiedVote returns false only together with a conflicting vote, so reaching this with
  // `added` false means its logic was broken.
  if (!added) throw Panic("Expected to add non-conflicting vote");
  return {true, Error()};
}

// Records a vote that has passed every check in AddVote. Returns whether it was counted in its
// block's tally, and the validator's earlier vote for another block if there was one.
std::pair<bool, VotePtr> VoteSet::addVerifiedVote(const VotePtr& vote, const std::string& key, int64_t power) {
  size_t idx = static_cast<size_t>(vote->ValidatorIndex);
  VotePtr conflicting;
  if (auto& existing = votes_[idx]) {
    if (existing->BlockID == vote->BlockID) throw Panic("addVerifiedVote does not expect duplicate votes");
    conflicting = existing;
    // Once a majority block is known, votes_ prefers votes for it, because commits are built from
    // votes_. The slot changes here even if the tally below then declines the vote.
    if (maj23_ && *maj23_ == vote->BlockID) {
      votes_[idx] = vote;
      votesBitArray_->SetIndex(static_cast<int64_t>(idx), true);
    }
  } else {
    votes_[idx] = vote;
    votesBitArray_->SetIndex(static_cast<int64_t>(idx), true);
    // Only a validator's first vote adds to sum_. A conflicting one does not, so no validator's
    // power counts twice in the overall sum.
    sum_ += power;
  }
  auto it = votesByBlock_.find(key);
  if (it != votesByBlock_.end()) {
    if (conflicting && !it->second.peerMaj23) return {false, conflicting};
  } else {
    // A conflicting vote never opens a tally of its own. Otherwise one validator signing many
    // blocks could make the map grow without limit; as it is, only first votes and peers' claims,
    // one per peer, add entries.
    if (conflicting) return {false, conflicting};
    it = votesByBlock_.emplace(key, newBlockVotes(false)).first;
  }
  auto& bv = it->second;
  int64_t old_sum = bv.sum;
  // The smallest whole power above two thirds. For a total of 40, 80 / 3 gives 26, so the quorum
  // is 27; for a total of 9 it is 7, since exactly 6 is not enough.
  int64_t quorum = total() * 2 / 3 + 1;
  // Guards the tally against counting one validator's power twice for the same block.
  if (!bv.votes[idx]) {
    bv.bitArray->SetIndex(static_cast<int64_t>(idx), true);
    bv.votes[idx] = vote;
    bv.sum += power;
  }
  // True only for the vote that crosses the quorum. With four validators of power 10, the third
  // vote moves the tally from 20 to 30, past 27. The test on maj23_ keeps the first majority block
  // for good, even if a second tally crosses later.
  if (old_sum < quorum && bv.sum >= quorum && !maj23_) {
    maj23_ = vote->BlockID;
    // Moves the votes for the majority block into the main slots. A validator that voted first for
    // X and then for Y, with Y claimed by a peer, has X in its slot until Y wins; without this
    // step a commit for Y would show it as absent. votesBitArray_ needs no change, as those slots
    // were already filled.
    for (size_t i = 0; i < bv.votes.size(); ++i)
      if (bv.votes[i]) votes_[i] = bv.votes[i];
  }
  return {true, conflicting};
}

// Each peer gets one claim. Repeating it is harmless, while a different block is an error and
// leaves the first claim in place.
Error VoteSet::SetPeerMaj23(const P2PID& peer, const ::engine::types::BlockID& block_id) {
  std::lock_guard<std::mutex> lock(mtx_);
  std::string key = block_id.Key();
  if (auto it = peerMaj23s_.find(peer); it != peerMaj23s_.end()) {
    if (it->second == block_id) return Error();
    return fe::Newf("setPeerMaj23: Received conflicting blockID from peer {}. Got {}, expected {}", peer,
                    block_id.String(), it->second.String());
  }
  peerMaj23s_.emplace(peer, block_id);
  auto it = votesByBlock_.find(key);
  if (it != votesByBlock_.end()) {
    // Votes already counted stay. Conflicting votes declined before the claim were not kept in
    // this tally, so they count only if they are delivered again.
    it->second.peerMaj23 = true;
  } else {
    votesByBlock_.emplace(key, newBlockVotes(true));
  }
  return Error();
}

// Empty slots are skipped, so a position in the result is not a validator index: with slots 0 and
// 2 filled, the second element is validator 2's vote. The votes are copies, unlike those from
// GetByIndex.
std::vector<VotePtr> VoteSet::List() const {
  std::lock_guard<std::mutex> lock(mtx_);
  std::vector<VotePtr> out;
  for (const auto& v : votes_)
    if (v) out.push_back(v->Copy());
  return out;
}

// Returns a copy, since AddVote goes on setting bits in the original after the lock is released.
BitArrayPtr VoteSet::BitArray() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return engine::libs::bits::Copy(votesBitArray_.get());
}

// Null means the block has no tally. A block that was only claimed by a peer has one, with no bits
// set yet.
BitArrayPtr VoteSet::BitArrayByBlockID(const ::engine::types::BlockID& block_id) const {
  std::lock_guard<std::mutex> lock(mtx_);
  auto it = votesByBlock_.find(block_id.Key());
  if (it == votesByBlock_.end()) return nullptr;
  return engine::libs::bits::Copy(it->second.bitArray.get());
}

// Null for a validator that has not voted. The result is the held vote itself, shared with the
// set, so callers must not change it.
VotePtr VoteSet::GetByIndex(int32_t index) const {
  std::lock_guard<std::mutex> lock(mtx_);
  if (index < 0 || index >= size_) throw Panic(fmt::format("vote index {} out of range [0, {})", index, size_));
  return votes_[static_cast<size_t>(index)];
}

// Null means that the validator is known but has not voted.
VotePtr VoteSet::GetByAddress(std::string_view address) const {
  std::lock_guard<std::mutex> lock(mtx_);
  auto [idx, val] = vals_->GetByAddressMut(address);
  if (!val) throw Panic("GetByAddress(address) returned nil");
  return votes_[static_cast<size_t>(idx)];
}

bool VoteSet::HasTwoThirdsMajority() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return maj23_.has_value();
}

bool VoteSet::IsCommit() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return type_ == PrecommitType && maj23_.has_value();
}

// Counts votes for all blocks together, so it can hold with no majority block: of a total of 40,
// votes of 20 for X and 10 for Y give 30 > 26, yet neither block reaches 27.
bool VoteSet::HasTwoThirdsAny() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return sum_ > total() * 2 / 3;
}

// Conflicting votes cannot push sum_ past the total, because each validator adds its power once. A
// set with no validators compares 0 with 0 and is true.
bool VoteSet::HasAll() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return sum_ == total();
}

// The flag is what tells the cases apart: a zero block ID with true is a majority of votes for no
// block, and with false there is no majority yet.
std::pair<::engine::types::BlockID, bool> VoteSet::TwoThirdsMajority() const {
  std::lock_guard<std::mutex> lock(mtx_);
  if (maj23_) return {*maj23_, true};
  return {::engine::types::BlockID{}, false};
}

std::shared_ptr<ExtendedCommit> VoteSet::MakeExtendedCommit(const ACIParams& params) const {
  std::lock_guard<std::mutex> lock(mtx_);
  if (type_ != PrecommitType) throw Panic("Cannot MakeExtendCommit() unless VoteSet.Type is PrecommitType");
  if (!maj23_) throw Panic("Cannot MakeExtendCommit() unless a blockhash has +2/3");
  auto ec = std::make_shared<ExtendedCommit>();
  ec->Height = height_;
  ec->Round = round_;
  ec->BlockID = *maj23_;
  ec->ExtendedSignatures.reserve(votes_.size());
  for (const auto& v : votes_) {
    auto sig = VoteExtendedCommitSig(v.get());
    // Keeps one slot per validator but blanks votes for other blocks, whose signatures do not
    // cover the commit's block. Votes for no block keep their own flag. Reading v is fine here, as
    // a null vote gives an absent slot and never the commit flag.
    if (sig.Sig.BlockIDFlag == BlockIDFlagCommit && !(v->BlockID == *maj23_)) sig = NewExtendedCommitSigAbsent();
    ec->ExtendedSignatures.push_back(std::move(sig));
  }
  // The slots must agree with whether extensions are enabled at this height. A mismatch aborts, so
  // no inconsistent commit is returned.
  if (auto err = ec->EnsureExtensions(params.VoteExtensionsEnabled(height_))) {
    throw Panic(fe::WithCause(
        fmt::format("problem with vote extension data when making extended commit of height {}; {}", height_,
                    err.Message()),
        err));
  }
  return ec;
}

// Share of the total power that has voted, for whatever block. The zero test avoids 0.0 / 0.0,
// which would print as NaN.
double VoteSet::fraction() const {
  int64_t t = total();
  return t == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(t);
}

std::vector<std::string> VoteSet::voteStrings() const {
  std::vector<std::string> out;
  out.reserve(votes_.size());
  // Qualified with the namespace because the member String would otherwise hide the free function,
  // which also accepts a null vote.
  for (const auto& v : votes_) out.push_back(types::String(v.get()));
  return out;
}

std::vector<std::string> VoteSet::VoteStrings() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return voteStrings();
}

std::string VoteSet::peerMaj23sString() const {
  std::string out = "map[";
  bool first = true;
  // The map is ordered by peer ID, so equal claims always print in the same order.
  for (const auto& [peer, bid] : peerMaj23s_) {
    if (!first) out += ' ';
    first = false;
    out += peer + ":" + bid.String();
  }
  return out + "]";
}

std::string VoteSet::bitArrayString() const {
  // For example, 30 of 40 ends in "30/40 = 0.75".
  return fmt::format("{} {}/{} = {:.2f}", engine::libs::bits::StringIndented(votesBitArray_.get(), ""), sum_, total(),
                     fraction());
}

std::string VoteSet::BitArrayString() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return bitArrayString();
}

framework::errors::Result<std::string> VoteSet::MarshalJSON() const {
  VoteSetJSON j;
  {
    // The lock covers only the copying into `j`, so votes are not held up while the JSON is
    // encoded. The lower-case helpers are used because the public ones would lock the mutex again.
    std::lock_guard<std::mutex> lock(mtx_);
    j.Votes = voteStrings();
    j.VotesBitArray = bitArrayString();
    j.PeerMaj23s = peerMaj23s_;
  }
  return engine::libs::json::Marshal(j);
}

std::string VoteSet::StringIndented(std::string_view indent) const {
  std::lock_guard<std::mutex> lock(mtx_);
  std::string sep = "\n" + std::string(indent) + "  ";
  std::string votes;
  auto strs = voteStrings();
  for (size_t i = 0; i < strs.size(); ++i) {
    if (i) votes += sep;
    votes += strs[i];
  }
  return fmt::format("VoteSet{{\n{}  H:{} R:{} T:{}\n{}  {}\n{}  {}\n{}  {}\n{}}}", indent, height_, round_,
                     SignedMsgTypeString(type_), indent, votes, indent,
                     engine::libs::bits::String(votesBitArray_.get()), indent, peerMaj23sString(), indent);
}

// The number in parentheses is the share of all votes cast, not the share held by the block
// printed before it.
std::string VoteSet::StringShort() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return fmt::format("VoteSet{{H:{} R:{} T:{} +2/3:{}({}) {} {}}}", height_, round_, SignedMsgTypeString(type_),
                     maj23_ ? maj23_->String() : "<nil>", fraction(),
                     engine::libs::bits::String(votesBitArray_.get()), peerMaj23sString());
}

std::string VoteSet::LogString() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return fmt::format("Votes:{}/{}({:.3f})", sum_, total(), fraction());
}

// ---- votes and vote sets from commits ----

namespace {

// Rebuilds the precommit behind one commit slot. Height and round come from the commit, the rest
// from the slot, whose flag decides which block ID the vote carries. The extension fields stay
// empty for the caller to fill.
Vote slotVote(int64_t height, int32_t round, const ::engine::types::BlockID& commit_bid, const CommitSig& sig,
              int32_t index) {
  Vote v;
  v.Type = PrecommitType;
  v.Height = height;
  v.Round = round;
  v.BlockID = sig.BlockID(commit_bid);
  v.Timestamp = sig.Timestamp;
  v.ValidatorAddress = sig.ValidatorAddress;
  v.ValidatorIndex = index;
  v.Signature = sig.Signature;
  return v;
}

template <typename Sigs>
void checkIndex(const Sigs& sigs, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= sigs.size())
    throw Panic(fmt::format("commit slot {} out of range [0, {})", index, sigs.size()));
}

}  // namespace

VotePtr CommitGetVote(const Commit& commit, int32_t index) {
  checkIndex(commit.Signatures, index);
  return std::make_shared<Vote>(
      slotVote(commit.Height, commit.Round, commit.BlockID, commit.Signatures[static_cast<size_t>(index)], index));
}

VotePtr ExtendedCommitGetExtendedVote(const ExtendedCommit& commit, int32_t index) {
  checkIndex(commit.ExtendedSignatures, index);
  const auto& es = commit.ExtendedSignatures[static_cast<size_t>(index)];
  auto v = std::make_shared<Vote>(slotVote(commit.Height, commit.Round, commit.BlockID, es.Sig, index));
  v->Extension = es.Extension;
  v->ExtensionSignature = es.ExtensionSignature;
  return v;
}

// Sign bytes are made per slot, because slots of one commit can differ in timestamp and in the
// block ID their flag selects.
std::string CommitVoteSignBytes(const Commit& commit, std::string_view chain_id, int32_t index) {
  return VoteSignBytes(chain_id, CommitGetVote(commit, index)->ToProto());
}

namespace {

// Shared by both kinds of commit. Every slot that is not absent goes through AddVote, so its
// address and signatures are verified again. It does not require a two-thirds majority: a commit
// with too few votes still yields a set, and the caller has to ask HasTwoThirdsMajority.
template <typename GetVote>
fe::Result<VoteSetPtr> replay(std::string_view chain_id, int64_t height, int32_t round, size_t slots,
                              const ValidatorSetPtr& vals, bool extended, GetVote get_vote,
                              const std::function<uint8_t(size_t)>& flag, const char* validate_text,
                              const char* add_text) {
  // Tested ahead of the constructor, which would abort for height 0 where this function promises
  // an error.
  if (height == 0) return fe::Fail(fe::New("Cannot make VoteSet for height == 0, doesn't make sense."));
  auto vs = std::make_shared<VoteSet>(std::string(chain_id), height, round, PrecommitType, vals, extended);
  for (size_t i = 0; i < slots; ++i) {
    // The slot number is the validator index, so skipping an absent slot leaves the later votes at
    // their own indexes.
    if (flag(i) == BlockIDFlagAbsent) continue;
    VotePtr vote;
    try {
      vote = get_vote(static_cast<int32_t>(i));
      if (auto err = vote->ValidateBasic())
        return fe::Fail(fe::WithCause(fmt::format("{}: {}", validate_text, err.Message()), err));
    } catch (const Panic& p) {
      // A slot flag no vote can carry.
      return fe::Fail(fe::Newf("{}: {}", validate_text, p.what()));
    }
    auto [added, err] = vs->AddVote(vote);
    // Each slot has its own index, so a duplicate or conflict cannot arise here, and a vote that
    // was not added is a failure even without an error.
    if (!added || err) {
      if (err) return fe::Fail(fe::WithCause(fmt::format("{}: {}", add_text, err.Message()), err));
      return fe::Fail(fe::Newf("{}: <nil>", add_text));
    }
  }
  return vs;
}

}  // namespace

fe::Result<VoteSetPtr> CommitToVoteSet(std::string_view chain_id, const Commit& commit, ValidatorSetPtr vals) {
  return replay(
      chain_id, commit.Height, commit.Round, commit.Signatures.size(), vals, false,
      [&](int32_t i) { return CommitGetVote(commit, i); },
      [&](size_t i) { return commit.Signatures[i].BlockIDFlag; }, "failed to validate vote reconstructed from commit",
      "failed to reconstruct vote set from commit");
}

// With `true`, each precommit for a block must also carry a valid extension signature, or the
// whole conversion fails.
fe::Result<VoteSetPtr> ExtendedCommitToExtendedVoteSet(std::string_view chain_id, const ExtendedCommit& commit,
                                                       ValidatorSetPtr vals) {
  return replay(
      chain_id, commit.Height, commit.Round, commit.ExtendedSignatures.size(), vals, true,
      [&](int32_t i) { return ExtendedCommitGetExtendedVote(commit, i); },
      [&](size_t i) { return commit.ExtendedSignatures[i].Sig.BlockIDFlag; },
      "failed to validate vote reconstructed from LastCommit", "failed to reconstruct vote set from extended commit");
}

// The copy lets callers change the result without touching the array the commit returned.
BitArrayPtr ExtendedCommitReader::BitArray() const { return engine::libs::bits::Copy(ec_->BitArray().get()); }

}  // namespace engine::types
