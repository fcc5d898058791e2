// Signing records and the parameter record in the store: absent, present,
// moved, walked, and the minimum signed count against the Python vectors.
#include <gtest/gtest.h>

#include "framework/core/hex.h"
#include "framework/x/slashing/keeper/testutil_test.h"
#include "framework/x/slashing/types/errors.h"
#include "framework/x/slashing/types/testutil_test.h"

namespace framework::x::slashing::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;

// jailed_until is left unset on purpose, so a test can see the keeper fill it in on writing.
ValidatorSigningInfo Info(const std::string& addr, int64_t start, int64_t missed) {
  ValidatorSigningInfo i;
  i.set_address(addr);
  i.set_start_height(start);
  i.set_missed_blocks_counter(missed);
  return i;
}

TEST(SlashingParams, KeeperReadsAbsentRecordAsZero) {
  Fixture f;
  // The fixture stores default parameters, so the record has to be removed to reach the absent
  // case.
  f.Slashing()->Delete(slt::ParamsKey);
  auto p = f.keeper.GetParams(f.ctx);
  ASSERT_TRUE(p.has_value());
  // A message with every field at its default serializes to nothing, so the empty string shows
  // that no defaults were filled in.
  EXPECT_EQ(p->SerializeAsString(), "");
  EXPECT_EQ(*f.keeper.SignedBlocksWindow(f.ctx), 0);
  // Garbage under the key is the decoding error.
  f.Slashing()->Set(slt::ParamsKey, "\xff\xff");
  EXPECT_FALSE(f.keeper.GetParams(f.ctx).has_value());
  // The single-value accessors read the same record, so its decoding error reaches them too.
  EXPECT_FALSE(f.keeper.SlashFractionDowntime(f.ctx).has_value());
}

TEST(SlashingParams, KeeperAccessorsAndMinimumMatchTheVectors) {
  Fixture f;
  EXPECT_EQ(*f.keeper.SignedBlocksWindow(f.ctx), 100);
  // The result is a number of blocks, not the fraction that the parameters hold.
  EXPECT_EQ(*f.keeper.MinSignedPerWindow(f.ctx), 50);
  EXPECT_EQ(*f.keeper.DowntimeJailDuration(f.ctx), std::chrono::seconds(600));
  EXPECT_EQ(f.keeper.SlashFractionDoubleSign(f.ctx)->String(), "0.050000000000000000");
  EXPECT_EQ(f.keeper.SlashFractionDowntime(f.ctx)->String(), "0.010000000000000000");
  // Compares the stored bytes themselves, so a change of encoding shows even if the values still
  // read back correctly.
  EXPECT_EQ(core::HexLower(*f.Slashing()->Get(slt::ParamsKey)),
            slt::testutil::Vectors("params")[0][6]);
  auto rows = slt::testutil::Vectors("minsigned");
  // Without this count, an empty vector list would pass with nothing checked.
  ASSERT_EQ(rows.size(), 9u);
  // Column 1 is the window, column 2 the minimum fraction and column 3 the expected number of
  // blocks.
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1] + " " + r[2]);
    Params p = slt::DefaultParams();
    p.set_signed_blocks_window(std::stoll(r[1]));
    p.set_min_signed_per_window(slt::DecToWire(math::LegacyNewDecFromStr(r[2]).value()));
    ASSERT_FALSE(f.keeper.SetParams(f.ctx, p));
    EXPECT_EQ(*f.keeper.MinSignedPerWindow(f.ctx), std::stoll(r[3]));
  }
}

