// The validator record: its starting values, key, updates for the engine,
// description and commission checks, comparison and wire form (suite
// ValidatorRecord); the share arithmetic against the Python vectors
// (ShareArithmetic); the two orders (ValidatorOrder).
#include "framework/x/staking/types/validator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/crypto/codec/codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/testutil_test.h"
#include "halvoro/staking/v1beta1/staking.pb.h"

namespace framework::x::staking::types {
namespace {

using math::Int;
using math::LegacyDec;
using math::LegacyMustNewDecFromStr;
using math::NewInt;
using testutil::PanicText;

// Fills a 32-byte ed25519 key with one repeated byte. Two calls with the same byte give equal key
// bytes, so a test can build the expected key anew instead of passing it around.
PubKeyPtr Key(char b) { return crypto::keys::NewPubKey(crypto::keys::kEd25519, core::Bytes(32, b)); }

// The operator text is stored unchecked: other tests pass "op" and even "not hex". Calling value()
// relies on the key being non-null, since NewValidator refuses a null one.
Validator Fresh(char b = '\x01', std::string op = "0101") {
  return NewValidator(std::move(op), Key(b), NewDescription("moni", "", "", "", "")).value();
}

// Sets tokens, shares and status directly instead of going through deposits, so a test can build
// states that deposits alone would not give, such as 0 tokens against 100 shares. The shares are
// decimal text: "5000000" means five million whole shares.
Validator WithStake(int64_t tokens, const std::string& shares, BondStatus s = Bonded) {
  Validator v = Fresh();
  v.Tokens = NewInt(tokens);
  v.DelegatorShares = LegacyMustNewDecFromStr(shares);
  v.Status = s;
  return v;
}

// Held and Units convert between a LegacyDec and its marshalled text, so amounts are compared with
// the vectors in raw units, with no decimal point or rounding in between.
LegacyDec Held(const std::string& units) {
  LegacyDec d = math::LegacyZeroDec();
  // An Error tests true when it holds a failure, the reverse of a Result, so EXPECT_FALSE here
  // means the text was read. ASSERT_FALSE would not compile in a function that returns a value.
  EXPECT_FALSE(d.Unmarshal(units));
  return d;
}

std::string Units(const LegacyDec& d) { return std::string(d.Marshal()); }

// The stake behind one unit of power. The expected numbers below depend on it being 1000000:
// 5000000 tokens have to give power 5.
const Int& Reduction() { return framework::types::DefaultPowerReduction(); }

// ---- the record ----

TEST(ValidatorRecord, NewValidatorStartingValues) {
  const PubKeyPtr key = Key('\x05');
  const Validator v = NewValidator("op", key, NewDescription("m", "i", "w", "s", "d")).value();
  EXPECT_EQ(*v.OperatorAddress, "op");
  EXPECT_FALSE(v.Jailed);
  EXPECT_EQ(v.Status, Unbonded);
  EXPECT_TRUE(v.Tokens.IsZero());
  EXPECT_TRUE(v.DelegatorShares.IsZero());
  EXPECT_EQ(v.Description, NewDescription("m", "i", "w", "s", "d"));
  EXPECT_EQ(v.UnbondingHeight, 0);
  EXPECT_EQ(v.UnbondingTime, core::Time::Unix(0, 0));
  EXPECT_EQ(v.Commission, NewCommission(math::LegacyZeroDec(), math::LegacyZeroDec(), math::LegacyZeroDec()));
  EXPECT_TRUE(v.MinSelfDelegation.Equal(NewInt(1)));
  EXPECT_EQ(v.UnbondingOnHoldRefCount, 0);
  EXPECT_TRUE(v.UnbondingIds.empty());
  EXPECT_EQ(v.ConsensusPubkey->TypeUrl, "/halvoro.crypto.ed25519.PubKey");
  std::string bytes;
  ASSERT_TRUE(key->AsMessage()->SerializeToString(&bytes));
  EXPECT_EQ(v.ConsensusPubkey->Value, bytes);
  EXPECT_EQ(v.ConsPubKey().value(), key);  // kept unpacked
  EXPECT_EQ(v.GetConsAddr().value(), key->Address());

  // A null key already fails while it is being packed, so the packing error comes back and no
  // validator is made.
  auto none = NewValidator("op", nullptr, Description{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(),
            "expecting non nil value to create a new Any, failed packing protobuf message to Any");
}

TEST(ValidatorRecord, KeyErrorsNameTheHeldType) {
  Validator v = Fresh();
  // Clearing the cached object leaves the type URL and the packed bytes in place, yet ConsPubKey
  // fails: it answers from the cached object and does not decode the bytes on demand.
  v.ConsensusPubkey.Mut().SetCachedValue(nullptr);
  EXPECT_EQ(v.ConsPubKey().error().Message(), "expecting cryptotypes.PubKey, got <nil>: invalid type");
  EXPECT_TRUE(errors::Is(v.GetConsAddr().error(), framework::types::ErrInvalidType));
  // With a cached message that is not a key, the error gives that message's protobuf full name.
  v.ConsensusPubkey.Mut().SetCachedValue(std::make_shared<codec::types::MessageValue>(
      std::make_shared<halvoro::staking::v1beta1::Description>()));
  EXPECT_EQ(v.ConsPubKey().error().Message(),
            "expecting cryptotypes.PubKey, got halvoro.staking.v1beta1.Description: invalid type");
  EXPECT_FALSE(v.ZrkConsPublicKey());
  // ACIValidatorUpdate returns a plain update and no Result, so an unusable key shows up as a
  // panic. Comparing with "no panic" leaves the wording of that panic open.
  EXPECT_NE(PanicText([&] { v.ACIValidatorUpdate(Reduction()); }), "no panic");
}

TEST(ValidatorRecord, UpdatesForTheEngine) {
  // The record stays Unbonding throughout the table: UpdateStatus returns a changed record and
  // leaves v as it was, so the cases do not affect one another.
  Validator v = WithStake(5000000, "5000000", Unbonding);
  const PubKeyPtr other = Key('\x09');
  struct Case {
    const char* name;
    olvenar::aci::ValidatorUpdate got;
    PubKeyPtr key;
    int64_t power;
  } cases[] = {
      {"unbonding", v.ACIValidatorUpdate(Reduction()), Key('\x01'), 0},
      {"bonded", v.UpdateStatus(Bonded).ACIValidatorUpdate(Reduction()), Key('\x01'), 5},
      {"bonded, given key", v.UpdateStatus(Bonded).ACIValidatorUpdateWithPubKey(Reduction(), *other), other, 5},
      {"zero", v.UpdateStatus(Bonded).ACIValidatorUpdateZero(), Key('\x01'), 0},
      {"zero, given key", v.UpdateStatus(Bonded).ACIValidatorUpdateZeroWithPubKey(*other), other, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bonded record gets 5000000 / 1000000 = 5. The unbonding record and the Zero forms get 0 in
    // spite of the same stake, and the forms that take a key report that key instead of the
    // record's own.
    EXPECT_EQ(c.got.power(), c.power);
    EXPECT_EQ(c.got.pub_key().ed25519(), c.key->Bytes());
  }
}

TEST(ValidatorRecord, PowersAndPredicates) {
  for (BondStatus s : {Unbonded, Unbonding}) {
    // 7999999 / 1000000 is cut down to 7, not rounded to 8. The potential power ignores the
    // status, while the consensus power and the bonded tokens are zero unless the record is
    // bonded.
    const Validator v = WithStake(7999999, "1", s);
    EXPECT_EQ(v.ConsensusPower(Reduction()), 0);
    EXPECT_TRUE(v.BondedTokens().IsZero());
    EXPECT_EQ(v.PotentialConsensusPower(Reduction()), 7);
  }
  const Validator b = WithStake(7999999, "1");
  EXPECT_EQ(b.GetConsensusPower(Reduction()), 7);
  EXPECT_TRUE(b.GetValidatorPower().Equal(NewInt(7999999)));
  EXPECT_TRUE(b.IsBonded());
  EXPECT_EQ(BondStatusString(Bonded), BondStatusBonded);
  EXPECT_EQ(BondStatusString(Unspecified), BondStatusUnspecified);
  // The rate is invalid when shares remain but no tokens back them. With neither shares nor tokens
  // there is nothing to price yet, so 0 against 0 is accepted.
  EXPECT_TRUE(WithStake(0, "1").InvalidExRate());
  EXPECT_FALSE(WithStake(0, "0").InvalidExRate());
  EXPECT_FALSE(WithStake(1, "1").InvalidExRate());
}

// The limits count bytes, not characters: 36 characters of two bytes each make 72 and break the
// moniker limit of 70.
TEST(ValidatorRecord, DescriptionLengthsInBytes) {
  struct Case {
    std::string name;
    Description d;
    std::string err;  // empty: passes
  } cases[] = {
      {"moniker 70", NewDescription(std::string(70, 'm'), "", "", "", ""), ""},
      {"moniker 71", NewDescription(std::string(71, 'm'), "", "", "", ""), "invalid moniker length; got: 71, max: 70: invalid request"},
      {"moniker of 36 two-byte characters", NewDescription([] {
         std::string s;
         for (int i = 0; i < 36; ++i) s += "\xc3\xa9";
         return s;
       }(), "", "", "", ""),
       "invalid moniker length; got: 72, max: 70: invalid request"},
      {"identity 3001", NewDescription("", std::string(3001, 'i'), "", "", ""),
       "invalid identity length; got: 3001, max: 3000: invalid request"},
      {"website 141", NewDescription("", "", std::string(141, 'w'), "", ""),
       "invalid website length; got: 141, max: 140: invalid request"},
      {"security contact 141", NewDescription("", "", "", std::string(141, 's'), ""),
       "invalid security contact length; got: 141, max: 140: invalid request"},
      {"details 280", Description{"", "", "", "", std::string(280, 'd')}, ""},
      {"details 281", Description{"", "", "", "", std::string(281, 'd')},
       "invalid details length; got: 281, max: 280: invalid request"},
      {"first failure wins", Description{"", "", std::string(141, 'w'), "", std::string(281, 'd')},
       "invalid website length; got: 141, max: 140: invalid request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With both the website and the details too long, the website error comes back, so the check
    // stops at the first field that fails.
    auto r = c.d.EnsureLength();
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.d);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.err);
      // The registered error can still be found under the wrapped length text, so a caller can
      // match the kind of failure without reading the message.
      EXPECT_TRUE(errors::Is(r.error(), framework::types::ErrInvalidRequest));
    }
  }
}

TEST(ValidatorRecord, UpdateDescriptionKeepsDoNotModify) {
  const Description cur = NewDescription("moni", "id", "web", "sec", "det");
  const std::string keep(DoNotModifyDesc);
  EXPECT_EQ(cur.UpdateDescription(Description{keep, keep, keep, keep, keep}).value(), cur);
  // The keep marker has to match exactly. The similar "[DO-NOT-MODIFY]" is stored as ordinary new
  // text, and an empty string clears a field instead of keeping it: "web" becomes "".
  EXPECT_EQ(cur.UpdateDescription(Description{"new", keep, "", keep, "[DO-NOT-MODIFY]"}).value(),
            NewDescription("new", "id", "", "sec", "[DO-NOT-MODIFY]"));
  // The length check runs on the merged result. A kept moniker of 71 bytes makes the update fail
  // even though the update brings no new text.
  const Description too_long = NewDescription(std::string(71, 'm'), "", "", "", "");
  EXPECT_FALSE(too_long.UpdateDescription(Description{keep, keep, keep, keep, keep}));
}

TEST(ValidatorRecord, CommissionRatesValidate) {
  // The arguments are the rate, the maximum rate and the maximum change, in that order.
  auto rates = [](const char* r, const char* m, const char* c) {
    return NewCommissionRates(LegacyMustNewDecFromStr(r), LegacyMustNewDecFromStr(m), LegacyMustNewDecFromStr(c));
  };
  // An empty error stands for a pass. The bounds are inclusive: three times 0.5 passes and so does
  // a maximum of exactly 1, while 1 plus 10^-18 is refused.
  struct Case {
    CommissionRates rates;
    errors::Error want;
  } cases[] = {
      {rates("0.1", "1", "1"), {}},
      {rates("0", "0", "0"), {}},
      {rates("0.5", "0.5", "0.5"), {}},
      {rates("0", "1.000000000000000001", "0"), ErrCommissionHuge},
      {rates("-0.1", "-0.1", "0"), ErrCommissionNegative},  // max rate first
      {rates("-0.1", "0.5", "0"), ErrCommissionNegative},
      {rates("0.6", "0.5", "0"), ErrCommissionGTMaxRate},
      {rates("0.1", "0.5", "-0.01"), ErrCommissionChangeRateNegative},
      {rates("0.1", "0.5", "0.6"), ErrCommissionChangeRateGTMaxRate},
      {rates("0.6", "0.5", "0.6"), ErrCommissionGTMaxRate},  // first failure wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rates.Rate.String() + " " + c.rates.MaxRate.String() + " " + c.rates.MaxChangeRate.String());
    EXPECT_EQ(c.rates.Validate(), c.want);  // registered errors, unwrapped
  }
}

TEST(ValidatorRecord, NewRateChecks) {
  const core::Time last = core::Time::Unix(1700000000, 0);
  // The base case has rate 0.20, maximum 0.5 and a largest rise of 0.01. A rise to 0.21 uses up
  // that allowance exactly and passes.
  Commission c = NewCommission(LegacyMustNewDecFromStr("0.20"), LegacyMustNewDecFromStr("0.5"),
                               LegacyMustNewDecFromStr("0.01"));
  c.UpdateTime = last;
  const core::Time day = core::Time::Unix(1700000000 + 86400, 0);
  // The wait is a full 86400 seconds, and one nanosecond less is refused. The early cases propose
  // the unchanged rate 0.20, so the wait applies even when the rate stays the same.
  struct Case {
    const char* name;
    Commission c;
    const char* rate;
    core::Time at;
    errors::Error want;
  } cases[] = {
      {"23h59m", c, "0.20", core::Time::Unix(1700000000 + 86340, 0), ErrCommissionUpdateTime},
      {"one nanosecond short", c, "0.20", core::Time::Unix(1700000000 + 86399, 999999999), ErrCommissionUpdateTime},
      {"exactly 24h", c, "0.20", day, {}},
      {"fall of any size", c, "0.01", day, {}},
      {"negative", c, "-0.01", day, ErrCommissionNegative},
      {"above max", c, "0.51", day, ErrCommissionGTMaxRate},
      {"rise within the change rate", c, "0.21", day, {}},
      {"rise beyond it", [&] {
         // From 0.20 a new rate of 0.03 would be a fall, and falls pass at any size. Starting from
         // 0.01 makes it a rise of 0.02, over the 0.01 allowed.
         Commission low = c;
         low.CommissionRates.Rate = LegacyMustNewDecFromStr("0.01");
         return low;
       }(),
       "0.03", day, ErrCommissionGTMaxChangeRate},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.c.ValidateNewRate(LegacyMustNewDecFromStr(k.rate), k.at), k.want);
  }
  EXPECT_EQ(c.UpdateTime, last);
}

// The setters are called on a const record and hand back a changed one, so a caller that drops the
// result has changed nothing.
TEST(ValidatorRecord, SetInitialCommissionAndStatus) {
  const Validator v = Fresh();
  const Commission bad = NewCommission(LegacyMustNewDecFromStr("0.6"), LegacyMustNewDecFromStr("0.5"),
                                       math::LegacyZeroDec());
  EXPECT_EQ(v.SetInitialCommission(bad).error(), ErrCommissionGTMaxRate);
  const Commission good = NewCommission(LegacyMustNewDecFromStr("0.1"), LegacyMustNewDecFromStr("0.5"),
                                        LegacyMustNewDecFromStr("0.1"));
  EXPECT_EQ(v.SetInitialCommission(good)->Commission, good);
  EXPECT_EQ(v.Commission, NewCommission(math::LegacyZeroDec(), math::LegacyZeroDec(), math::LegacyZeroDec()));
  const Validator bonded = v.UpdateStatus(Bonded);
  EXPECT_EQ(bonded.Status, Bonded);
  EXPECT_EQ(v.Status, Unbonded);
  EXPECT_TRUE(bonded.MinEqual(v.UpdateStatus(Bonded)));
}

// There are two levels of comparison. MinEqual passes over the unbonding time, Equal adds it, and
// both pass over the hold count and the ids, so code that cares about those two has to compare
// them itself.
TEST(ValidatorRecord, EqualityLeavesOutHoldsAndIds) {
  const Validator a = WithStake(10, "10");
  Validator b = a;
  b.UnbondingOnHoldRefCount = 3;
  b.UnbondingIds = {1, 2};
  EXPECT_TRUE(a.Equal(b));
  b.UnbondingTime = core::Time::Unix(5, 0);
  EXPECT_TRUE(a.MinEqual(b));
  EXPECT_FALSE(a.Equal(b));
  Validator c = a;
  c.UnbondingTime = a.UnbondingTime.In(3600);  // the same instant in another zone
  EXPECT_TRUE(a.Equal(c));
  // Each entry makes one change that MinEqual has to notice, down to 10^-18 of a share. A field
  // added to that comparison needs an entry here.
  const std::vector<std::function<void(Validator&)>> changes = {
      [](Validator& v) { v.OperatorAddress = "x"; },
      [](Validator& v) { v.Jailed = true; },
      [](Validator& v) { v.Status = Unbonding; },
      [](Validator& v) { v.Tokens = NewInt(11); },
      [](Validator& v) { v.DelegatorShares = LegacyMustNewDecFromStr("10.000000000000000001"); },
      [](Validator& v) { v.Description.Mut().Details = "d"; },
      [](Validator& v) { v.Commission.Mut().UpdateTime = core::Time::Unix(1, 0); },
      [](Validator& v) { v.Commission.Mut().CommissionRates.MaxChangeRate = LegacyMustNewDecFromStr("0.1"); },
      [](Validator& v) { v.MinSelfDelegation = NewInt(2); },
      [](Validator& v) { v.ConsensusPubkey = Fresh('\x02').ConsensusPubkey; },
  };
  // Each change goes into a fresh copy of the record, so a difference left by an earlier entry
  // cannot hide one that goes unnoticed. The index in the trace tells which entry failed.
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    Validator d = a;
    changes[i](d);
    EXPECT_FALSE(a.MinEqual(d));
  }
}

