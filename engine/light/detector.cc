// Attack detection: the witnesses are asked for the block the primary's
// trace ends in; a witness whose different block verifies from the trusted
// part of the trace proves a fork, and evidence against each side goes to
// the other.
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "engine/light/client.h"
#include "engine/light/client_internal.h"
#include "framework/core/queue.h"

namespace engine::light {

namespace errors = framework::errors;
using errors::Fail;
using engine::types::LightClientAttackEvidence;

// One round of asking the witnesses about a block, shared by the caller and its threads. The
// threads hold the task through a shared pointer, so a caller that stops reading early leaves them
// a live queue to send to. The last reference may not go before the threads are joined, because
// destroying a joinable std::thread ends the process; linger keeps unfinished tasks for that
// reason.
struct Client::CompareTask {
  explicit CompareTask(size_t n) : results(n) {}
  framework::core::Queue<Error> results;
  std::vector<std::thread> threads;
  // Counts the threads that have sent their result. When it equals threads.size(), a join no
  // longer waits for a witness.
  std::atomic<size_t> finished{0};
};

namespace {

// Tests the outermost error object, not a cause wrapped inside it, and gives null for no error, so
// callers can chain these tests.
template <typename T>
const T* kindOf(const Error& err) {
  return err ? dynamic_cast<const T*>(err.get()) : nullptr;
}

bool isContextIdentity(const Error& err) {
  return err == framework::core::ErrCanceled || err == framework::core::ErrDeadlineExceeded;
}

// Builds evidence against the side that served `conflicted`; `trusted` is the other side's block
// and `common` the block both sides share. ConflictingBlock is set first because the calls on `ev`
// below work from it.
std::shared_ptr<LightClientAttackEvidence> newLightClientAttackEvidence(const LightBlockPtr& conflicted,
                                                                       const LightBlockPtr& trusted,
                                                                       const LightBlockPtr& common) {
  auto ev = std::make_shared<LightClientAttackEvidence>();
  ev->ConflictingBlock = conflicted;
  // Height, time and total power are taken from one block so that they agree with each other: the
  // common block if the conflicting header is invalid against the trusted one, else the trusted
  // block itself. The byzantine validators are sought in the common block's set in both cases.
  const LightBlockPtr& base = ev->ConflictingHeaderIsInvalid(*trusted->SignedHeader->Header) ? common : trusted;
  ev->CommonHeight = base->Height();
  ev->Timestamp = base->SignedHeader->Header->Time;
  ev->TotalVotingPower = base->ValidatorSet->TotalVotingPower();
  ev->ByzantineValidators = ev->GetByzantineValidators(common->ValidatorSet.get(), trusted->SignedHeader.get());
  return ev;
}

// The block's hash, computed only when a line is written.
class LazyHash final : public engine::libs::log::Stringer {
 public:
  explicit LazyHash(LightBlockPtr lb) : lb_(std::move(lb)) {}
  std::string String() const override { return lb_->Hash().String(); }

