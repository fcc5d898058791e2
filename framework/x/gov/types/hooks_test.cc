// The hooks list calls every member even after a failure and joins the
// failures in call order; the wrapper forwards exactly.
#include "framework/x/gov/types/hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework::x::gov::types {
namespace {

// Records each call and fails every one with its own text when asked.
class Recorder final : public GovHooks {
 public:
  // The log is borrowed, so it must outlive the recorder; several recorders share one log, which
  // is how the order between members becomes visible.
  Recorder(std::string name, bool fail, std::vector<std::string>* log) : name_(std::move(name)), fail_(fail), log_(log) {}
  errors::Error AfterProposalDeposit(const HooksCtx&, uint64_t id, const AccAddress&) override { return Hit("deposit", id); }
  errors::Error AfterProposalFailedMinDeposit(const HooksCtx&, uint64_t id) override { return Hit("failed", id); }
  errors::Error AfterProposalSubmission(const HooksCtx&, uint64_t id, const AccAddress&) override { return Hit("submit", id); }
  errors::Error AfterProposalVote(const HooksCtx&, uint64_t id, const AccAddress&) override { return Hit("vote", id); }
  errors::Error AfterProposalVotingPeriodEnded(const HooksCtx&, uint64_t id) override { return Hit("ended", id); }

 private:
  // The five overrides differ only in the word they pass here. The call is logged before the
  // outcome is chosen, so a failing recorder still leaves its entry; recorder A given "vote" and 4
  // logs "A:vote:4" and, if failing, returns "A failed vote".
  errors::Error Hit(const char* what, uint64_t id) {
    log_->push_back(name_ + ":" + what + ":" + std::to_string(id));
    return fail_ ? errors::New(name_ + " failed " + what) : errors::Error();
  }
  std::string name_;
  bool fail_;
  std::vector<std::string>* log_;
};

// First runs the four combinations of success and failure through one event, then sends the other
// four events through a list whose first member fails.
TEST(GovHooks, EveryMemberIsCalledAndFailuresJoinInOrder) {
  const framework::types::Context ctx;
  const AccAddress addr;
  struct Case {
    bool a_fails, b_fails;
    std::string want;  // the joined text; empty: no error
  } cases[] = {
      {false, false, ""},
      {true, false, "A failed vote"},
      {false, true, "B failed vote"},
      {true, true, "A failed vote\nB failed vote"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    // Declared after the log, so the recorders are destroyed before the vector they point to.
    MultiGovHooks hooks({std::make_shared<Recorder>("A", c.a_fails, &log), std::make_shared<Recorder>("B", c.b_fails, &log)});
    const errors::Error err = hooks.AfterProposalVote(ctx, 4, addr);
    // The same two entries are expected in all four cases: B must be reached even when A has
    // failed.
    EXPECT_EQ(log, (std::vector<std::string>{"A:vote:4", "B:vote:4"}));
    EXPECT_EQ(err.Message(), c.want);
    // The error must also test as false when nothing failed; an empty message alone would not show
    // that.
    EXPECT_EQ(static_cast<bool>(err), !c.want.empty());
  }

  // Every slot reaches every member with its own arguments.
  std::vector<std::string> log;
  // Only A fails, so each message below comes from A, while B's log entries show that the loop
  // went on.
  MultiGovHooks hooks({std::make_shared<Recorder>("A", true, &log), std::make_shared<Recorder>("B", false, &log)});
  EXPECT_EQ(hooks.AfterProposalDeposit(ctx, 1, addr).Message(), "A failed deposit");
  // The doubled word is intended: the recorder's fixed text " failed " is followed by this event's
  // own label, "failed".
  EXPECT_EQ(hooks.AfterProposalFailedMinDeposit(ctx, 2).Message(), "A failed failed");
  EXPECT_EQ(hooks.AfterProposalSubmission(ctx, 3, addr).Message(), "A failed submit");
  EXPECT_EQ(hooks.AfterProposalVotingPeriodEnded(ctx, 5).Message(), "A failed ended");
  // Distinct ids 1, 2, 3 and 5 tie each pair of entries to its event, so a method forwarding to
  // the wrong hook or with the wrong id would show up here.
  EXPECT_EQ(log, (std::vector<std::string>{"A:deposit:1", "B:deposit:1", "A:failed:2", "B:failed:2", "A:submit:3",
                                           "B:submit:3", "A:ended:5", "B:ended:5"}));
}

// With no members the loop never runs, and the error it started from is returned unchanged.
TEST(GovHooks, EmptyListSucceedsAndWrapperForwards) {
  const framework::types::Context ctx;
  const AccAddress addr;
  MultiGovHooks none;
  EXPECT_FALSE(none.AfterProposalDeposit(ctx, 1, addr));
  EXPECT_FALSE(none.AfterProposalFailedMinDeposit(ctx, 1));
  EXPECT_FALSE(none.AfterProposalSubmission(ctx, 1, addr));
  EXPECT_FALSE(none.AfterProposalVote(ctx, 1, addr));
  EXPECT_FALSE(none.AfterProposalVotingPeriodEnded(ctx, 1));

  const errors::Error own = errors::New("own");
  // Returns the same stored error from every event, so the comparisons below test the wrapper's
  // forwarding and nothing else.
  struct Fixed final : GovHooks {
    explicit Fixed(errors::Error e) : e(std::move(e)) {}
    errors::Error AfterProposalDeposit(const HooksCtx&, uint64_t, const AccAddress&) override { return e; }
    errors::Error AfterProposalFailedMinDeposit(const HooksCtx&, uint64_t) override { return e; }
    errors::Error AfterProposalSubmission(const HooksCtx&, uint64_t, const AccAddress&) override { return e; }
    errors::Error AfterProposalVote(const HooksCtx&, uint64_t, const AccAddress&) override { return e; }
    errors::Error AfterProposalVotingPeriodEnded(const HooksCtx&, uint64_t) override { return e; }
    errors::Error e;
  };
  GovHooksWrapper w(std::make_shared<Fixed>(own));
  // Has no effect to check; the call only makes sure that the marker method exists and can be
  // called.
  w.IsOnePerModuleType();
  // The very error the held hooks return, not a copy of its text.
  EXPECT_EQ(w.AfterProposalDeposit(ctx, 1, addr), own);
  EXPECT_EQ(w.AfterProposalFailedMinDeposit(ctx, 1), own);
  EXPECT_EQ(w.AfterProposalSubmission(ctx, 1, addr), own);
  EXPECT_EQ(w.AfterProposalVote(ctx, 1, addr), own);
  EXPECT_EQ(w.AfterProposalVotingPeriodEnded(ctx, 1), own);
}

}  // namespace
}  // namespace framework::x::gov::types
