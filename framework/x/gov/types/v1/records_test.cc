// New proposals, their stored bytes (against the oracle), message access,
// tally records, enumeration printing and deposit lists.
#include "framework/x/gov/types/v1/records.h"

#include <gtest/gtest.h>

#include "framework/types/coin_proto.h"
#include "framework/x/gov/types/v1/msgs.h"
#include "framework/x/gov/types/enums.h"
#include "framework/x/gov/types/v1/params.h"
#include "framework/x/gov/types/vectors_test.h"

namespace framework::x::gov::types::v1 {
namespace {

using testing::Unhex;
using testing::Vector;

// The name is a key into the shared test vectors, whose entry is the bech32 text of the address.
framework::types::AccAddress Addr(const char* name) {
  return framework::types::AccAddressFromBech32(Vector(name)).value();
}

// Builds an expedited proposal with two messages and follows it through its fields, its stored
// bytes, message access and the choice of deposit. The byte comparison is the strictest part: any
// extra, missing or differently encoded field changes the serialized string.
TEST(GovProposalRecords, NewProposalAndItsStoredBytes) {
  auto vote = std::make_shared<MsgVote>(NewMsgVote(Addr("addr"), 7, gpb::VOTE_OPTION_YES, ""));
  auto deposit = std::make_shared<MsgDeposit>(
      NewMsgDeposit(Addr("addr2"), 7, framework::types::NewCoins(framework::types::NewInt64Coin("stake", 10))));
  // The deposit end is 172800 seconds after submission plus 5 nanoseconds, so the stored bytes
  // also cover a timestamp with a non-zero nanosecond part.
  auto p = NewProposal({vote, deposit}, 7, core::Time::Unix(1700000000, 0), core::Time::Unix(1700172800, 5), "meta",
                       "Title", "Summary", Addr("addr"), true);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Record.status(), gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD);
  EXPECT_TRUE(Equals(p->Record.final_tally_result(), NewTallyResult(math::ZeroInt(), math::ZeroInt(),
                                                                    math::ZeroInt(), math::ZeroInt())));
  // Pins the text itself, since the comparison above only shows that two tallies built by the same
  // function agree.
  EXPECT_EQ(p->Record.final_tally_result().yes_count(), "0");
  EXPECT_EQ(p->Record.total_deposit_size(), 0);
  EXPECT_FALSE(p->Record.has_voting_start_time());
  EXPECT_FALSE(p->Record.has_voting_end_time());
  EXPECT_EQ(p->Record.proposer(), Vector("addr"));
  EXPECT_EQ(p->ToProto().SerializeAsString(), Unhex(Vector("proposal_two_msgs")));

  auto msgs = p->GetMsgs();
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), 2u);
  // The pointers are compared, not the contents: GetMsgs must hand back the very message that was
  // packed, without a copy.
  EXPECT_EQ((*msgs)[0].get(), vote.get());

  // Decoded bytes carry no unpacked values until the registry resolves them.
  gpb::Proposal wire;
  ASSERT_TRUE(wire.ParseFromString(Unhex(Vector("proposal_two_msgs"))));
  // FromProto gets a copy of wire and only moves the type URLs and bytes across, so the proposal
  // serializes back to the same bytes although its messages cannot be read yet.
  const Proposal decoded = Proposal::FromProto(wire);
  EXPECT_EQ(decoded.ToProto().SerializeAsString(), Unhex(Vector("proposal_two_msgs")));
  EXPECT_EQ(decoded.GetMsgs().error().Message(),
            "any cached value is nil, sdk.MsgProposal messages must be correctly packed any values");

  Params params = DefaultParams();
  EXPECT_EQ(p->GetMinDepositFromParams(params).Get(0).amount(), "50000000");
  // Only the flag changes, which shows that the deposit is chosen from the record at each call:
  // 50000000 while expedited, 10000000 afterwards.
  p->Record.set_expedited(false);
  EXPECT_EQ(p->GetMinDepositFromParams(params).Get(0).amount(), "10000000");

  // A null message cannot be packed, and that error must come out of NewProposal as a failed
  // Result.
  EXPECT_FALSE(NewProposal({nullptr}, 1, {}, {}, "", "", "", Addr("addr"), false));
}

// Sets the id, the voter, two weighted options and the metadata, and expects exactly the bytes of
// the vector. Any further field written by the record would make the strings differ.
TEST(GovProposalRecords, VoteKeepsFieldThreeUnused) {
  Vote v;
  v.set_proposal_id(3);
  v.set_voter(Vector("addr"));
  for (auto opt : {gpb::VOTE_OPTION_YES, gpb::VOTE_OPTION_NO}) {
    auto* o = v.add_options();
    o->set_option(opt);
    o->set_weight("0.500000000000000000");
  }
  v.set_metadata("why");
  EXPECT_EQ(v.SerializeAsString(), Unhex(Vector("vote_without_field3")));
}