TEST(ValidatorRecord, CopiesAreIndependent) {
  const Validator a = Fresh();
  Validator b = a;
  // Writes through Mut() on the copy must not reach the original, whether they replace a nested
  // member, append to the address or clear the cached key.
  b.Description.Mut().Moniker = "other";
  b.Commission.Mut().CommissionRates.Rate = LegacyMustNewDecFromStr("0.5");
  b.OperatorAddress.Mut() += "ff";
  b.ConsensusPubkey.Mut().SetCachedValue(nullptr);
  EXPECT_EQ(a.GetMoniker(), "moni");
  EXPECT_TRUE(a.GetCommission().IsZero());
  EXPECT_EQ(a.GetOperator(), "0101");
  EXPECT_TRUE(a.ConsPubKey());
  EXPECT_EQ(b.GetOperator(), "0101ff");
  EXPECT_FALSE(b.ConsPubKey());

  // Unpacking a copy's key leaves the original's packed key alone.
  auto reg = codec::types::NewInterfaceRegistry();
  // The key types are registered before unpacking, which finds the concrete type through the
  // registry.
  crypto::codec::RegisterInterfaces(*reg);
  Validators list;
  // Both entries are copies of b, whose cached key was cleared. A readable key at index 1
  // therefore shows that unpacking rebuilt it from the packed bytes and went on past the first
  // entry.
  list.Validators = {b, b};
  ASSERT_FALSE(list.UnpackInterfaces(*reg));
  EXPECT_EQ(list.Validators[1].ConsPubKey().value()->Bytes(), Key('\x01')->Bytes());
  EXPECT_FALSE(b.ConsPubKey());
}

