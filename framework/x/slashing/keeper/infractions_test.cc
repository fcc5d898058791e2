// The per-vote liveness step over the real staking keeper: the worked
// example end to end, and the edges of counting and punishment.
#include <gtest/gtest.h>

#include "framework/x/slashing/keeper/testutil_test.h"
#include "framework/x/slashing/types/errors.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::slashing::keeper {
namespace {

using testutil::Fixture;

constexpr int32_t kAbsent = 1, kCommit = 2, kNil = 3;

// "type k=v k=v" per slashing event since the last call (bank's burn
// events left out).
std::vector<std::string> Events(Fixture& f) {
  std::vector<std::string> out;
  for (const auto& e : f.ctx.EventManager()->events()) {
    if (e.Type != "liveness" && e.Type != "slash") continue;
    std::string s = e.Type;
    for (const auto& a : e.Attributes) s += " " + a.Key + "=" + a.Value;
    out.push_back(s);
  }
  f.ctx.EventManager()->OverrideEvents({});
  return out;
}

TEST(LivenessTracking, WorkedExampleSlashesOnePercentAndJails) {
  Fixture f;
  const Bytes cons = f.BondedVal('v', 100);
  f.Bonded(cons, 1000);
  f.ctx = f.ctx.WithBlockTime(core::Time::Unix(5000, 0));
  // Signed 1001..1099, then absent from 1100: the 51st miss is at 1150.
  for (int64_t h = 1001; h < 1150; ++h) ASSERT_FALSE(f.Vote(cons, h, h < 1100 ? kCommit : kAbsent)) << h;
  EXPECT_EQ(f.Info(cons).missed_blocks_counter(), 50);
  EXPECT_FALSE(f.Val('v').Jailed);
  Events(f);
  ASSERT_FALSE(f.Vote(cons, 1150, kAbsent, 100));

  ASSERT_EQ(f.stakingView->slashes.size(), 1u);
  EXPECT_EQ(f.stakingView->slashes[0].height, 1148);
  EXPECT_EQ(f.stakingView->slashes[0].power, 100);
  EXPECT_EQ(f.stakingView->slashes[0].fraction, "0.010000000000000000");
  EXPECT_EQ(f.stakingView->slashes[0].infraction, ::halvoro::staking::v1beta1::INFRACTION_DOWNTIME);
  const auto v = f.Val('v');
  EXPECT_EQ(v.Tokens, math::NewInt(99 * testutil::sk::testutil::M));
  EXPECT_TRUE(v.Jailed);
  const auto info = f.Info(cons);
  EXPECT_EQ(info.missed_blocks_counter(), 0);
  EXPECT_EQ(info.index_offset(), 0);
  EXPECT_EQ(info.start_height(), 1000);
  EXPECT_EQ(staking::types::TimeFromProto(info.jailed_until()), core::Time::Unix(5600, 0));
  EXPECT_TRUE(f.Entries(slt::ValidatorMissedBlockBitmapPrefixKey(cons)).empty());
  const std::string addr = f.ConsText(cons);
  EXPECT_EQ(Events(f), (std::vector<std::string>{
                           "liveness address=" + addr + " missed_blocks=51 height=1150",
                           "slash address=" + addr + " power=100 reason=missing_signature jailed=" + addr +
                               " burned_coins=1000000",
                       }));
  // Jailed now: the next vote changes nothing.
  const auto before = f.Entries();
  ASSERT_FALSE(f.Vote(cons, 1151, kAbsent));
  EXPECT_EQ(f.Entries(), before);
  EXPECT_TRUE(Events(f).empty());
}

TEST(LivenessTracking, CountingEdges) {
  Fixture f;
  const Bytes cons = f.BondedVal('v', 10);
  f.Bonded(cons, 0);
  // A miss, then a nil vote one window later at the same position clears it.
  ASSERT_FALSE(f.Vote(cons, 1, kAbsent));
  EXPECT_TRUE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, cons, 0));
  for (int64_t h = 2; h <= 100; ++h) ASSERT_FALSE(f.Vote(cons, h, kCommit));
  ASSERT_FALSE(f.Vote(cons, 101, kNil));
  EXPECT_FALSE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, cons, 0));
  EXPECT_EQ(f.Info(cons).missed_blocks_counter(), 0);
  EXPECT_EQ(f.Info(cons).index_offset(), 101);
  // Other flag values count as signed.
  ASSERT_FALSE(f.Vote(cons, 102, 7));
  EXPECT_EQ(f.Info(cons).missed_blocks_counter(), 0);
  // Two misses at one position a window apart: the second keeps the counter
  // and still emits "liveness".
  ASSERT_FALSE(f.Vote(cons, 103, kAbsent));  // position 2
  for (int64_t h = 104; h <= 202; ++h) ASSERT_FALSE(f.Vote(cons, h, kCommit));
  Events(f);
  ASSERT_FALSE(f.Vote(cons, 203, kAbsent));  // position 2 again
  EXPECT_EQ(f.Info(cons).missed_blocks_counter(), 1);
  EXPECT_EQ(Events(f), (std::vector<std::string>{"liveness address=" + f.ConsText(cons) +
                                                 " missed_blocks=1 height=203"}));
}

