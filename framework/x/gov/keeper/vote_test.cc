// Vote options in their text forms, recording and removing votes.
#include <gtest/gtest.h>

#include "framework/x/gov/keeper/testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using testutil::Fixture;
namespace gt = ::framework::x::gov::types;
namespace gpb = ::halvoro::gov::v1;

// Keeps the weight text exactly as given and checks nothing, so cases can hold weights that do not
// parse.
WeightedVoteOption Opt(VoteOption o, const char* w) {
  WeightedVoteOption out;
  out.set_option(o);
  out.set_weight(w);
  return out;
}

TEST(GovVotes, WeightedOptionsFromText) {
  struct Case {
    const char* text;
    std::vector<std::pair<VoteOption, const char*>> want;
    // An empty `err` means the text must parse into `want`; otherwise only the message is
    // compared.
    std::string err;
  } cases[] = {
      {"VOTE_OPTION_YES=0.6,VOTE_OPTION_NO=0.4",
       {{gpb::VOTE_OPTION_YES, "0.600000000000000000"}, {gpb::VOTE_OPTION_NO, "0.400000000000000000"}},
       ""},
      {"VOTE_OPTION_YES=1,", {}, "'' is not a valid vote option, available options: yes/no/no_with_veto/abstain"},
      {"", {}, "'' is not a valid vote option, available options: yes/no/no_with_veto/abstain"},
      {"VOTE_OPTION_YES", {}, "weight field does not exist for VOTE_OPTION_YES option"},
      {"yes=1", {}, "'yes' is not a valid vote option, available options: yes/no/no_with_veto/abstain"},
      {"VOTE_OPTION_UNSPECIFIED=1", {{gpb::VOTE_OPTION_UNSPECIFIED, "1.000000000000000000"}}, ""},
      {"VOTE_OPTION_YES=0.5=extra", {{gpb::VOTE_OPTION_YES, "0.500000000000000000"}}, ""},
      {"VOTE_OPTION_ABSTAIN=2,VOTE_OPTION_ABSTAIN=0",
       {{gpb::VOTE_OPTION_ABSTAIN, "2.000000000000000000"}, {gpb::VOTE_OPTION_ABSTAIN, "0.000000000000000000"}},
       ""},
      {"VOTE_OPTION_NO_WITH_VETO=x", {}, "failed to set decimal string with base 10: x000000000000000000"},
  };
  // Parsing and validity are separate: an unspecified option, a weight of 2 and a weight of 0 all
  // parse here, though AddVote would refuse them. The trailing comma in "VOTE_OPTION_YES=1," fails
  // because it leaves an empty last piece.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = WeightedVoteOptionsFromString(c.text);
    if (!c.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*got)[i].option(), c.want[i].first);
      EXPECT_EQ((*got)[i].weight(), c.want[i].second);
    }
  }
  EXPECT_EQ(VoteOptionFromString("VOTE_OPTION_NO_WITH_VETO").value(), gpb::VOTE_OPTION_NO_WITH_VETO);
}

TEST(GovVotes, OptionTextsAndValidity) {
  // The numbers in these texts are the enum values: yes is 1, abstain 2 and no 3.
  EXPECT_EQ(WeightedVoteOptionsString(NewNonSplitVoteOption(gpb::VOTE_OPTION_YES)),
            "[{\"option\":1,\"weight\":\"1.000000000000000000\"}]");
  EXPECT_EQ(WeightedVoteOptionsString({}), "[]");
  EXPECT_EQ(WeightedVoteOptionsString({WeightedVoteOption()}), "[{}]");
  EXPECT_EQ(WeightedVoteOptionsString({Opt(gpb::VOTE_OPTION_UNSPECIFIED, "0.5"), Opt(gpb::VOTE_OPTION_NO, "")}),
            "[{\"weight\":\"0.5\"},{\"option\":3}]");

  struct Case {
    WeightedVoteOption option;
    bool valid;
  } cases[] = {
      {Opt(gpb::VOTE_OPTION_YES, "1"), true},
      {Opt(gpb::VOTE_OPTION_ABSTAIN, "0.000000000000000001"), true},
      {Opt(gpb::VOTE_OPTION_NO_WITH_VETO, "1.000000000000000000"), true},
      {Opt(gpb::VOTE_OPTION_YES, "0"), false},
      {Opt(gpb::VOTE_OPTION_YES, "1.000000000000000001"), false},
      {Opt(gpb::VOTE_OPTION_YES, "-0.5"), false},
      {Opt(gpb::VOTE_OPTION_YES, "half"), false},
      {Opt(gpb::VOTE_OPTION_UNSPECIFIED, "1"), false},
      {Opt(static_cast<VoteOption>(5), "1"), false},
  };
  // The cases sit on both sides of each bound. 0.000000000000000001 is the smallest step of an
  // 18-decimal weight, so it passes where 0 fails, and adding that step to 1 fails where 1 passes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option.ShortDebugString());
    EXPECT_EQ(ValidWeightedVoteOption(c.option), c.valid);
  }
}

