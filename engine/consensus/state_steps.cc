// The round steps from a new round to the commit, proposals and block parts,
// and the finishing of a height.
#include <fmt/format.h>

#include <exception>

#include "engine/consensus/state.h"
#include "engine/consensus/state_internal.h"
#include "engine/libs/fail/fail.h"
#include "engine/types/proto_time.h"
#include "engine/types/time/time.h"
#include "framework/errors/panic.h"
#include "olvenar/types/block.pb.h"

namespace engine::consensus {

namespace fe = framework::errors;
namespace et = ::engine::types;
using engine::libs::log::NewLazySprintf;
using framework::errors::Panic;

namespace {

// Runs `fn` when the scope ends normally (not while a fatal error unwinds).
template <typename F>
struct OnExit {
  F fn;
  // The count is taken at construction and compared with the one at destruction, instead of
  // testing for zero, so a guard built while some outer exception is already unwinding still runs
  // its function.
  int uncaught = std::uncaught_exceptions();
  ~OnExit() {
    // An early return runs `fn` just like falling off the end. A Panic thrown in the scope raises
    // the count by one, so the step is not advanced after a fatal error.
    if (std::uncaught_exceptions() == uncaught) fn();
  }
};
// Deduction guide that lets callers write `OnExit done{[&] {...}}` without naming the lambda's
// type.
template <typename F>
OnExit(F) -> OnExit<F>;

engine::libs::log::Value current(const RoundState& rs) {
  return NewLazySprintf("{}/{}/{}", rs.Height, rs.Round, std::string(rs.Step.String()));
}

// A null block gives an empty string, so the log lines of the commit steps can pass ProposalBlock
// without checking it first.
std::string hashOf(const et::BlockPtr& b) { return b ? b->Hash().Bytes() : std::string(); }

}  // namespace

// ---- entering a new round ----------------------------------------------------

void State::enterNewRound(int64_t height, int32_t round) {
  auto log = logger()->With({"height", height, "round", round});
  // Late and repeated calls are dropped here. The current round is accepted only from the new
  // height step: at round 2 of height 10, a call for round 1 is ignored, one for round 2 passes
  // only in RoundStepNewHeight, and one for round 3 goes on.
  if (rs_.Height != height || round < rs_.Round || (rs_.Round == round && rs_.Step != types::RoundStepNewHeight)) {
    log->Debug("entering new round with invalid args", {"current", current(rs_)});
    return;
  }
  const auto now = et::time::Now();
  // A start time still in the future is only logged; the round is entered all the same.
  if (rs_.StartTime > now) {
    log->Debug("need to set a buffer and log message here for sanity", {"start_time", rs_.StartTime.String(), "now",
                                                                          now.String()});
  }
  // Kept because updateRoundStep below overwrites round and step, while the log line and the round
  // metric need the values from before.
  const int64_t prevHeight = rs_.Height;
  const int32_t prevRound = rs_.Round;
  const RoundStepType prevStep = rs_.Step;

  auto validators = rs_.Validators;
  // Each skipped round moves the proposer on by one turn, so going from round 1 to round 4
  // increments by 3. This works on a copy and has to come before updateRoundStep, since afterwards
  // rs_.Round no longer holds the old round and the difference would be lost.
  if (rs_.Round < round) validators = validators->CopyIncrementProposerPriority(round - rs_.Round);
  updateRoundStep(round, types::RoundStepNewRound);
  rs_.Validators = validators;
  const auto proposer = validators->GetProposer()->PubKey->Address();
  // Round 0 keeps what is there: defaultSetProposal checks height and round but not the step, so
  // the proposal for round 0 may have arrived before this call. In later rounds the fields belong
  // to an earlier round and would make defaultSetProposal ignore the new proposal.
  if (round != 0) {
    log->Info("resetting proposal info", {"proposer", proposer});
    rs_.Proposal = nullptr;
    rs_.ProposalBlock = nullptr;
    rs_.ProposalBlockParts = nullptr;
  }
  log->Debug("entering new round", {"previous", NewLazySprintf("{}/{}/{}", prevHeight, prevRound,
                                                               std::string(prevStep.String())),
                                    "proposer", proposer});
  if (round > 0 && !replayMode_) metrics_->MarkRoundIncremented(prevStep);
  // Guards the `round + 1` on the next line, which would overflow a signed 32-bit integer.
  if (round == INT32_MAX) throw Panic("int32 overflow");
  // The vote set is kept one round ahead of the round being entered.
  rs_.Votes->SetRound(round + 1);
  // enterPrecommitWait refuses to run while this flag is set for the current round, so without the
  // reset the new round would never schedule its precommit timeout.
  rs_.TriggeredTimeoutPrecommit = false;
  if (eventBus_) {
    if (Error err = eventBus_->PublishEventNewRound(rs_.NewRoundEvent())) {
      log->Error("failed publishing new round", {"err", err});
    }
  }
  // Waiting for transactions applies to round 0 only, and not when a block is needed to carry a
  // changed app hash. Later rounds go straight to propose.
  const bool waitForTxs = config_.WaitForTxs() && round == 0 && !needProofBlock(height);
  if (waitForTxs) {
    // With a zero interval no timeout is scheduled, and the round stays in the new round step
    // until something else calls enterPropose.
    if (config_.CreateEmptyBlocksInterval > std::chrono::nanoseconds::zero()) {
      scheduleTimeout(config_.CreateEmptyBlocksInterval, height, round, types::RoundStepNewRound);
    }
    return;
  }
  enterPropose(height, round);
}

bool State::needProofBlock(int64_t height) {
  if (height == state_.InitialHeight) return true;
  // The previous block's header holds the app hash from before that block was executed. If it
  // differs from the current state's hash, executing the block changed the application state, and
  // a new block, even an empty one, is needed to record the result.
  auto meta = blockStore_->LoadBlockMeta(height - 1);
  if (!meta) {
    logger()->Info("short-circuited needProofBlock", {"height", height, "InitialHeight", state_.InitialHeight});
    return true;
  }
  return state_.AppHash != meta->Header.AppHash.Bytes();
}

// ---- propose -----------------------------------------------------------------

void State::enterPropose(int64_t height, int32_t round) {
  auto log = logger()->With({"height", height, "round", round});
  // Within the same round the step may only move forward, so a second call after the propose step
  // was reached does nothing.
  if (rs_.Height != height || round < rs_.Round || (rs_.Round == round && types::RoundStepPropose <= rs_.Step)) {
    log->Debug("entering propose step with invalid args", {"current", current(rs_)});
    return;
  }
  log->Debug("entering propose step", {"current", current(rs_)});
  // Runs on every normal return below, so a node that is no validator or is not the proposer also
  // moves to the propose step. The step is set first because enterPrevote checks it, and a
  // proposal that is already complete leads on to prevote without waiting for the timeout.
  OnExit done{[&] {
    updateRoundStep(round, types::RoundStepPropose);
    newStep();
    if (isProposalComplete()) enterPrevote(height, rs_.Round);
  }};
  // Scheduled before any of the returns below, so that nodes which only wait for a proposal also
  // get the timeout if none arrives.
  scheduleTimeout(config_.Propose(round), height, round, types::RoundStepPropose);
  if (!privValidator_) {
    log->Debug("node is not a validator");
    return;
  }
  log->Debug("node is a validator");
  if (!privValidatorPubKey_) {
    log->Error("propose step; empty priv validator public key", {"err", ErrPubKeyIsNotSet});
    return;
  }
  const auto addr = privValidatorPubKey_->Address();
  // Having a signing key is not enough: the key's address must also be in the validator set of
  // this height.
  if (!rs_.Validators->HasAddress(addr.Bytes())) {
    log->Debug("node is not a validator", {"addr", addr, "vals", NewLazySprintf("{}", rs_.Validators->String())});
    return;
  }
  const auto proposer = rs_.Validators->GetProposer()->Address;
  if (proposer == addr) {
    log->Debug("propose step; our turn to propose", {"proposer", proposer});
    decideProposal(height, round);
  } else {
    log->Debug("propose step; not our turn to propose", {"proposer", proposer});
  }
}

bool State::isProposalComplete() {
  if (!rs_.Proposal || !rs_.ProposalBlock) return false;
  // A negative POLRound means the proposal refers to no earlier round, and the block alone
  // completes it. Otherwise the +2/3 prevotes of that round must be here too: a proposal of round
  // 4 with POLRound 2 stays incomplete until round 2 has its prevote majority.
  if (rs_.Proposal->POLRound < 0) return true;
  auto prevotes = rs_.Votes->Prevotes(rs_.Proposal->POLRound);
  return prevotes && prevotes->HasTwoThirdsMajority();
}

Result<et::BlockPtr> State::createProposalBlock() {
  if (!privValidator_) return fe::Fail(ErrNilPrivValidator);
  std::shared_ptr<et::ExtendedCommit> lastExtCommit;
  // The first height has no block before it and so gets an empty commit. At later heights a
  // proposal needs the +2/3 precommits of the previous height; without them an error is returned
  // and no block is built.
  if (rs_.Height == state_.InitialHeight) {
    lastExtCommit = std::make_shared<et::ExtendedCommit>();
  } else if (rs_.LastCommit && rs_.LastCommit->HasTwoThirdsMajority()) {
    lastExtCommit = rs_.LastCommit->MakeExtendedCommit(state_.ConsensusParams.ACI);
  } else {
    return fe::Fail(ErrProposalWithoutPreviousCommit);
  }
  if (!privValidatorPubKey_) {
    return fe::Fail(fe::WithCause("propose step; empty priv validator public key, error: " + ErrPubKeyIsNotSet.Message(),
                                  ErrPubKeyIsNotSet));
  }
  auto block = blockExec_->CreateProposalBlock(framework::core::Background(), rs_.Height, state_, *lastExtCommit,
                                               privValidatorPubKey_->Address());
  // Unlike the missing preconditions above, which the caller logs and survives, a failure of the
  // block executor is fatal.
  if (!block) throw Panic(block.error());
  return *block;
}

void State::defaultDecideProposal(int64_t height, int32_t round) {
  et::BlockPtr block;
  std::shared_ptr<et::PartSet> parts;
  // A block already known to have +2/3 prevotes at this height is proposed again instead of
  // building a new one. ValidRound then goes into the proposal as its POL round, which is what
  // isProposalComplete checks on the receiving side.
  if (rs_.ValidBlock) {
    block = rs_.ValidBlock;
    parts = rs_.ValidBlockParts;
  } else {
    auto b = createProposalBlock();
    if (!b) {
      logger()->Error("unable to create proposal block", {"error", b.error()});
      return;
    }
    if (!*b) throw Panic("Method createProposalBlock should not provide a nil block without errors");
    block = *b;
    metrics_->ProposalCreateCount->Add(1);
    auto ps = block->MakePartSet(et::BlockPartSizeBytes);
    if (!ps) {
      logger()->Error("unable to create proposal block part set", {"error", ps.error()});
      return;
    }
    parts = *ps;
  }
  // The proposal must not be signed before everything it depends on is on
  // disk.
  if (Error err = wal_->FlushAndSync()) logger()->Error("failed flushing WAL to disk");

  et::BlockID id{block->Hash(), parts->Header()};
  auto proposal = et::NewProposal(height, round, rs_.ValidRound, id, et::time::Now());
  auto pb = proposal->ToProto();
  // The signer works on the protobuf form, so the signature, and below it the timestamp, must be
  // copied back into `proposal`. On failure nothing is sent and the round goes on without a
  // proposal from this node; during replay the failure is not logged.
  if (Error err = privValidator_->SignProposal(state_.ChainID, pb)) {
    if (!replayMode_) {
      logger()->Error("propose step; failed signing proposal", {"height", height, "round", round, "err", err});
    }
    return;
  }
  proposal->Signature = pb.signature();
  // A signer that signed this step before hands back its earlier signature
  // with the timestamp it covers: without that timestamp the proposal
  // would fail its own signature check.
  if (auto ts = et::TimeFromProto(pb.timestamp())) proposal->Timestamp = *ts;
  // The node's own proposal is not written to rs_ here but queued like a received message, with an
  // empty peer id. It goes before the parts because defaultSetProposal creates the part set, and
  // addProposalBlockPart drops parts while there is none.
  auto pm = std::make_shared<ProposalMessage>();
  pm->Proposal = proposal;
  sendInternalMessage(msgInfo{pm, ""});
  for (uint32_t i = 0; i < parts->Total(); ++i) {
    auto bm = std::make_shared<BlockPartMessage>();
    bm->Height = rs_.Height;
    bm->Round = rs_.Round;
    bm->Part = parts->GetPart(i);
    sendInternalMessage(msgInfo{bm, ""});
  }
  logger()->Debug("signed proposal", {"height", height, "round", round, "proposal",
                                      NewLazySprintf("{}", proposal->String())});
}

// ---- prevote -----------------------------------------------------------------

void State::enterPrevote(int64_t height, int32_t round) {
  auto log = logger()->With({"height", height, "round", round});
  if (rs_.Height != height || round < rs_.Round || (rs_.Round == round && types::RoundStepPrevote <= rs_.Step)) {
    log->Debug("entering prevote step with invalid args", {"current", current(rs_)});
    return;
  }
  // The step moves to prevote only after doPrevote has returned. If doPrevote throws, for example
  // because ProcessProposal failed, the step stays where it was.
  OnExit done{[&] {
    updateRoundStep(round, types::RoundStepPrevote);
    newStep();
  }};
  log->Debug("entering prevote step", {"current", current(rs_)});
  doPrevote(height, round);
}

void State::defaultDoPrevote(int64_t height, int32_t round) {
  auto log = logger()->With({"height", height, "round", round});
  // A lock takes precedence over the current proposal: the locked block is prevoted even if
  // another block is proposed in this round, and the proposal is not even validated.
  if (rs_.LockedBlock) {
    log->Debug("prevote step; already locked on a block; prevoting locked block");
    signAddVote(et::PrevoteType, rs_.LockedBlock->Hash().Bytes(), rs_.LockedBlockParts->Header(), nullptr);
    return;
  }
  // A nil vote is written as an empty hash with an empty part set header, here and in the
  // precommit step.
  if (!rs_.ProposalBlock) {
    log->Debug("prevote step: ProposalBlock is nil");
    signAddVote(et::PrevoteType, "", et::PartSetHeader{}, nullptr);
    return;
  }
  // Validation comes before ProcessProposal, so the application is only asked about blocks that
  // passed it. An invalid block costs a nil prevote and does not stop the node.
  if (Error err = blockExec_->ValidateBlock(state_, rs_.ProposalBlock)) {
    log->Error("prevote step: consensus deems this block invalid; prevoting nil", {"err", err});
    signAddVote(et::PrevoteType, "", et::PartSetHeader{}, nullptr);
    return;
  }
  auto accepted = blockExec_->ProcessProposal(*rs_.ProposalBlock, state_);
  // Three outcomes are kept apart: an error from the application is fatal, a rejection leads to a
  // nil prevote, and an acceptance leads to a prevote for the block.
  if (!accepted) {
    throw Panic(fmt::format("state machine returned an error ({}) when calling ProcessProposal",
                            accepted.error().Message()));
  }
  metrics_->MarkProposalProcessed(*accepted);
  if (*accepted) {
    log->Debug("prevote step: ProposalBlock is valid");
    signAddVote(et::PrevoteType, rs_.ProposalBlock->Hash().Bytes(), rs_.ProposalBlockParts->Header(), nullptr);
    return;
  }
  log->Error(
      "prevote step: state machine rejected a proposed block; this should not happen:the proposer may be "
      "misbehaving; prevoting nil");
  signAddVote(et::PrevoteType, "", et::PartSetHeader{}, nullptr);
}

void State::enterPrevoteWait(int64_t height, int32_t round) {
  auto log = logger()->With({"height", height, "round", round});
  if (rs_.Height != height || round < rs_.Round ||
      (rs_.Round == round && types::RoundStepPrevoteWait <= rs_.Step)) {
    log->Debug("entering prevote wait step with invalid args", {"current", current(rs_)});
    return;
  }
  auto prevotes = rs_.Votes->Prevotes(round);
  // The caller must have seen +2/3 of the voting power prevote, no matter for what. With four
  // equal validators, two prevotes for A and one for B are enough to wait, though neither block
  // has a majority.
  if (!prevotes || !prevotes->HasTwoThirdsAny()) {
    throw Panic(fmt::format("entering prevote wait step ({}/{}), but prevotes does not have any +2/3 votes", height,
                            round));
  }
  log->Debug("entering prevote wait step", {"current", current(rs_)});
  OnExit done{[&] {
    updateRoundStep(round, types::RoundStepPrevoteWait);
    newStep();
  }};
  scheduleTimeout(config_.Prevote(round), height, round, types::RoundStepPrevoteWait);
}

// ---- precommit ---------------------------------------------------------------

void State::enterPrecommit(int64_t height, int32_t round) {
  auto log = logger()->With({"height", height, "round", round});
  if (rs_.Height != height || round < rs_.Round ||
      (rs_.Round == round && types::RoundStepPrecommit <= rs_.Step)) {
    log->Debug("entering precommit step with invalid args", {"current", current(rs_)});
    return;
  }
  log->Debug("entering precommit step", {"current", current(rs_)});
  OnExit done{[&] {
    updateRoundStep(round, types::RoundStepPrecommit);
    newStep();
  }};
  const et::PartSetHeader nilHeader;
  auto prevotes = rs_.Votes->Prevotes(round);
  // Without a vote set for the round the pair is value-initialized, so `ok` is false and the case
  // is handled as no majority.
  auto [blockID, ok] = prevotes ? prevotes->TwoThirdsMajority() : std::pair<et::BlockID, bool>{};
  // No majority means no proof against the locked block, so the lock is left in place and only the
  // vote is nil.
  if (!ok) {
    if (rs_.LockedBlock) {
      log->Debug("precommit step; no +2/3 prevotes during enterPrecommit while we are locked; precommitting nil");
    } else {
      log->Debug("precommit step; no +2/3 prevotes during enterPrecommit; precommitting nil");
    }
    signAddVote(et::PrecommitType, "", nilHeader, nullptr);
    return;
  }
  publishRoundStateEvent(&et::EventBus::PublishEventPolka, "failed publishing polka");
  const auto [polRound, polID] = rs_.Votes->POLInfo();
  // The prevote majority just found is at `round`, so the latest POL round cannot be lower unless
  // the vote set is inconsistent.
  if (polRound < round) throw Panic(fmt::format("this POLRound should be {} but got {}", round, polRound));

  auto unlock = [&] {
    rs_.LockedRound = -1;
    rs_.LockedBlock = nullptr;
    rs_.LockedBlockParts = nullptr;
  };
  // `ok` with an empty hash means that +2/3 prevoted nil. Unlike a missing majority, this releases
  // the lock.
  if (blockID.Hash.empty()) {
    if (rs_.LockedBlock) {
      log->Debug("precommit step; +2/3 prevoted for nil; unlocking");
      unlock();
      publishRoundStateEvent(&et::EventBus::PublishEventUnlock, "failed publishing event unlock");
    } else {
      log->Debug("precommit step; +2/3 prevoted for nil");
    }
    signAddVote(et::PrecommitType, "", nilHeader, nullptr);
    return;
  }
  // The block stays the same and only the round of the lock moves up: locked in round 1 with a new
  // majority in round 3, LockedRound becomes 3. This case is tested before the proposal block,
  // which may be a different one by now.
  if (rs_.LockedBlock && rs_.LockedBlock->HashesTo(blockID.Hash.Bytes())) {
    log->Debug("precommit step; +2/3 prevoted locked block; relocking");
    rs_.LockedRound = round;
    publishRoundStateEvent(&et::EventBus::PublishEventRelock, "failed publishing event relock");
    signAddVote(et::PrecommitType, blockID.Hash.Bytes(), blockID.PartSetHeader, rs_.LockedBlock);
    return;
  }
  if (rs_.ProposalBlock && rs_.ProposalBlock->HashesTo(blockID.Hash.Bytes())) {
    log->Debug("precommit step; +2/3 prevoted proposal block; locking", {"hash", blockID.Hash});
    // An invalid block was harmless in the prevote step, where it got a nil vote. Here +2/3 have
    // already prevoted for it, so going on is impossible and the node stops.
    if (Error err = blockExec_->ValidateBlock(state_, rs_.ProposalBlock)) {
      throw Panic(fmt::format("precommit step; +2/3 prevoted for an invalid block: {}", err.Message()));
    }
    rs_.LockedRound = round;
    rs_.LockedBlock = rs_.ProposalBlock;
    rs_.LockedBlockParts = rs_.ProposalBlockParts;
    publishRoundStateEvent(&et::EventBus::PublishEventLock, "failed publishing event lock");
    signAddVote(et::PrecommitType, blockID.Hash.Bytes(), blockID.PartSetHeader, rs_.ProposalBlock);
    return;
  }
  log->Debug("precommit step; +2/3 prevotes for a block we do not have; voting nil",
             {"block_id", NewLazySprintf("{}", blockID.String())});
  // The majority is for a block that is neither locked nor held as the proposal, so a lock on any
  // other block is given up.
  unlock();
  // An empty part set with the majority's header lets addProposalBlockPart collect the block from
  // peers. A set that already has this header is kept, since it may hold parts that would
  // otherwise have to be fetched again.
  if (!rs_.ProposalBlockParts || !rs_.ProposalBlockParts->HasHeader(blockID.PartSetHeader)) {
    rs_.ProposalBlock = nullptr;
    rs_.ProposalBlockParts = *et::PartSet::NewPartSetFromHeader(blockID.PartSetHeader);
  }
  publishRoundStateEvent(&et::EventBus::PublishEventUnlock, "failed publishing event unlock");
  signAddVote(et::PrecommitType, "", nilHeader, nullptr);
}

void State::enterPrecommitWait(int64_t height, int32_t round) {
  auto log = logger()->With({"height", height, "round", round});
  // The test for a repeated call uses the flag and not the step, because this function leaves
  // rs_.Step unchanged. It can therefore run at different steps of the round, but only once per
  // round.
  if (rs_.Height != height || round < rs_.Round || (rs_.Round == round && rs_.TriggeredTimeoutPrecommit)) {
    log->Debug("entering precommit wait step with invalid args",
               {"triggered_timeout", rs_.TriggeredTimeoutPrecommit, "current",
                NewLazySprintf("{}/{}", rs_.Height, rs_.Round)});
    return;
  }
  auto precommits = rs_.Votes->Precommits(round);
  // As in enterPrevoteWait, +2/3 of any precommits must be in, even if they are split between
  // blocks and nil.
  if (!precommits || !precommits->HasTwoThirdsAny()) {
    throw Panic(fmt::format("entering precommit wait step ({}/{}), but precommits does not have any +2/3 votes",
                            height, round));
  }
  log->Debug("entering precommit wait step", {"current", current(rs_)});
  // There is no updateRoundStep here: the flag alone records that the wait has begun, while the
  // timeout below is still labelled RoundStepPrecommitWait.
  OnExit done{[&] {
    rs_.TriggeredTimeoutPrecommit = true;
    newStep();
  }};
  scheduleTimeout(config_.Precommit(round), height, round, types::RoundStepPrecommitWait);
}

// ---- commit ------------------------------------------------------------------

void State::enterCommit(int64_t height, int32_t commit_round) {
  auto log = logger()->With({"height", height, "commit_round", commit_round});
  // The commit round is not compared with rs_.Round, since the two may differ: precommits of round
  // 1 can reach +2/3 while this node is already in round 3. Only the height and the step decide.
  if (rs_.Height != height || types::RoundStepCommit <= rs_.Step) {
    log->Debug("entering commit step with invalid args", {"current", current(rs_)});
    return;
  }
  log->Debug("entering commit step", {"current", current(rs_)});
  // Runs after the body below has settled ProposalBlock and its parts. The order inside matters
  // too: finalizeCommit requires the commit step, and tryFinalizeCommit looks up the precommits by
  // CommitRound. The round itself is kept as it was.
  OnExit done{[&] {
    updateRoundStep(rs_.Round, types::RoundStepCommit);
    rs_.CommitRound = commit_round;
    rs_.CommitTime = et::time::Now();
    newStep();
    tryFinalizeCommit(height);
  }};
  auto precommits = rs_.Votes->Precommits(commit_round);
  auto [blockID, ok] = precommits ? precommits->TwoThirdsMajority() : std::pair<et::BlockID, bool>{};
  if (!ok) throw Panic("RunActionCommit() expects +2/3 precommits");
  // The finalizing functions look only at ProposalBlock and ProposalBlockParts, so a locked block
  // that gets committed has to be moved there first.
  if (rs_.LockedBlock && rs_.LockedBlock->HashesTo(blockID.Hash.Bytes())) {
    log->Debug("commit is for a locked block; set ProposalBlock=LockedBlock", {"block_hash", blockID.Hash});
    rs_.ProposalBlock = rs_.LockedBlock;
    rs_.ProposalBlockParts = rs_.LockedBlockParts;
  }
  // Both must fail to match before anything is dropped. If the block is missing but the part set
  // already has the committed header, the parts collected so far are kept and the branch below
  // handles them.
  if (!et::HashesTo(rs_.ProposalBlock.get(), blockID.Hash.Bytes()) &&
      !et::HasHeader(rs_.ProposalBlockParts.get(), blockID.PartSetHeader)) {
    log->Info("commit is for a block we do not know about; set ProposalBlock=nil",
              {"proposal", NewLazySprintf("{}", et::HexBytes(hashOf(rs_.ProposalBlock))), "commit", blockID.Hash});
    rs_.ProposalBlock = nullptr;
    rs_.ProposalBlockParts = *et::PartSet::NewPartSetFromHeader(blockID.PartSetHeader);
    fireValidBlock();
  } else if (rs_.ProposalBlockParts && !rs_.ProposalBlockParts->IsComplete()) {
    // On the libp2p transport every message has a stream of its own, so a
    // part can overtake its proposal and is then dropped, while its sender
    // counts it as delivered: nobody would send it again and the height
    // would never finish. The valid block's announcement carries the parts
    // held, and the peers send the rest.
    log->Info("commit is for a block whose parts are missing; announcing the parts held",
              {"commit", blockID.Hash, "parts_held", static_cast<int64_t>(rs_.ProposalBlockParts->Count()),
               "parts_total", static_cast<int64_t>(rs_.ProposalBlockParts->Total())});
    fireValidBlock();
  }
}

void State::tryFinalizeCommit(int64_t height) {
  auto log = logger()->With({"height", height});
  // Being called for another height is a programming error and fatal, while the two cases below
  // are normal and just return.
  if (rs_.Height != height) {
    throw Panic(fmt::format("tryFinalizeCommit() cs.Height: {} vs height: {}", rs_.Height, height));
  }
  auto precommits = rs_.Votes->Precommits(rs_.CommitRound);
  auto [blockID, ok] = precommits ? precommits->TwoThirdsMajority() : std::pair<et::BlockID, bool>{};
  if (!ok || blockID.Hash.empty()) {
    log->Error("failed attempt to finalize commit; there was no +2/3 majority or +2/3 was for nil");
    return;
  }
  // The commit can be known before the block is. The node then stays in the commit step, and
  // handleCompleteProposal calls this function again once the last part has arrived.
  if (!et::HashesTo(rs_.ProposalBlock.get(), blockID.Hash.Bytes())) {
    log->Debug("failed attempt to finalize commit; we do not have the commit block",
               {"proposal_block", NewLazySprintf("{}", et::HexBytes(hashOf(rs_.ProposalBlock))), "commit_block",
                blockID.Hash});
    return;
  }
  finalizeCommit(height);
}

void State::finalizeCommit(int64_t height) {
  auto log = logger()->With({"height", height});
  if (rs_.Height != height || rs_.Step != types::RoundStepCommit) {
    log->Debug("entering finalize commit step", {"current", current(rs_)});
    return;
  }
  CalculatePrevoteMessageDelayMetrics(*metrics_, rs_);
  auto precommits = rs_.Votes->Precommits(rs_.CommitRound);
  auto [blockID, ok] = precommits ? precommits->TwoThirdsMajority() : std::pair<et::BlockID, bool>{};
  if (!ok) throw Panic("cannot finalize commit; commit does not have 2/3 majority");
  auto block = rs_.ProposalBlock;
  auto parts = rs_.ProposalBlockParts;
  // The conditions are checked again before anything is written to disk. A mismatch from here on
  // is fatal, since the block would be stored under a commit that does not belong to it.
  if (!parts || !parts->HasHeader(blockID.PartSetHeader)) {
    throw Panic("expected ProposalBlockParts header to be commit header");
  }
  if (!et::HashesTo(block.get(), blockID.Hash.Bytes())) {
    throw Panic("cannot finalize commit; proposal block does not hash to commit hash");
  }
  if (Error err = blockExec_->ValidateBlock(state_, block)) {
    throw Panic(fe::WithCause("+2/3 committed an invalid block: " + err.Message(), err));
  }
  CalculatePrecommitMessageDelayMetrics(*metrics_, rs_);
  log->Info("finalizing commit of block", {"hash", NewLazySprintf("{}", block->Hash()), "root",
                                           block->Header.AppHash, "num_txs", block->Data.Txs.size()});
  log->Debug("committed block", {"block", NewLazySprintf("{}", block->String())});

  engine::libs::fail::Fail();
  // The store may already hold this block, for example when the node stopped after saving it but
  // before the end-of-height record was written, and the height was then replayed. It is not saved
  // a second time.
  if (blockStore_->Height() < block->Header.Height) {
    auto seen = precommits->MakeExtendedCommit(state_.ConsensusParams.ACI);
    // When vote extensions are enabled at this height the commit is stored with them; otherwise it
    // is reduced to a plain commit first.
    if (state_.ConsensusParams.ACI.VoteExtensionsEnabled(block->Header.Height)) {
      blockStore_->SaveBlockWithExtendedCommit(*block, *parts, *seen);
    } else {
      blockStore_->SaveBlock(*block, *parts, *seen->ToCommit());
    }
  } else {
    log->Debug("calling finalizeCommit on already stored block", {"height", block->Header.Height});
  }
  engine::libs::fail::Fail();

  // Once this record is on disk the height is never replayed: the block is
  // already in the block store, and the handshake applies it after a crash.
  const EndHeightMessage end{height};
  // A failed write stops the node before the block is applied, so the state never moves past a
  // height whose end is not in the WAL.
  if (Error err = wal_->WriteSync(end)) {
    throw Panic(fmt::format(
        "failed to write {} msg to consensus WAL due to {}; check your file system and restart the node",
        WALMessageString(WALMessage(end)), err.Message()));
  }
  engine::libs::fail::Fail();

  // The executor gets a copy, so state_ still describes the previous height until updateToState
  // below. ValidateBlock has already passed for this block above.
  auto next = blockExec_->ApplyVerifiedBlock(state_.Copy(), et::BlockID{block->Hash(), parts->Header()}, block);
  if (!next) throw Panic(fmt::format("failed to apply block; error {}", next.error().Message()));
  engine::libs::fail::Fail();

  // Must come before updateToState, because it reads the round state of the height that was just
  // finished.
  RecordMetrics(*metrics_, rs_, height, *block, state_.InitialHeight, privValidator_.get(), privValidatorPubKey_,
                *blockStore_, *log);

  updateToState(*next);
  engine::libs::fail::Fail();

  // A failure here is only logged and the next height starts anyway; enterPropose returns without
  // proposing as long as no public key is set.
  if (Error err = updatePrivValidatorPubKey()) log->Error("failed to get private validator pubkey", {"err", err});
  // Comes last because it schedules from rs_, which updateToState has just moved to the next
  // height.
  scheduleRound0(rs_);
}

// ---- proposals and block parts -----------------------------------------------

int64_t State::maxBlockBytes() const {
  const int64_t m = state_.ConsensusParams.Block.MaxBytes;
  // A limit of -1 in the consensus parameters stands for no limit of their own, and the fixed
  // maximum block size applies instead.
  return m == -1 ? et::MaxBlockSizeBytes : m;
}

Error State::defaultSetProposal(const et::ProposalPtr& proposal) {
  // The first accepted proposal of a round wins and later ones are ignored. Like a proposal for
  // another height or round, this is not reported as an error.
  if (rs_.Proposal) return {};
  if (proposal->Height != rs_.Height || proposal->Round != rs_.Round) return {};
  // The POL round must be -1 or an earlier round than the proposal's own. In round 3 the values
  // -1, 0, 1 and 2 pass, while -2 and 3 are rejected.
  if (proposal->POLRound < -1 || (proposal->POLRound >= 0 && proposal->POLRound >= proposal->Round)) {
    return ErrInvalidProposalPOLRound;
  }
  auto proposer = rs_.Validators->GetProposer();
  // The signature must come from the proposer of the current round and covers the chain ID. It is
  // checked before rs_.Proposal is set; a forged proposal stored there would block the real one
  // through the first check above.
  const std::string signBytes = et::ProposalSignBytes(state_.ChainID, proposal->ToProto());
  if (!proposer->PubKey->VerifySignature(signBytes, proposal->Signature)) return ErrInvalidProposalSignature;
  // Rounds up to whole parts: if a part held 10 bytes, a limit of 20 would give 19 / 10 + 1 = 2
  // parts and a limit of 21 would give 3. This bounds the part set before it is created from the
  // header.
  const int64_t maxParts = (maxBlockBytes() - 1) / et::BlockPartSizeBytes + 1;
  if (static_cast<int64_t>(proposal->BlockID.PartSetHeader.Total) > maxParts) return ErrProposalTooManyParts;
  rs_.Proposal = proposal;
  // A part set may exist already, prepared by enterPrecommit or enterCommit for a block this node
  // lacked. It is kept along with the parts it has collected.
  if (!rs_.ProposalBlockParts) {
    auto ps = et::PartSet::NewPartSetFromHeader(proposal->BlockID.PartSetHeader);
    if (!ps) return ps.error();
    rs_.ProposalBlockParts = *ps;
  }
  logger()->Info("received proposal", {"proposal", NewLazySprintf("{}", proposal->String()), "proposer",
                                       proposer->Address});
  return {};
}

std::pair<bool, Error> State::addProposalBlockPart(const BlockPartMessage& msg, const std::string& peer_id) {
  // Only the height is compared. A part from another round is not turned away here, because the
  // same block can be sent again in a later round; AddPart checks it against the header of the
  // set.
  if (msg.Height != rs_.Height) {
    logger()->Debug("received block part from wrong height", {"height", msg.Height, "round", msg.Round});
    metrics_->BlockGossipPartsReceived->With({"matches_current", "false"})->Add(1);
    return {false, Error()};
  }
  // No part set exists until a proposal or a vote majority has named a header, so earlier parts
  // are dropped without an error.
  if (!rs_.ProposalBlockParts) {
    metrics_->BlockGossipPartsReceived->With({"matches_current", "false"})->Add(1);
    logger()->Debug("received a block part when we are not expecting any",
                    {"height", msg.Height, "round", msg.Round, "index", msg.Part->Index, "peer", peer_id});
    return {false, Error()};
  }
  auto [added, err] = rs_.ProposalBlockParts->AddPart(msg.Part);
  if (err) {
    if (fe::Is(err, et::ErrPartSetUnexpectedIndex) || fe::Is(err, et::ErrPartSetInvalidProof)) {
      metrics_->BlockGossipPartsReceived->With({"matches_current", "false"})->Add(1);
    }
    return {added, err};
  }
  metrics_->BlockGossipPartsReceived->With({"matches_current", "true"})->Add(1);
  // A part that is already held comes back with `added` false and no error, and is counted as a
  // duplicate.
  if (!added) metrics_->DuplicateBlockPart->Add(1);
  const int64_t maxBytes = maxBlockBytes();
  // Checked after each part, so an oversized block is reported before the set is complete and
  // before anything is decoded.
  if (rs_.ProposalBlockParts->ByteSize() > maxBytes) {
    return {added, fe::Newf("total size of proposal block parts exceeds maximum block bytes ({} > {})",
                            rs_.ProposalBlockParts->ByteSize(), maxBytes)};
  }
  if (added && rs_.ProposalBlockParts->IsComplete()) {
    // Only the part that completes the set decodes the block.
    std::string data;
    data.reserve(static_cast<size_t>(rs_.ProposalBlockParts->ByteSize()));
    // The parts may have arrived in any order; joining them by index restores the serialized
    // block.
    for (uint32_t i = 0; i < rs_.ProposalBlockParts->Total(); ++i) {
      auto p = rs_.ProposalBlockParts->GetPart(i);
      data.append(p->Bytes.view());
    }
    olvenar::types::Block pb;
    if (!pb.ParseFromString(data)) return {added, fe::New("failed to decode the proposal block")};
    auto [block, berr] = et::BlockFromProto(std::move(pb));
    if (berr) return {added, berr};
    // The part set says nothing about the height in the decoded block, so it is compared here
    // before the block is stored in rs_. The error still returns `added` as true, because the part
    // itself was accepted.
    if (block->Header.Height != rs_.Height) {
      return {added, fe::Newf("proposal block height mismatch: block.Height={}, cs.Height={}", block->Header.Height,
                              rs_.Height)};
    }
    if (rs_.Proposal && block->Header.Height != rs_.Proposal->Height) {
      return {added, fe::Newf("proposal block height mismatch: block.Height={}, proposal.Height={}",
                              block->Header.Height, rs_.Proposal->Height)};
    }
    rs_.ProposalBlock = block;
    logger()->Info("received complete proposal block", {"height", block->Header.Height, "hash",
                                                        NewLazySprintf("{}", block->Hash())});
    if (eventBus_) {
      if (Error e = eventBus_->PublishEventCompleteProposal(rs_.CompleteProposalEvent())) {
        logger()->Error("failed publishing event complete proposal", {"err", e});
      }
    }
  }
  return {added, Error()};
}

void State::handleCompleteProposal(int64_t height) {
  auto prevotes = rs_.Votes->Prevotes(rs_.Round);
  auto [blockID, hasMaj] = prevotes ? prevotes->TwoThirdsMajority() : std::pair<et::BlockID, bool>{};
  // Covers prevotes that reached +2/3 before the block was complete. The block is remembered as
  // valid for this round, so that defaultDecideProposal can propose it again later; the ValidRound
  // test avoids setting it twice in the same round.
  if (hasMaj && !blockID.IsZero() && rs_.ValidRound < rs_.Round &&
      et::HashesTo(rs_.ProposalBlock.get(), blockID.Hash.Bytes())) {
    logger()->Debug("updating valid block to new proposal block",
                    {"valid_round", rs_.Round, "valid_block_hash", NewLazySprintf("{}", rs_.ProposalBlock->Hash())});
    rs_.ValidRound = rs_.Round;
    rs_.ValidBlock = rs_.ProposalBlock;
    rs_.ValidBlockParts = rs_.ProposalBlockParts;
  }
  if (rs_.Step <= types::RoundStepPropose && isProposalComplete()) {
    enterPrevote(height, rs_.Round);
    // The prevote majority may have been there before the block, so once this node has prevoted it
    // goes straight on to precommit. That also holds for a majority for nil.
    if (hasMaj) enterPrecommit(height, rs_.Round);
  } else if (rs_.Step == types::RoundStepCommit) {
    tryFinalizeCommit(height);
  }
}

}  // namespace engine::consensus