TEST(ValidatorRecord, WireFormRoundTrip) {
  auto reg = codec::types::NewInterfaceRegistry();
  crypto::codec::RegisterInterfaces(*reg);
  const codec::ProtoCodec cdc(reg);
  // The half share, the 7 nanoseconds and the nonzero hold count are values that a lossy or
  // incomplete conversion would change.
  Validator v = WithStake(123456789, "123456789.5");
  v.Jailed = true;
  v.UnbondingHeight = 9;
  v.UnbondingTime = core::Time::Unix(1700000000, 7);
  v.Commission = NewCommission(LegacyMustNewDecFromStr("0.1"), LegacyMustNewDecFromStr("0.2"),
                               LegacyMustNewDecFromStr("0.01"));
  v.MinSelfDelegation = NewInt(4);
  v.UnbondingOnHoldRefCount = 2;
  v.UnbondingIds = {7, 9};
  const auto p = v.ToProto();
  EXPECT_EQ(p.tokens(), "123456789");
  // 123456789.5 times 10^18 is written as a plain integer of 27 digits. The commission rates use
  // the same scale, so 0.1 becomes 10^17.
  EXPECT_EQ(p.delegator_shares(), "123456789500000000000000000");  // scaled by 10^18
  EXPECT_EQ(p.commission().commission_rates().rate(), "100000000000000000");
  const core::Bytes bytes = MustMarshalValidator(v);
  const Validator back = UnmarshalValidator(cdc, bytes).value();
  EXPECT_TRUE(back.Equal(v));
  // Equal passes over the ids and the hold count, so they are checked separately here.
  EXPECT_EQ(back.UnbondingIds, v.UnbondingIds);
  EXPECT_EQ(back.UnbondingOnHoldRefCount, 2);
  EXPECT_EQ(back.ConsPubKey().value()->Bytes(), v.ConsPubKey().value()->Bytes());  // unpacked on decoding

  auto bad = p;
  // "12x" is a valid protobuf string but no integer, so this fails when the parsed message is
  // turned into a validator. The two 0xff bytes below fail earlier, because they form a varint
  // that never ends.
  bad.set_tokens("12x");
  EXPECT_FALSE(UnmarshalValidator(cdc, bad.SerializeAsString()));
  EXPECT_FALSE(UnmarshalValidator(cdc, "\xff\xff"));
  // The Must form reports the same failure as a panic.
  EXPECT_NE(PanicText([&] { MustUnmarshalValidator(cdc, "\xff\xff"); }), "no panic");
  EXPECT_NE(v.String().find("operator_address: \"0101\""), std::string::npos);
}

