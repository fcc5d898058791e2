// Consensus-key rotation records: what recording writes, the locks and the
// lookup by an old address, and the entries a genesis import writes and an
// export gives back.
#include <gtest/gtest.h>

#include "framework/crypto/keys/keys.h"
#include "framework/x/staking/keeper/cons_rotation_testutil_test.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/time_proto.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::RotFixture;
using Lock = st::ConsAddrLockType;

TEST(ConsKeyRotationGenesis, ImportWritesLocksAndQueues) {
  RotFixture f;
  f.NewVal('a', 0, st::Bonded);
  f.NewVal('b', 0, st::Bonded);
  // a: pending from its key 'a' to 'x', history of its live key 'a'.
  // b: no pending rotation; history of an old key 'o' with a gate.
  // m: no validator record, pending to 'y', history of key 'm'.
  // b again: a record of maturity alone, and one of an old key alone.
  const core::Time gate = f.Plus(50), expiry = f.Plus(90);
  ASSERT_FALSE(f.keeper->ImportConsKeyRotations(
      f.ctx,
      {f.History('a', 'a', core::Time(), expiry, 30), f.History('b', 'o', gate, expiry, 0),
       f.History('m', 'm', core::Time(), expiry, 0), f.History('b', 0, f.Plus(70), expiry, 0),
       f.History('b', 'p', core::Time(), f.Plus(95), 0)},
      {f.Pending('a', 'x', 12), f.Pending('m', 'y', 12)}));
  EXPECT_EQ(f.LockOf('x'), (std::pair<int, char>{int(Lock::PendingNew), 'a'}));
  EXPECT_EQ(f.LockOf('y'), (std::pair<int, char>{int(Lock::PendingNew), 'm'}));
  EXPECT_EQ(f.LockOf('a'), (std::pair<int, char>{int(Lock::PendingOld), 'a'}));
  EXPECT_EQ(f.LockOf('m'), (std::pair<int, char>{int(Lock::PendingOld), 'm'}));
  EXPECT_EQ(f.LockOf('o'), (std::pair<int, char>{int(Lock::RotatedFrom), 'b'}));
  EXPECT_EQ(f.LockOf('p'), (std::pair<int, char>{int(Lock::RotatedFrom), 'b'}));
  EXPECT_EQ(f.Keys(st::ConsKeyRotationApplyQueueKey),
            (std::vector<Bytes>{st::GetConsKeyRotationApplyQueueKey(12, Addr('a')),
                                st::GetConsKeyRotationApplyQueueKey(12, Addr('m'))}));
  // Gates only where a maturity is set, each with its marker.
  EXPECT_EQ(f.Keys(st::ConsKeyRotationQueueKey),
            (std::vector<Bytes>{st::GetConsKeyRotationQueueKey(gate, Addr('b')),
                                st::GetConsKeyRotationQueueKey(f.Plus(70), Addr('b'))}));
  EXPECT_EQ(f.Keys(st::ValidatorConsKeyRotationKey), std::vector<Bytes>{st::GetValidatorConsKeyRotationKey(Addr('b'))});
  EXPECT_EQ(f.Keys(st::ConsKeyEvidenceExpiryQueueKey).size(), 4u);

  // Two empty lists write nothing.
  RotFixture g;
  const auto before = g.Keys();
  ASSERT_FALSE(g.keeper->ImportConsKeyRotations(g.ctx, {}, {}));
  EXPECT_EQ(g.Keys(), before);
}

TEST(ConsKeyRotationGenesis, ExportGivesTheRecordsBack) {
  RotFixture f;
  f.NewVal('a', 0, st::Bonded);
  EXPECT_TRUE(f.keeper->ExportConsKeyRotationHistory(f.ctx)->empty());
  EXPECT_TRUE(f.keeper->ExportPendingConsKeyRotations(f.ctx, 11)->empty());

  // Two overlapping evidence windows of one validator: two records, the
  // gate in the first by expiry time.
  const auto first = f.History('a', 'o', f.Plus(50), f.Plus(80), 7);
  const auto second = f.History('a', 'p', core::Time(), f.Plus(90), 0);
  ASSERT_FALSE(f.keeper->ImportConsKeyRotations(f.ctx, {second, first},
                                                {f.Pending('a', 'x', 10), f.Pending('a', 'y', 11),
                                                 f.Pending('b', 'z', 12)}));
  auto history = f.keeper->ExportConsKeyRotationHistory(f.ctx);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].SerializeAsString(), first.SerializeAsString());
  EXPECT_EQ((*history)[1].SerializeAsString(), second.SerializeAsString());

  // Exported for a chain starting at 11: heights above it become 13.
  auto pending = f.keeper->ExportPendingConsKeyRotations(f.ctx, 11);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 3u);
  EXPECT_EQ((*pending)[0].SerializeAsString(), f.Pending('a', 'x', 10).SerializeAsString());
  EXPECT_EQ((*pending)[1].SerializeAsString(), f.Pending('a', 'y', 11).SerializeAsString());
  EXPECT_EQ((*pending)[2].SerializeAsString(), f.Pending('b', 'z', 13).SerializeAsString());

  // The view keeps each operator's highest apply height; the key for the
  // engine's genesis is the new one from that height on.
  auto view = f.keeper->PendingConsKeyRotations(f.ctx);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->size(), 2u);
  EXPECT_EQ(view->at(Addr('a')).ApplyHeight, 11);
  const st::Validator a = f.Get('a');
  EXPECT_TRUE((*view->EffectiveKeyForGenesis(Addr('a'), a, 11))->Equals(*RotFixture::Key('y')));
  EXPECT_TRUE((*view->EffectiveKeyForGenesis(Addr('a'), a, 10))->Equals(*RotFixture::Key('a')));
  EXPECT_TRUE((*view->EffectiveKeyForGenesis(Addr('c'), a, 99))->Equals(*RotFixture::Key('a')));
}

