// Consensus-key rotation in the end block: applying due rotations, the
// block's validator updates around a rotation, and their errors.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/cons_rotation_testutil_test.h"
#include "framework/x/staking/types/errors.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::M;
using testutil::RotFixture;
using testutil::Short;
using testutil::Upd;
using Lock = st::ConsAddrLockType;

// A bonded validator 'a' of power 10 in the last set, rotating to the
// secp256k1 key 'X' in block 10 (applied at 12).
struct ApplyFixture : RotFixture {
  // Failures throw because the ASSERT macros return from the function and cannot be used in a
  // constructor.
  ApplyFixture() {
    NewVal('a', 10 * M, st::Bonded);
    if (auto err = keeper->SetLastValidatorPower(ctx, Addr('a'), 10)) throw errors::Panic(err);
    if (auto err = keeper->SetConsKeyRotation(ctx, Addr('a'), Key('a'), Key('X'))) throw errors::Panic(err);
  }
  // Time moves on by 5 per block from block 10, so block 12 gets Plus(10). Each call brings a new
  // event manager, so a test counts just the events of that block.
  Context Block(int64_t h) const { return At(h, Plus(5 * (h - 10))).WithEventManager(framework::types::NewEventManager()); }
};

TEST(ConsKeyRotationApply, TheRecordSwitchesAtTheApplyHeight) {
  ApplyFixture f;
  // Taken before the rotation is applied, to compare with the index afterwards.
  const auto power_index = f.Keys(st::ValidatorsByPowerIndexKey);

  const Context h11 = f.Block(11);
  // An errors::Error converts to true when it holds an error, so ASSERT_FALSE means the call
  // succeeded.
  ASSERT_FALSE(f.keeper->ApplyConsKeyRotations(h11));
  // The walk in block 11 ends after height 11, so the entry for height 12 is neither applied nor
  // deleted.
  EXPECT_TRUE((*f.Get('a').ConsPubKey())->Equals(*RotFixture::Key('a')));
  EXPECT_TRUE(*f.keeper->HasConsKeyRotationApplyQueueEntry(h11, 12, Addr('a')));

  const Context h12 = f.Block(12);
  ASSERT_FALSE(f.keeper->ApplyConsKeyRotations(h12));
  EXPECT_TRUE((*f.Get('a').ConsPubKey())->Equals(*RotFixture::Key('X')));
  EXPECT_EQ(*f.keeper->GetValidatorByConsAddr(h12, RotFixture::ConsOf('X'))->OperatorAddress, f.ValText(Addr('a')));
  // The entry under the old address is gone from the index; the RotatedFrom lock checked next is
  // what still ties that address to 'a'.
  EXPECT_FALSE(f.keeper->GetValidatorByConsAddr(h12, RotFixture::ConsOf('a')));
  EXPECT_EQ(f.LockOf('a'), (std::pair<int, char>{int(Lock::RotatedFrom), 'a'}));
  // The PendingNew lock on 'X' was deleted once the key was in use.
  EXPECT_EQ(f.LockOf('X').first, 0);
  EXPECT_TRUE(f.Keys(st::ConsKeyRotationApplyQueueKey).empty());
  // The gate, marker and evidence entry stay for the pruning.
  EXPECT_TRUE(*f.keeper->HasConsKeyRotationInUnbondingWindow(h12, Addr('a')));
  EXPECT_EQ(f.Keys(st::ConsKeyEvidenceExpiryQueueKey).size(), 1u);
  // Keyed by operator: the power index and the last power stay.
  EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey), power_index);
  EXPECT_EQ(*f.keeper->GetLastValidatorPower(h12, Addr('a')), 10);

  const auto& events = h12.EventManager()->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "apply_cons_pubkey_rotation");
  EXPECT_EQ(events[0].Attributes,
            (std::vector<framework::types::EventAttribute>{{"validator", f.ValText(Addr('a')), false},
                                                           {"old_cons_addr", f.ConsText('a'), false},
                                                           {"new_cons_addr", f.ConsText('X'), false}}));
  EXPECT_EQ(f.rec->events.back(), "AfterValidatorConsKeyUpdated(" + core::HexLower(RotFixture::ConsOf('a')) + "," +
                                      core::HexLower(RotFixture::ConsOf('X')) + "," + core::HexLower(Addr('a')) + ")");
}

