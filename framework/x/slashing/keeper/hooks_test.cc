// The staking hooks: bonding records, the consensus-key relation and the
// move on key rotation, over the real staking keeper.
#include <gtest/gtest.h>

#include "framework/x/slashing/keeper/testutil_test.h"
#include "framework/x/slashing/types/errors.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::slashing::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;

// Checks both paths of the bonding hook: a new record at height 42, then a refresh at height 77 of
// a record whose other fields are filled in.
TEST(SlashingHooks, BondingCreatesOrRefreshesTheRecord) {
  Fixture f;
  Hooks hooks(f.keeper);
  const Bytes cons = f.BondedVal('v', 10);
  f.ctx = f.ctx.WithBlockHeight(42);
  ASSERT_FALSE(hooks.AfterValidatorBonded(f.ctx, cons, Addr('v')));
  auto info = f.Info(cons);
  EXPECT_EQ(info.address(), f.ConsText(cons));
  EXPECT_EQ(info.start_height(), 42);
  // The offset and the tombstone flag are never set by the hook, so these are the message
  // defaults.
  EXPECT_EQ(info.index_offset(), 0);
  EXPECT_FALSE(info.tombstoned());
  EXPECT_EQ(staking::types::TimeFromProto(info.jailed_until()), core::Time::Unix(0, 0));

  // Values other than the defaults make a lost or reset field show up in the comparison below.
  info.set_missed_blocks_counter(7);
  info.set_index_offset(300);
  info.set_tombstoned(true);
  info.mutable_jailed_until()->set_seconds(99);
  ASSERT_FALSE(f.keeper.SetValidatorSigningInfo(f.ctx, cons, info));
  f.ctx = f.ctx.WithBlockHeight(77);
  ASSERT_FALSE(hooks.AfterValidatorBonded(f.ctx, cons, Addr('v')));
  // Comparing the serialized records covers every field at once: the start height may differ from
  // the earlier record and nothing else may.
  ValidatorSigningInfo want = info;
  want.set_start_height(77);
  EXPECT_EQ(f.Info(cons).SerializeAsString(), want.SerializeAsString());
}

// If the hook took a decode failure for a missing record, a tombstoned validator would get a blank
// record and lose its tombstone.
TEST(SlashingHooks, BondingNeverReplacesAnUnreadableRecord) {
  Fixture f;
  Hooks hooks(f.keeper);
  const Bytes cons = f.BondedVal('v', 10);
  ASSERT_FALSE(hooks.AfterValidatorBonded(f.ctx, cons, Addr('v')));
  ASSERT_FALSE(f.keeper.Tombstone(f.ctx, cons));
  // The tombstoned record's bytes no longer decode.
  const Bytes garbage("\x0a\x7f", 2);
  f.Slashing()->Set(slt::ValidatorSigningInfoKey(cons), garbage);
  auto err = hooks.AfterValidatorBonded(f.ctx, cons, Addr('v'));
  ASSERT_TRUE(err);
  // The error must be told apart from "no record found", because that is the one error on which
  // the hook creates a record.
  EXPECT_FALSE(errors::Is(err, slt::ErrNoSigningInfoFound));
  // The stored bytes are compared as well, since an error alone would not prove that nothing was
  // written.
  EXPECT_EQ(*f.Slashing()->Get(slt::ValidatorSigningInfoKey(cons)), garbage);
}