TEST(ConsKeyRotationPrune, PruningTakesWhatMatured) {
  RotFixture f;
  const core::Time now = f.ctx.BlockTime();  // height 10
  ASSERT_FALSE(f.keeper->ImportConsKeyRotations(
      f.ctx,
      {f.History('a', 0, now, now, 0), f.History('b', 0, f.Plus(1), now, 0),
       // expiry passed, no height bound | at the block time | height bound not passed | passed
       f.History('c', 'c', core::Time(), f.Plus(-1), 0), f.History('d', 'd', core::Time(), now, 0),
       f.History('e', 'e', core::Time(), f.Plus(-1), 10), f.History('g', 'g', core::Time(), f.Plus(-1), 9)},
      {}));
  // Through the end block, whose last step it is.
  ASSERT_TRUE(f.keeper->EndBlocker(f.ctx));
  EXPECT_EQ(f.Keys(st::ConsKeyRotationQueueKey), std::vector<Bytes>{st::GetConsKeyRotationQueueKey(f.Plus(1), Addr('b'))});
  EXPECT_EQ(f.Keys(st::ValidatorConsKeyRotationKey), std::vector<Bytes>{st::GetValidatorConsKeyRotationKey(Addr('b'))});
  for (auto [c, kept] : {std::pair{'c', false}, std::pair{'d', true}, std::pair{'e', true}, std::pair{'g', false}}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(f.LockOf(c).first != 0, kept);
  }
  EXPECT_EQ(f.Keys(st::ConsKeyEvidenceExpiryQueueKey).size(), 2u);
}

// The consensus parameters of a block, with evidence parameters when
// `max_age_seconds` is not negative.
Context WithEvidence(const Context& ctx, int64_t max_age_seconds, int64_t max_blocks) {
  olvenar::types::ConsensusParams params;
  if (max_age_seconds >= 0) {
    params.mutable_evidence()->mutable_max_age_duration()->set_seconds(max_age_seconds);
    params.mutable_evidence()->set_max_age_num_blocks(max_blocks);
  }
  return ctx.WithConsensusParams(params);
}

TEST(ConsKeyRotationRecords, RecordingWritesTheSixEntries) {
  constexpr int64_t U = RotFixture::kUnbondingSeconds;
  struct Row {
    const char* name;
    int64_t max_age;  // -1: no evidence parameters
    int64_t max_blocks;
    int64_t want_window;
    int64_t want_height;  // at block 10
  } rows[] = {
      {"no evidence parameters", -1, 0, U, 0},
      {"evidence window longer", U + 100, 50, U + 100, 62},
      {"evidence window shorter", 60, 7, U, 19},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RotFixture f;
    f.NewVal('a', 0, st::Bonded);
    const Context ctx = WithEvidence(f.ctx, row.max_age, row.max_blocks);
    ASSERT_FALSE(f.keeper->SetConsKeyRotation(ctx, Addr('a'), RotFixture::Key('a'), RotFixture::Key('X')));

    const core::Time maturity = f.Plus(U), expiry = f.Plus(row.want_window);
    EXPECT_EQ(f.Keys(st::ConsKeyRotationQueueKey), std::vector<Bytes>{st::GetConsKeyRotationQueueKey(maturity, Addr('a'))});
    EXPECT_TRUE(*f.keeper->HasConsKeyRotationQueueEntry(ctx, maturity, Addr('a')));
    EXPECT_TRUE(*f.keeper->HasConsKeyRotationInUnbondingWindow(ctx, Addr('a')));
    EXPECT_FALSE(*f.keeper->HasConsKeyRotationInUnbondingWindow(ctx, Addr('b')));

    auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
    auto raw = store->Get(st::GetConsKeyEvidenceExpiryQueueKey(expiry, RotFixture::ConsOf('a')));
    ASSERT_TRUE(raw.has_value());
    st::ConsKeyEvidenceExpiry rec;
    ASSERT_TRUE(rec.ParseFromString(*raw));
    EXPECT_EQ(rec.validator_address(), Addr('a'));
    EXPECT_EQ(st::TimeFromProto(rec.expiry_time()), expiry);
    EXPECT_EQ(rec.expiry_height(), row.want_height);

    EXPECT_EQ(f.LockOf('a'), (std::pair<int, char>{int(Lock::PendingOld), 'a'}));
    EXPECT_EQ(f.LockOf('X'), (std::pair<int, char>{int(Lock::PendingNew), 'a'}));
    EXPECT_TRUE(*f.keeper->HasConsKeyRotationApplyQueueEntry(ctx, 12, Addr('a')));
    auto view = f.keeper->PendingConsKeyRotations(ctx);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->at(Addr('a')).NewPubKey->Equals(*RotFixture::Key('X')));
  }
}