TEST(ConsKeyRotationApply, MissingValidatorsAndFailures) {
  {
    SCOPED_TRACE("a validator gone before its apply height");
    RotFixture f;
    // The entry is imported without creating a validator 'm', so the apply step finds no record
    // for it.
    ASSERT_FALSE(f.keeper->ImportConsKeyRotations(f.ctx, {}, {f.Pending('m', 'y', 12)}));
    const auto before = f.rec->events.size();
    const Context h12 = f.At(12, f.Plus(10)).WithEventManager(framework::types::NewEventManager());
    ASSERT_FALSE(f.keeper->ApplyConsKeyRotations(h12));
    // The lock on the new address and the queue entry are cleared all the same, while no event is
    // emitted and no hook is called.
    EXPECT_EQ(f.LockOf('y').first, 0);
    EXPECT_TRUE(f.Keys(st::ConsKeyRotationApplyQueueKey).empty());
    EXPECT_TRUE(h12.EventManager()->events().empty());
    EXPECT_EQ(f.rec->events.size(), before);
  }
  {
    SCOPED_TRACE("an undecodable entry stops the step before anything applies");
    ApplyFixture f;
    // This entry is due at the same height as the one of 'a'. That 'a' keeps its old key and both
    // entries remain shows that decoding finishes before the first record is changed.
    f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetConsKeyRotationApplyQueueKey(12, Addr('b')), "\xff");
    EXPECT_TRUE(f.keeper->ApplyConsKeyRotations(f.Block(12)));
    EXPECT_TRUE((*f.Get('a').ConsPubKey())->Equals(*RotFixture::Key('a')));
    EXPECT_EQ(f.Keys(st::ConsKeyRotationApplyQueueKey).size(), 2u);
  }
  {
    SCOPED_TRACE("the hook's error");
    ApplyFixture f;
    f.rec->fail.insert("AfterValidatorConsKeyUpdated");
    auto err = f.keeper->ApplyConsKeyRotations(f.Block(12));
    ASSERT_TRUE(err);
    // The hook's message arrives unchanged, with nothing wrapped around it.
    EXPECT_EQ(err.Message(), "AfterValidatorConsKeyUpdated failed");
  }
}

// The three rotation steps of one end block around the set update, whose
// updates are given: rotations applied, the rotations listed with the last
// powers, and the given updates rewritten.
std::vector<std::string> EndBlock(const RotFixture& f, int64_t h, const std::vector<ValidatorUpdate>& updates) {
  // Applying comes first, so a rotation due in this block is out of the queue before the pending
  // ones are listed. The helper does not store new last powers: they stay as the test set them,
  // even over several blocks.
  const Context ctx = f.At(h, f.Plus(5 * (h - 10)));
  if (auto err = f.keeper->ApplyConsKeyRotations(ctx)) throw errors::Panic(err);
  std::map<Bytes, int64_t> last;
  if (auto err = f.keeper->IterateLastValidatorPowers(ctx, [&](BytesView op, int64_t p) {
        last.emplace(Bytes(op), p);
        return false;
      })) {
    throw errors::Panic(err);
  }
  auto rotations = f.keeper->PendingConsKeyRotationUpdates(ctx, last);
  if (!rotations) throw errors::Panic(rotations.error());
  auto out = f.keeper->ProcessValidatorUpdatesForConsKeyRotations(ctx, *rotations, updates);
  if (!out) throw errors::Panic(out.error());
  return Short(*out);
}

// Each row runs blocks 10, 11 and 12 of one rotation. Block 10 announces the key with a removal
// and an addition, block 11 only swaps the key in updates for 'a', and block 12 applies the
// rotation. With P at 0 there is no removal, so joining with power 7 gives X:7 alone.
TEST(ConsKeyRotationUpdates, TheBlocksAroundARotation) {
  using L = std::vector<std::string>;
  using U = std::vector<ValidatorUpdate>;
  // 'a' rotates to 'X' in block 10; 'b' is another validator changing power
  // in every block. P is a's last power (0: not in the set).
  struct Row {
    const char* name;
    int64_t P;
    // The updates handed in for the announcing block and for the one after it. In block 11 the
    // engine already has 'X', so a drop-out given as a:0 must come out as X:0.
    U at10, at11;
    L want10, want11;
  } rows[] = {
      {"in the set, power unchanged", 10, {Upd('b', 5)}, {Upd('b', 6)}, {"b:5", "a:0", "X:10"}, {"b:6"}},
      {"in the set, power changes in H", 10, {Upd('a', 12), Upd('b', 5)}, {Upd('b', 6)},
       {"a:0", "X:12", "b:5"}, {"b:6"}},
      {"power changes in H + 1", 10, {Upd('b', 5)}, {Upd('a', 13), Upd('b', 6)}, {"b:5", "a:0", "X:10"},
       {"X:13", "b:6"}},
      {"drops out in H", 10, {Upd('a', 0), Upd('b', 5)}, {Upd('b', 6)}, {"a:0", "b:5"}, {"b:6"}},
      {"drops out in H + 1", 10, {Upd('b', 5)}, {Upd('b', 6), Upd('a', 0)}, {"b:5", "a:0", "X:10"},
       {"b:6", "X:0"}},
      {"not in the set, quiet", 0, {Upd('b', 5)}, {Upd('b', 6)}, {"b:5"}, {"b:6"}},
      {"joins in H", 0, {Upd('b', 5), Upd('a', 7)}, {Upd('b', 6)}, {"b:5", "X:7"}, {"b:6"}},
      {"joins in H + 1", 0, {Upd('b', 5)}, {Upd('a', 7)}, {"b:5"}, {"X:7"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RotFixture f;
    // The status follows P, so a validator outside the last set is also unbonded.
    f.NewVal('a', 10 * M, row.P > 0 ? st::Bonded : st::Unbonded);
    if (row.P > 0) {
      ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('a'), row.P));
    }
    ASSERT_FALSE(f.keeper->SetConsKeyRotation(f.ctx, Addr('a'), RotFixture::Key('a'), RotFixture::Key('X')));
    // Both calls share one fixture, so block 11 starts from the queue that block 10 left behind.
    EXPECT_EQ(EndBlock(f, 10, row.at10), row.want10);
    EXPECT_EQ(EndBlock(f, 11, row.at11), row.want11);
    // At H + 2 the record holds the new key: the set update speaks of it
    // directly and nothing is rewritten.
    EXPECT_EQ(EndBlock(f, 12, {Upd('X', 9), Upd('b', 7)}), (L{"X:9", "b:7"}));
    EXPECT_TRUE((*f.Get('a').ConsPubKey())->Equals(*RotFixture::Key('X')));
  }
}