// ---- share arithmetic ----

Validator Stake(const std::string& tokens, const std::string& held_shares) {
  // Tokens are whole integers and shares are raw units. Both are taken as text, so the vectors are
  // not bound to the range of int64.
  Validator v = Fresh();
  v.Tokens = math::NewIntFromString(tokens).first;
  v.DelegatorShares = Held(held_shares);
  return v;
}

TEST(ShareArithmetic, MatchesTheExactIntegerForms) {
  size_t n = 0;
  // In all four sets, columns 1 to 3 hold the tokens, the shares and the input, and the later
  // columns hold the expected results. Here these are the plain, the truncated and the rounded-up
  // value in raw units.
  for (const auto& c : testutil::Vectors("tfs")) {
    SCOPED_TRACE(c[1] + " " + c[2] + " " + c[3]);
    const Validator v = Stake(c[1], c[2]);
    EXPECT_EQ(Units(v.TokensFromShares(Held(c[3]))), c[4]);
    EXPECT_EQ(Units(v.TokensFromSharesTruncated(Held(c[3]))), c[5]);
    EXPECT_EQ(Units(v.TokensFromSharesRoundUp(Held(c[3]))), c[6]);
    ++n;
  }
  for (const auto& c : testutil::Vectors("sft")) {
    SCOPED_TRACE(c[1] + " " + c[2] + " " + c[3]);
    const Validator v = Stake(c[1], c[2]);
    const Int a = math::NewIntFromString(c[3]).first;
    // Both conversions are checked against the same column, so on these vectors the truncating
    // form must give the same units as the plain one.
    EXPECT_EQ(Units(v.SharesFromTokens(a).value()), c[4]);
    EXPECT_EQ(Units(v.SharesFromTokensTruncated(a).value()), c[4]);
    ++n;
  }
  for (const auto& c : testutil::Vectors("add")) {
    SCOPED_TRACE(c[1] + " " + c[2] + " " + c[3]);
    const Validator v = Stake(c[1], c[2]);
    auto [after, issued] = v.AddTokensFromDel(math::NewIntFromString(c[3]).first);
    EXPECT_EQ(Units(issued), c[4]);
    EXPECT_EQ(after.Tokens.String(), c[5]);
    EXPECT_EQ(Units(after.DelegatorShares), c[6]);
    EXPECT_EQ(v.Tokens.String(), c[1]);  // the given record is left as it was
    ++n;
  }
  for (const auto& c : testutil::Vectors("rds")) {
    SCOPED_TRACE(c[1] + " " + c[2] + " " + c[3]);
    const Validator v = Stake(c[1], c[2]);
    auto [after, issued] = v.RemoveDelShares(Held(c[3]));
    // Removing shares pays out whole tokens, so the payout is compared as an integer, while the
    // remaining shares are compared in raw units.
    EXPECT_EQ(issued.String(), c[4]);
    EXPECT_EQ(after.Tokens.String(), c[5]);
    EXPECT_EQ(Units(after.DelegatorShares), c[6]);
    ++n;
  }
  // Without this count the test would pass on nothing: with empty vector sets the loops run zero
  // times and no check above can fail.
  EXPECT_GT(n, 60u);
}