 private:
  LightBlockPtr lb_;
};

// The returned value shares ownership of the block, so it can still be hashed if the line is
// formatted after the caller has let go of it.
engine::libs::log::Value lazyHash(const LightBlockPtr& lb) {
  return engine::libs::log::Value(std::shared_ptr<const engine::libs::log::Stringer>(std::make_shared<LazyHash>(lb)));
}

// Gives empty bytes when the validator set yields no hash.
engine::libs::bytes::HexBytes priorityHash(const LightBlockPtr& lb) {
  auto h = lb->ValidatorSet->ProposerPriorityHash();
  return engine::libs::bytes::HexBytes(h ? std::string(h->begin(), h->end()) : std::string());
}

}  // namespace

// Returns without saying whether the time ran out, the client is closing or the context ended, so
// a caller must check the last two itself. An injected sleep_ replaces the wait entirely.
void Client::pause(const RequestContextRef& ctx, Duration d) {
  if (sleep_) {
    sleep_(ctx, d);
    return;
  }
  // Short slices, so that a closing client or an ended context is noticed.
  const auto end = std::chrono::steady_clock::now() + d;
  while (!closing_->load() && !(ctx && ctx->Err())) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) return;
    // The last slice is cut to what is left: a wait of 120 ms sleeps about 50, 50 and 20 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

// Starts one thread per witness. Both callers hold providerMutex_, so witnesses_ does not change
// during the loop, and the index given to each thread remains that witness's position until
// removeWitnesses runs.
std::shared_ptr<Client::CompareTask> Client::startComparisons(const RequestContextRef& ctx, const LightBlockPtr& lb) {
  auto task = std::make_shared<CompareTask>(witnesses_.size());
  for (size_t i = 0; i < witnesses_.size(); ++i) {
    // The thread takes its own copy of the witness pointer but uses `this` directly, so it must be
    // joined before the client is destroyed.
    task->threads.emplace_back([this, task, ctx, lb, w = witnesses_[i], i] {
      Error result = compareNewLightBlockWithWitness(ctx, lb, w, static_cast<int>(i));
      // One result per task into a queue of that capacity: never waits.
      task->results.Send(std::move(result));
      // Comes after Send, so a full count means that every result is already in the queue.
      task->finished.fetch_add(1);
    });
  }
  return task;
}

// Blocks until the slowest witness call has returned. The joinable check allows a second call on
// the same task.
void Client::finishComparisons(const std::shared_ptr<CompareTask>& task) {
  for (auto& t : task->threads)
    if (t.joinable()) t.join();
}

// Runs on a comparison thread and returns null only when both the block hash and the proposer
// priorities match. Otherwise the kind of error decides what the collecting loop does: conflict,
// diverging priorities, bad witness, ended context, or a plain failure that is logged and leaves
// the witness in place. The index is carried along just to be put into the error.
Error Client::compareNewLightBlockWithWitness(const RequestContextRef& ctx, const LightBlockPtr& lb,
                                              const ProviderPtr& witness, int index) {
  const int64_t h = lb->Height();
  const Time primaryTime = lb->SignedHeader->Header->Time;
  LightBlockPtr block;
  auto got = witness->LightBlock(ctx, h);
  if (got) {
    block = *got;
  } else {
    const Error err = got.error();
    // These errors say nothing against the witness, so they go back unwrapped and do not lead to
    // its removal. After this, everything but "height too high" marks it as bad.
    if (err == provider::ErrNoResponse || err == provider::ErrLightBlockNotFound || isContextIdentity(err)) return err;
    if (err != provider::ErrHeightTooHigh) return NewErrBadWitness(err, index);
    // The witness may have reached the height since the first request, so its latest block is
    // looked at before any waiting.
    auto first = getTargetBlockOrLatest(ctx, h, witness);
    if (!first) return first.error();
    if (first->atTarget) {
      block = first->block;
    } else {
      // A lower block cannot be as late as the primary's.
      if (!(first->block->SignedHeader->Header->Time < primaryTime))
        return NewErrConflictingHeaders(first->block, index);
      // Give a witness taking part in consensus time to produce the block.
      pause(ctx, 2 * maxClockDrift_ + maxBlockLag_);
      // pause may have ended early, so both reasons are checked before the witness is asked again.
      // Closing is reported as no response, which does not count against the witness.
      if (ctx && ctx->Err()) return ctx->Err();
      if (closing_->load()) return provider::ErrNoResponse;
      auto second = getTargetBlockOrLatest(ctx, h, witness);
      if (!second) {
        if (internal::IsContextError(second.error())) return second.error();
        return NewErrBadWitness(second.error(), index);
      }
      // There is one retry only. A witness still below the height with an older block counts as
      // not responding and stays; one whose block is now as late as the primary's, or later, is in
      // conflict.
      if (!second->atTarget) {
        if (second->block->SignedHeader->Header->Time < primaryTime) return provider::ErrNoResponse;
        return NewErrConflictingHeaders(second->block, index);
      }
      block = second->block;
    }
  }
  if (block->Hash() != lb->Hash()) return NewErrConflictingHeaders(block, index);
  // Equal block hashes do not settle this, since the hash does not cover proposer priorities: two
  // blocks with the same header can carry validator sets that differ in them.
  const auto witnessHash = priorityHash(block);
  const auto primaryHash = priorityHash(lb);
  if (witnessHash != primaryHash) return NewErrProposerPrioritiesDiverge(witnessHash, index, primaryHash);
  logger_->Debug("Matching header received by witness", {"height", h, "witness", index});
  return {};
}

// Height 0 asks the witness for its latest block. For a target of 5, a latest block at 5 is
// returned as it is, one at 7 leads to a second request for 5, and one at 4 comes back with
// atTarget false. That flag being false therefore means the block is below the target.
Result<Client::TargetOrLatest> Client::getTargetBlockOrLatest(const RequestContextRef& ctx, int64_t height,
                                                              const ProviderPtr& witness) {
  auto latest = witness->LightBlock(ctx, 0);
  if (!latest) return Fail(latest.error());
  if ((*latest)->Height() == height) return TargetOrLatest{true, *latest};
  if ((*latest)->Height() > height) {
    auto at = witness->LightBlock(ctx, height);
    if (!at) return Fail(at.error());
    return TargetOrLatest{true, *at};
  }
  return TargetOrLatest{false, *latest};
}

// Returns null when at least one witness agreed and no result ended the loop. The trace runs from
// the trusted block to the new one, hence the minimum of two. The provider lock is held to the
// end, which keeps the indexes inside the errors valid for witnesses_ and toRemove.
Error Client::detectDivergence(const RequestContextRef& ctx, const std::vector<LightBlockPtr>& primaryTrace,
                               Time now) {
  if (primaryTrace.size() < 2) return errors::New("nil or single block primary trace");
  const LightBlockPtr& last = primaryTrace.back();
  logger_->Debug("Running detector against trace",
                 {"finalizeBlockHeight", last->Height(), "endBlockHash", lazyHash(last),
                  "length", static_cast<int64_t>(primaryTrace.size())});
  std::lock_guard lock(providerMutex_);
  if (witnesses_.empty()) return ErrNoWitnesses;
  auto task = startComparisons(ctx, last);
  // Every return from inside the loop goes through here: threads may still be waiting for
  // witnesses, and linger takes them over so that the caller need not wait too.
  auto leave = [&](Error err) {
    linger(task);
    return err;
  };
  bool agreed = false;
  std::vector<int> toRemove;
  // The capacity equals the number of witnesses and each thread sends once, so this reads exactly
  // one result per witness. They arrive in order of completion, not of index.
  for (size_t n = 0; n < task->results.Cap(); ++n) {
    const Error e = *task->results.Receive().value;
    if (!e) {
      // Agreement does not end the loop, because a later result may still prove an attack.
      agreed = true;
    } else if (const auto* c = kindOf<ErrConflictingHeaders>(e)) {
      // An error here means a proven attack. Null means that the witness could not back up its
      // block, so it is dropped and the others decide.
      if (Error err = handleConflictingHeaders(ctx, primaryTrace, c->Block, c->WitnessIndex, now))
        return leave(err);
      toRemove.push_back(c->WitnessIndex);
    } else if (const auto* d = kindOf<ErrProposerPrioritiesDiverge>(e)) {
      logger_->Info("witness reported validator set with different proposer priorities",
                    {"witness", *witnesses_[static_cast<size_t>(d->WitnessIndex)], "err", e});
      return leave(e);
    } else if (const auto* b = kindOf<errBadWitness>(e)) {
      logger_->Info("witness returned an error during header comparison, removing...",
                    {"witness", *witnesses_[static_cast<size_t>(b->WitnessIndex)], "err", e});
      toRemove.push_back(b->WitnessIndex);
    } else if (internal::IsContextError(e)) {
      return leave(e);
    } else {
      logger_->Info("error in light block request to witness", {"err", e});
    }
  }
  finishComparisons(task);
  // Removal waits until the loop is over, since it would shift the indexes of results still to
  // come. Its error outranks an agreement.
  if (Error err = removeWitnesses(toRemove)) return err;
  return agreed ? Error() : ErrFailedHeaderCrossReferencing;
}

// Checks the first trusted block, before there is a trace to examine. A conflict is therefore
// returned as it is, without evidence, and unlike detectDivergence this succeeds even if no
// witness confirmed the block.
Error Client::compareFirstLightBlockWithWitnesses(const RequestContextRef& ctx, const LightBlockPtr& lb) {
  // The child context lets this function stop its own requests without ending the caller's
  // context; a null context is replaced by the background one.
  auto [child, cancel] = framework::core::WithCancel(ctx ? ctx : framework::core::Background());
  std::lock_guard lock(providerMutex_);
  if (witnesses_.empty()) {
    cancel();
    return ErrNoWitnesses;
  }
  auto task = startComparisons(child, lb);
  // Cancelling on every way out stops the requests still running.
  auto leave = [&](Error err) {
    cancel();
    linger(task);
    return err;
  };
  std::vector<int> toRemove;
  for (size_t n = 0; n < task->results.Cap(); ++n) {
    const Error e = *task->results.Receive().value;
    if (!e) continue;
    if (const auto* c = kindOf<ErrConflictingHeaders>(e)) {
      logger_->Error(
          "Witness reports a conflicting header. Please check if the primary is correct or use a different witness.",
          {"witness", *witnesses_[static_cast<size_t>(c->WitnessIndex)], "err", e});
      return leave(e);
    }
    if (const auto* d = kindOf<ErrProposerPrioritiesDiverge>(e)) {
      logger_->Error(
          "Witness reports conflicting proposer priorities. Please check if the primary is correct or use a different "
          "witness.",
          {"witness", *witnesses_[static_cast<size_t>(d->WitnessIndex)], "err", e});
      return leave(e);
    }
    if (const auto* b = kindOf<errBadWitness>(e)) {
      logger_->Info("Witness sent an invalid light block, removing...",
                    {"witness", *witnesses_[static_cast<size_t>(b->WitnessIndex)], "err", e});
      toRemove.push_back(b->WitnessIndex);
    } else if (internal::IsContextError(e)) {
      return leave(e);
    } else {
      logger_->Info("Error comparing first header with witness. You may want to consider removing the witness",
                    {"err", e});
    }
  }
  // All results are in by now, so this cuts no request short.
  cancel();
  finishComparisons(task);
  // At initialisation a witness that does not answer does not stop the client.
  if (Error err = removeWitnesses(toRemove))
    logger_->Error("Failed to remove witnesses", {"err", err, "witnessesToRemove", internal::IndexList(toRemove)});
  return {};
}

// Returns null if the witness's block does not lead to a proven divergence, and
// ErrLightClientAttack once it does. The witness is examined first because its verified trace then
// serves as the reference for examining the primary.
Error Client::handleConflictingHeaders(const RequestContextRef& ctx, const std::vector<LightBlockPtr>& primaryTrace,
                                       const LightBlockPtr& challenging, int witnessIndex, Time now) {
  const ProviderPtr supporting = witnesses_[static_cast<size_t>(witnessIndex)];
  auto witnessSide = examineConflictingHeaderAgainstTrace(ctx, primaryTrace, challenging, supporting, now);
  if (!witnessSide) {
    logger_->Info("error validating witness's divergent header", {"witness", *supporting, "err", witnessSide.error()});
    return {};
  }
  const auto& witnessTrace = witnessSide->sourceTrace;
  // This is the block of the primary's trace where the witness parted from it, which may lie below
  // the end of the trace.
  const LightBlockPtr primaryBlock = witnessSide->divergedAt;
  auto evAgainstPrimary = newLightClientAttackEvidence(primaryBlock, witnessTrace.back(), witnessTrace.front());
  logger_->Error("ATTEMPTED ATTACK DETECTED. Sending evidence against primary by witness",
                 {"ev", *evAgainstPrimary, "primary", *primary_, "witness", *supporting});
  sendEvidence(ctx, evAgainstPrimary, supporting);

  // Differing commit rounds add a log line; the evidence and the result stay the same.
  if (primaryBlock->SignedHeader->Commit->Round != witnessTrace.back()->SignedHeader->Commit->Round) {
    logger_->Info(
        "The light client has detected, and prevented, an attempted amnesia attack. We think this attack is pretty "
        "unlikely, so if you see it, that's interesting to us. Please report it by opening an issue with the "
        "Quorvane maintainers, with the evidence above attached.");
  }

  // The roles are swapped: the primary must now support its block against the witness's trace. A
  // failure costs only the evidence against the witness, as the attack is already established.
  auto primarySide = examineConflictingHeaderAgainstTrace(ctx, witnessTrace, primaryBlock, primary_, now);
  if (!primarySide) {
    logger_->Info("Error validating primary's divergent header", {"primary", *primary_, "err", primarySide.error()});
  } else {
    const auto& primaryTraceAgain = primarySide->sourceTrace;
    auto evAgainstWitness =
        newLightClientAttackEvidence(primarySide->divergedAt, primaryTraceAgain.back(), primaryTraceAgain.front());
    logger_->Error("Sending evidence against witness by primary",
                   {"ev", *evAgainstWitness, "primary", *primary_, "witness", *supporting});
    sendEvidence(ctx, evAgainstWitness, primary_);
  }
  return ErrLightClientAttack;
}

// Walks the trace and asks the source for its block at each height, verifying each from the last
// one both agree on, until the hashes differ. With a trace of 1, 3, 5 and a target at 5, block 1
// must match, the source's 3 is verified from 1 and matches, and the target is verified from 3 and
// differs. The result is the source's trace from 3 to 5 and the trace's own block 5.
Result<Client::Examined> Client::examineConflictingHeaderAgainstTrace(const RequestContextRef& ctx,
                                                                      const std::vector<LightBlockPtr>& trace,
                                                                      const LightBlockPtr& target,
                                                                      const ProviderPtr& source, Time now) {
  if (trace.empty()) return Fail(errors::New("empty trace"));
  // Also ensures that the first pass reaches the idx == 0 step, so `verified` is set before the
  // branch for higher trace blocks reads it.
  if (target->Height() < trace.front()->Height())
    return Fail(errors::Newf("target block has a height lower than the trusted height ({} < {})", target->Height(),
                             trace.front()->Height()));
  LightBlockPtr verified;
  std::vector<LightBlockPtr> sourceTrace;
  auto skip = [&](const LightBlockPtr& to) -> Result<std::vector<LightBlockPtr>> {
    auto r = verifySkipping(ctx, source, verified, to, now);
    if (!r)
      return Fail(errors::WithCause("verifySkipping of conflicting header failed: " + r.error().Message(), r.error()));
    return r;
  };
  for (size_t idx = 0; idx < trace.size(); ++idx) {
    const LightBlockPtr& t = trace[idx];
    // The trace has passed the target's height, as when a witness answered with a lower block of a
    // later time. Take a target at height 4 and a trace of 1 and 5: if block 5 is later than the
    // target, the times are in order and prove nothing; otherwise the target is verified from
    // block 1 and set against block 5.
    if (t->Height() > target->Height()) {
      if (t->SignedHeader->Header->Time > target->SignedHeader->Header->Time)
        return Fail(errors::New("sanity check failed: expected traceblock to have a lesser time than the target block"));
      // Only a target equal to the trace's first block ends here with no
      // trace: nothing diverged, and there is no trusted block to blame from.
      if (verified->Height() == target->Height()) {
        if (sourceTrace.empty()) return Fail(errNoDivergence);
        return Examined{sourceTrace, t};
      }
      auto r = skip(target);
      if (!r) return Fail(r.error());
      return Examined{*r, t};
    }
    // At the target's own height the block in hand is used, so the source cannot answer with
    // another one.
    LightBlockPtr s = target;
    if (t->Height() != target->Height()) {
      auto got = source->LightBlock(ctx, t->Height());
      if (!got) return Fail(errors::WithCause("failed to examine trace: " + got.error().Message(), got.error()));
      s = *got;
    }
    if (idx == 0) {
      if (s->Hash() != t->Hash())
        return Fail(errors::Newf("trusted block is different to the source's first block ({} = {})", t->Hash(),
                                 s->Hash()));
      verified = s;
      continue;
    }
    // Verification comes before the hash comparison: a differing block counts as a divergence only
    // if it follows from the last agreed block.
    auto r = skip(s);
    if (!r) return Fail(r.error());
    sourceTrace = *r;
    if (s->Hash() != t->Hash()) return Examined{sourceTrace, t};
    verified = s;
  }
  return Fail(errNoDivergence);
}

// A failed delivery is logged and not returned, so it does not change the outcome of the
// detection.
void Client::sendEvidence(const RequestContextRef& ctx, const engine::types::EvidencePtr& ev,
                          const ProviderPtr& receiver) {
  if (Error err = receiver->ReportEvidence(ctx, ev))
    logger_->Error("Failed to report evidence to provider", {"ev", *ev, "provider", *receiver});
}

// Keeps a task whose threads may still run, and uses the occasion to join the tasks that have
// finished since.
void Client::linger(std::shared_ptr<CompareTask> task) {
  std::vector<std::shared_ptr<CompareTask>> done;
  {
    std::lock_guard lock(lingerMu_);
    lingering_.push_back(std::move(task));
    for (auto it = lingering_.begin(); it != lingering_.end();) {
      if ((*it)->finished.load() == (*it)->threads.size()) {
        done.push_back(*it);
        it = lingering_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined after lingerMu_ is released, so that other users of the list do not wait for threads to
  // end.
  for (auto& t : done) finishComparisons(t);
}

}  // namespace engine::light
