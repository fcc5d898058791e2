/*
 * Turns one governance event into a call on every subscriber in the list. The five event methods
 * each wrap their arguments in a small lambda and hand it to Each, which runs it on the members in
 * turn and gathers the errors. The lambdas may capture by reference because Each finishes before
 * the event method returns.
 */
#include "framework/x/gov/types/hooks.h"

namespace framework::x::gov::types {

// A template defined here rather than in the header is enough, since the methods that instantiate
// it are all in this source file.
template <class F>
errors::Error MultiGovHooks::Each(F&& call) {
  // Joined step by step, so the result holds the failures in call order.
  errors::Error err;
  // Starting from no error, a failing A and then B give first A's error, then A's joined with B's.
  // The held pointers are dereferenced unchecked, so they must not be null.
  for (const auto& h : hooks_) err = errors::Join({err, call(*h)});
  return err;
}

errors::Error MultiGovHooks::AfterProposalDeposit(const HooksCtx& ctx, uint64_t proposal_id,
                                                  const AccAddress& depositor) {
  return Each([&](GovHooks& h) { return h.AfterProposalDeposit(ctx, proposal_id, depositor); });
}

errors::Error MultiGovHooks::AfterProposalFailedMinDeposit(const HooksCtx& ctx, uint64_t proposal_id) {
  return Each([&](GovHooks& h) { return h.AfterProposalFailedMinDeposit(ctx, proposal_id); });
}

errors::Error MultiGovHooks::AfterProposalSubmission(const HooksCtx& ctx, uint64_t proposal_id,
                                                     const AccAddress& proposer) {
  return Each([&](GovHooks& h) { return h.AfterProposalSubmission(ctx, proposal_id, proposer); });
}

errors::Error MultiGovHooks::AfterProposalVote(const HooksCtx& ctx, uint64_t proposal_id, const AccAddress& voter) {
  return Each([&](GovHooks& h) { return h.AfterProposalVote(ctx, proposal_id, voter); });
}

errors::Error MultiGovHooks::AfterProposalVotingPeriodEnded(const HooksCtx& ctx, uint64_t proposal_id) {
  return Each([&](GovHooks& h) { return h.AfterProposalVotingPeriodEnded(ctx, proposal_id); });
}

}  // namespace framework::x::gov::types