TEST(ConsKeyRotationRecords, SameBlockRotationsOrderByOperator) {
  RotFixture f;
  // Operators of different lengths: the length byte orders them first.
  const Bytes longer = Addr('a', 32), shorter = Addr('z', 20);
  for (const Bytes& op : {longer, shorter}) {
    ASSERT_FALSE(f.keeper->SetConsKeyRotation(f.ctx, op, RotFixture::Key(op[0]), RotFixture::Key(op[0] + 1)));
  }
  const core::Time maturity = f.Plus(RotFixture::kUnbondingSeconds);
  EXPECT_EQ(f.Keys(st::ConsKeyRotationQueueKey),
            (std::vector<Bytes>{st::GetConsKeyRotationQueueKey(maturity, shorter),
                                st::GetConsKeyRotationQueueKey(maturity, longer)}));
  EXPECT_EQ(f.Keys(st::ConsKeyRotationApplyQueueKey),
            (std::vector<Bytes>{st::GetConsKeyRotationApplyQueueKey(12, shorter),
                                st::GetConsKeyRotationApplyQueueKey(12, longer)}));
}

TEST(ConsKeyRotationLocks, ValuesAndLookups) {
  RotFixture f;
  f.NewVal('a', 0, st::Bonded);
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  const Bytes cons = RotFixture::ConsOf('q');

  auto none = f.keeper->GetRotationLockedConsAddr(f.ctx, cons);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
  EXPECT_EQ(int(none->Kind), 0);
  EXPECT_FALSE(*f.keeper->IsConsAddrLockedByRotation(f.ctx, cons));

  // A second lock of one address replaces kind and operator.
  ASSERT_FALSE(f.keeper->SetRotationLockedConsAddr(f.ctx, cons, Addr('b'), Lock::PendingNew));
  ASSERT_FALSE(f.keeper->SetRotationLockedConsAddr(f.ctx, cons, Addr('a'), Lock::RotatedFrom));
  auto got = f.keeper->GetRotationLockedConsAddr(f.ctx, cons);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Found);
  EXPECT_EQ(got->Kind, Lock::RotatedFrom);
  EXPECT_EQ(got->OperatorAddr, Addr('a'));

  const struct {
    Bytes value;
    const char* error;
  } bad[] = {
      {Bytes("\x01"), "invalid rotation-locked consensus address value length: 1"},
      {Bytes("\x04\x01z"), "invalid rotation-locked consensus address kind: 4"},
      {Bytes("\x00\x01z", 3), "invalid rotation-locked consensus address kind: 0"},
      {Bytes("\x01\x05zz"), "invalid rotation-locked consensus address value length: expected 7, got 4"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.error);
    store->Set(st::GetRotationLockedConsAddrIndexKey(cons), row.value);
    auto lock = f.keeper->GetRotationLockedConsAddr(f.ctx, cons);
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().Message().find(row.error), std::string::npos) << lock.error().Message();
    // The presence check does not read the value.
    EXPECT_TRUE(*f.keeper->IsConsAddrLockedByRotation(f.ctx, cons));
    EXPECT_FALSE(f.keeper->ValidatorByHistoricalConsAddr(f.ctx, cons));
  }
}

TEST(ConsKeyRotationLocks, HistoricalLookupAnswersOnlyRotatedAway) {
  RotFixture f;
  f.NewVal('a', 0, st::Bonded);
  // Kind 3 (recorded, not applied) and kind 2 give nothing; so does the
  // validator's current address, which has no lock.
  ASSERT_FALSE(f.keeper->SetConsKeyRotation(f.ctx, Addr('a'), RotFixture::Key('a'), RotFixture::Key('x')));
  for (char c : {'a', 'x', 'q'}) {
    SCOPED_TRACE(c);
    auto v = f.keeper->ValidatorByHistoricalConsAddr(f.ctx, RotFixture::ConsOf(c));
    ASSERT_FALSE(v);
    EXPECT_TRUE(errors::Is(v.error(), st::ErrNoValidatorFound));
  }
  // Applied at 12: the old address finds the validator, the new one (its
  // current address) does not.
  ASSERT_FALSE(f.keeper->ApplyConsKeyRotations(f.At(12, f.Plus(10))));
  auto v = f.keeper->ValidatorByHistoricalConsAddr(f.ctx, RotFixture::ConsOf('a'));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->OperatorAddress, f.ValText(Addr('a')));
  EXPECT_FALSE(f.keeper->ValidatorByHistoricalConsAddr(f.ctx, RotFixture::ConsOf('x')));
}

}  // namespace
}  // namespace framework::x::staking::keeper