TEST(LivenessTracking, PunishmentOnlyPastTheGracePeriodAndTheThreshold) {
  struct Case {
    std::string name;
    int64_t start;      // start_height
    int64_t misses;     // consecutive misses from height start + 1
    bool punished;
  };
  // Every block missed: the 51st miss is at start + 51, but the grace
  // period holds until start + 101.
  const std::vector<Case> cases = {
      {"50 misses never", 0, 50, false},
      {"all missed up to start + 100", 0, 100, false},
      {"all missed to start + 101", 0, 101, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const Bytes cons = f.BondedVal('v', 10);
    f.Bonded(cons, c.start);
    for (int64_t h = c.start + 1; h <= c.start + c.misses; ++h) ASSERT_FALSE(f.Vote(cons, h, kAbsent));
    EXPECT_EQ(f.Val('v').Jailed, c.punished);
    EXPECT_EQ(f.stakingView->slashes.size(), c.punished ? 1u : 0u);
  }
}

TEST(LivenessTracking, FailuresAndTheZeroWindow) {
  Fixture f;
  const Bytes cons = f.BondedVal('v', 10);
  // No record for a voting, unjailed validator.
  auto err = f.Vote(cons, 5, kAbsent);
  EXPECT_TRUE(errors::Is(err, slt::ErrNoSigningInfoFound));

  // No parameter record: the window reads 0, the call fails before any modulo
  // and writes nothing.
  f.Bonded(cons, 0);
  f.Slashing()->Delete(slt::ParamsKey);
  const auto before = f.Entries();
  err = f.Vote(cons, 6, kAbsent);
  EXPECT_EQ(err.Message(), "signed blocks window must be positive: 0");
  EXPECT_EQ(f.Entries(), before);

  // A chunk that does not decode.
  ASSERT_FALSE(f.keeper.SetParams(f.ctx, slt::DefaultParams()));
  f.Slashing()->Set(slt::ValidatorMissedBlockBitmapChunkKey(cons, 0), "\x01");
  err = f.Vote(cons, 7, kAbsent);
  EXPECT_EQ(err.Message().rfind("failed to get the validator's bitmap value: ", 0), 0u) << err.Message();
}

TEST(LivenessTracking, ShrunkWindowLeavesOldBitsCounted) {
  Fixture f;
  const Bytes cons = f.BondedVal('v', 10);
  f.Bonded(cons, 0);
  for (int64_t h = 1; h <= 60; ++h) ASSERT_FALSE(f.Vote(cons, h, h > 50 ? kAbsent : kCommit));  // bits 50..59
  Params p = slt::DefaultParams();
  p.set_signed_blocks_window(20);
  ASSERT_FALSE(f.keeper.SetParams(f.ctx, p));
  // Offset 60 → position 0 of the 20-block window; positions 50..59 stay set.
  for (int64_t h = 61; h <= 100; ++h) ASSERT_FALSE(f.Vote(cons, h, kCommit));
  EXPECT_EQ(f.Info(cons).missed_blocks_counter(), 10);
  EXPECT_TRUE(*f.keeper.GetMissedBlockBitmapValue(f.ctx, cons, 55));
}

}  // namespace
}  // namespace framework::x::slashing::keeper