TEST(ShareArithmetic, EdgeCases) {
  // One share per token at first, then at that rate.
  auto [first, s1] = Fresh().AddTokensFromDel(NewInt(1000));
  EXPECT_EQ(s1.String(), "1000.000000000000000000");
  auto [second, s2] = first.AddTokensFromDel(NewInt(500));
  EXPECT_EQ(s2.String(), "500.000000000000000000");
  EXPECT_EQ(second.Tokens, NewInt(1500));
  // After a slash to 900 tokens against 1000 shares.
  auto slashed = first.RemoveTokens(NewInt(100));
  // RemoveTokens leaves the shares alone, which lowers what each is worth: 900 / 1000 = 0.9
  // tokens.
  EXPECT_EQ(slashed.DelegatorShares.String(), "1000.000000000000000000");
  // At that rate a deposit of 90 tokens buys 90 * 1000 / 900 = 100 shares.
  EXPECT_EQ(slashed.AddTokensFromDel(NewInt(90)).second.String(), "100.000000000000000000");
  // 3 tokens and 2 shares: one share is 1.5 tokens, cut to 1.
  auto [left, tokens] = WithStake(3, "2").RemoveDelShares(LegacyMustNewDecFromStr("1"));
  EXPECT_EQ(tokens, NewInt(1));
  // The half token cut from the payout stays in the record, so the remaining share is now backed
  // by 2 tokens instead of 1.5.
  EXPECT_EQ(left.Tokens, NewInt(2));
  EXPECT_EQ(left.DelegatorShares.String(), "1.000000000000000000");
  // The last shares take every token.
  auto [empty, all] = WithStake(10, "3").RemoveDelShares(LegacyMustNewDecFromStr("3"));
  // The whole balance is paid out with the last shares, so no tokens stay behind in a record
  // without shares.
  EXPECT_EQ(all, NewInt(10));
  EXPECT_TRUE(empty.Tokens.IsZero());
  EXPECT_TRUE(empty.DelegatorShares.IsZero());
  // Round-up and truncation differ by one unit when a remainder is left.
  const Validator third = WithStake(1, "3");
  // One share is worth 1/3 of a token. At 18 decimals the truncated value ends in 3 and the
  // rounded-up one in 4, which is the single unit checked here.
  EXPECT_EQ(third.TokensFromSharesRoundUp(math::LegacyOneDec()).Sub(third.TokensFromSharesTruncated(math::LegacyOneDec())),
            math::LegacySmallestDec());
}

