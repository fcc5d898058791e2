// Delegation, unbonding and redelegation records: merging, maturity, holds,
// removal, the stored forms and the JSON of the two response records.
#include "framework/x/staking/types/delegation.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/codec/proto_codec.h"
#include "framework/errors/panic.h"
#include "framework/x/staking/types/testutil_test.h"
#include "halvoro/staking/v1beta1/staking.pb.h"

namespace framework::x::staking::types {
namespace {

using math::NewInt;

// The 500 nanoseconds leave room on both sides, so tests can step to 499 or 501 and show that
// times are compared to the nanosecond, not to the second.
const core::Time kAt = core::Time::Unix(1800000000, 500);

// Base record for the tests below, with one entry: height 10, completion at kAt, balance 100, id
// 7. It is built afresh on each call, so a test may change its copy freely.
UnbondingDelegation Ubd() {
  testutil::HexCodec hex;
  return NewUnbondingDelegation("\x01\x02", "\xaa", 10, kAt, NewInt(100), 7, hex, hex);
}

TEST(DelegationRecords, NewRecordsHaveOneEntry) {
  const UnbondingDelegation u = Ubd();
  EXPECT_EQ(u.DelegatorAddress, "0102");
  EXPECT_EQ(u.ValidatorAddress, "aa");
  ASSERT_EQ(u.Entries.size(), 1u);
  // The single amount of 100 fills both the initial and the current balance, and the hold count
  // starts at 0.
  EXPECT_EQ(u.Entries[0], (UnbondingDelegationEntry{10, kAt, NewInt(100), NewInt(100), 7, 0}));

  testutil::HexCodec hex;
  const Redelegation r =
      NewRedelegation("\x01", "\x02", "\x03", 4, kAt, NewInt(50), math::LegacyMustNewDecFromStr("49.5"), 8, hex, hex);
  EXPECT_EQ(r.DelegatorAddress, "01");
  EXPECT_EQ(r.ValidatorSrcAddress, "02");
  EXPECT_EQ(r.ValidatorDstAddress, "03");
  ASSERT_EQ(r.Entries.size(), 1u);
  // Tokens and destination shares are separate inputs: 50 tokens stand beside 49.5 shares, and
  // neither is derived from the other.
  EXPECT_EQ(r.Entries[0],
            (RedelegationEntry{4, kAt, NewInt(50), math::LegacyMustNewDecFromStr("49.5"), 8, 0}));

  // Fails in both directions, to show that the constructors turn an address they cannot format
  // into a panic instead of returning a record without it.
  class Refusing final : public x::tx::signing::AddressCodec {
   public:
    errors::Result<std::string> BytesToString(core::BytesView) const override { return errors::Fail(errors::New("no")); }
    errors::Result<core::Bytes> StringToBytes(std::string_view) const override { return errors::Fail(errors::New("no")); }
  } refusing;
  EXPECT_THROW(NewUnbondingDelegation("a", "b", 1, kAt, NewInt(1), 1, hex, refusing), errors::Panic);
  EXPECT_THROW(NewRedelegation("a", "b", "c", 1, kAt, NewInt(1), math::LegacyOneDec(), 1, refusing, hex), errors::Panic);
}

TEST(DelegationRecords, AddEntryMergesOnlyOnHeightAndInstant) {
  // Each row departs from Ubd() in one respect only, so a failing row points at a single condition
  // of the merge.
  struct Case {
    const char* name;
    int64_t height;
    core::Time time;
    bool appended;
  } cases[] = {
      {"same instant in another zone", 10, kAt.In(-18000), false},
      {"another height", 11, kAt, true},
      {"one nanosecond later", 10, core::Time::Unix(1800000000, 501), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnbondingDelegation u = Ubd();
    // AddEntry returns true when it appended an entry and false when it merged into one, which
    // tells the caller whether the id it passed (99) was taken up.
    EXPECT_EQ(u.AddEntry(c.height, c.time, NewInt(5), 99), c.appended);
    if (c.appended) {
      ASSERT_EQ(u.Entries.size(), 2u);
      EXPECT_EQ(u.Entries[1], (UnbondingDelegationEntry{c.height, c.time, NewInt(5), NewInt(5), 99, 0}));
    } else {
      ASSERT_EQ(u.Entries.size(), 1u);
      // Merging raises both balances, 100 + 5 = 105; raising only the current one would leave it
      // above the initial balance.
      EXPECT_EQ(u.Entries[0].Balance, NewInt(105));
      EXPECT_EQ(u.Entries[0].InitialBalance, NewInt(105));
      EXPECT_EQ(u.Entries[0].UnbondingId, 7u);  // the first id stays
    }
  }
  // Of two matching entries the first takes the balance.
  UnbondingDelegation two = Ubd();
  // The twin is pushed straight into the vector, because AddEntry would merge it and never yield
  // two matching entries.
  two.Entries.push_back(two.Entries[0]);
  two.Entries[0].UnbondingOnHoldRefCount = 2;
  EXPECT_FALSE(two.AddEntry(10, kAt, NewInt(1), 3));
  EXPECT_EQ(two.Entries[0].Balance, NewInt(101));
  // The merge leaves the hold count alone, so a held entry stays held with its larger balance.
  EXPECT_EQ(two.Entries[0].UnbondingOnHoldRefCount, 2);
  EXPECT_EQ(two.Entries[1].Balance, NewInt(100));

  // Redelegations never merge.
  testutil::HexCodec hex;
  Redelegation r = NewRedelegation("\x01", "\x02", "\x03", 4, kAt, NewInt(50), math::LegacyOneDec(), 8, hex, hex);
  // Height and time equal those of the first entry, which is the case where an unbonding would
  // merge.
  r.AddEntry(4, kAt, NewInt(50), math::LegacyOneDec(), 9);
  ASSERT_EQ(r.Entries.size(), 2u);
  EXPECT_EQ(r.Entries[1].UnbondingId, 9u);
}

TEST(DelegationRecords, MaturityAndHolds) {
  UnbondingDelegationEntry e{1, kAt, NewInt(1), NewInt(1), 1, 0};
  // Maturity includes the completion instant itself and goes by instant, not by zone: kAt shifted
  // by an hour's offset still counts, one nanosecond earlier does not.
  EXPECT_TRUE(e.IsMature(kAt));
  EXPECT_TRUE(e.IsMature(kAt.In(3600)));
  EXPECT_FALSE(e.IsMature(core::Time::Unix(1800000000, 499)));
  EXPECT_FALSE(e.OnHold());
  // Held means a count above zero; a plain non-zero test would report -1 as held.
  e.UnbondingOnHoldRefCount = -1;
  EXPECT_FALSE(e.OnHold());
  e.UnbondingOnHoldRefCount = 1;
  EXPECT_TRUE(e.OnHold());
  RedelegationEntry re{1, kAt, NewInt(1), math::LegacyOneDec(), 1, 0};
  EXPECT_TRUE(re.IsMature(kAt));
  EXPECT_FALSE(re.IsMature(core::Time::Unix(1800000000, 499)));
  EXPECT_FALSE(re.OnHold());
}

TEST(DelegationRecords, RemoveEntryKeepsOrder) {
  UnbondingDelegation u = Ubd();
  u.AddEntry(11, kAt, NewInt(2), 8);
  u.AddEntry(12, kAt, NewInt(3), 9);
  // Removing index 0 shifts heights 11 and 12 down to indexes 0 and 1, so a loop that removes
  // while it walks must look at the same index again.
  u.RemoveEntry(0);
  ASSERT_EQ(u.Entries.size(), 2u);
  EXPECT_EQ(u.Entries[0].CreationHeight, 11);
  EXPECT_EQ(u.Entries[1].CreationHeight, 12);
  // Two entries remain, so 2 is the first index past the end; it panics just as a negative index
  // does.
  EXPECT_THROW(u.RemoveEntry(2), errors::Panic);
  EXPECT_THROW(u.RemoveEntry(-1), errors::Panic);
  testutil::HexCodec hex;
  Redelegation r = NewRedelegation("\x01", "\x02", "\x03", 1, kAt, NewInt(1), math::LegacyOneDec(), 1, hex, hex);
  r.AddEntry(2, kAt, NewInt(1), math::LegacyOneDec(), 2);
  r.AddEntry(3, kAt, NewInt(1), math::LegacyOneDec(), 3);
  r.RemoveEntry(1);
  EXPECT_EQ(r.Entries[0].CreationHeight, 1);
  EXPECT_EQ(r.Entries[1].CreationHeight, 3);
}

TEST(DelegationRecords, StoredForms) {
  const codec::ProtoCodec cdc;
  const Delegation d = NewDelegation("del", "val", math::LegacyMustNewDecFromStr("1.5"));
  // Shares are stored as an integer scaled by 10^18, without a decimal point: 1.5 becomes
  // 1500000000000000000.
  EXPECT_EQ(d.ToProto().shares(), "1500000000000000000");
  EXPECT_EQ(MustUnmarshalDelegation(cdc, MarshalDelegation(d)), d);
  const DelegationI& view = d;
  EXPECT_EQ(view.GetDelegatorAddr(), "del");
  EXPECT_EQ(view.GetValidatorAddr(), "val");
  EXPECT_EQ(view.GetShares(), math::LegacyMustNewDecFromStr("1.5"));

  UnbondingDelegation u = Ubd();
  // A non-zero count makes the round trip prove that this field is stored; if it were dropped, a 0
  // would still compare equal.
  u.Entries[0].UnbondingOnHoldRefCount = 3;
  EXPECT_EQ(MustUnmarshalUBD(cdc, MarshalUBD(u)), u);
  testutil::HexCodec hex;
  const Redelegation r =
      NewRedelegation("\x01", "\x02", "\x03", 4, kAt, NewInt(50), math::LegacyMustNewDecFromStr("0.25"), 8, hex, hex);
  EXPECT_EQ(MustUnmarshalRED(cdc, MarshalRED(r)), r);

  EXPECT_THROW(MustUnmarshalDelegation(cdc, "\x0a\x05"), errors::Panic);  // truncated field
  halvoro::staking::v1beta1::Delegation bad;
  bad.set_shares("1.5");  // the stored form holds the scaled integer
  EXPECT_THROW(MustUnmarshalDelegation(cdc, bad.SerializeAsString()), errors::Panic);
  EXPECT_THROW(MustUnmarshalRED(cdc, "\xff"), errors::Panic);
}

TEST(DelegationRecords, ResponseJSON) {
  // The empty delegator address is there to be left out: the expected JSON has no
  // delegator_address key, while shares print with all 18 decimals.
  DelegationResponse dr{NewDelegation("", "val", math::LegacyMustNewDecFromStr("2")),
                        framework::types::NewInt64Coin("stake", 2)};
  const std::string dj = dr.MarshalJSON();
  EXPECT_EQ(dj,
            R"({"delegation":{"validator_address":"val","shares":"2.000000000000000000"},)"
            R"("balance":{"denom":"stake","amount":"2"}})");
  DelegationResponse back;
  ASSERT_FALSE(back.UnmarshalJSON(dj));
  EXPECT_EQ(back.Delegation, dr.Delegation);
  EXPECT_EQ(back.Balance, dr.Balance);
  EXPECT_TRUE(back.UnmarshalJSON("[1]"));
  EXPECT_TRUE(back.UnmarshalJSON(R"({"delegation":{"shares":7}})"));

  RedelegationResponse rr;
  rr.Redelegation.DelegatorAddress = "del";
  // Height, id and hold count are 0 and so are absent from the expected JSON; 120000000
  // nanoseconds print as .12, with trailing zeros cut.
  rr.Redelegation.Entries.push_back(
      RedelegationEntry{0, core::Time::Unix(1800000000, 120000000), NewInt(3), math::LegacyOneDec(), 0, 0});
  rr.Entries.push_back(RedelegationEntryResponse{rr.Redelegation.Entries[0], NewInt(3)});
  // The opposite case: non-zero height, id and hold count appear. The zero amounts, zero shares
  // and epoch time appear too, so the leaving out of zeros does not extend to them.
  rr.Entries.push_back(RedelegationEntryResponse{RedelegationEntry{5, core::Time::Unix(0, 0), NewInt(0),
                                                                   math::LegacyZeroDec(), 6, 7},
                                                 NewInt(0)});
  const std::string rj = rr.MarshalJSON();
  EXPECT_EQ(rj,
            R"({"redelegation":{"delegator_address":"del","entries":[)"
            R"({"completion_time":"2027-01-15T08:00:00.12Z","initial_balance":"3","shares_dst":"1.000000000000000000"}]},)"
            R"("entries":[{"redelegation_entry":{"completion_time":"2027-01-15T08:00:00.12Z","initial_balance":"3",)"
            R"("shares_dst":"1.000000000000000000"},"balance":"3"},)"
            R"({"redelegation_entry":{"creation_height":5,"completion_time":"1970-01-01T00:00:00Z",)"
            R"("initial_balance":"0","shares_dst":"0.000000000000000000","unbonding_id":6,)"
            R"("unbonding_on_hold_ref_count":7},"balance":"0"}]})");
  RedelegationResponse rback;
  ASSERT_FALSE(rback.UnmarshalJSON(rj));
  EXPECT_EQ(rback.Redelegation, rr.Redelegation);
  ASSERT_EQ(rback.Entries.size(), 2u);
  EXPECT_EQ(rback.Entries[1].RedelegationEntry, rr.Entries[1].RedelegationEntry);
  EXPECT_TRUE(rback.UnmarshalJSON(R"({"entries":[{"balance":"x"}]})"));
}

TEST(DelegationRecords, EntryResponseBalanceIsFieldFour) {
  RedelegationResponse rr;
  rr.Entries.push_back(RedelegationEntryResponse{RedelegationEntry{}, NewInt(0)});
  const auto p = rr.ToProto();
  ASSERT_EQ(p.entries_size(), 1);
  // Raw bytes are checked because a round trip through one schema would pass with any field
  // number, while other readers of the format depend on this one.
  const std::string wire = p.entries(0).SerializeAsString();
  // Field 1 (the entry, written though empty of heights) then field 4, tag 0x22.
  ASSERT_GE(wire.size(), 5u);
  EXPECT_EQ(wire[0], '\x0a');
  // Tag 0x22 is 4 << 3 | 2, field 4 with a length-delimited value; then come length 1 and the
  // digit 0. The literal is split because \x01 directly followed by 0 would be read as one longer
  // hex escape.
  EXPECT_EQ(wire.substr(wire.size() - 3), std::string("\x22\x01" "0", 3));
  EXPECT_EQ(halvoro::staking::v1beta1::RedelegationEntryResponse::descriptor()->FindFieldByName("balance")->number(), 4);

  DelegationResponses list{DelegationResponse{NewDelegation("a", "b", math::LegacyOneDec()),
                                              framework::types::NewInt64Coin("stake", 1)},
                           DelegationResponse{NewDelegation("c", "d", math::LegacyOneDec()),
                                              framework::types::NewInt64Coin("stake", 1)}};
  const std::string text = list.String();
  // Two records give one newline in all, not one after each record.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_NE(text.find("delegator_address: \"c\""), std::string::npos);
  EXPECT_NE(text.back(), ' ');
}

}  // namespace
}  // namespace framework::x::staking::types