TEST(GovProposalRecords, TallyFromMapTruncatesAndNeedsAllFour) {
  using math::LegacyMustNewDecFromStr;
  // The values tell truncation apart from other roundings: 2.9 would become 3 if rounded to
  // nearest, and -1.5 would become -2 if rounded down, but the expected counts are 2 and -1.
  std::map<VoteOption, math::LegacyDec> m = {{gpb::VOTE_OPTION_YES, LegacyMustNewDecFromStr("2.9")},
                                             {gpb::VOTE_OPTION_ABSTAIN, LegacyMustNewDecFromStr("0.999")},
                                             {gpb::VOTE_OPTION_NO, LegacyMustNewDecFromStr("-1.5")},
                                             {gpb::VOTE_OPTION_NO_WITH_VETO, LegacyMustNewDecFromStr("10")}};
  auto t = NewTallyResultFromMap(m);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->yes_count(), "2");
  EXPECT_EQ(t->abstain_count(), "0");
  EXPECT_EQ(t->no_count(), "-1");
  EXPECT_EQ(t->no_with_veto_count(), "10");
  EXPECT_FALSE(Equals(*t, EmptyTallyResult()));
  // With one of the four options gone the conversion must fail instead of reporting a count of
  // "0".
  m.erase(gpb::VOTE_OPTION_NO);
  EXPECT_FALSE(NewTallyResultFromMap(m));
}

TEST(GovProposalRecords, EnumerationsAndDepositLists) {
  EXPECT_EQ(VoteOptionString(gpb::VOTE_OPTION_NO_WITH_VETO), "VOTE_OPTION_NO_WITH_VETO");
  EXPECT_EQ(VoteOptionString(9), "9");
  EXPECT_EQ(ProposalStatusString(gpb::PROPOSAL_STATUS_FAILED), "PROPOSAL_STATUS_FAILED");
  EXPECT_EQ(EnumLowByte(gpb::PROPOSAL_STATUS_PASSED), "3");
  // 258 is 256 + 2, so only the low byte 2 is printed.
  EXPECT_EQ(EnumLowByte(258), "2");

  EXPECT_EQ(DepositsString({}), "[]");
  std::vector<Deposit> ds(2);
  ds[0].set_proposal_id(4);
  ds[0].set_depositor("a");
  framework::types::CoinsToProto(framework::types::NewCoins(framework::types::NewInt64Coin("stake", 5)),
                                 ds[0].mutable_amount());
  // The second deposit gets no coins, so its line in the expected text ends right after the colon
  // and the space.
  ds[1].set_proposal_id(4);
  ds[1].set_depositor("b");
  EXPECT_EQ(DepositsString(ds), "Deposits for Proposal 4:\n  a: 5stake\n  b: ");
  auto other = ds;
  EXPECT_TRUE(DepositsEqual(ds, other));
  // Same length but another depositor in the second place, so the difference must be found by
  // comparing the entries.
  other[1].set_depositor("c");
  EXPECT_FALSE(DepositsEqual(ds, other));
  // What remains is one entry equal to ds[0], so only the length can tell the two lists apart.
  other.pop_back();
  EXPECT_FALSE(DepositsEqual(ds, other));
}

// Replacing the messages of a submit message must be all or nothing: when packing the new list
// fails, the old list has to remain.
TEST(GovProposalRecords, SubmitMessageKeepsItsListOnFailure) {
  auto vote = std::make_shared<MsgVote>(NewMsgVote(Addr("addr"), 1, gpb::VOTE_OPTION_YES, ""));
  auto m = NewMsgSubmitProposal({vote}, {}, "proposer text", "", "t", "s", false);
  ASSERT_TRUE(m);
  // The proposer is kept as the text it was given; this one is not an address and is still
  // accepted.
  EXPECT_EQ(m->Record.proposer(), "proposer text");
  // SetMsgs returns an Error, so true means that it failed, as it must for a null message.
  EXPECT_TRUE(m->SetMsgs({nullptr}));
  ASSERT_EQ(m->Messages.size(), 1u);
  // The same pointer as before the failed call shows that the old entry was left in place and not
  // packed anew.
  EXPECT_EQ(m->GetMsgs().value()[0].get(), vote.get());
  EXPECT_EQ(NewMsgCancelProposal(5, "x").proposer(), "x");
}

}  // namespace
}  // namespace framework::x::gov::types::v1