TEST(ShareArithmetic, FailuresAndBrokenInvariants) {
  // Five tokens would convert to 5 * 100 / 0 shares. The conversions report this as an error
  // instead of dividing.
  const Validator zero = WithStake(0, "100");
  EXPECT_EQ(zero.SharesFromTokens(NewInt(5)).error(), ErrInsufficientShares);
  EXPECT_EQ(zero.SharesFromTokensTruncated(NewInt(5)).error(), ErrInsufficientShares);
  // The conversion also fails with neither tokens nor shares, yet a fresh record accepts a deposit
  // through AddTokensFromDel, which issues one share per token in that case.
  EXPECT_EQ(WithStake(0, "0").SharesFromTokens(NewInt(5)).error(), ErrInsufficientShares);
  // AddTokensFromDel returns a record and an amount, with no room for an error, so the same state
  // panics here.
  EXPECT_EQ(PanicText([&] { zero.AddTokensFromDel(NewInt(5)); }), "insufficient delegation shares");
  const Validator v = WithStake(10, "10");
  // A negative amount and an amount above the balance both panic. Removing exactly the balance, 10
  // of 10, is allowed and leaves zero.
  EXPECT_EQ(PanicText([&] { v.RemoveTokens(NewInt(-1)); }), "should not happen: trying to remove negative tokens -1");
  EXPECT_EQ(PanicText([&] { v.RemoveTokens(NewInt(11)); }), "should not happen: only have 10 tokens, trying to remove 11");
  EXPECT_TRUE(v.RemoveTokens(NewInt(10)).Tokens.IsZero());
  // At one token per share, 20 shares are worth 20 tokens against the 10 held, so this panics and
  // does not let the balance go below zero.
  EXPECT_EQ(PanicText([&] { v.RemoveDelShares(LegacyMustNewDecFromStr("20")); }),
            "attempting to remove more tokens than available in validator");
}

