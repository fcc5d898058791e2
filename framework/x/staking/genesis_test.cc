// Genesis validation of the staking state, one row per failing check, and
// the engine's genesis validators of an export.
#include "framework/x/staking/genesis.h"

#include <gtest/gtest.h>

#include <functional>

#include "framework/crypto/keys/keys.h"
#include "framework/x/staking/keeper/cons_rotation_testutil_test.h"
#include "framework/x/staking/keeper/params.h"

namespace framework::x::staking {
namespace {

namespace st = types;
using core::Bytes;
using keeper::testutil::Addr;
using keeper::testutil::M;
using keeper::testutil::RotFixture;

// Validators a and b bonded, c unbonding with no shares; a rotates from
// its live key 'a' to 'x' (old keys 'o' and 'a'), b once rotated from 'p'.
struct ValidateFixture : RotFixture {
  st::GenesisState gs;
  ValidateFixture() {
    // c is the one validator with nothing staked, and it is unbonding because that status alone
    // lets zero shares through.
    for (auto [c, tokens, status] : {std::tuple{'a', 10, st::Bonded}, std::tuple{'b', 10, st::Bonded},
                                     std::tuple{'c', 0, st::Unbonding}}) {
      *gs.add_validators() = NewVal(c, tokens * M, status, false).ToProto();
    }
    *gs.add_consensus_key_rotation_history() = History('a', 'o', Plus(100), Plus(200), 0);
    *gs.add_consensus_key_rotation_history() = History('a', 'a', core::Time(), Plus(200), 0);
    *gs.add_consensus_key_rotation_history() = History('b', 'p', core::Time(), Plus(200), 0);
    *gs.add_pending_consensus_key_rotations() = Pending('a', 'x', 12);
    *gs.mutable_params() = keeper::DefaultParams();
  }
  // The bech32 operator address for a letter, as the error messages quote it.
  std::string Op(char c) const { return ValText(Addr(c)); }
  // Validates gs as it stands at the call, so a row changes gs first and then calls this.
  errors::Error Check() const { return ValidateGenesis(gs, *registry); }
};

// Each row makes its change on a fresh fixture, and the unchanged fixture is shown to pass first,
// so a failure can only come from that change. The compared message then tells which check caught
// it.
TEST(StakingGenesisValidate, EachCheckFailsAlone) {
  ValidateFixture base;
  ASSERT_FALSE(base.Check()) << base.Check().Message();
  using Mut = std::function<void(ValidateFixture&)>;
  // A '%' with a letter stands for that validator's operator address, which the loop fills in: the
  // text is computed by the fixture and cannot be written as a literal here.
  const struct {
    const char* want;  // the start of the message
    Mut mutate;
  } rows[] = {
      {"expecting cryptotypes.PubKey", [](auto& f) { f.gs.mutable_validators(0)->clear_consensus_pubkey(); }},
      {"duplicate validator in genesis state: moniker vd, address "
       "[189 179 57 118 139 197 228 254 203 229 90 68 32 86 145 155 43 50 89 7]",
       [](auto& f) {
         // d takes b's packed key and keeps its own operator address and moniker, so the key is
         // all that they share. Being appended, d is the second holder found and the one that the
         // message names, with the address of b's key.
         auto d = f.NewVal('d', 10 * M, st::Bonded, false).ToProto();
         *d.mutable_consensus_pubkey() = f.gs.validators(1).consensus_pubkey();
         *f.gs.add_validators() = d;
       }},
      {"validator is bonded and jailed in genesis state: moniker vb, address "
       "[189 179 57 118 139 197 228 254 203 229 90 68 32 86 145 155 43 50 89 7]",
       [](auto& f) { f.gs.mutable_validators(1)->set_jailed(true); }},
      {"bonded/unbonded genesis validator cannot have zero delegator shares, validator: {",
       [](auto& f) { f.gs.mutable_validators(1)->set_delegator_shares("0"); }},
      {"genesis validator ", [](auto& f) { f.gs.mutable_validators(1)->clear_delegator_shares(); }},
      {"invalid validator address: ", [](auto& f) { f.gs.mutable_validators(1)->set_operator_address("bogus"); }},
      {"invalid consensus key rotation validator address bogus: ",
       [](auto& f) { f.gs.mutable_consensus_key_rotation_history(2)->set_validator_address("bogus"); }},
      {"invalid consensus key rotation old consensus address : empty address string is not allowed",
       [](auto& f) { f.gs.mutable_consensus_key_rotation_history(2)->clear_old_consensus_address(); }},
      {"consensus key rotation history for unknown validator ",
       [](auto& f) { *f.gs.add_consensus_key_rotation_history() = f.History('z', 'q', core::Time(), f.Plus(9), 0); }},
      {"duplicate consensus key rotation maturity time for validator ",
       [](auto& f) { *f.gs.add_consensus_key_rotation_history() = f.History('a', 'q', f.Plus(5), f.Plus(9), 0); }},
      {"duplicate consensus key rotation old consensus address ",
       [](auto& f) { *f.gs.add_consensus_key_rotation_history() = f.History('b', 'o', core::Time(), f.Plus(9), 0); }},
      {"invalid pending consensus key rotation validator address bogus: ",
       [](auto& f) { f.gs.mutable_pending_consensus_key_rotations(0)->set_validator_address("bogus"); }},
      {"pending consensus key rotation for validator %a has negative apply height",
       [](auto& f) { f.gs.mutable_pending_consensus_key_rotations(0)->set_apply_height(-1); }},
      {"pending consensus key rotation for validator %a has nil new pubkey",
       [](auto& f) { f.gs.mutable_pending_consensus_key_rotations(0)->clear_new_pubkey(); }},
      {"pending consensus key rotation for validator %a has invalid new pubkey type ",
       [](auto& f) { f.gs.mutable_pending_consensus_key_rotations(0)->mutable_new_pubkey()->set_type_url("/none"); }},
      {"pending consensus key rotation for validator %c missing rotation history",
       [](auto& f) { *f.gs.add_pending_consensus_key_rotations() = f.Pending('c', 'y', 12); }},
      {"duplicate pending consensus key rotation for validator %a",
       [](auto& f) { *f.gs.add_pending_consensus_key_rotations() = f.Pending('a', 'y', 12); }},
      {"duplicate pending consensus key rotation new consensus address for validator %b",
       [](auto& f) { *f.gs.add_pending_consensus_key_rotations() = f.Pending('b', 'x', 12); }},
      {"pending consensus key rotation for validator %a targets a live consensus key",
       [](auto& f) { *f.gs.mutable_pending_consensus_key_rotations(0) = f.Pending('a', 'b', 12); }},
      {"pending consensus key rotation for validator %a targets a live consensus key",
       [](auto& f) { *f.gs.mutable_pending_consensus_key_rotations(0) = f.Pending('a', 'a', 12); }},
      {"pending consensus key rotation for validator %a targets a consensus key in rotation history",
       [](auto& f) { *f.gs.mutable_pending_consensus_key_rotations(0) = f.Pending('a', 'o', 12); }},
      {"consensus key rotation history for validator %b targets another validator's live consensus key",
       [](auto& f) { *f.gs.add_consensus_key_rotation_history() = f.History('b', 'c', core::Time(), f.Plus(9), 0); }},
      {"consensus key rotation history for validator %a targets a live consensus key",
       [](auto& f) { f.gs.clear_pending_consensus_key_rotations(); }},
      {"unbonding time must be positive: 0",
       [](auto& f) { f.gs.mutable_params()->mutable_unbonding_time()->set_seconds(0); }},
  };
  for (const auto& row : rows) {
    std::string want = row.want;
    ValidateFixture f;
    // Two characters are replaced: "%a has" becomes a's address followed by " has". Only the first
    // '%' is handled, which is enough because no row holds more than one.
    if (auto at = want.find('%'); at != std::string::npos) want.replace(at, 2, f.Op(want[at + 1]));
    SCOPED_TRACE(want);
    row.mutate(f);
    auto err = f.Check();
    ASSERT_TRUE(err);
    // Only the start is compared, because several messages go on with a decoder's own text or with
    // a whole validator record.
    EXPECT_EQ(err.Message().substr(0, want.size()), want) << err.Message();
  }
}

// The other side of the checks: states close to a limit that must be accepted, and then which of
// two failures is reported.
TEST(StakingGenesisValidate, EdgesThatPass) {
  const struct {
    const char* name;
    std::function<void(ValidateFixture&)> mutate;
  } rows[] = {
      {"empty state", [](auto& f) {
         // Parameters are set even for a state with no validators, since ValidateGenesis checks
         // them in every state that gets that far.
         st::GenesisState bare;
         *bare.mutable_params() = keeper::DefaultParams();
         f.gs = bare;
       }},
      {"jailed while unbonded or unbonding", [](auto& f) {
         // Index 2 is c, which is unbonding. Index 3 is d, appended next as unbonded, so the row
         // covers both statuses in which a validator may be jailed.
         f.gs.mutable_validators(2)->set_jailed(true);
         *f.gs.add_validators() = f.NewVal('d', 10 * M, st::Unbonded, false).ToProto();
         f.gs.mutable_validators(3)->set_jailed(true);
       }},
      {"one maturity and any number of records without", [](auto& f) {
         *f.gs.add_consensus_key_rotation_history() = f.History('b', 'q', f.Plus(5), f.Plus(9), 0);
         *f.gs.add_consensus_key_rotation_history() = f.History('b', 'r', core::Time(), f.Plus(9), 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ValidateFixture f;
    row.mutate(f);
    auto err = f.Check();
    EXPECT_FALSE(err) << err.Message();
  }
  // An undecodable operator address is reported only after every
  // validator passed its own checks.
  ValidateFixture f;
  // a stands before b in the list, yet b's failure is the one reported: operator text is first
  // decoded in buildGenesisValidatorIndex, after validateGenesisStateValidators has gone through
  // the whole list.
  f.gs.mutable_validators(0)->set_operator_address("bogus");
  f.gs.mutable_validators(1)->set_jailed(true);
  // The cut at 35 is the length of the expected literal, so the two must be changed together. The
  // moniker and address that follow are left out.
  EXPECT_EQ(f.Check().Message().substr(0, 35), "validator is bonded and jailed in g");
}

// One fixture carries three stages, each building on the one before: an empty set, a full export
// across the rotation boundary, and an export that fails part-way.
TEST(WriteValidators, TheLastSetUnderItsKeysAtTheNextHeight) {
  RotFixture f;
  {
    // No last powers are stored yet, so the walk visits nothing, and an empty list without an
    // error is the right answer.
    auto [list, err] = WriteValidators(f.ctx, *f.keeper);
    EXPECT_FALSE(err);
    EXPECT_TRUE(list.empty());
  }
  // 10 * M tokens must come out as power 10 below, so M has to agree with the default power
  // reduction. The powers fall from a to c, which is also the order expected of the export.
  for (auto [c, power] : {std::pair{'a', 10}, std::pair{'b', 7}, std::pair{'c', 3}}) {
    f.NewVal(c, power * M, st::Bonded);
    // The walk goes over the last validator set, so a stored record is not enough: each validator
    // also needs its last power.
    ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr(c), power));
  }
  // Context height 10: a's rotation applies at 11 (the export's initial
  // height) and counts; b's at 12 does not.
  ASSERT_FALSE(f.keeper->ImportConsKeyRotations(f.ctx, {}, {f.Pending('a', 'X', 11), f.Pending('b', 'y', 12)}));
  auto [list, err] = WriteValidators(f.ctx, *f.keeper);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(list.size(), 3u);
  // For a, both the key and the address must come from X, while the name stays "va": a rotation
  // changes the key and not the moniker.
  const struct {
    char key;
    int64_t power;
    const char* name;
  } want[] = {{'X', 10, "va"}, {'b', 7, "vb"}, {'c', 3, "vc"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].PubKey->Bytes(), RotFixture::Key(want[i].key)->Bytes());
    EXPECT_EQ(list[i].Address.Bytes(), RotFixture::ConsOf(want[i].key));
    EXPECT_EQ(list[i].Power, want[i].power);
    EXPECT_EQ(list[i].Name, want[i].name);
  }

  // A record whose key cannot be read stops the walk: the list so far and
  // the error. (b's pending rotation is not due, so its own key is read.)
  st::Validator b = f.Get('b');
  // An empty Any leaves b without a readable key. b comes second in the walk, so just a is in the
  // partial list and c is not reached.
  b.ConsensusPubkey = codec::types::Any();
  ASSERT_FALSE(f.keeper->SetValidator(f.ctx, b));
  auto [partial, failed] = WriteValidators(f.ctx, *f.keeper);
  EXPECT_TRUE(failed);
  EXPECT_EQ(partial.size(), 1u);
}

}  // namespace
}  // namespace framework::x::staking
