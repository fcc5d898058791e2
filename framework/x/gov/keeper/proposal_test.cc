// Submitting, activating, cancelling, storing and deleting proposals.
#include <gtest/gtest.h>

#include <limits>

#include "framework/types/msg.h"
#include "framework/x/gov/keeper/testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using testutil::Fixture;
namespace gt = ::framework::x::gov::types;
namespace gpb = ::halvoro::gov::v1;

// Shifts a protobuf timestamp by whole nanoseconds, so a test can stand exactly on a deadline or
// one nanosecond past it. The cast makes the addition 64-bit, since nanos() is a 32-bit field.
Context WithTime(const Context& ctx, const google::protobuf::Timestamp& ts, int64_t extra_nanos = 0) {
  return ctx.WithBlockTime(Time::Unix(ts.seconds(), int64_t{ts.nanos()} + extra_nanos));
}

// The signers of this message are the addresses of its inputs, so the length of `from` sets their
// number: an empty list gives a message without a signer, two addresses give two. No outputs are
// added, because the cases here are refused on the signers.
MsgPtr MultiSend(const Fixture& f, std::vector<AccAddress> from) {
  auto m = std::make_shared<::halvoro::bank::v1beta1::MsgMultiSend>();
  for (const auto& a : from) {
    auto* in = m->add_inputs();
    in->set_address(f.Text(a));
    *in->add_coins() = Fixture::ProtoCoin("stake", 1);
  }
  return m;
}