TEST(GovVotes, AddVoteRefusals) {
  Fixture f;
  // Submitted first so that it gets id 1, which the first expected message names. It has no
  // deposit and so never enters voting.
  const uint64_t open = f.Submit().value().Record.id();
  const uint64_t active = f.Active();
  struct Case {
    const char* name;
    uint64_t id;
    WeightedVoteOptions options;
    std::string metadata;
    errors::Error is;
    std::string want;
  } cases[] = {
      {"in the deposit period", open, NewNonSplitVoteOption(gpb::VOTE_OPTION_YES), "", gt::ErrInactiveProposal,
       "1: inactive proposal"},
      {"no such proposal", 42, NewNonSplitVoteOption(gpb::VOTE_OPTION_YES), "", gt::ErrInactiveProposal,
       "42: inactive proposal"},
      {"metadata too long", active, NewNonSplitVoteOption(gpb::VOTE_OPTION_YES), std::string(256, 'm'),
       gt::ErrMetadataTooLong, "got metadata with length 256: metadata too long"},
      {"weight 0", active, {Opt(gpb::VOTE_OPTION_YES, "0")}, "", gt::ErrInvalidVote,
       "option: VOTE_OPTION_YES weight: \"0\": invalid vote option"},
      {"weight above 1", active, {Opt(gpb::VOTE_OPTION_NO, "1.1")}, "", gt::ErrInvalidVote,
       "option: VOTE_OPTION_NO weight: \"1.1\": invalid vote option"},
      {"unspecified option", active, {Opt(gpb::VOTE_OPTION_UNSPECIFIED, "1")}, "", gt::ErrInvalidVote,
       "weight: \"1\": invalid vote option"},
      {"unparsable weight, after a good option", active,
       {Opt(gpb::VOTE_OPTION_YES, "0.5"), Opt(gpb::VOTE_OPTION_NO, "abc")}, "", gt::ErrInvalidVote,
       "option: VOTE_OPTION_NO weight: \"abc\": invalid vote option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The voter has no coins and no delegation. AddVote does not ask for either, so each refusal
    // comes from the proposal, the metadata or the options.
    const auto err = f.K().AddVote(f.ctx, c.id, f.Acc('v'), c.options, c.metadata);
    EXPECT_TRUE(errors::Is(err, c.is));
    EXPECT_EQ(err.Message(), c.want);
  }
  // The last case puts a good option before the bad one, so a count of 0 also shows that no vote
  // is stored in part.
  EXPECT_EQ(f.StoredVotes(active), 0u);
}

TEST(GovVotes, ALaterVoteReplacesTheEarlierAndEachIsReported) {
  Fixture f;
  const uint64_t id = f.Active();
  // Active has already submitted and deposited, which leaves events and hook calls behind. Without
  // clearing both, the counts of 2 below would be too high.
  f.ctx.EventManager()->events().clear();
  f.hooks->calls.clear();
  // The sum is the message service's to check.
  const WeightedVoteOptions partial = {Opt(gpb::VOTE_OPTION_YES, "0.3"), Opt(gpb::VOTE_OPTION_NO, "0.3")};
  ASSERT_FALSE(f.K().AddVote(f.ctx, id, f.Acc('v'), partial, "first"));
  ASSERT_FALSE(f.K().AddVote(f.ctx, id, f.Acc('v'), NewNonSplitVoteOption(gpb::VOTE_OPTION_ABSTAIN), "second"));
  // Two votes by one voter leave a single record, while events and hook calls count both.
  EXPECT_EQ(f.StoredVotes(id), 1u);
  const auto vote = f.K().Votes.Get(f.ctx, PairKey(id, f.Acc('v'))).value();
  EXPECT_EQ(vote.metadata(), "second");
  EXPECT_EQ(vote.voter(), f.Text(f.Acc('v')));
  ASSERT_EQ(vote.options_size(), 1);
  EXPECT_EQ(vote.options(0).option(), gpb::VOTE_OPTION_ABSTAIN);

  const auto& events = f.ctx.EventManager()->events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.Type, "proposal_vote");
    ASSERT_EQ(e.Attributes.size(), 3u);
    EXPECT_EQ(e.Attributes[0].Key, "voter");
    EXPECT_EQ(e.Attributes[0].Value, f.Acc('v').String());
    EXPECT_EQ(e.Attributes[2].Value, std::to_string(id));
  }
  // The event repeats the weight as the voter wrote it, "0.3", because AddVote does not rewrite
  // it. The second vote shows 18 decimals only because NewNonSplitVoteOption renders its weight
  // that way.
  EXPECT_EQ(events[0].Attributes[1].Value,
            "[{\"option\":1,\"weight\":\"0.3\"},{\"option\":3,\"weight\":\"0.3\"}]");
  EXPECT_EQ(events[1].Attributes[1].Value, "[{\"option\":2,\"weight\":\"1.000000000000000000\"}]");
  EXPECT_EQ(f.hooks->calls.size(), 2u);
}

TEST(GovVotes, DeleteVotesRemovesOnlyThatProposalsVotes) {
  Fixture f;
  // Both proposals use the same depositor, which works because Active mints a fresh minimum each
  // time.
  const uint64_t a = f.Active();
  const uint64_t b = f.Active();
  // Voter '1' votes on both proposals, so the vote left on `b` shows that removal goes by proposal
  // and not by voter.
  for (char v : {'1', '2', '3'}) f.Vote(a, v, "VOTE_OPTION_YES=1");
  f.Vote(b, '1', "VOTE_OPTION_NO=1");
  ASSERT_FALSE(f.K().deleteVotes(f.ctx, a));
  EXPECT_EQ(f.StoredVotes(a), 0u);
  EXPECT_EQ(f.StoredVotes(b), 1u);
}

}  // namespace
}  // namespace framework::x::gov::keeper