TEST(SigningInfoStore, AbsentPresentAndUndecodable) {
  Fixture f;
  const Bytes a = Addr('a');
  auto missing = f.keeper.GetValidatorSigningInfo(f.ctx, a);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(errors::Is(missing.error(), slt::ErrNoSigningInfoFound));
  EXPECT_FALSE(f.keeper.HasValidatorSigningInfo(f.ctx, a));

  // The record's own address is not compared with the key's.
  ASSERT_FALSE(f.keeper.SetValidatorSigningInfo(f.ctx, a, Info("other", 7, 2)));
  auto got = f.keeper.GetValidatorSigningInfo(f.ctx, a);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->address(), "other");
  EXPECT_EQ(got->start_height(), 7);
  // The record was passed in without this field, so its presence comes from
  // SetValidatorSigningInfo.
  EXPECT_TRUE(got->has_jailed_until());
  EXPECT_TRUE(f.keeper.HasValidatorSigningInfo(f.ctx, a));
  // jailed_until is always written: the epoch as an empty sub-message.
  EXPECT_EQ(core::HexLower(*f.Slashing()->Get(slt::ValidatorSigningInfoKey(a))),
            "0a056f74686572100722003002");

  f.Slashing()->Set(slt::ValidatorSigningInfoKey(a), "\x0a\x05x");
  auto bad = f.keeper.GetValidatorSigningInfo(f.ctx, a);
  ASSERT_FALSE(bad.has_value());
  // A record that exists but does not decode must not look like a missing one, since
  // MoveValidatorSigningInfo treats a missing one as success.
  EXPECT_FALSE(errors::Is(bad.error(), slt::ErrNoSigningInfoFound));
  // The yes-or-no answer makes no such distinction: false covers both cases.
  EXPECT_FALSE(f.keeper.HasValidatorSigningInfo(f.ctx, a));

  ASSERT_FALSE(f.keeper.DeleteValidatorSigningInfo(f.ctx, a));
  // The raw store is checked because an undecodable leftover would also make the Has call answer
  // false.
  EXPECT_TRUE(f.Entries("\x01").empty());
}

TEST(SigningInfoStore, MoveRewritesTheAddress) {
  Fixture f;
  const Bytes o = Addr('o'), n = Addr('n');
  // No record: nothing written.
  const auto before = f.Entries();
  ASSERT_FALSE(f.keeper.MoveValidatorSigningInfo(f.ctx, o, n));
  EXPECT_EQ(f.Entries(), before);

  ASSERT_FALSE(f.keeper.SetValidatorSigningInfo(f.ctx, o, Info(f.ConsText(o), 5, 3)));
  ASSERT_FALSE(f.keeper.MoveValidatorSigningInfo(f.ctx, o, n));
  EXPECT_FALSE(f.keeper.HasValidatorSigningInfo(f.ctx, o));
  auto moved = f.keeper.GetValidatorSigningInfo(f.ctx, n);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->address(), f.ConsText(n));
  // Only the address changes in a move: the missed count of 3 goes along.
  EXPECT_EQ(moved->missed_blocks_counter(), 3);

  // Any other read error is returned.
  f.Slashing()->Set(slt::ValidatorSigningInfoKey(o), "\xff");
  // The new address already has a record from the move above, but the call fails on reading the
  // old one, before any write.
  EXPECT_TRUE(f.keeper.MoveValidatorSigningInfo(f.ctx, o, n));
}

TEST(SigningInfoStore, WalkInKeyOrderStopsAndFailsOnBadRecord) {
  Fixture f;
  // Added out of order and with different lengths, to show what the walk sorts by.
  const std::vector<Bytes> addrs = {Addr('b', 32), Addr('z', 3), Addr('a')};
  for (const auto& a : addrs) ASSERT_FALSE(f.keeper.SetValidatorSigningInfo(f.ctx, a, Info("x", 1, 0)));
  std::vector<Bytes> seen;
  ASSERT_FALSE(f.keeper.IterateValidatorSigningInfos(f.ctx, [&](BytesView a, const ValidatorSigningInfo&) {
    seen.emplace_back(a);
    // False means go on, true below means stop.
    return false;
  }));
  // Plain byte order would give a, b, z. The 3-byte address comes first and the 32-byte one last,
  // so the length counts before the content.
  EXPECT_EQ(seen, (std::vector<Bytes>{Addr('z', 3), Addr('a'), Addr('b', 32)}));
  seen.clear();
  ASSERT_FALSE(f.keeper.IterateValidatorSigningInfos(f.ctx, [&](BytesView a, const ValidatorSigningInfo&) {
    seen.emplace_back(a);
    return true;
  }));
  // Stopping early on the callback's wish is not an error, and the record it stopped at has been
  // handed over.
  EXPECT_EQ(seen.size(), 1u);
  // Spoils the middle record of the three.
  f.Slashing()->Set(slt::ValidatorSigningInfoKey(Addr('a')), "\xff");
  seen.clear();
  EXPECT_TRUE(f.keeper.IterateValidatorSigningInfos(f.ctx, [&](BytesView a, const ValidatorSigningInfo&) {
    seen.emplace_back(a);
    return false;
  }));
  // The record before the bad one was already delivered when the walk failed, and the one after it
  // is not reached. A caller that acts inside the callback has to expect such a partial walk.
  EXPECT_EQ(seen, (std::vector<Bytes>{Addr('z', 3)}));
}

}  // namespace
}  // namespace framework::x::slashing::keeper
