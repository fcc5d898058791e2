// Votes entering the state, the node's own votes, and the signer checks.
#include <fmt/format.h>

#include "engine/consensus/state.h"
#include "engine/consensus/state_internal.h"
#include "engine/types/time/time.h"
#include "framework/errors/panic.h"

namespace engine::consensus {

namespace fe = framework::errors;
namespace et = ::engine::types;
using engine::libs::log::NewLazySprintf;
using framework::errors::Panic;

namespace {
// A nil vote carries a zero block ID, meaning the validator voted for no block in that round. Nil
// precommits carry no extension, so the extension steps below all test for this first.
bool isNil(const et::BlockID& id) { return id.IsZero(); }
}  // namespace

// Empty when no public key is loaded. In addVote a vote's address then fails to match, so a node
// without a key of its own checks the extension of every non-nil precommit it receives.
et::HexBytes State::ownAddress() const {
  return privValidatorPubKey_ ? privValidatorPubKey_->Address() : et::HexBytes();
}

// Asked per height, since the consensus parameters can switch extensions on at a given height.
// Callers pass the vote's own height.
bool State::extensionsEnabled(int64_t height) const {
  return state_.ConsensusParams.ACI.VoteExtensionsEnabled(height);
}

// Wraps addVote and sorts its errors into evidence, peer faults, harmless cases and the rest. The
// bool can be true together with an error: a conflicting vote may still have been counted, so
// callers must read both values.
std::pair<bool, Error> State::tryAddVote(const et::VotePtr& vote, const std::string& peer_id) {
  auto [added, err] = addVote(vote, peer_id);
  if (!err) return {added, Error()};
  if (const auto* conflict = fe::As<et::ErrVoteConflictingVotes>(err)) {
    // Without the node's own key it is impossible to tell whether the conflicting votes came from
    // this validator, so this is decided before anything is reported.
    if (!privValidatorPubKey_) return {false, ErrPubKeyIsNotSet};
    // A conflict under the node's own address is logged loudly and returned, but never handed to
    // the evidence pool, so the node does not report itself.
    if (vote->ValidatorAddress == ownAddress()) {
      logger()->Error("found conflicting vote from ourselves; did you unsafe_reset a validator?",
                      {"height", vote->Height, "round", vote->Round, "type", vote->Type});
      return {added, err};
    }
    if (evpool_) evpool_->ReportConflictingVotes(conflict->VoteA, conflict->VoteB);
    logger()->Debug("found and sent conflicting votes to the evidence pool",
                    {"vote_a", NewLazySprintf("{}", conflict->VoteA->String()), "vote_b",
                     NewLazySprintf("{}", conflict->VoteB->String())});
    return {added, err};
  }
  if (fe::Is(err, et::ErrVoteNonDeterministicSignature)) {
    // The vote set does not check the second signature, and one it has not
    // checked proves nothing: verify it here. A bad one is the sending
    // peer's fault (never the validator's, so never evidence); a good one
    // only shows a signer that is not deterministic.
    const bool lastCommit = vote->Height + 1 == rs_.Height;
    // A vote one height behind was cast by the previous validator set, and its index is only
    // meaningful there. With the state at height 8, a vote for height 7 is looked up in
    // LastValidators and one for height 8 in Validators.
    const auto& vals = lastCommit ? rs_.LastValidators : rs_.Validators;
    auto [addr, val] = vals ? vals->GetByIndex(vote->ValidatorIndex) : std::pair<std::optional<et::HexBytes>, et::ValidatorPtr>{};
    Error bad = val ? vote->Verify(state_.ChainID, *val->PubKey) : ErrInvalidVote::New("unknown validator index");
    if (bad) {
      logger()->Info("vote with an invalid second signature", {"peer", peer_id, "err", bad});
      // Only votes from a peer can be blamed on one; the node's own votes arrive with an empty
      // peer ID (see signAddVote).
      if (peerFault_ && !peer_id.empty()) peerFault_(peer_id, bad);
      return {false, fe::WithCause("invalid signature on a repeated vote: " + bad.Message(), bad)};
    }
    logger()->Debug("vote has non-deterministic signature", {"err", err});
    return {added, Error()};
  }
  if (fe::Is(err, et::ErrInvalidVoteExtension)) {
    logger()->Debug("vote has invalid extension");
    return {added, Error()};
  }
  logger()->Info("failed attempting to add vote", {"err", err});
  // The cause is replaced by a general error here, so the log line above is the only place that
  // keeps it.
  return {added, ErrAddingVote};
}

// Adds the vote to the last commit or to the current height's vote set, then runs whatever step
// change the new tally allows. False with no error means the vote was dropped or was a duplicate;
// false with an error means it was refused.
std::pair<bool, Error> State::addVote(const et::VotePtr& vote, const std::string& peer_id) {
  logger()->Debug("Adding vote", {"vote_height", vote->Height, "vote_type", vote->Type, "val_index",
                                  vote->ValidatorIndex, "cs_height", rs_.Height, "extLen", vote->Extension.size(),
                                  "extSigLen", vote->ExtensionSignature.size(), "peer_id", peer_id});

  // Counts as late for the metric only. The vote is still processed, because a precommit majority
  // from an earlier round can still commit a block.
  if (vote->Height < rs_.Height || (vote->Height == rs_.Height && vote->Round < rs_.Round)) {
    metrics_->MarkLateVote(vote->Type);
  }

  // A precommit for the previous height.
  if (vote->Height + 1 == rs_.Height && vote->Type == et::PrecommitType) {
    // Late precommits are taken only while the state waits in the NewHeight step. Once round 0 has
    // begun, the last commit must stay as it is.
    if (rs_.Step != types::RoundStepNewHeight) {
      logger()->Debug("precommit vote came in after commit timeout and has been ignored",
                      {"vote", NewLazySprintf("{}", vote->String())});
      return {false, Error()};
    }
    if (!rs_.LastCommit) {
      // The height before the chain's first: there is nothing to add it to.
      logger()->Debug("precommit for the height before the initial height dropped",
                      {"vote", NewLazySprintf("{}", vote->String())});
      return {false, Error()};
    }
    auto [added, err] = rs_.LastCommit->AddVote(vote);
    if (!added) {
      // Not added and no error is how the vote set signals a vote it already holds.
      if (!err) metrics_->DuplicateVote->Add(1);
      return {false, err};
    }
    logger()->Debug("added vote to last precommits", {"last_commit", NewLazySprintf("{}", rs_.LastCommit->StringShort())});
    if (eventBus_) {
      et::EventDataVote ev;
      ev.Vote = vote;
      if (Error e = eventBus_->PublishEventVote(ev)) return {true, e};
    }
    evsw_->FireEvent(EventVote, std::any(vote));
    // With every precommit of the last height in hand there is nothing left to wait for, so round
    // 0 starts without the rest of the commit timeout.
    if (config_.SkipTimeoutCommit && rs_.LastCommit->HasAll()) enterNewRound(rs_.Height, 0);
    return {true, Error()};
  }

  if (vote->Height != rs_.Height) {
    logger()->Debug("vote ignored and not added",
                    {"vote_height", vote->Height, "cs_height", rs_.Height, "peer", peer_id});
    return {false, Error()};
  }

  const bool extEnabled = extensionsEnabled(vote->Height);
  if (extEnabled) {
    // The node's own extension is skipped because signVote has already run a non-empty one through
    // the application.
    if (vote->Type == et::PrecommitType && !isNil(vote->BlockID) && vote->ValidatorAddress != ownAddress()) {
      const int32_t n = state_.Validators->Size();
      auto [addr, val] = state_.Validators->GetByIndex(vote->ValidatorIndex);
      if (!val) {
        logger()->Info("Peer sent us vote with invalid ValidatorIndex",
                       {"peer", peer_id, "validator_index", vote->ValidatorIndex, "len_validators", n});
        return {false, ErrInvalidVote::New(
                           fmt::format("ValidatorIndex {} is out of bounds [0, {})", vote->ValidatorIndex, n))};
      }
      // The extension's signature is checked before the application sees the extension, so the
      // application is only asked about data the validator really signed.
      if (Error err = vote->VerifyExtension(state_.ChainID, *val->PubKey)) return {false, err};
      Error verr = blockExec_->VerifyVoteExtension(framework::core::Background(), *vote);
      metrics_->MarkVoteExtensionReceived(!verr);
      if (verr) return {false, verr};
    }
  } else if (!vote->Extension.empty() || !vote->ExtensionSignature.empty()) {
    return {false, fe::Newf("received vote with vote extension for height {} (extensions disabled) from peer ID {}",
                            vote->Height, peer_id)};
  }

  // Kept because the enter calls below may move rs_ on, while they must still be given the height
  // this vote belongs to.
  const int64_t height = rs_.Height;
  auto [added, addErr] = rs_.Votes->AddVote(vote, peer_id, extEnabled);
  if (!added) {
    if (!addErr) metrics_->DuplicateVote->Add(1);
    return {false, addErr};
  }
  if (vote->Round == rs_.Round) {
    auto [idx, val] = state_.Validators->GetByIndex(vote->ValidatorIndex);
    if (val) metrics_->MarkVoteReceived(vote->Type, val->VotingPower, state_.Validators->TotalVotingPower());
  }

  if (eventBus_) {
    et::EventDataVote ev;
    ev.Vote = vote;
    if (Error e = eventBus_->PublishEventVote(ev)) return {true, e};
  }
  evsw_->FireEvent(EventVote, std::any(vote));

  if (vote->Type == et::PrevoteType) {
    auto prevotes = rs_.Votes->Prevotes(vote->Round);
    logger()->Debug("added vote to prevote", {"vote", NewLazySprintf("{}", vote->String()), "prevotes",
                                              NewLazySprintf("{}", prevotes->StringShort())});
    auto [blockID, ok] = prevotes->TwoThirdsMajority();
    if (ok) {
      // Releases the lock when a later round, no later than the current one, gathers +2/3 prevotes
      // for something else. Locked in round 0 and now in round 2, a majority in round 1 or 2 for
      // another block unlocks; one in round 0 does not, since it is no newer than the lock.
      if (rs_.LockedBlock && rs_.LockedRound < vote->Round && vote->Round <= rs_.Round &&
          !rs_.LockedBlock->HashesTo(blockID.Hash.Bytes())) {
        logger()->Debug("unlocking because of POL", {"locked_round", rs_.LockedRound, "pol_round", vote->Round});
        rs_.LockedRound = -1;
        rs_.LockedBlock = nullptr;
        rs_.LockedBlockParts = nullptr;
        if (eventBus_) {
          if (Error e = eventBus_->PublishEventUnlock(rs_.RoundStateEvent())) return {true, e};
        }
      }
      // Only a majority of the current round for a real block updates the valid block, and only if
      // it is newer than the recorded ValidRound.
      if (!blockID.Hash.empty() && rs_.ValidRound < vote->Round && vote->Round == rs_.Round) {
        if (et::HashesTo(rs_.ProposalBlock.get(), blockID.Hash.Bytes())) {
          logger()->Debug("updating valid block because of POL",
                          {"valid_round", rs_.ValidRound, "pol_round", vote->Round});
          rs_.ValidRound = vote->Round;
          rs_.ValidBlock = rs_.ProposalBlock;
          rs_.ValidBlockParts = rs_.ProposalBlockParts;
        } else {
          logger()->Debug("valid block we do not know about; set ProposalBlock=nil",
                          {"proposal", NewLazySprintf("{}", et::HexBytes(rs_.ProposalBlock ? rs_.ProposalBlock->Hash()
                                                                                           : et::HexBytes())),
                           "block_id", blockID.Hash});
          // The majority is for a block this node does not hold, so the one it has is dropped to
          // make room for the right one.
          rs_.ProposalBlock = nullptr;
        }
        // A part set that already has the right header is kept, together with the parts collected
        // so far. Otherwise an empty one is made from the header, ready to receive the parts of
        // the majority's block.
        if (!et::HasHeader(rs_.ProposalBlockParts.get(), blockID.PartSetHeader)) {
          rs_.ProposalBlockParts = *et::PartSet::NewPartSetFromHeader(blockID.PartSetHeader);
        }
        // Listeners get a copy of the round state, so later changes to the fields of rs_ do not
        // show in what they hold.
        evsw_->FireEvent(EventValidBlock, std::any(std::make_shared<RoundState>(rs_)));
        if (eventBus_) {
          if (Error e = eventBus_->PublishEventValidBlock(rs_.RoundStateEvent())) return {true, e};
        }
      }
    }
    // +2/3 of the power voting in a later round, even if split between blocks, shows this node is
    // behind, so it jumps to that round.
    if (rs_.Round < vote->Round && prevotes->HasTwoThirdsAny()) {
      enterNewRound(height, vote->Round);
    } else if (rs_.Round == vote->Round && types::RoundStepPrevote <= rs_.Step) {
      // A majority for nil needs no block, but one for a block needs the complete proposal.
      // Otherwise the node waits: with four equal validators, prevotes split two and one make
      // three of four voting without a majority, which starts the prevote wait.
      if (ok && (isProposalComplete() || blockID.Hash.empty())) {
        enterPrecommit(height, vote->Round);
      } else if (prevotes->HasTwoThirdsAny()) {
        enterPrevoteWait(height, vote->Round);
      }
    } else if (rs_.Proposal && 0 <= rs_.Proposal->POLRound && rs_.Proposal->POLRound == vote->Round) {
      // The proposal rests on prevotes from an earlier round, and this vote may be the one that
      // was missing. For a proposal in round 3 with POLRound 1, a late round 1 prevote can let the
      // node prevote in round 3.
      if (isProposalComplete()) enterPrevote(height, rs_.Round);
    }
  } else if (vote->Type == et::PrecommitType) {
    auto precommits = rs_.Votes->Precommits(vote->Round);
    logger()->Debug("added vote to precommit",
                    {"height", vote->Height, "round", vote->Round, "validator", vote->ValidatorAddress,
                     "vote_timestamp", NewLazySprintf("{}", vote->Timestamp.String()), "data",
                     NewLazySprintf("{}", precommits->LogString())});
    auto [blockID, ok] = precommits->TwoThirdsMajority();
    if (ok) {
      // The order matters: a majority may come from a round the node has not reached, so it enters
      // that round and its precommit step before committing.
      enterNewRound(height, vote->Round);
      enterPrecommit(height, vote->Round);
      if (!blockID.Hash.empty()) {
        enterCommit(height, vote->Round);
        // Reads rs_.Height again instead of the saved height, because enterCommit may have moved
        // the state to the next height, whose round 0 is the one to start.
        if (config_.SkipTimeoutCommit && precommits->HasAll()) enterNewRound(rs_.Height, 0);
      } else {
        enterPrecommitWait(height, vote->Round);
      }
    } else if (rs_.Round <= vote->Round && precommits->HasTwoThirdsAny()) {
      enterNewRound(height, vote->Round);
      enterPrecommitWait(height, vote->Round);
    }
  } else {
    throw Panic(fmt::format("unexpected vote type {}", vote->Type));
  }
  // A conflicting vote counted for a block a peer claimed still reports the
  // conflict.
  return {true, addErr};
}

// Returns the clock, but at least one millisecond after the block being voted on, with the locked
// block taking precedence over the proposal. If the block's time is 5.000 s and the clock reads
// 4.200 s, the vote gets 5.001 s; at 6.000 s it gets the clock.
framework::core::Time State::voteTime() {
  const auto now = et::time::Now();
  framework::core::Time minVoteTime = now;
  if (rs_.LockedBlock) {
    minVoteTime = internal::Add(rs_.LockedBlock->Header.Time, std::chrono::milliseconds(1));
  } else if (rs_.ProposalBlock) {
    minVoteTime = internal::Add(rs_.ProposalBlock->Header.Time, std::chrono::milliseconds(1));
  }
  return now > minVoteTime ? now : minVoteTime;
}

// Builds and signs a vote for the current height and round; an empty hash with a zero header makes
// it a nil vote. `block` must not be null for a non-nil precommit while extensions are enabled,
// because it is dereferenced for ExtendVote.
Result<et::VotePtr> State::signVote(int32_t type, const std::string& hash, const et::PartSetHeader& header,
                                    const et::BlockPtr& block) {
  // The log is flushed before anything is signed, so that the messages leading to this vote are on
  // disk before the signature exists and a restart can replay them.
  if (Error err = wal_->FlushAndSync()) return fe::Fail(err);
  if (!privValidatorPubKey_) return fe::Fail(ErrPubKeyIsNotSet);
  const auto addr = privValidatorPubKey_->Address();
  auto [idx, val] = rs_.Validators->GetByAddress(addr.Bytes());
  auto vote = std::make_shared<et::Vote>();
  vote->ValidatorAddress = addr;
  vote->ValidatorIndex = val ? idx : -1;
  vote->Height = rs_.Height;
  vote->Round = rs_.Round;
  vote->Timestamp = voteTime();
  vote->Type = type;
  vote->BlockID = et::BlockID{et::HexBytes(hash), header};
  const bool extEnabled = extensionsEnabled(rs_.Height);
  if (type == et::PrecommitType && !isNil(vote->BlockID) && extEnabled) {
    auto ext = blockExec_->ExtendVote(framework::core::Background(), *vote, *block, state_.Copy());
    if (!ext) return fe::Fail(ext.error());
    vote->Extension = std::string(ext->begin(), ext->end());
    if (!vote->Extension.empty()) {
      if (Error err = blockExec_->VerifyVoteExtension(framework::core::Background(), *vote)) {
        // Peers run the same check on this extension, so an application that rejects its own
        // output would have the precommit refused everywhere. Stopping here exposes that at its
        // source.
        throw Panic(fmt::format(
            "validator {} failed self-verification of its own vote extension at height {}: {}; application "
            "ExtendVote and VerifyVoteExtension handlers are inconsistent",
            addr, rs_.Height, err.Message()));
      }
    }
  }
  auto [recoverable, err] =
      et::SignAndCheckVote(*vote, *privValidator_, state_.ChainID, type == et::PrecommitType && extEnabled);
  if (err) {
    if (!recoverable) throw Panic(fmt::format("non-recoverable error when signing vote {}: {}", vote->String(), err.Message()));
    return fe::Fail(err);
  }
  return vote;
}

// Signs a vote and queues it as an internal message instead of adding it directly. A node without
// a signer, or one outside the current validator set, returns without voting.
void State::signAddVote(int32_t type, const std::string& hash, const et::PartSetHeader& header,
                        const et::BlockPtr& block) {
  if (!privValidator_) return;
  if (!privValidatorPubKey_) {
    logger()->Error("signAddVote: " + ErrPubKeyIsNotSet.Message());
    return;
  }
  if (!rs_.Validators->HasAddress(privValidatorPubKey_->Address().Bytes())) return;
  auto vote = signVote(type, hash, header, block);
  if (!vote) {
    logger()->Error("failed signing vote", {"height", rs_.Height, "round", rs_.Round, "vote",
                                            NewLazySprintf("{}/{}/{}", rs_.Height, rs_.Round, type), "err",
                                            vote.error()});
    // Without its own vote the round may never see +2/3 of anything (a lone
    // validator whose signer refuses after a restart never does), and only
    // that starts the wait of this step: start it here, so that a refusal
    // costs at most the round.
    if (type == et::PrevoteType) {
      scheduleTimeout(config_.Prevote(rs_.Round), rs_.Height, rs_.Round, types::RoundStepPrevoteWait);
    } else {
      scheduleTimeout(config_.Precommit(rs_.Round), rs_.Height, rs_.Round, types::RoundStepPrecommitWait);
    }
    return;
  }
  const auto& v = **vote;
  const bool extEnabled = extensionsEnabled(v.Height);
  // A non-nil precommit must carry an extension signature exactly when extensions are enabled. The
  // signature is tested and not the extension, because an application may return an empty
  // extension.
  if (v.Type == et::PrecommitType && !isNil(v.BlockID) && (!v.ExtensionSignature.empty()) != extEnabled) {
    throw Panic(fmt::format("vote extension absence/presence does not match extensions enabled {}!={}, height {}, "
                            "type {}",
                            !v.ExtensionSignature.empty(), extEnabled, v.Height, v.Type));
  }
  auto m = std::make_shared<VoteMessage>();
  m->Vote = *vote;
  // The empty peer ID marks the vote as the node's own.
  sendInternalMessage(msgInfo{m, ""});
  logger()->Debug("signed and pushed vote", {"height", rs_.Height, "round", rs_.Round, "vote",
                                             NewLazySprintf("{}", v.String())});
}

// Caches the signer's key for the checks above. If the signer fails, the previously cached key
// stays in place and the error is returned.
Error State::updatePrivValidatorPubKey() {
  if (!privValidator_) return {};
  auto key = privValidator_->GetPubKey();
  if (!key) return key.error();
  privValidatorPubKey_ = *key;
  return {};
}

// Looks for this validator's signature in recent commits, a sign that the same key may have been
// signing elsewhere or before a restart. Does nothing without a key or with a check height of zero
// or less.
Error State::checkDoubleSigningRisk(int64_t height) {
  const int64_t d = config_.DoubleSignCheckHeight;
  if (!privValidator_ || !privValidatorPubKey_ || d <= 0 || height <= 0) return {};
  const auto addr = privValidatorPubKey_->Address();
  // Keeps the search at height 1 or above. At height 4 with a check height of 10, `last` is 3 and
  // heights 3, 2 and 1 are read; at height 10 with a check height of 2, only 9 and 8 are.
  const int64_t last = d < height ? d : height - 1;
  for (int64_t i = 1; i <= last; ++i) {
    auto commit = blockStore_->LoadSeenCommit(height - i);
    // A height with no stored commit is skipped and the search goes on to older ones.
    if (!commit) continue;
    for (size_t idx = 0; idx < commit->Signatures.size(); ++idx) {
      const auto& sig = commit->Signatures[idx];
      // Only signatures for the committed block count; absent and nil entries do not stop the
      // node.
      if (sig.BlockIDFlag == et::BlockIDFlagCommit && sig.ValidatorAddress == addr) {
        logger()->Info("found signature from the same key",
                       {"sig", NewLazySprintf("{}", sig.String()), "idx", idx, "height", height - i});
        return ErrSignatureFoundInPastBlocks;
      }
    }
  }
  return {};
}

}  // namespace engine::consensus