TEST(ConsKeyRotationUpdates, OrderDuplicatesAndLateEntries) {
  using L = std::vector<std::string>;
  {
    SCOPED_TRACE("two rotations append in apply-queue order, after all updates");
    RotFixture f;
    // 'c' rotates before 'a' on purpose. Both entries have apply height 12, so the operator
    // decides their order in the queue and the pair of 'a' still comes out first.
    for (char c : {'c', 'a'}) {
      f.NewVal(c, 10 * M, st::Bonded);
      ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr(c), 10));
      // The new key is as far from 'X' as the old one is from 'a': 'a' gets 'X', and 'c' gets 'Z'.
      ASSERT_FALSE(f.keeper->SetConsKeyRotation(f.ctx, Addr(c), RotFixture::Key(c), RotFixture::Key(c - 'a' + 'X')));
    }
    EXPECT_EQ(EndBlock(f, 10, {Upd('b', 5)}), (L{"b:5", "a:0", "X:10", "c:0", "Z:10"}));
  }
  {
    SCOPED_TRACE("without rotations the list comes back untouched, duplicates and all");
    RotFixture f;
    EXPECT_EQ(EndBlock(f, 10, {Upd('b', 5), Upd('b', 6)}), (L{"b:5", "b:6"}));
  }
  {
    SCOPED_TRACE("with a rotation a duplicate address fails");
    ApplyFixture f;
    const Context ctx = f.At(10, f.ctx.BlockTime());
    auto rotations = f.keeper->PendingConsKeyRotationUpdates(ctx, {{Addr('a'), 10}});
    ASSERT_TRUE(rotations);
    // The list must not be empty here, or the updates would be returned before the duplicate
    // check.
    ASSERT_EQ(rotations->size(), 1u);
    auto out = f.keeper->ProcessValidatorUpdatesForConsKeyRotations(ctx, *rotations, {Upd('b', 5), Upd('b', 6)});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), "duplicate validator update for consensus address " +
                                         core::HexUpper(RotFixture::ConsOf('b')));
  }
  {
    SCOPED_TRACE("an entry already due is applied without being announced; one far ahead waits");
    RotFixture f;
    for (char c : {'a', 'c'}) {
      f.NewVal(c, 10 * M, st::Bonded);
      ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr(c), 10));
    }
    // Apply height 9 has passed by block 10, so 'a' switches at once and its entry is gone before
    // the listing. Apply height 14 is announced in block 14 - 2 = 12.
    ASSERT_FALSE(f.keeper->ImportConsKeyRotations(f.ctx, {}, {f.Pending('a', 'X', 9), f.Pending('c', 'Z', 14)}));
    EXPECT_EQ(EndBlock(f, 10, {}), L{});
    EXPECT_TRUE((*f.Get('a').ConsPubKey())->Equals(*RotFixture::Key('X')));
    EXPECT_EQ(EndBlock(f, 11, {}), L{});
    // No update names 'c' in this block, so the pair is built from its last power of 10.
    EXPECT_EQ(EndBlock(f, 12, {}), (L{"c:0", "Z:10"}));
  }
}

// Both validators hold the same tokens and differ in status alone. The bonded one's new key gets
// 10 * M / M = 10, the unbonded one's gets 0, and the old key is listed first with power 0 in both
// cases.
TEST(ConsKeyRotationUpdates, TheTwoUpdatesOfARotation) {
  RotFixture f;
  const st::Validator bonded = f.NewVal('a', 10 * M, st::Bonded);
  const st::Validator unbonded = f.NewVal('c', 10 * M, st::Unbonded);
  const Int reduction = math::NewInt(M);
  EXPECT_EQ(Short(*f.keeper->ConsKeyRotationUpdate(bonded, RotFixture::Key('X'), reduction)),
            (std::vector<std::string>{"a:0", "X:10"}));
  EXPECT_EQ(Short(*f.keeper->ConsKeyRotationUpdate(unbonded, RotFixture::Key('Z'), reduction)),
            (std::vector<std::string>{"c:0", "Z:0"}));
}

}  // namespace
}  // namespace framework::x::staking::keeper
