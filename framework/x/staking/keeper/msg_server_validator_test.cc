// The validator messages through the message router: CreateValidator,
// EditValidator, RotateConsPubKey and UpdateParams.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/x/staking/keeper/msg_server_expect_test.h"
#include "framework/x/staking/keeper/params.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::staking::keeper {
namespace {

using namespace testutil;  // NOLINT
namespace ft = ::framework::types;

// Only the validator group is filled, so the list of key types is the one thing these parameters
// add to a context. The argument is taken by value so that its strings can be moved out.
olvenar::types::ConsensusParams KeyTypes(std::vector<std::string> types) {
  olvenar::types::ConsensusParams p;
  for (auto& t : types) p.mutable_validator()->add_pub_key_types(std::move(t));
  return p;
}

// Writes straight through the keeper on the fixture's own context, not through a message. A
// table's edit that calls it therefore changes the state before ExpectRefused takes its first
// snapshot, and the change isn't mistaken for an effect of the refused message. SetParams returns
// an error that is false when there is none. A failed ASSERT leaves just this helper; the caller
// carries on.
void SetMinRate(MsgFixture& f, const LegacyDec& rate) {
  auto p = f.keeper->GetParams(f.ctx).value();
  SetMinCommissionRate(p, rate);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
}

// ---- CreateValidator ----

TEST(MsgCreateValidator, StoresTheValidatorAndItsSelfDelegation) {
  MsgFixture f;
  f.FundAcc('a', 7 * M);
  // No key letter is given, so CreateMsg uses key 'a' for operator 'a'. The account holds more
  // than the stake, so the balance check below can tell the amount taken from the whole balance.
  const Outcome o = f.Deliver(*f.CreateMsg('a', 5 * M));
  ASSERT_TRUE(o.ok()) << o.err.Message();

  const st::Validator v = f.Get('a');
  EXPECT_EQ(v.Status, st::Unbonded);
  EXPECT_FALSE(v.Jailed);
  EXPECT_EQ(v.Tokens, math::NewInt(5 * M));
  EXPECT_EQ(v.Description->Moniker, "va");
  // The defaults of Rates are hundredths: rate 0.10, maximum 0.20, maximum change 0.01.
  EXPECT_EQ(v.Commission->CommissionRates, MsgFixture::Rates());
  EXPECT_EQ(v.Commission->UpdateTime, f.ctx.BlockTime());
  EXPECT_EQ(v.MinSelfDelegation, math::NewInt(1));
  // Looks the validator up by its consensus address, which shows that this index was written along
  // with the record read by Get.
  EXPECT_EQ(f.keeper->GetValidatorByConsAddr(f.ctx, f.ConsOf('a'))->GetOperator(), f.ValText(Addr('a')));
  EXPECT_EQ(f.SharesOf('a', 'a'), math::LegacyNewDec(5 * M));
  // The coins must add up: of the 7 funded units 2 stay in the account and 5 sit in the not-bonded
  // pool. The bonded pool stays at zero because a new validator is Unbonded until a validator-set
  // update such as Bond runs.
  EXPECT_EQ(f.Bal('a'), 2 * M);
  EXPECT_EQ(f.Pool(NotBondedPoolName), 5 * M);
  EXPECT_EQ(f.Pool(BondedPoolName), 0);

  // Compares the whole list, so a missing, additional or reordered hook call fails. The
  // validator's hook has to come before the two for its self delegation.
  EXPECT_EQ(f.rec->Names(), (std::vector<std::string>{"AfterValidatorCreated", "BeforeDelegationCreated",
                                                      "AfterDelegationModified"}));
  EXPECT_EQ(OwnAttrs(o, "create_validator"), (AttrList{
                                    {"validator", f.ValText(Addr('a'))}, {"amount", "5000000stake"}}));
  // Deliver leaves the response null when the handler returned none or its type isn't in the
  // generated pool, so this must stop the test before the pointer is used.
  ASSERT_NE(o.response, nullptr);
  EXPECT_EQ(o.response->GetDescriptor()->full_name(), "halvoro.staking.v1beta1.MsgCreateValidatorResponse");
}

// The cases that pass at the edge of a check.
TEST(MsgCreateValidator, EdgesThatPass) {
  // The edit receives the fixture as well as the message, because some edges lie in the parameters
  // or the context. It may also replace the message as a whole.
  struct Case {
    std::string name;
    std::function<void(MsgFixture&, st::MsgCreateValidator&)> edit;
  };
  // Each row sits on the last accepted value of a check, and several have a partner just past it
  // in RefusedInCheckOrder: 70 bytes against 71 for the moniker, 280 against 281 for the details,
  // and a minimum of 3000000 against 3000001 for a value of 3000000. Change both tables when a
  // limit moves.
  const std::vector<Case> cases = {
      {"rate equal to the minimum",
       [](MsgFixture& f, st::MsgCreateValidator&) { SetMinRate(f, math::LegacyNewDecWithPrec(10, 2)); }},
      {"self delegation equal to the minimum",
       [](MsgFixture&, st::MsgCreateValidator& m) { m.set_min_self_delegation("3000000"); }},
      {"moniker of 70 bytes",
       [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_description()->set_moniker(std::string(70, 'm')); }},
      {"details of 280 bytes",
       [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_description()->set_details(std::string(280, 'd')); }},
      {"any key type without the validator group",
       [](MsgFixture& f, st::MsgCreateValidator& m) { m = *f.CreateMsg('a', 3 * M, 'K'); }},
      {"a listed key type",
       [](MsgFixture& f, st::MsgCreateValidator&) { f.ctx = f.ctx.WithConsensusParams(KeyTypes({"ed25519"})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MsgFixture f;
    // The funds equal the value of the message exactly, so every row also shows that an operator
    // may stake its entire balance.
    f.FundAcc('a', 3 * M);
    // Copies the message out of its shared pointer, so that an edit can change or assign it in
    // place. The edit has to run after this line, or its changes to the message would be lost.
    auto m = *f.CreateMsg('a', 3 * M);
    c.edit(f, m);
    ExpectDelivered(f, m);
    EXPECT_EQ(f.Get('a').Tokens, math::NewInt(3 * M));
  }
}

// The rows follow the order in which the handler checks. Rows with two faults pin that order: the
// expected failure is the one whose check comes first. Moving a check in the handler can therefore
// break a row even though the message is still refused.
TEST(MsgCreateValidator, RefusedInCheckOrder) {
  struct Case {
    std::string name;
    std::function<void(MsgFixture&, st::MsgCreateValidator&)> edit;
    Failure want;
  };
  const std::string staking = "staking";
  const std::vector<Case> cases = {
      {"operator address",
       [](MsgFixture&, st::MsgCreateValidator& m) { m.set_validator_address("halvorovaloper1bad"); },
       {"sdk", 7, "invalid validator address: decoding bech32 failed: invalid separator index 14: invalid address"}},
      {"no key", [](MsgFixture&, st::MsgCreateValidator& m) { m.clear_pubkey(); },
       {staking, 39, "empty validator public key"}},
      {"zero value", [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_value()->set_amount("0"); },
       {"sdk", 18, std::string("invalid delegation amount") + kInvalidRequest}},
      {"empty description", [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_description()->Clear(); },
       {"sdk", 18, std::string("empty description") + kInvalidRequest}},
      {"no rates", [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_commission()->Clear(); },
       {"sdk", 18, std::string("empty commission") + kInvalidRequest}},
      {"one rate absent", [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_commission()->clear_max_rate(); },
       {"sdk", 18,
        std::string("incomplete commission: rate, max_rate and max_change_rate must all be set") + kInvalidRequest}},
      {"two rates absent",
       [](MsgFixture&, st::MsgCreateValidator& m) {
         // Two absent rates give the same text as one, so the answer doesn't depend on which of
         // the three is missing.
         m.mutable_commission()->clear_rate();
         m.mutable_commission()->clear_max_change_rate();
       },
       {"sdk", 18,
        std::string("incomplete commission: rate, max_rate and max_change_rate must all be set") + kInvalidRequest}},
      {"empty description before an incomplete commission",
       [](MsgFixture&, st::MsgCreateValidator& m) {
         // Both faults have the same codespace and code, so the log text alone shows that the
         // description is checked first.
         m.mutable_description()->Clear();
         m.mutable_commission()->clear_rate();
       },
       {"sdk", 18, std::string("empty description") + kInvalidRequest}},
      {"incomplete commission before an absent minimum",
       [](MsgFixture&, st::MsgCreateValidator& m) {
         // The absent minimum would be refused by itself in a later row. Here the incomplete
         // commission has to answer for it.
         m.mutable_commission()->clear_rate();
         m.clear_min_self_delegation();
       },
       {"sdk", 18,
        std::string("incomplete commission: rate, max_rate and max_change_rate must all be set") + kInvalidRequest}},
      {"rate above the maximum",
       [](MsgFixture&, st::MsgCreateValidator& m) {
         *m.mutable_commission() = MsgFixture::Rates(30, 20, 1).ToProto();
       },
       {staking, 11, "commission cannot be more than the max rate"}},
      {"no minimum self delegation", [](MsgFixture&, st::MsgCreateValidator& m) { m.clear_min_self_delegation(); },
       {"sdk", 18, std::string("minimum self delegation must be a positive integer") + kInvalidRequest}},
      {"zero minimum self delegation", [](MsgFixture&, st::MsgCreateValidator& m) { m.set_min_self_delegation("0"); },
       {"sdk", 18, std::string("minimum self delegation must be a positive integer") + kInvalidRequest}},
      {"value one below the minimum",
       [](MsgFixture&, st::MsgCreateValidator& m) { m.set_min_self_delegation("3000001"); },
       {staking, 16, "validator's self delegation must be greater than their minimum self delegation"}},
      {"rate one unit below the minimum rate",
       [](MsgFixture& f, st::MsgCreateValidator&) {
         // The message's rate is 0.10 and the minimum becomes 0.10 plus the smallest decimal,
         // 0.100000000000000001, as the log prints it. The rate is thus short by one unit in the
         // last place, while the equal rate passes in EdgesThatPass.
         SetMinRate(f, math::LegacyNewDecWithPrec(10, 2).Add(math::LegacySmallestDec()));
       },
       {staking, 40,
        "cannot set validator commission to less than minimum rate of 0.100000000000000001: commission cannot be "
        "less than min rate"}},
      {"operator exists, new key",
       [](MsgFixture& f, st::MsgCreateValidator& m) {
         // Create funds the operator with the amount it stakes, so the 3000000 from the loop are
         // still there for the second message. The new key 'n' leaves the operator address as the
         // one clash.
         f.Create('a', M);
         m = *f.CreateMsg('a', 3 * M, 'n');
       },
       {staking, 4, "validator already exist for this operator address; must use new validator operator address"}},
      {"operator exists before a bad key",
       [](MsgFixture& f, st::MsgCreateValidator& m) {
         // The packed key is spoiled as in the next row, but an operator that already exists must
         // be reported before the key is looked at.
         f.Create('a', M);
         m.mutable_pubkey()->set_type_url("/halvoro.staking.v1beta1.MsgDelegate");
       },
       {staking, 4, "validator already exist for this operator address; must use new validator operator address"}},
      {"packed value not a key",
       [](MsgFixture&, st::MsgCreateValidator& m) {
         // Changes the type name and leaves the packed bytes alone. The name belongs to a
         // registered message that isn't a public key, which gives "invalid type" and not an
         // unknown type.
         m.mutable_pubkey()->set_type_url("/halvoro.staking.v1beta1.MsgDelegate");
       },
       {"sdk", 29, "Expecting cryptotypes.PubKey, got halvoro.staking.v1beta1.MsgDelegate: invalid type"}},
      {"packed value without a type",
       [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_pubkey()->set_type_url(""); },
       {"sdk", 29, "Expecting cryptotypes.PubKey, got <nil>: invalid type"}},
      {"key locked by a rotation",
       [](MsgFixture& f, st::MsgCreateValidator&) {
         // The lock is written directly for another operator, 'z', so no rotation has to be played
         // through. A failed ASSERT here returns from the lambda alone, and ExpectRefused still
         // runs afterwards.
         ASSERT_FALSE(f.keeper->SetRotationLockedConsAddr(f.ctx, f.ConsOf('a'), Addr('z'), st::ConsAddrLockType(1)));
       },
       {staking, 47,
        "consensus pubkey was previously rotated away from and is still within the unbonding window"}},
      {"key locked and in use: the lock first",
       [](MsgFixture& f, st::MsgCreateValidator&) {
         // The third argument gives validator 'b' the key of 'a', so the message's key is both in
         // use and locked. Code 47 and not 5 shows that the lock is tested first.
         f.Create('b', M, 'a');
         ASSERT_FALSE(f.keeper->SetRotationLockedConsAddr(f.ctx, f.ConsOf('a'), Addr('z'), st::ConsAddrLockType(1)));
       },
       {staking, 47,
        "consensus pubkey was previously rotated away from and is still within the unbonding window"}},
      {"key in use", [](MsgFixture& f, st::MsgCreateValidator&) { f.Create('b', M, 'a'); },
       {staking, 5, "validator already exist for this pubkey; must use new validator pubkey"}},
      {"key in use and wrong denomination: the key first",
       [](MsgFixture& f, st::MsgCreateValidator& m) {
         // Both the key and the denomination are wrong here. Code 5 is expected, so the
         // denomination check with code 18 has to come later.
         f.Create('b', M, 'a');
         m.mutable_value()->set_denom("atom");
       },
       {staking, 5, "validator already exist for this pubkey; must use new validator pubkey"}},
      {"wrong denomination", [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_value()->set_denom("atom"); },
       {"sdk", 18, std::string("invalid coin denomination: got atom, expected stake") + kInvalidRequest}},
      {"moniker of 71 bytes",
       [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_description()->set_moniker(std::string(71, 'm')); },
       {"sdk", 18, std::string("invalid moniker length; got: 71, max: 70") + kInvalidRequest}},
      {"details of 281 bytes",
       [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_description()->set_details(std::string(281, 'd')); },
       {"sdk", 18, std::string("invalid details length; got: 281, max: 280") + kInvalidRequest}},
      {"key type not listed",
       [](MsgFixture& f, st::MsgCreateValidator& m) {
         // The restriction is put on the context alone, and Deliver branches from that context.
         // The message is rebuilt with key 'K', whose type secp256k1 is missing from the list.
         f.ctx = f.ctx.WithConsensusParams(KeyTypes({"ed25519"}));
         m = *f.CreateMsg('a', 3 * M, 'K');
       },
       {staking, 6, "got: secp256k1, expected: [ed25519]: validator pubkey type is not supported"}},
      {"operator cannot pay",
       [](MsgFixture&, st::MsgCreateValidator& m) { m.mutable_value()->set_amount("3000001"); },
       {"sdk", 5, "failed to delegate; 3000000stake is smaller than 3000001stake: insufficient funds"}},
  };
  // A fresh fixture for each row keeps validators, locks and parameters from leaking into the next
  // one. The funds cover the default message exactly, so the last row needs to ask for just one
  // more, 3000001, to fail on payment.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MsgFixture f;
    f.FundAcc('a', 3 * M);
    auto m = *f.CreateMsg('a', 3 * M);
    // Runs before ExpectRefused takes its snapshot, so whatever the edit stores belongs to the
    // state that must stay unchanged.
    c.edit(f, m);
    ExpectRefused(f, m, c.want);
  }
}

// A stored record that cannot be read is not taken for an absent one: the
// validator's stake stays as it was.
TEST(MsgCreateValidator, UnreadableRecordIsNotOverwritten) {
  MsgFixture f;
  f.Create('a', 5 * M);
  // Create has staked all it funded. These additional coins could pay for a second creation, so a
  // lack of funds can't be what stops the message.
  f.FundAcc('a', 3 * M);
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  const Bytes key = st::GetValidatorKey(Addr('a'));
  // Each 0xff byte announces another byte of a varint, so the data ends in the middle of a field
  // tag and can't be parsed. Just the operator's record is replaced; the pool and the delegation
  // stay as Create left them.
  store->Set(key, Bytes("\xff\xff\xff"));
  // Uses the unused key 'n', so that a clash on the consensus key can't hide what happens with the
  // unreadable record.
  const Outcome o = f.Deliver(*f.CreateMsg('a', 3 * M, 'n'));
  ASSERT_FALSE(o.ok());
  // Not found is the one answer that permits a creation. If a parse error were reported as not
  // found, the handler would write a new record over the old one and the 5 units already in the
  // pool would lose their validator.
  EXPECT_FALSE(errors::Is(o.err, st::ErrNoValidatorFound));
  EXPECT_EQ(o.info.codespace, "undefined");
  EXPECT_EQ(o.info.log, "proto: cannot parse invalid wire-format data or invalid UTF-8 for halvoro.staking.v1beta1.Validator");
  EXPECT_EQ(store->Get(key).value(), Bytes("\xff\xff\xff"));
  EXPECT_EQ(f.Pool(NotBondedPoolName), 5 * M);
  EXPECT_EQ(f.Bal('a'), 3 * M);
  // No index entry may remain for the new key either, since it would lead from a consensus address
  // to a validator that was not created.
  EXPECT_TRUE(f.Keys(st::GetValidatorByConsAddrKey(f.ConsOf('n'))).empty());
}

// ---- EditValidator ----

struct EditFixture : MsgFixture {
  // A validator with 5 tokens' worth and rates that allow any rate, a day
  // after its creation so that its rate may change once.
  EditFixture() {
    // Funds and stakes the same amount, so the account is left with nothing and the edit tests
    // work on the stake alone.
    FundAcc('a', 5 * M);
    auto m = CreateMsg('a', 5 * M);
    // The minimum lies below the 5000000 staked, which leaves room to raise it: 2000001 up to
    // 5000000 are valid, 2000000 isn't an increase and 5000001 exceeds the tokens.
    m->set_min_self_delegation("2000000");
    *m->mutable_commission() = Rates(10, 100, 100).ToProto();
    // Gives the field a value, so that a test can tell a kept identity from a cleared one.
    m->mutable_description()->set_identity("id");
    if (auto o = Deliver(*m); !o.ok()) throw errors::Panic(o.err);
    // Must come after the delivery, because creation stamps the commission with the block time,
    // and that stamp is where the 24 hours are counted from.
    ctx = At(11, Plus(24 * 3600));
    // Drops the hook calls of the creation, so the tests see those of the edit alone.
    rec->events.clear();
  }
  // This marker in a field means that the stored text stays. An empty field is different: it
  // clears the text, and with all five fields empty the message is refused as an empty
  // description.
  static st::Description Keep() {
    const std::string k = "[do-not-modify]";
    return st::NewDescription(k, k, k, k, k);
  }
  // Without arguments the message changes nothing, which makes it the accepted starting point that
  // the refused table spoils one thing at a time.
  std::shared_ptr<st::MsgEditValidator> Edit(std::optional<LegacyDec> rate = std::nullopt,
                                             std::optional<Int> min_self = std::nullopt) const {
    return st::NewMsgEditValidator(ValText(Addr('a')), Keep(), rate, min_self);
  }
};

TEST(MsgEditValidator, DescriptionKeptOrCleared) {
  EditFixture f;
  ExpectDelivered(f, *f.Edit());
  EXPECT_EQ(f.Get('a').Description->Moniker, "va");
  EXPECT_EQ(f.Get('a').Description->Identity, "id");

  auto m = f.Edit();
  // Clears one field while the other four still carry the marker, so the description as a whole
  // doesn't count as empty.
  m->mutable_description()->set_identity("");
  const Outcome o = f.Deliver(*m);
  ASSERT_TRUE(o.ok()) << o.err.Message();
  EXPECT_EQ(f.Get('a').Description->Moniker, "va");
  EXPECT_EQ(f.Get('a').Description->Identity, "");
  // No rate: no hook, and the whole commission text in the event.
  EXPECT_TRUE(f.rec->events.empty());
  // The rates are printed as integers in units of 10^-18, so 0.10 reads 100000000000000000 and
  // 1.00 reads 1000000000000000000. The update time is still the creation time of 1000 seconds
  // although the block is a day later, because no rate was changed.
  EXPECT_EQ(OwnAttrs(o, "edit_validator"),
            (AttrList{
                {"commission_rate",
                 R"(commission_rates:<rate:"100000000000000000" max_rate:"1000000000000000000" )"
                 R"(max_change_rate:"1000000000000000000" > update_time:<seconds:1000 >)"},
                {"min_self_delegation", "2000000"}}));
}

TEST(MsgEditValidator, RateAndMinimumChanges) {
  struct Case {
    std::string name;
    std::optional<LegacyDec> rate;
    std::optional<Int> min_self;
    // The default lets rows leave the minimum rate out. It has to be zero, or the row with rate 0
    // would be refused.
    LegacyDec min_rate = math::LegacyZeroDec();
  };
  const std::vector<Case> cases = {
      {"rate 0", math::LegacyZeroDec(), std::nullopt},
      {"rate 1", math::LegacyOneDec(), std::nullopt},
      {"rate equal to the minimum rate", math::LegacyNewDecWithPrec(5, 2), std::nullopt,
       math::LegacyNewDecWithPrec(5, 2)},
      {"minimum one above the stored one", std::nullopt, math::NewInt(2 * M + 1)},
      {"minimum equal to the tokens", std::nullopt, math::NewInt(5 * M)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditFixture f;
    SetMinRate(f, c.min_rate);
    const Outcome o = f.Deliver(*f.Edit(c.rate, c.min_self));
    ASSERT_TRUE(o.ok()) << o.err.Message();
    const st::Validator v = f.Get('a');
    // A new rate stamps the commission with the current block time and calls one hook. A new
    // minimum alone does neither, so the stamp keeps the creation time and a later rate change
    // isn't delayed by it.
    if (c.rate) {
      EXPECT_EQ(v.Commission->CommissionRates.Rate, *c.rate);
      EXPECT_EQ(v.Commission->UpdateTime, f.ctx.BlockTime());
      EXPECT_EQ(f.rec->Names(), std::vector<std::string>{"BeforeValidatorModified"});
    } else {
      EXPECT_EQ(v.Commission->UpdateTime, core::Time::Unix(1000, 0));
      EXPECT_TRUE(f.rec->events.empty());
    }
    if (c.min_self) {
      EXPECT_EQ(v.MinSelfDelegation, *c.min_self);
    }
    EXPECT_EQ(v.Tokens, math::NewInt(5 * M));
    // The event reports the minimum as stored after the edit, also when the message didn't set
    // one: 2000000 in the rate rows, 2000001 and 5000000 in the others.
    EXPECT_EQ(OwnAttr(o, "edit_validator", "min_self_delegation"), v.MinSelfDelegation.String());
  }
}

TEST(MsgEditValidator, RefusedInCheckOrder) {
  struct Case {
    std::string name;
    std::function<void(EditFixture&, st::MsgEditValidator&)> edit;
    Failure want;
  };
  const std::vector<Case> cases = {
      {"operator address", [](EditFixture&, st::MsgEditValidator& m) { m.set_validator_address("x"); },
       {"sdk", 7, "invalid validator address: decoding bech32 failed: invalid bech32 string length 1: invalid address"}},
      {"all five fields empty", [](EditFixture&, st::MsgEditValidator& m) { m.mutable_description()->Clear(); },
       {"sdk", 18, std::string("empty description") + kInvalidRequest}},
      {"zero minimum", [](EditFixture&, st::MsgEditValidator& m) { m.set_min_self_delegation("0"); },
       {"sdk", 18, std::string("minimum self delegation must be a positive integer") + kInvalidRequest}},
      {"minimum not a number", [](EditFixture&, st::MsgEditValidator& m) { m.set_min_self_delegation("ten"); },
       {"sdk", 18, std::string("minimum self delegation must be a positive integer") + kInvalidRequest}},
      {"rate above 1",
       [](EditFixture&, st::MsgEditValidator& m) {
         // The field carries the decimal in its marshalled form, so the value is encoded before it
         // is set. One plus the smallest decimal is the nearest value above the range, while
         // exactly 1 passes in RateAndMinimumChanges.
         m.set_commission_rate(std::string(math::LegacyOneDec().Add(math::LegacySmallestDec()).Marshal()));
       },
       {"sdk", 18, std::string("commission rate must be between 0 and 1 (inclusive)") + kInvalidRequest}},
      {"negative rate",
       [](EditFixture&, st::MsgEditValidator& m) {
         m.set_commission_rate(std::string(math::LegacySmallestDec().Neg().Marshal()));
       },
       {"sdk", 18, std::string("commission rate must be between 0 and 1 (inclusive)") + kInvalidRequest}},
      {"rate not a number", [](EditFixture&, st::MsgEditValidator& m) { m.set_commission_rate("x"); },
       {"sdk", 18, std::string("commission rate must be between 0 and 1 (inclusive)") + kInvalidRequest}},
      {"rate below the minimum rate",
       [](EditFixture& f, st::MsgEditValidator& m) {
         // A rate of 0.04 lies within 0 and 1, so it gets past the range check and fails against
         // the minimum of 0.05. The answer is the general invalid request with code 18, unlike
         // CreateValidator, which uses staking code 40 for this.
         SetMinRate(f, math::LegacyNewDecWithPrec(5, 2));
         m.set_commission_rate(std::string(math::LegacyNewDecWithPrec(4, 2).Marshal()));
       },
       {"sdk", 18,
        std::string("commission rate cannot be less than the min commission rate 0.050000000000000000") +
            kInvalidRequest}},
      {"no validator",
       [](EditFixture& f, st::MsgEditValidator& m) { m.set_validator_address(f.ValText(Addr('q'))); },
       {"staking", 3, "validator does not exist"}},
      {"moniker too long",
       [](EditFixture&, st::MsgEditValidator& m) { m.mutable_description()->set_moniker(std::string(71, 'm')); },
       {"sdk", 18, std::string("invalid moniker length; got: 71, max: 70") + kInvalidRequest}},
      {"second rate change within 24 hours",
       [](EditFixture& f, st::MsgEditValidator& m) {
         // The first change is accepted because the fixture stands a full day after the creation,
         // and it restarts the 24 hours. It happens inside the edit, so the snapshot already holds
         // the rate of 0.20. The step to 0.30 is within both the maximum and the maximum change of
         // 1.00, which leaves time as the reason for refusal.
         ExpectDelivered(f, *f.Edit(math::LegacyNewDecWithPrec(20, 2)));
         f.ctx = f.At(12, f.Plus(24 * 3600 - 1));
         m.set_commission_rate(std::string(math::LegacyNewDecWithPrec(30, 2).Marshal()));
       },
       {"staking", 12, "commission cannot be changed more than once in 24h"}},
      {"minimum equal to the stored one",
       [](EditFixture&, st::MsgEditValidator& m) { m.set_min_self_delegation("2000000"); },
       {"staking", 17, "minimum self delegation cannot be decreased"}},
      {"minimum above the tokens",
       [](EditFixture&, st::MsgEditValidator& m) { m.set_min_self_delegation("5000001"); },
       {"staking", 16, "validator's self delegation must be greater than their minimum self delegation"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditFixture f;
    auto m = *f.Edit();
    c.edit(f, m);
    ExpectRefused(f, m, c.want);
  }
}

TEST(MsgEditValidator, JailedValidatorMayBeEdited) {
  EditFixture f;
  st::Validator v = f.Get('a');
  // Jails through the keeper, without a message. The edit below must still succeed, whereas
  // RotateConsPubKey refuses a jailed validator.
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, v));
  ExpectDelivered(f, *f.Edit(math::LegacyNewDecWithPrec(20, 2)));
  EXPECT_EQ(f.Get('a').Commission->CommissionRates.Rate, math::LegacyNewDecWithPrec(20, 2));
}

// ---- RotateConsPubKey ----

struct RotateFixture : MsgFixture {
  // Validator 'a' with 5 tokens and 2 more in its account for fees.
  RotateFixture() {
    Create('a', 5 * M);
    // Create leaves the account empty, so the rotation fee needs funds of its own. They cover two
    // fees of 1000000, which the row with a second rotation depends on.
    FundAcc('a', 2 * M);
  }
};

TEST(MsgRotateConsPubKey, BurnsTheFeeAndRecordsTheRotation) {
  RotateFixture f;
  // Read before the delivery, as the fee can be seen to be burned only by comparing the supply
  // before and after.
  const int64_t supply = f.Supply();
  const Outcome o = f.Deliver(*f.RotateMsg('a', 'n'));
  ASSERT_TRUE(o.ok()) << o.err.Message();
  EXPECT_EQ(f.Bal('a'), M);
  EXPECT_EQ(f.Supply(), supply - M);
  // The account and the supply both fell by the fee. An empty fee pool completes the check: the
  // coins were destroyed and not left lying in the module account.
  EXPECT_EQ(f.Pool(KeyRotationFeePoolName), 0);
  // Both addresses must be locked: the new one so that no other validator can claim it before the
  // change applies, the old one so that it can't be taken again during the unbonding window.
  EXPECT_TRUE(f.keeper->IsConsAddrLockedByRotation(f.ctx, f.ConsOf('n')).value());
  EXPECT_TRUE(f.keeper->IsConsAddrLockedByRotation(f.ctx, f.ConsOf('a')).value());
  EXPECT_TRUE(f.keeper->HasConsKeyRotationInUnbondingWindow(f.ctx, Addr('a')).value());
  // The record itself changes only at the end block.
  EXPECT_EQ(f.Get('a').GetConsAddr().value(), f.ConsOf('a'));

  // Unbonding time 21 days after the block time of 1000 s.
  EXPECT_EQ(OwnAttrs(o, "rotate_cons_pubkey"), (AttrList{
                                    {"validator", f.ValText(Addr('a'))},
                                    {"old_cons_addr", f.ConsText('a')},
                                    {"new_cons_addr", f.ConsText('n')},
                                    {"apply_height", "12"},
                                    {"maturity_time", "1970-01-22T00:16:40Z"},
                                    {"evidence_expiry_time", "1970-01-22T00:16:40Z"},
                                    {"evidence_expiry_height", "0"},
                                    {"fee_burned", "1000000stake"},
                                }));
}

TEST(MsgRotateConsPubKey, ZeroFeeIsStillReported) {
  RotateFixture f;
  auto p = f.keeper->GetParams(f.ctx).value();
  SetKeyRotationFee(p, MsgFixture::Stake(0));
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  const int64_t supply = f.Supply();
  const Outcome o = f.Deliver(*f.RotateMsg('a', 'n'));
  ASSERT_TRUE(o.ok()) << o.err.Message();
  EXPECT_EQ(f.Supply(), supply);
  // OwnAttr returns "<absent>" for a missing attribute, so this tells a reported fee of zero from
  // one left out of the event.
  EXPECT_EQ(OwnAttr(o, "rotate_cons_pubkey", "fee_burned"), "0stake");
}

TEST(MsgRotateConsPubKey, RefusedInCheckOrder) {
  struct Case {
    std::string name;
    std::function<void(RotateFixture&, st::MsgRotateConsPubKey&)> edit;
    Failure want;
  };
  // A validator's own current key gets this same text, although no other validator is involved.
  const std::string used = "consensus pubkey is already in use by another validator";
  const std::vector<Case> cases = {
      {"operator address", [](RotateFixture&, st::MsgRotateConsPubKey& m) { m.set_validator_address("x"); },
       {"sdk", 7, "invalid validator address: decoding bech32 failed: invalid bech32 string length 1: invalid address"}},
      {"no key", [](RotateFixture&, st::MsgRotateConsPubKey& m) { m.clear_new_pubkey(); },
       {"staking", 39, "empty validator public key"}},
      {"packed value not a key",
       [](RotateFixture&, st::MsgRotateConsPubKey& m) {
         m.mutable_new_pubkey()->set_type_url("/halvoro.staking.v1beta1.MsgDelegate");
       },
       {"sdk", 29, "expecting cryptotypes.PubKey, got halvoro.staking.v1beta1.MsgDelegate: invalid type"}},
      {"key type not listed",
       [](RotateFixture& f, st::MsgRotateConsPubKey& m) {
         f.ctx = f.ctx.WithConsensusParams(KeyTypes({"ed25519"}));
         m = *f.RotateMsg('a', 'N');
       },
       {"staking", 6, "got: secp256k1, expected: [ed25519]: validator pubkey type is not supported"}},
      {"new key locked",
       [](RotateFixture& f, st::MsgRotateConsPubKey&) {
         // Locks the address of the new key 'n', which no validator holds, so the lock is the one
         // obstacle. The fixed owner 'z' shows that the lock counts for operators other than its
         // own.
         ASSERT_FALSE(f.keeper->SetRotationLockedConsAddr(f.ctx, f.ConsOf('n'), Addr('z'), st::ConsAddrLockType(3)));
       },
       {"staking", 47,
        "consensus pubkey was previously rotated away from and is still within the unbonding window"}},
      {"own current key", [](RotateFixture& f, st::MsgRotateConsPubKey& m) { m = *f.RotateMsg('a', 'a'); },
       {"staking", 46, used}},
      {"another validator's key", [](RotateFixture& f, st::MsgRotateConsPubKey&) { f.Create('b', M, 'n'); },
       {"staking", 46, used}},
      {"no validator", [](RotateFixture& f, st::MsgRotateConsPubKey& m) { m = *f.RotateMsg('q', 'n'); },
       {"staking", 3, "validator does not exist"}},
      {"jailed",
       [](RotateFixture& f, st::MsgRotateConsPubKey&) { ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.Get('a'))); },
       {"sdk", 18, std::string("validator is jailed") + kInvalidRequest}},
      {"second rotation in the window",
       [](RotateFixture& f, st::MsgRotateConsPubKey& m) {
         // The first rotation costs 1000000 of the 2000000 in the account, so a second fee could
         // still be paid. The second message takes key 'm' because 'n' is now locked and would
         // fail with code 47 before the limit is reached.
         ExpectDelivered(f, *f.RotateMsg('a', 'n'));
         m = *f.RotateMsg('a', 'm');
       },
       {"staking", 48, "validator has reached the max consensus pubkey rotations within the unbonding period"}},
      {"fee not payable",
       [](RotateFixture& f, st::MsgRotateConsPubKey&) {
         // Moves the whole 2000000 to a module account, so the balance is 0 when the fee of
         // 1000000 falls due.
         ASSERT_FALSE(f.bank->Base().SendCoinsFromAccountToModule(f.ctx, f.Acc('a'), "gov",
                                                                 Coins{MsgFixture::Stake(2 * M)}));
       },
       {"sdk", 5, "spendable balance 0stake is smaller than 1000000stake: insufficient funds"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotateFixture f;
    auto m = *f.RotateMsg('a', 'n');
    c.edit(f, m);
    ExpectRefused(f, m, c.want);
  }
}

// ---- UpdateParams ----

TEST(MsgUpdateParams, AuthorityDenominationAndStore) {
  struct Case {
    std::string name;
    std::string authority;
    // An empty string means that the context gets no authority of its own and the keeper's
    // applies. Once one is set it replaces the keeper's: the keeper's authority is then refused as
    // well.
    std::string consensus_authority;
    std::function<void(st::Params&)> edit;
    // An absent failure marks a row whose message must be delivered.
    std::optional<Failure> want;
  };
  const std::string gov = kAuthority;
  const std::string other = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpjnp7du";
  const auto none = [](st::Params&) {};
  const std::vector<Case> cases = {
      {"keeper authority", gov, "", [](st::Params& p) { p.set_max_validators(7); }, std::nullopt},
      {"consensus authority", other, other, [](st::Params& p) { p.set_max_validators(7); }, std::nullopt},
      {"wrong authority", other, "", none,
       Failure{"sdk", 4, "invalid authority: expected " + gov + ", got " + other + ": unauthorized"}},
      {"keeper authority while the consensus one is set", gov, other, none,
       Failure{"sdk", 4, "invalid authority: expected " + other + ", got " + gov + ": unauthorized"}},
      {"invalid parameters", gov, "", [](st::Params& p) { p.set_max_validators(0); },
       Failure{"undefined", 1, "max validators must be positive: 0"}},
      {"bond denomination without supply", gov, "",
       [](st::Params& p) {
         // The rotation fee moves to the same denomination, so that the two parameters still agree
         // and the missing supply of atom is what gets reported.
         p.set_bond_denom("atom");
         p.mutable_key_rotation_fee()->set_denom("atom");
       },
       Failure{"sdk", 18, std::string("bond denom atom does not exist or has zero supply") + kInvalidRequest}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MsgFixture f;
    // Puts some stake into circulation. The bond denomination must have a supply, so without it
    // the rows meant to succeed would be refused too.
    f.FundAcc('a', M);
    if (!c.consensus_authority.empty()) {
      olvenar::types::ConsensusParams cp;
      cp.mutable_authority()->set_authority(c.consensus_authority);
      f.ctx = f.ctx.WithConsensusParams(cp);
    }
    st::MsgUpdateParams m;
    m.set_authority(c.authority);
    *m.mutable_params() = f.keeper->GetParams(f.ctx).value();
    // The message carries the complete parameters, not a difference. Starting from the stored
    // ones, each edit changes just what its row is about.
    c.edit(*m.mutable_params());
    if (c.want) {
      ExpectRefused(f, m, *c.want);
      continue;
    }
    const Outcome o = f.Deliver(m);
    ASSERT_TRUE(o.ok()) << o.err.Message();
    EXPECT_TRUE(o.events.empty());
    // The value is fixed here, so a new row that expects success has to set the maximum to 7 as
    // well.
    EXPECT_EQ(f.keeper->MaxValidators(f.ctx).value(), 7u);
  }
}

}  // namespace
}  // namespace framework::x::staking::keeper