// Runs each refusal on a fresh fixture and checks the error class, the exact text, and that the
// submission left nothing behind: the counter still reads 1 and no entry stands under prefix 0x00.
TEST(ProposalLifecycle, SubmissionFailuresTakeNoId) {
  struct Case {
    const char* name;
    testutil::Options options;
    // Built from the fixture rather than stored ready-made, because the fixture is created inside
    // the loop from the case's own options, and the addresses and contents come from it.
    std::function<std::vector<MsgPtr>(const Fixture&)> msgs;
    std::string title;
    errors::Error is;
    std::string want;
  };
  const auto ok_route = testutil::Options{};
  auto no_route = testutil::Options{};
  // Leaves the legacy router without a handler for the content's route, so submission must fail on
  // the missing handler before anything can be executed.
  no_route.GovRoute.reset();
  auto failing_route = testutil::Options{};
  // The handler's own text "boom" must come through as the prefix of the wrapped error, which the
  // last case checks.
  failing_route.GovRoute = [](const Context&, const testutil::beta::Content&) { return errors::New("boom"); };
  const Case cases[] = {
      {"a title of 256 bytes shares the metadata error", ok_route, [](const Fixture&) { return std::vector<MsgPtr>{}; },
       std::string(256, 't'), gt::ErrMetadataTooLong, "got metadata with length 256: metadata too long"},
      {"two signers", ok_route, [](const Fixture& f) { return std::vector<MsgPtr>{MultiSend(f, {f.GovAddr(), f.Acc('p')})}; },
       "t", gt::ErrInvalidSigner, "expected gov account as only signer for proposal message"},
      {"no signer", ok_route, [](const Fixture& f) { return std::vector<MsgPtr>{MultiSend(f, {})}; }, "t",
       gt::ErrInvalidSigner, "expected gov account as only signer for proposal message"},
      {"signed by the proposer", ok_route, [](const Fixture& f) { return std::vector<MsgPtr>{f.Send(f.Acc('p'), f.Acc('q'))}; },
       "t", gt::ErrInvalidSigner,
       "halvoro1wpc8qurswpc8qurswpc8qurswpc8qursk003kq: expected gov account as only signer for proposal message"},
      {"no handler in the message router", ok_route,
       [](const Fixture& f) {
         // The vote is signed by the governance account, so it passes the signer check and fails
         // on routing alone. It comes second, after a send that can be routed, which shows that an
         // acceptable first message does not let the rest through.
         auto vote = std::make_shared<gpb::MsgVote>();
         vote->set_voter(f.Text(f.GovAddr()));
         return std::vector<MsgPtr>{f.Send(f.GovAddr(), f.Acc('q')), vote};
       },
       "t", gt::ErrUnroutableProposalMsg, "/halvoro.gov.v1.MsgVote: proposal message not recognized by router"},
      {"legacy content whose route has no handler", no_route,
       [](const Fixture& f) { return std::vector<MsgPtr>{f.TextContent()}; }, "t", gt::ErrNoProposalHandlerExists,
       "gov: no handler exists for proposal type"},
      {"legacy content whose handler fails", failing_route,
       [](const Fixture& f) { return std::vector<MsgPtr>{f.TextContent()}; }, "t", gt::ErrInvalidProposalContent,
       "boom: invalid proposal content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.options);
    const auto msgs = c.msgs(f);
    // Metadata and summary are empty and the proposal is not expedited, so the title and the
    // messages are what vary between cases.
    auto got = f.K().SubmitProposal(f.ctx, msgs, "", c.title, "", f.Acc('p'), false);
    ASSERT_FALSE(got);
    EXPECT_TRUE(errors::Is(got.error(), c.is));
    // The whole text is compared, not just the class, because several cases share ErrInvalidSigner
    // and differ in whether an address is put in front.
    EXPECT_EQ(got.error().Message(), c.want);
    // Peek reads the counter without advancing it. A value of 2 here would mean that the refused
    // submission had used up an id.
    EXPECT_EQ(f.K().ProposalID.Peek(f.ctx).value(), 1u);
    EXPECT_TRUE(f.Entries(Bytes(1, '\x00')).empty());
  }
}

TEST(ProposalLifecycle, ValidateBasicFailureIsAnInvalidProposalMessage) {
  Fixture f;
  // Registration goes by message name in a table shared by the whole process, so this hook would
  // also hit sends in tests that run later.
  framework::types::RegisterValidateBasic("halvoro.bank.v1beta1.MsgSend", [](const google::protobuf::Message&) {
    return errors::New("bad send");
  });
  auto got = f.Submit({f.Send(f.GovAddr(), f.Acc('q'))});
  // The hook is taken out before the first assertion: ASSERT_FALSE returns from the test on
  // failure, and the failing hook would then stay in place for the tests that follow.
  framework::types::RegisterValidateBasic("halvoro.bank.v1beta1.MsgSend", nullptr);
  ASSERT_FALSE(got);
  EXPECT_TRUE(errors::Is(got.error(), gt::ErrInvalidProposalMsg));
  EXPECT_EQ(got.error().Message(), "bad send: invalid proposal message");
}

// Follows one accepted submission through everything it writes: the returned record, the counter,
// the inactive queue, the stored proposal, the hook call and the single event.
TEST(ProposalLifecycle, SubmissionStoresQueuesAndReports) {
  Fixture f;
  // A title of 255 bytes is the longest one accepted; the 256 bytes tried above are refused. The
  // two messages differ in kind, a plain send and wrapped legacy content, so both paths of the dry
  // run are taken.
  auto p = f.K().SubmitProposal(f.ctx, {f.Send(f.GovAddr(), f.Acc('q')), f.TextContent()}, "meta",
                                std::string(255, 't'), "sum", f.Acc('p'), false);
  ASSERT_TRUE(p) << p.error().Message();
  const auto& r = p->Record;
  EXPECT_EQ(r.id(), 1u);
  EXPECT_EQ(r.status(), gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD);
  EXPECT_EQ(r.final_tally_result().yes_count(), "0");
  EXPECT_EQ(TimeFromProto(r.submit_time()), f.ctx.BlockTime());
  // The deposit period runs 172800 seconds from the submission at second 1000, so it ends at
  // second 173800.
  EXPECT_EQ(TimeFromProto(r.deposit_end_time()), Time::Unix(1000 + 172800, 0));
  // No deposit has been paid, so voting has not begun and the field must be absent rather than
  // zero.
  EXPECT_FALSE(r.has_voting_start_time());
  EXPECT_EQ(r.proposer(), f.Text(f.Acc('p')));
  EXPECT_EQ(f.K().ProposalID.Peek(f.ctx).value(), 2u);
  // The queue key pairs the deposit end with the id. Both parts must match what the record says,
  // or a later removal by the same key would miss the entry.
  EXPECT_TRUE(f.K().InactiveProposalsQueue.Has(f.ctx, QueueKey(Time::Unix(1000 + 172800, 0), 1)).value());
  auto stored = f.K().Proposals.Get(f.ctx, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Messages.size(), 2u);
  EXPECT_EQ(f.hooks->calls, (std::vector<std::string>{"submission 1 " + f.Acc('p').String()}));

  const auto events = f.ctx.EventManager()->events();
  ASSERT_EQ(events.size(), 1u);  // the dry run's events are gone with its branch
  EXPECT_EQ(events[0].Type, "submit_proposal");
  // Stops the test if the count differs, since the lines below index the attributes directly.
  ASSERT_EQ(events[0].Attributes.size(), 3u);
  EXPECT_EQ(events[0].Attributes[0].Value, "1");
  EXPECT_EQ(events[0].Attributes[1].Value, f.Acc('p').String());
  EXPECT_EQ(events[0].Attributes[2].Key, "proposal_messages");
  // The type URLs are joined by a comma, without a space, in the order in which the messages were
  // submitted.
  EXPECT_EQ(events[0].Attributes[2].Value, "/halvoro.bank.v1beta1.MsgSend,/halvoro.gov.v1.MsgExecLegacyContent");
}

TEST(ProposalLifecycle, DryRunOfLegacyContentLeavesNothing) {
  testutil::Options o;
  // Filled in after the fixture exists. The handler has to be in the options before the fixture
  // creates its store key, so it captures this variable by reference and reads it when the
  // submission runs it.
  std::shared_ptr<store::types::KVStoreKey> key;
  o.GovRoute = [&key](const Context& ctx, const testutil::beta::Content&) {
    // Writes straight into the governance store and emits an event, then reports success, so
    // whatever is missing afterwards was dropped with the dry run's branch and not because of an
    // error.
    ctx.KVStore(key)->Set("dry", "run");
    ctx.EventManager()->EmitEvent(framework::types::NewEvent("dry_run"));
    return errors::Error();
  };
  Fixture f(o);
  key = f.govKey;
  // The submission itself has to succeed; otherwise the two checks below would hold trivially.
  ASSERT_TRUE(f.Submit({f.TextContent()}));
  EXPECT_FALSE(f.ctx.KVStore(f.govKey)->Has("dry"));
  for (const auto& e : f.ctx.EventManager()->events()) EXPECT_NE(e.Type, "dry_run");
}

// Both proposals are submitted at the same block time, and the expedited flag changes the length
// of the voting period but not that of the deposit period.
TEST(ProposalLifecycle, ExpeditedAndRegularShareTheDepositEndButNotTheVotingEnd) {
  Fixture f;
  auto regular = f.Submit({}, false);
  auto expedited = f.Submit({}, true);
  ASSERT_TRUE(regular && expedited);
  EXPECT_EQ(TimeFromProto(regular->Record.deposit_end_time()), TimeFromProto(expedited->Record.deposit_end_time()));
  ASSERT_FALSE(f.K().ActivateVotingPeriod(f.ctx, *regular));
  ASSERT_FALSE(f.K().ActivateVotingPeriod(f.ctx, *expedited));
  // Read back from the store, so the checks look at what activation saved and not at the caller's
  // copy.
  const auto r = f.K().Proposals.Get(f.ctx, regular->Record.id()).value().Record;
  const auto e = f.K().Proposals.Get(f.ctx, expedited->Record.id()).value().Record;
  // The regular period is 172800 seconds and the expedited one 86400. Both start at the same block
  // time, so the ends lie 86400 seconds apart.
  EXPECT_EQ(r.voting_end_time().seconds() - e.voting_end_time().seconds(), 172800 - 86400);
  EXPECT_EQ(r.status(), gpb::PROPOSAL_STATUS_VOTING_PERIOD);
  // Activation moves the id from one queue to the other. The active queue is keyed by the voting
  // end, the inactive one by the deposit end, so the two lookups need different times.
  EXPECT_TRUE(f.K().ActiveProposalsQueue.Has(f.ctx, QueueKey(TimeFromProto(e.voting_end_time()), e.id())).value());
  EXPECT_FALSE(f.K().InactiveProposalsQueue.Has(f.ctx, QueueKey(TimeFromProto(e.deposit_end_time()), e.id())).value());
  EXPECT_TRUE(f.K().VotingPeriodProposals.Has(f.ctx, e.id()).value());
}

// Each case breaks one condition and expects the text of the check that catches it. The refused
// cancellations work on a copy under id 2, so the original stays whole for the successful one at
// the end.
TEST(ProposalLifecycle, CancelChecksInOrder) {
  Fixture f;
  const uint64_t id = f.Active();
  Proposal p = f.K().Proposals.Get(f.ctx, id).value();
  // A reference into p, so p must stay alive and unedited while the cases run; the edits go to the
  // copy q.
  const auto& end = p.Record.voting_end_time();
  const std::string proposer = f.Text(f.Acc('p'));

  struct Case {
    const char* name;
    // May be null, in which case the copy is stored unchanged.
    std::function<void(Proposal&)> edit;
    // Compared as text and not as decoded address bytes, which is why the same address in capitals
    // is refused as another proposer.
    std::string proposer;
    int64_t nanos_after_end;
    std::string want;
  } cases[] = {
      {"no such proposal", nullptr, proposer, 0, "collections: not found: key '99' of type google/protobuf/halvoro.gov.v1.Proposal"},
      {"no proposer", [](Proposal& q) { q.Record.clear_proposer(); }, proposer, 0,
       "proposal 2 doesn't have proposer " + proposer + ", so cannot be canceled: invalid proposal"},
      {"another proposer", nullptr, f.Text(f.Acc('q')), 0, "invalid proposer " + f.Text(f.Acc('q')) + ": invalid proposer"},
      {"the same address in capitals", nullptr, "HALVORO1WPC8QURSWPC8QURSWPC8QURSWPC8QURSK003KQ", 0,
       "invalid proposer HALVORO1WPC8QURSWPC8QURSWPC8QURSWPC8QURSK003KQ: invalid proposer"},
      {"ended", [](Proposal& q) { q.Record.set_status(gpb::PROPOSAL_STATUS_PASSED); }, proposer, 0,
       "proposal should be in the deposit or voting period: invalid proposal"},
      {"one nanosecond after the voting end", nullptr, proposer, 1,
       "voting period is already ended for this proposal 2: voting period already ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the proposal under id 2, edited.
    Proposal q = p;
    // The copy is made afresh from p and stored over the previous one in each round, so an edit
    // such as the cleared proposer does not carry over into the next case.
    q.Record.set_id(2);
    if (c.edit) c.edit(q);
    ASSERT_FALSE(f.K().SetProposal(f.ctx, q));
    // One case aims at an id that was never stored; the others aim at the edited copy.
    const uint64_t target = std::string(c.name) == "no such proposal" ? 99 : 2;
    const auto err = f.K().CancelProposal(WithTime(f.ctx, end, c.nanos_after_end), target, c.proposer);
    EXPECT_EQ(err.Message(), c.want);
  }
  // At the voting end itself the cancellation goes through.
  EXPECT_FALSE(f.K().CancelProposal(WithTime(f.ctx, end), id, proposer));
  // Voting ends inclusively for this purpose: at the end time itself cancellation still works and
  // the proposal is gone, while one nanosecond later the last case was refused.
  EXPECT_FALSE(f.K().Proposals.Has(f.ctx, id).value());
}

TEST(ProposalLifecycle, CancellingInTheDepositPeriodRemovesEverythingAndTheIdStaysTaken) {
  Fixture f;
  auto p = f.Submit();
  ASSERT_TRUE(p);
  // The depositor must own the coins first, as a deposit is a real transfer out of its account.
  f.Fund(f.Acc('d'), f.Stake(10));
  ASSERT_TRUE(f.K().AddDeposit(f.ctx, 1, f.Acc('d'), f.Stake(10)));
  ASSERT_FALSE(f.K().CancelProposal(f.ctx, 1, f.Text(f.Acc('p'))));
  // After the cancellation no entry may remain under any of these three prefixes, the deposit of
  // 10stake included.
  EXPECT_TRUE(f.Entries(Bytes(1, '\x00')).empty());
  EXPECT_TRUE(f.Entries(Bytes(1, '\x02')).empty());
  EXPECT_TRUE(f.Entries(Bytes(1, '\x10')).empty());
  // Cancelling does not turn the counter back. The next submission gets id 2, so an id that
  // clients have already seen never refers to a different proposal.
  auto next = f.Submit();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Record.id(), 2u);
}

TEST(ProposalLifecycle, CancellingInTheVotingPeriodDeletesTheVotes) {
  Fixture f;
  const uint64_t id = f.Active();
  // Gives the cancellation a stored vote to remove; without it the zero count below would prove
  // nothing.
  f.Vote(id, 'a', "VOTE_OPTION_YES=1");
  ASSERT_FALSE(f.K().CancelProposal(f.ctx, id, f.Text(f.Acc('p'))));
  EXPECT_EQ(f.StoredVotes(id), 0u);
  EXPECT_TRUE(f.Entries(Bytes(1, '\x01')).empty());
  EXPECT_TRUE(f.Entries(Bytes(1, '\x04')).empty());
}

// SetProposal derives membership of the voting set from the status it is given, so a caller
// changes the status and does not touch the set itself. DeleteProposal clears the proposal and its
// queue entry but not its deposits.
TEST(ProposalLifecycle, SetProposalKeepsTheVotingSetInStepAndDeleteLeavesDeposits) {
  Fixture f;
  const uint64_t id = f.Active();
  Proposal p = f.K().Proposals.Get(f.ctx, id).value();
  EXPECT_TRUE(f.K().VotingPeriodProposals.Has(f.ctx, id).value());
  p.Record.set_status(gpb::PROPOSAL_STATUS_REJECTED);
  ASSERT_FALSE(f.K().SetProposal(f.ctx, p));
  EXPECT_FALSE(f.K().VotingPeriodProposals.Has(f.ctx, id).value());
  ASSERT_FALSE(f.K().SetProposal(f.ctx, p));  // removing an absent entry is no error

  ASSERT_FALSE(f.K().DeleteProposal(f.ctx, id));
  EXPECT_FALSE(f.K().Proposals.Has(f.ctx, id).value());
  EXPECT_TRUE(f.Entries(Bytes(1, '\x01')).empty());
  // The deposit that took the proposal into voting is still recorded. Code that deletes a proposal
  // has to settle its deposits separately.
  EXPECT_EQ(f.K().GetDeposits(f.ctx, id).value().size(), 1u);
  // Deleting is not idempotent: the second call finds no proposal and says so.
  EXPECT_TRUE(errors::Is(f.K().DeleteProposal(f.ctx, id), collections::ErrNotFound));
}

// A genesis may set the counter to its last value; the wrapped counter used
// to hand out ids of stored proposals again.
TEST(ProposalLifecycle, TheLastIdIsNeverGivenOutAndNoProposalIsOverwritten) {
  Fixture f;
  // Works as the mark of an exhausted counter, so it is never assigned as an id itself.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  Proposal one;
  one.Record.set_id(1);
  one.Record.set_title("first");
  ASSERT_FALSE(f.K().SetProposal(f.ctx, one));
  // Leaves exactly one id to give out: kMax - 1 is assigned and the counter moves to kMax, where
  // it stays.
  ASSERT_FALSE(f.K().ProposalID.Set(f.ctx, kMax - 1));

  auto taken = f.Submit();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Record.id(), kMax - 1);
  // Three tries are what it takes to reach the stored proposal if the counter wrapped: the tries
  // would then use kMax, 0 and 1, and the third would overwrite "first".
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto refused = f.Submit();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(errors::Is(refused.error(), gt::ErrInvalidProposal));
    EXPECT_EQ(refused.error().Message(), "no proposal id left: invalid proposal");
    EXPECT_EQ(f.K().ProposalID.Peek(f.ctx).value(), kMax);
  }
  EXPECT_EQ(f.K().Proposals.Get(f.ctx, 1).value().Record.title(), "first");
  // An entry under id 0 would be the trace of a counter that had wrapped past its last value.
  EXPECT_FALSE(f.K().Proposals.Has(f.ctx, 0).value());
}

}  // namespace
}  // namespace framework::x::gov::keeper
