// Consensus-key rotation in the least form genesis and the end block need:
// the entries an import writes, what an export gives back, the key chosen
// for the engine's genesis, and the pruning of what matured.
#include <gtest/gtest.h>

#include "framework/crypto/keys/keys.h"
#include "framework/x/staking/keeper/ops_testutil_test.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::OpsFixture;
using Lock = st::ConsAddrLockType;

struct RotFixture : OpsFixture {
  static st::PubKeyPtr Key(char c) { return crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, c)); }
  static Bytes ConsOf(char c) { return Key(c)->Address(); }
  std::string ConsText(char c) const { return consCodec->BytesToString(ConsOf(c)).value(); }

  st::PendingConsensusKeyRotation Pending(char op, char key, int64_t apply) const {
    st::PendingConsensusKeyRotation p;
    p.set_validator_address(ValText(Addr(op)));
    auto k = Key(key);
    codec::ToProtoAny(*codec::types::NewAnyWithValue(std::shared_ptr<const google::protobuf::Message>(k, k->AsMessage())),
                      p.mutable_new_pubkey());
    p.set_apply_height(apply);
    return p;
  }
  // An empty `old` and a zero maturity are left out, as an export leaves them.
  st::ConsensusKeyRotationHistory History(char op, char old, const core::Time& maturity, const core::Time& expiry,
                                          int64_t height) const {
    st::ConsensusKeyRotationHistory h;
    h.set_validator_address(ValText(Addr(op)));
    if (old != 0) h.set_old_consensus_address(ConsText(old));
    st::TimeToProto(maturity, h.mutable_maturity_time());
    st::TimeToProto(expiry, h.mutable_evidence_expiry_time());
    h.set_evidence_expiry_height(height);
    return h;
  }
  // The lock of a consensus address as (kind, operator byte), kind 0 when none.
  std::pair<int, char> LockOf(char cons) const {
    auto got = ctx.MultiStore()->GetKVStore(stakingKey)->Get(st::GetRotationLockedConsAddrIndexKey(ConsOf(cons)));
    if (!got) return {0, 0};
    auto parsed = st::ParseRotationLockedConsAddrIndexValue(*got).value();
    return {static_cast<int>(parsed.first), parsed.second.at(0)};
  }
};

TEST(ConsKeyRotationLeastForm, ImportWritesLocksAndQueues) {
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

TEST(ConsKeyRotationLeastForm, ExportGivesTheRecordsBack) {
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

TEST(ConsKeyRotationLeastForm, PruningTakesWhatMatured) {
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

}  // namespace
}  // namespace framework::x::staking::keeper
