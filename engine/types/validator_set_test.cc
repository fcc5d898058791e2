/*
 * Pins the behaviour of validator sets from construction to encoding: hashes, proposer choice,
 * lookups, power totals, error texts, and the protobuf and JSON forms. Records come from Val,
 * which derives the address from a repeated key byte, so the literal addresses and digests stay
 * reproducible. Some tests go through the checked constructors, while others fill Validators and
 * Proposer directly to reach states that those constructors refuse. The same faults are then sent
 * through several entry points, because each has to report them in its own way: an error result, a
 * pair of set and error, or a panic.
 */
#include "engine/types/validator_set.h"

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/json/json.h"
#include "engine/types/validator_test_util.h"
#include "framework/errors/panic.h"
#include "olvenar/types/validator.pb.h"

namespace engine::types {
namespace {

using testutil::Val;
using testutil::ValAt;
using framework::core::HexLower;

TEST(ValidatorSet, HashOverSimpleValidatorEncodings) {
  // The powers 10, 5 and 1 are distinct, so a change of tie-breaking by address cannot disturb the
  // digest below. A change to a record's encoding or to the sorting by power does.
  auto vs = NewValidatorSet({Val(1, 10), Val(2, 5), Val(3, 1)});
  ASSERT_TRUE(vs.has_value());
  // Powers differ, so the set order is 10, 5, 1 whatever the addresses.
  EXPECT_EQ(HexLower((*vs)->Hash()), "c4689ef07843fb34bf5c2f0581baeab60e4bfbd4313ed0da0fa5fbb804544ded");
  // The priority is no part of the expected bytes: NewValidatorSet may have changed it, yet the
  // text is fixed. If this line fails together with the hash, look at the record encoding first.
  EXPECT_EQ(HexLower((*vs)->Validators[0]->Bytes()),
            "0a220a200101010101010101010101010101010101010101010101010101010101010101100a");
  // The same address stands in the JSON vectors and in the text checks below, since each builds
  // its record from key byte 1.
  EXPECT_EQ((*vs)->Validators[0]->Address.String(), "72CD6E8422C407FB6D098690F1130B7DED7EC2F7");
}

TEST(ValidatorSet, EmptySet) {
  // Default-constructed on purpose: this state has no validators and a null Proposer, and the
  // read-only calls below must cope with it without a panic.
  ValidatorSet vs;
  EXPECT_EQ(vs.Size(), 0);
  EXPECT_EQ(vs.GetProposer(), nullptr);
  EXPECT_EQ(HexLower(vs.Hash()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Hash gives a digest even for no validators, but this one gives no value, so a caller has to
  // test the result before dereferencing it.
  EXPECT_FALSE(vs.ProposerPriorityHash().has_value());
  EXPECT_EQ(vs.TotalVotingPower(), 0);
  auto pb = vs.ToProto();
  ASSERT_TRUE(pb.has_value());
  EXPECT_EQ(pb->validators_size(), 0);
  EXPECT_FALSE(pb->has_proposer());
  EXPECT_EQ(vs.ValidateBasic().Message(), "validator set is nil or empty");
  EXPECT_EQ(vs.String(), "ValidatorSet{\n  Proposer: nil-Validator\n  Validators:\n    \n}");
  // The free functions take a pointer and accept null, which the member functions cannot do.
  EXPECT_TRUE(IsNilOrEmpty(nullptr));
  EXPECT_EQ(StringIndented(nullptr, ""), "nil-ValidatorSet");
}

TEST(ValidatorSet, CompareProposerPriority) {
  // ValAt sets the addresses by hand so that a sorts before b. The higher priority wins (6 beats
  // 5), and at 5 against 5 the lower address wins, whichever argument comes first.
  auto a = ValAt(1, 1, 5), b = ValAt(2, 1, 5), c = ValAt(3, 1, 6);
  EXPECT_EQ(CompareProposerPriority(a, b), a);
  EXPECT_EQ(CompareProposerPriority(b, a), a);
  EXPECT_EQ(CompareProposerPriority(a, c), c);
  EXPECT_EQ(CompareProposerPriority(nullptr, b), b);
  // Same priority and same address leave nothing to decide by, so the comparison panics. This is
  // why the loading paths must refuse duplicate addresses before they compare.
  EXPECT_THROW(CompareProposerPriority(a, a->Copy()), framework::errors::Panic);
}

TEST(ValidatorSet, FromExistingPicksPreviousProposer) {
  auto a = Val(1, 10, 10), b = Val(2, 10, -4), c = Val(3, 10, -4);
  // The expected proposer is the record that the comparison ranks last: -4 is below 10, and of the
  // two at -4 the higher address loses the tie. The addresses are derived from keys, so the test
  // works out which one that is.
  auto larger = b->Address.Bytes() > c->Address.Bytes() ? b : c;
  auto vs = ValidatorSetFromExistingValidators({a, b, c});
  ASSERT_TRUE(vs.has_value()) << vs.error().Message();
  // Compares pointers, not contents: Proposer must be the very record that was passed in.
  EXPECT_EQ((*vs)->Proposer, larger);
  EXPECT_EQ(ValidatorSetFromExistingValidators({}).error().Message(), "validator set is empty");
  auto bad = Val(4, 1);
  bad->Address = engine::crypto::Address(std::string(20, 'x'));
  // A search with rfind limited to position 0 is a prefix test. The rest of the message holds the
  // two addresses and is left open here.
  EXPECT_EQ(ValidatorSetFromExistingValidators({bad}).error().Message().rfind("can't create validator set: "
                                                                              "validator address is incorrectly",
                                                                              0),
            0u);
}

// Lists from outside (an RPC answer, a peer's record) may name one address
// twice; the proposer comparison cannot order such records, so they are
// refused up front.
TEST(ValidatorSet, DuplicateAddressesFromOutsideAreRefused) {
  auto a = Val(1, 10, 3);
  // The copy is a separate object with an equal address, so the check has to compare addresses and
  // not pointers. The two records are also not adjacent in the input, with key 2 between them.
  auto vs = ValidatorSetFromExistingValidators({a, Val(2, 5), a->Copy()});
  ASSERT_FALSE(vs.has_value());
  EXPECT_EQ(vs.error().Message(), "duplicate validator address " + a->Address.String() + " in validator set");

  // The protobuf path must give the same text as the constructor, and here the set in the returned
  // pair is null.
  olvenar::types::ValidatorSet pb;
  for (const auto& v : {a, Val(2, 5), a}) *pb.add_validators() = *ValidatorToProto(v.get());
  *pb.mutable_proposer() = *ValidatorToProto(a.get());
  auto [set, err] = ValidatorSetFromProto(&pb);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(err.Message(), "duplicate validator address " + a->Address.String() + " in validator set");
}

TEST(ValidatorSet, TotalVotingPowerCeiling) {
  ValidatorSet vs;
  // The bound is inclusive: (max - 1) + 1 equals the maximum and passes, while max + 1 in the next
  // set is one too many.
  vs.Validators = {Val(1, MaxTotalVotingPower - 1), Val(2, 1)};
  EXPECT_EQ(*vs.TotalVotingPowerSafe(), MaxTotalVotingPower);
  ValidatorSet over;
  over.Validators = {Val(1, MaxTotalVotingPower), Val(2, 1)};
  EXPECT_EQ(over.TotalVotingPowerSafe().error().Message(),
            "total voting power 1152921504606846976 exceeds maximum 1152921504606846975");
  // The same excess has two outcomes: TotalVotingPowerSafe hands back an error, TotalVotingPower
  // panics. Input that has not been checked yet belongs with the first.
  EXPECT_THROW(over.TotalVotingPower(), framework::errors::Panic);

  // Decoding must report the excess as an error and not let the panic above escape, since the
  // message may hold any powers.
  olvenar::types::ValidatorSet pb;
  for (const auto& v : over.Validators) *pb.add_validators() = *ValidatorToProto(v.get());
  *pb.mutable_proposer() = *ValidatorToProto(over.Validators[0].get());
  EXPECT_EQ(ValidatorSetFromProto(&pb).second.Message(),
            "total voting power 1152921504606846976 exceeds maximum 1152921504606846975");
}

TEST(ValidatorSet, ProtoRoundTrip) {
  auto vs = *NewValidatorSet({Val(1, 10), Val(2, 5), Val(3, 1)});
  // Moves the priorities on from their initial state, so the comparison of priorities and proposer
  // after the round trip tests more than fresh values.
  vs->IncrementProposerPriority(3);
  auto pb = vs->ToProto();
  ASSERT_TRUE(pb.has_value());
  // The total is left at 0 when writing. A reader recomputes it from the members, 10 + 5 + 1 = 16,
  // so the false 12345 set next has no effect.
  EXPECT_EQ(pb->total_voting_power(), 0);
  pb->set_total_voting_power(12345);  // ignored when read
  auto [back, err] = ValidatorSetFromProto(&*pb);
  ASSERT_TRUE(err.IsAbsent()) << err.Message();
  ASSERT_EQ(back->Size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back->Validators[i]->Address, vs->Validators[i]->Address);
    EXPECT_EQ(back->Validators[i]->ProposerPriority, vs->Validators[i]->ProposerPriority);
  }
  EXPECT_EQ(back->GetProposer()->Address, vs->GetProposer()->Address);
  EXPECT_EQ(back->TotalVotingPower(), 16);
  EXPECT_EQ(back->Hash(), vs->Hash());

  // A valid record whose key 9 is not among the members. The decoder returns a set beside the
  // error in this case, so a caller must test the error and not just the pointer for null.
  pb->mutable_proposer()->CopyFrom(*ValidatorToProto(Val(9, 1).get()));
  auto [set2, err2] = ValidatorSetFromProto(&*pb);
  EXPECT_NE(set2, nullptr);
  EXPECT_TRUE(err2 == ErrProposerNotInVals());
  // A missing proposer fails earlier, as a nil validator, and so has a different message from the
  // proposer that is present but unknown.
  pb->clear_proposer();
  EXPECT_EQ(ValidatorSetFromProto(&*pb).second.Message(), "fromProto: validatorSet proposer error: nil validator");
  EXPECT_EQ(ValidatorSetFromProto(nullptr).second.Message(), "nil validator set");
}

TEST(ValidatorSet, Lookups) {
  auto vs = *NewValidatorSet({Val(1, 20), Val(2, 10)});
  // With two members the valid indexes are 0 and 1. Both neighbours, -1 and 2, give a null record
  // instead of a panic.
  EXPECT_EQ(vs->GetByIndex(-1).second, nullptr);
  EXPECT_EQ(vs->GetByIndex(2).second, nullptr);
  EXPECT_FALSE(vs->GetByIndex(2).first.has_value());
  // An unknown address is reported by index -1, whereas GetByIndex reports a miss by an empty
  // first value.
  EXPECT_EQ(vs->GetByAddress(std::string(20, 'z')).first, -1);
  auto [idx, copy] = vs->GetByAddress(vs->Validators[1]->Address.Bytes());
  EXPECT_EQ(idx, 1);
  EXPECT_NE(copy, vs->Validators[1]);  // a copy, not the record
  // Unlike GetByAddress, this returns the record held by the set, so a write through it changes
  // the set itself.
  EXPECT_EQ(vs->GetByAddressMut(vs->Validators[1]->Address.Bytes()).second, vs->Validators[1]);
  EXPECT_EQ(ValidatorListString(vs->Validators),
            vs->Validators[0]->Address.String() + ":20," + vs->Validators[1]->Address.String() + ":10");
  EXPECT_EQ(ValidatorListString({}), "");
}

TEST(ValidatorSet, ProposerPriorityHash) {
  ValidatorSet vs;
  // Only the priority changes between the two digests, from -1 to 1, so its sign must enter the
  // hash. The second call on the same object also shows that the result follows a direct write to
  // the record.
  vs.Validators = {Val(1, 1, -1)};
  EXPECT_EQ(HexLower(*vs.ProposerPriorityHash()), "4bf5122f344554c53bde2ebb8cd2b7e3d1600ad631c385a5d7cce23c7785459a");
  vs.Validators[0]->ProposerPriority = 1;
  EXPECT_EQ(HexLower(*vs.ProposerPriorityHash()), "dbc1b4c900ffe48d575b5da5c638040125f65db0fe3e24494b76ea986457d986");
}

TEST(ValidatorSet, ValidatorChecksAndText) {
  struct Case {
    ValidatorPtr v;
    std::string want;
  };
  // Each record has a single fault, so every expected message belongs to one check and does not
  // depend on the order of the checks.
  auto nokey = Val(1, 1);
  nokey->PubKey = nullptr;
  auto neg = Val(1, -1);
  auto wrong = Val(1, 1);
  wrong->Address = engine::crypto::Address(std::string(20, '\x01'));
  std::vector<Case> cases = {
      {nullptr, "nil validator"},
      {nokey, "validator does not have a public key"},
      {neg, "validator has negative voting power"},
      {wrong, "validator address is incorrectly derived from pubkey. Exp: 72CD6E8422C407FB6D098690F1130B7DED7EC2F7, "
              "got 0101010101010101010101010101010101010101"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateBasic(c.v.get()).Message(), c.want);
  EXPECT_EQ(String(nullptr), "nil-Validator");
  auto v = Val(1, 7, -3);
  EXPECT_EQ(v->String(), "Validator{72CD6E8422C407FB6D098690F1130B7DED7EC2F7 " + v->PubKey->String() + " VP:7 A:-3}");

  ValidatorSet vs;
  // The bad record sits at index 1 and is reported as #1: the number in the message counts from
  // zero. The proposer is valid here, so the error can only come from the member.
  vs.Validators = {Val(1, 1), neg};
  vs.Proposer = vs.Validators[0];
  EXPECT_EQ(vs.ValidateBasic().Message(), "invalid validator #1: validator has negative voting power");
  vs.Validators = {Val(1, 1)};
  // With the only member valid, validation goes on to the proposer and refuses the null one.
  vs.Proposer = nullptr;
  EXPECT_EQ(vs.ValidateBasic().Message(), "proposer failed validate basic, error: nil validator");
}

TEST(ValidatorSet, CopySharesProposerRecord) {
  auto vs = *NewValidatorSet({Val(1, 20), Val(2, 10)});
  auto c = vs->Copy();
  // Copy makes new member records but keeps the pointer to the proposer. A write to a member of
  // the copy stays there, while a write through Proposer would show in both sets.
  EXPECT_EQ(c->Proposer, vs->Proposer);
  EXPECT_NE(c->Validators[0], vs->Validators[0]);
  c->Validators[0]->ProposerPriority = 999;
  EXPECT_NE(vs->Validators[0]->ProposerPriority, 999);
}

// Engine JSON vectors from tests/oracles/validator_vectors.py.
constexpr char kVal1JSON[] =
    R"({"address":"72CD6E8422C407FB6D098690F1130B7DED7EC2F7","pub_key":{"type":"olvenar/PubKeyEd25519",)"
    R"("value":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},"voting_power":"10","proposer_priority":"-5"})";
// Both vectors carry power and priority as quoted strings. The "priority as number" case below
// relies on this by removing the quotes.
constexpr char kVal2JSON[] =
    R"({"address":"75877BB41D393B5FB8455CE60ECD8DDA001D0631","pub_key":{"type":"olvenar/PubKeyEd25519",)"
    R"("value":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI="},"voting_power":"5","proposer_priority":"5"})";

// Pastes both arguments in as raw JSON without quoting, so a caller can pass null or a damaged
// record.
std::string SetJSON(const std::string& vals, const std::string& proposer) {
  return R"({"validators":)" + vals + R"(,"proposer":)" + proposer + "}";
}

TEST(ValidatorSet, JSON) {
  namespace json = engine::libs::json;
  // Keys are written with a type name beside their value, so the names are registered before the
  // first Marshal or Unmarshal.
  engine::crypto::ed25519::RegisterJSONTypes();
  EXPECT_EQ(*json::Marshal(*Val(1, 10, -5)), kVal1JSON);

  ValidatorSet vs;
  vs.Validators = {Val(1, 10, -5), Val(2, 5, 5)};
  // A copy, so the proposer is equal to the second member without being the same object. The
  // output must still spell it out in full.
  vs.Proposer = vs.Validators[1]->Copy();
  const std::string want = SetJSON(std::string("[") + kVal1JSON + "," + kVal2JSON + "]", kVal2JSON);
  EXPECT_EQ(*json::Marshal(vs), want);

  ValidatorSet back;
  // Unmarshal returns an error that converts to true when set, so a false result means success.
  ASSERT_FALSE(json::Unmarshal(want, &back));
  EXPECT_EQ(back.Hash(), vs.Hash());
  EXPECT_EQ(back.TotalVotingPower(), 15);
  EXPECT_EQ(back.Validators[0]->ProposerPriority, -5);
  EXPECT_EQ(back.GetProposer()->Address, vs.Validators[1]->Address);
  EXPECT_TRUE(back.AllKeysHaveSameType());
  EXPECT_TRUE(back.ValidateBasic().IsAbsent());

  // The empty set round-trips; an absent one is null.
  EXPECT_EQ(*json::Marshal(ValidatorSet{}), R"({"validators":null,"proposer":null})");
  ValidatorSet empty;
  // Starts with one member so that decoding an empty list has to remove it. A decoder that only
  // appended would leave size 1.
  empty.Validators = {Val(3, 1)};
  ASSERT_FALSE(json::Unmarshal(R"({"validators":[],"proposer":null})", &empty));
  EXPECT_EQ(empty.Size(), 0);
  EXPECT_EQ(*json::Marshal(ValidatorSetPtr()), "null");

  // Replaces the first occurrence of a fragment in a copy of the text. The fragment must be
  // present: otherwise find returns npos and replace throws std::out_of_range.
  auto with = [](std::string base, const std::string& from, const std::string& to) {
    base.replace(base.find(from), from.size(), to);
    return base;
  };
  const std::string a1 = "72CD6E8422C407FB6D098690F1130B7DED7EC2F7";
  const std::string a2 = "75877BB41D393B5FB8455CE60ECD8DDA001D0631";
  const std::string one = std::string("[") + kVal1JSON + "]";
  // Each input departs from the valid text in one respect. In "over ceiling" the powers are
  // 1152921504606846975 and 5, which gives the 1152921504606846980 in the message. In "no key" the
  // real key object is moved under the name "x", so the record stays well-formed JSON. That
  // message has no index because the record itself refuses to decode, before the set numbers its
  // members.
  struct Case {
    std::string name, in, err;
  } cases[] = {
      // Two records with one address would reach the proposer comparison's abort.
      {"duplicate", SetJSON(std::string("[") + kVal1JSON + "," + kVal1JSON + "]", kVal1JSON),
       "duplicate validator address " + a1 + " in validator set"},
      {"null record", SetJSON(std::string("[") + kVal1JSON + ",null]", kVal1JSON), "invalid validator #1: nil validator"},
      {"no proposer", SetJSON(one, "null"), "validator set has no proposer"},
      {"proposer outside", SetJSON(one, kVal2JSON), "proposer not in validator set"},
      {"bad proposer", SetJSON(one, with(kVal1JSON, R"("10")", R"("-1")")),
       "proposer failed validate basic, error: validator has negative voting power"},
      {"over ceiling",
       SetJSON(std::string("[") + with(kVal1JSON, R"("10")", R"("1152921504606846975")") + "," + kVal2JSON + "]",
               kVal2JSON),
       "total voting power 1152921504606846980 exceeds maximum 1152921504606846975"},
      {"negative power", SetJSON(std::string("[") + with(kVal1JSON, R"("10")", R"("-1")") + "]", kVal1JSON),
       "invalid validator #0: validator has negative voting power"},
      {"address of another key", SetJSON(std::string("[") + with(kVal1JSON, a1, a2) + "]", with(kVal1JSON, a1, a2)),
       "invalid validator #0: validator address is incorrectly derived from pubkey. Exp: " + a1 + ", got " + a2},
      {"no key", SetJSON("[" + with(kVal1JSON, R"("pub_key":)", R"("pub_key":null,"x":)") + "]", kVal1JSON),
       "validator does not have a public key"},
      {"unknown key type", SetJSON("[" + with(kVal1JSON, "olvenar/PubKeyEd25519", "olvenar/PubKeyX") + "]", kVal1JSON),
       R"(unknown type "olvenar/PubKeyX")"},
      {"priority as number", SetJSON("[" + with(kVal1JSON, R"("-5")", "-5") + "]", kVal1JSON),
       R"(invalid 64-bit integer encoding "-5", expected string)"},
      {"not an object", "[]", "json: cannot unmarshal array into a value of kind object"},
  };
  for (const auto& c : cases) {
    // Begins as a filled set, so a partial write by a failed decode would show in the hash. Copy
    // gives it its own member records, which keeps such a write from reaching vs and hiding the
    // difference.
    ValidatorSet got = *vs.Copy();
    EXPECT_EQ(json::Unmarshal(c.in, &got).Message(), c.err) << c.name;
    EXPECT_EQ(HexLower(got.Hash()), HexLower(vs.Hash())) << c.name << ": a refused input leaves the set as it was";
  }

  // A lone record is refused without a key too: it could not be hashed.
  Validator v;
  EXPECT_EQ(json::Unmarshal(with(kVal1JSON, R"("pub_key":)", R"("pub_key":null,"x":)"), &v).Message(),
            "validator does not have a public key");
}

}  // namespace
}  // namespace engine::types