// Follows one validator through creation, bonding, key rotation and removal, checking the
// relation, the signing record and the bitmap at each stage.
TEST(SlashingHooks, RelationFollowsCreationRemovalAndRotation) {
  Fixture f;
  Hooks hooks(f.keeper);
  const Bytes old_cons = f.BondedVal('v', 10);
  // Creation passes only the operator address; the hook gets the consensus key from staking, so
  // the validator must be there already.
  ASSERT_FALSE(hooks.AfterValidatorCreated(f.ctx, Addr('v')));
  auto key = f.keeper.GetPubkey(f.ctx, old_cons);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)->Address(), old_cons);
  ASSERT_FALSE(hooks.AfterValidatorBonded(f.ctx, old_cons, Addr('v')));
  ASSERT_FALSE(f.keeper.SetMissedBlockBitmapValue(f.ctx, old_cons, 4, true));

  // Staking already holds the new key when it calls the hook.
  const Bytes new_cons = f.BondedVal('v', 10, 'n');
  // Without two different addresses the rotation checks would prove nothing.
  ASSERT_NE(new_cons, old_cons);
  ASSERT_FALSE(hooks.AfterValidatorConsKeyUpdated(f.ctx, old_cons, new_cons, Addr('v')));
  EXPECT_FALSE(f.keeper.GetPubkey(f.ctx, old_cons).has_value());
  EXPECT_TRUE(f.keeper.GetPubkey(f.ctx, new_cons).has_value());
  auto old_info = f.keeper.GetValidatorSigningInfo(f.ctx, old_cons);
  EXPECT_TRUE(!old_info && errors::Is(old_info.error(), slt::ErrNoSigningInfoFound));
  // The moved record must carry the new address in its own text field too, not just sit under a
  // new key.
  EXPECT_EQ(f.Info(new_cons).address(), f.ConsText(new_cons));
  EXPECT_FALSE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, old_cons, 4));
  EXPECT_TRUE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, new_cons, 4));
  // Exactly one relation is left after the rotation: the new key was added and the old one
  // deleted.
  EXPECT_EQ(f.Entries("\x03").size(), 1u);

  // Removal deletes the relation only.
  ASSERT_FALSE(hooks.AfterValidatorRemoved(f.ctx, new_cons, Addr('v')));
  EXPECT_TRUE(f.Entries("\x03").empty());
  // The signing record outlives the validator's removal, along with whatever it says about missed
  // blocks or a tombstone.
  EXPECT_TRUE(f.keeper.HasValidatorSigningInfo(f.ctx, new_cons));
  auto gone = f.keeper.GetPubkey(f.ctx, new_cons);
  ASSERT_FALSE(gone.has_value());
  // The message shows the address in its text form, not as the hex used when the codec fails.
  EXPECT_EQ(gone.error().Message(), "address " + f.ConsText(new_cons) + " not found");
}

// The operator 'x' was never given to staking, so the key lookup fails before the first write in
// both hooks.
TEST(SlashingHooks, RotationStopsAtTheFirstError) {
  Fixture f;
  Hooks hooks(f.keeper);
  const Bytes cons = f.BondedVal('v', 10);
  ASSERT_FALSE(hooks.AfterValidatorBonded(f.ctx, cons, Addr('v')));
  const auto before = f.Entries();
  // An operator staking does not hold: nothing moves.
  EXPECT_TRUE(hooks.AfterValidatorConsKeyUpdated(f.ctx, cons, Addr('n'), Addr('x')));
  EXPECT_TRUE(hooks.AfterValidatorCreated(f.ctx, Addr('x')));
  // Comparing all entries shows that the relation, the record and the bitmap were left alone, not
  // just the one that would be written first.
  EXPECT_EQ(f.Entries(), before);
}

TEST(SlashingHooks, TheOtherEightDoNothing) {
  Fixture f;
  Hooks hooks(f.keeper);
  const auto before = f.Entries();
  const Bytes a = Addr('a'), b = Addr('b');
  // The list is built in full before the loop body runs, so all eight hooks have been called by
  // the first check.
  for (errors::Error err : {hooks.AfterDelegationModified(f.ctx, a, b), hooks.AfterUnbondingInitiated(f.ctx, 1),
                            hooks.AfterValidatorBeginUnbonding(f.ctx, a, b), hooks.BeforeDelegationCreated(f.ctx, a, b),
                            hooks.BeforeDelegationRemoved(f.ctx, a, b),
                            hooks.BeforeDelegationSharesModified(f.ctx, a, b), hooks.BeforeValidatorModified(f.ctx, a),
                            hooks.BeforeValidatorSlashed(f.ctx, a, math::LegacyOneDec())}) {
    EXPECT_FALSE(err);
  }
  EXPECT_EQ(f.Entries(), before);
}

}  // namespace
}  // namespace framework::x::slashing::keeper