// ---- orders ----

TEST(ValidatorOrder, ByOperatorBytes) {
  Validators list;
  // Less decodes the operator texts with this codec, so it has to be set before anything is
  // compared or sorted.
  list.ValidatorCodec = std::make_shared<testutil::HexCodec>();
  for (const char* op : {"02", "0101", "01", "ff", "00ff"}) list.Validators.push_back(Fresh('\x01', op));
  EXPECT_TRUE(list.Less(2, 1));   // a proper prefix first
  EXPECT_FALSE(list.Less(0, 1));  // 02 after 0101
  // As a signed char 0xff would be -1 and would sort before 0x01.
  EXPECT_TRUE(list.Less(1, 3));   // bytes compared unsigned
  list.Sort();
  std::vector<std::string> ops;
  for (const auto& v : list.Validators) ops.push_back(*v.OperatorAddress);
  EXPECT_EQ(ops, (std::vector<std::string>{"00ff", "01", "0101", "02", "ff"}));
  EXPECT_EQ(list.ToSDKValidators().size(), 5u);
  EXPECT_EQ(list.ToSDKValidators()[0]->GetOperator(), "00ff");
  const std::string text = list.String();
  // Five records give four line breaks, so the breaks join the records and do not end each one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  // The bad address goes unnoticed until a comparison decodes it. Less can only answer true or
  // false, so the failure becomes a panic.
  list.Validators.push_back(Fresh('\x01', "not hex"));
  EXPECT_NE(PanicText([&] { list.Less(0, 5); }), "no panic");
}

