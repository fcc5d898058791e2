// The governance events other modules may subscribe to, the list that
// forwards each event to every subscriber, and the wrapper through which a
// module offers its hooks to the wiring (at most one per module).
#ifndef FRAMEWORK_X_GOV_TYPES_HOOKS_H_
#define FRAMEWORK_X_GOV_TYPES_HOOKS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/errors/errors.h"
#include "framework/types/address.h"
#include "framework/types/context.h"

namespace framework::x::gov::types {

using HooksCtx = framework::types::Context;
using framework::types::AccAddress;

class GovHooks {
 public:
  virtual ~GovHooks() = default;
  virtual errors::Error AfterProposalDeposit(const HooksCtx& ctx, uint64_t proposal_id,
                                             const AccAddress& depositor) = 0;
  virtual errors::Error AfterProposalFailedMinDeposit(const HooksCtx& ctx, uint64_t proposal_id) = 0;
  virtual errors::Error AfterProposalSubmission(const HooksCtx& ctx, uint64_t proposal_id,
                                                const AccAddress& proposer) = 0;
  virtual errors::Error AfterProposalVote(const HooksCtx& ctx, uint64_t proposal_id, const AccAddress& voter) = 0;
  virtual errors::Error AfterProposalVotingPeriodEnded(const HooksCtx& ctx, uint64_t proposal_id) = 0;
};

// Calls every member in order, even after one fails; the failures are
// joined in call order (their texts separated by newlines). An empty list
// succeeds: it is what a keeper without hooks uses.
class MultiGovHooks final : public GovHooks {
 public:
  MultiGovHooks() = default;
  explicit MultiGovHooks(std::vector<std::shared_ptr<GovHooks>> hooks) : hooks_(std::move(hooks)) {}

  errors::Error AfterProposalDeposit(const HooksCtx& ctx, uint64_t proposal_id, const AccAddress& depositor) override;
  errors::Error AfterProposalFailedMinDeposit(const HooksCtx& ctx, uint64_t proposal_id) override;
  errors::Error AfterProposalSubmission(const HooksCtx& ctx, uint64_t proposal_id,
                                        const AccAddress& proposer) override;
  errors::Error AfterProposalVote(const HooksCtx& ctx, uint64_t proposal_id, const AccAddress& voter) override;
  errors::Error AfterProposalVotingPeriodEnded(const HooksCtx& ctx, uint64_t proposal_id) override;

  size_t size() const { return hooks_.size(); }

 private:
  template <class F>
  errors::Error Each(F&& call);
  std::vector<std::shared_ptr<GovHooks>> hooks_;
};

// One module's hooks as the wiring receives them; every call is forwarded.
struct GovHooksWrapper final : GovHooks {
  std::shared_ptr<GovHooks> Hooks;

  GovHooksWrapper() = default;
  explicit GovHooksWrapper(std::shared_ptr<GovHooks> h) : Hooks(std::move(h)) {}
  // Marks the type as one-per-module for the dependency container.
  void IsOnePerModuleType() const {}

  errors::Error AfterProposalDeposit(const HooksCtx& ctx, uint64_t proposal_id, const AccAddress& depositor) override {
    return Hooks->AfterProposalDeposit(ctx, proposal_id, depositor);
  }
  errors::Error AfterProposalFailedMinDeposit(const HooksCtx& ctx, uint64_t proposal_id) override {
    return Hooks->AfterProposalFailedMinDeposit(ctx, proposal_id);
  }
  errors::Error AfterProposalSubmission(const HooksCtx& ctx, uint64_t proposal_id,
                                        const AccAddress& proposer) override {
    return Hooks->AfterProposalSubmission(ctx, proposal_id, proposer);
  }
  errors::Error AfterProposalVote(const HooksCtx& ctx, uint64_t proposal_id, const AccAddress& voter) override {
    return Hooks->AfterProposalVote(ctx, proposal_id, voter);
  }
  errors::Error AfterProposalVotingPeriodEnded(const HooksCtx& ctx, uint64_t proposal_id) override {
    return Hooks->AfterProposalVotingPeriodEnded(ctx, proposal_id);
  }
};

}  // namespace framework::x::gov::types

#endif  // FRAMEWORK_X_GOV_TYPES_HOOKS_H_