TEST(ValidatorOrder, ByVotingPower) {
  // The shares stay at zero, since power is worked out from tokens and status.
  auto val = [](char key, int64_t tokens, BondStatus s) {
    Validator v = Fresh(key);
    v.Tokens = NewInt(tokens);
    v.Status = s;
    return v;
  };
  ValidatorsByVotingPower list;
  // The powers are 1, 5, 5, 0 and 1. Index 3 has the largest stake but is unbonded.
  list.Validators = {val('\x01', 1000000, Bonded), val('\x02', 5000000, Bonded), val('\x03', 5000000, Bonded),
                     val('\x04', 9000000, Unbonded), val('\x05', 1500000, Bonded)};
  const Int& r = Reduction();
  EXPECT_TRUE(list.Less(1, 0, r));   // higher power first
  EXPECT_FALSE(list.Less(3, 0, r));  // unbonded validators have no power
  // 1000000 and 1500000 both have power 1: consensus addresses decide.
  EXPECT_EQ(list.Less(0, 4, r), list.Validators[0].GetConsAddr().value() < list.Validators[4].GetConsAddr().value());
  // The addresses are derived from the keys, so the test reads which one is lower and then asks
  // Less both ways round: exactly one answer must be true.
  const bool two_first = list.Validators[1].GetConsAddr().value() < list.Validators[2].GetConsAddr().value();
  EXPECT_EQ(list.Less(1, 2, r), two_first);
  EXPECT_EQ(list.Less(2, 1, r), !two_first);

  // A record without a usable key never comes first among equal powers.
  Validator broken = val('\x06', 5000000, Bonded);
  broken.ConsensusPubkey.Mut().SetCachedValue(nullptr);
  list.Validators.push_back(broken);
  // Indexes 5 and 1 both have power 5. With no address to compare, neither comes before the other,
  // so a sort sees them as equal.
  EXPECT_FALSE(list.Less(5, 1, r));
  EXPECT_FALSE(list.Less(1, 5, r));
  EXPECT_TRUE(list.Less(5, 0, r));  // power still counts

  auto& vs = list.Validators;
  // Less takes positions in a list, so each pair is wrapped in a list of two to serve as a
  // comparator.
  std::stable_sort(vs.begin(), vs.end(), [&](const Validator& a, const Validator& b) {
    ValidatorsByVotingPower two;
    two.Validators = {a, b};
    return two.Less(0, 1, r);
  });
  // The unbonded record holds 9000000 tokens, more than the others, and still goes last because
  // its power is 0. Three records hold 5000000, so the front is checked by its stake and not by
  // its key.
  EXPECT_EQ(vs.back().Status, Unbonded);
  EXPECT_EQ(vs[0].Tokens, NewInt(5000000));
}

}  // namespace
}  // namespace framework::x::staking::types
