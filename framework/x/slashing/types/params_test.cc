// The parameter defaults, their wire form against the Python vectors, and
// the two checks with their texts and orders.
#include "framework/x/slashing/types/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/hex.h"
#include "framework/x/slashing/types/testutil_test.h"

namespace framework::x::slashing::types {
namespace {

using math::LegacyDec;
using testutil::Hex;
using testutil::Vectors;

// Reads the ordinary decimal form, where one half is "0.5"; the wire form of the same value is
// "500000000000000000".
LegacyDec Dec(const std::string& s) { return math::LegacyNewDecFromStr(s).value(); }

// An Error tests true when it holds a failure. Turning success into "ok" lets a table give either
// outcome as one string.
std::string Text(const errors::Error& e) { return e ? e.Message() : "ok"; }

// Columns: r[1] window, r[2] min signed, r[3] jail seconds, r[4] double-sign fraction, r[5]
// downtime fraction, r[6] the serialized Params as hex.
TEST(SlashingParams, WireFormMatchesTheVectors) {
  auto rows = Vectors("params");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    const Params p = NewParams(std::stoll(r[1]), Dec(r[2]), std::stoll(r[3]), Dec(r[4]), Dec(r[5]));
    EXPECT_EQ(core::HexLower(p.SerializeAsString()), r[6]);
    Params back;
    // Parses the vector's bytes rather than p's own output, so reading is tested apart from
    // writing.
    ASSERT_TRUE(back.ParseFromString(Hex(r[6])));
    // Compares as decimals, which also takes the stored text through DecFromWire.
    EXPECT_TRUE(DecFromWire(back.min_signed_per_window())->Equal(Dec(r[2])));
    EXPECT_TRUE(DecFromWire(back.slash_fraction_downtime())->Equal(Dec(r[5])));
  }
  // Relies on the first row holding the default values; reordering the vectors breaks this line.
  EXPECT_EQ(DefaultParams().SerializeAsString(), Hex(rows[0][6]));
}

// Columns r[1] to r[7] are the fields in the order they are set below, with jailed_until split
// into seconds and nanos; r[8] is the expected message as hex.
TEST(SlashingParams, InfoWireFormMatchesTheVectors) {
  auto rows = Vectors("info");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    ValidatorSigningInfo info;
    // A "-" in the row stands for an empty address.
    info.set_address(r[1] == "-" ? "" : r[1]);
    info.set_start_height(std::stoll(r[2]));
    info.set_index_offset(std::stoll(r[3]));
    info.mutable_jailed_until()->set_seconds(std::stoll(r[4]));
    info.mutable_jailed_until()->set_nanos(std::stoi(r[5]));
    // Any text other than "true" counts as false.
    info.set_tombstoned(r[6] == "true");
    info.set_missed_blocks_counter(std::stoll(r[7]));
    EXPECT_EQ(core::HexLower(info.SerializeAsString()), r[8]);
  }
}

TEST(SlashingParams, DefaultsPassBothChecks) {
  const Params p = DefaultParams();
  EXPECT_EQ(p.signed_blocks_window(), 100);
  EXPECT_EQ(p.downtime_jail_duration().seconds(), 600);
  // Decimals print with all 18 places, so the expected text needs the trailing zeros.
  EXPECT_EQ(DecFromWire(p.min_signed_per_window())->String(), "0.500000000000000000");
  EXPECT_EQ(DecFromWire(p.slash_fraction_double_sign())->String(), "0.050000000000000000");
  EXPECT_EQ(DecFromWire(p.slash_fraction_downtime())->String(), "0.010000000000000000");
  EXPECT_EQ(Text(Validate(p)), "ok");
  EXPECT_EQ(Text(ValidateGenesis(DefaultGenesisState())), "ok");
  // Default genesis carries parameters but no signing infos.
  EXPECT_EQ(DefaultGenesisState().signing_infos_size(), 0);
}

// One field changed from the defaults; the text each check gives.
struct CheckCase {
  std::string name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(Params&);
  // The full expected text, or "ok" where the check passes; the same holds for genesis.
  std::string validate;
  std::string genesis;
};

TEST(SlashingParams, ChecksInTheirOrders) {
  // The first cases sit between the two limits: a window of 5 is positive but under 10, and 30
  // seconds is positive but under a minute, so only genesis refuses them. Zero fails both checks.
  const std::vector<CheckCase> cases = {
      {"window 5", [](Params& p) { p.set_signed_blocks_window(5); }, "ok",
       "signed blocks window must be at least 10, is 5"},
      {"window 0", [](Params& p) { p.set_signed_blocks_window(0); }, "signed blocks window must be positive: 0",
       "signed blocks window must be at least 10, is 0"},
      {"jail 30s", [](Params& p) { p.mutable_downtime_jail_duration()->set_seconds(30); }, "ok",
       "downtime unjail duration must be at least 1 minute, is 30s"},
      {"jail 0", [](Params& p) { p.mutable_downtime_jail_duration()->set_seconds(0); },
       "downtime jail duration must be positive: 0s", "downtime unjail duration must be at least 1 minute, is 0s"},
      {"zeros", [](Params& p) {
         // Zero is the lowest value allowed for all three fractions, and both checks accept it.
         p.set_min_signed_per_window(DecToWire(math::LegacyZeroDec()));
         p.set_slash_fraction_downtime(DecToWire(math::LegacyZeroDec()));
         p.set_slash_fraction_double_sign(DecToWire(math::LegacyZeroDec()));
       }, "ok", "ok"},
      {"ones", [](Params& p) {
         // One is the highest value allowed; the cases after this go a single unit of 10^-18 above
         // it.
         p.set_min_signed_per_window(DecToWire(math::LegacyOneDec()));
         p.set_slash_fraction_downtime(DecToWire(math::LegacyOneDec()));
         p.set_slash_fraction_double_sign(DecToWire(math::LegacyOneDec()));
       }, "ok", "ok"},
      {"min signed over one", [](Params& p) { p.set_min_signed_per_window("1000000000000000001"); },
       "min signed per window too large: 1.000000000000000001",
       "min signed per window should be less than or equal to one and greater than zero, is 1.000000000000000001"},
      {"min signed negative", [](Params& p) { p.set_min_signed_per_window("-1"); },
       "min signed per window cannot be negative: -0.000000000000000001",
       "min signed per window should be less than or equal to one and greater than zero, is -0.000000000000000001"},
      {"min signed nil", [](Params& p) { p.clear_min_signed_per_window(); }, "min signed per window cannot be nil: <nil>",
       "ok"},
      {"double sign over one", [](Params& p) { p.set_slash_fraction_double_sign("1000000000000000001"); },
       "double sign slash fraction too large: 1.000000000000000001",
       "slashing fraction double sign should be less than or equal to one and greater than zero, is "
       "1.000000000000000001"},
      {"downtime over one", [](Params& p) { p.set_slash_fraction_downtime("1000000000000000001"); },
       "downtime slash fraction too large: 1.000000000000000001",
       "slashing fraction downtime should be less than or equal to one and greater than zero, is "
       "1.000000000000000001"},
      // Validate looks at the window first, genesis at the downtime fraction.
      {"window 0 and downtime over one", [](Params& p) {
         // Two bad fields at once: each check reports only the one it reaches first, which makes
         // the order visible.
         p.set_signed_blocks_window(0);
         p.set_slash_fraction_downtime("1000000000000000001");
       }, "signed blocks window must be positive: 0",
       "slashing fraction downtime should be less than or equal to one and greater than zero, is "
       "1.000000000000000001"},
      // Validate: jail before the double-sign fraction; genesis: the reverse.
      {"jail 0 and double sign negative", [](Params& p) {
         p.mutable_downtime_jail_duration()->set_seconds(0);
         // The wire text "-5" is minus five units of 10^-18, hence the value in the expected
         // message.
         p.set_slash_fraction_double_sign("-5");
       }, "downtime jail duration must be positive: 0s",
       "slashing fraction double sign should be less than or equal to one and greater than zero, is "
       "-0.000000000000000005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from fresh defaults for each case, so no change carries over into the next.
    GenesisState gs = DefaultGenesisState();
    c.change(*gs.mutable_params());
    // Both checks take the state by const reference, so the second sees the same values as the
    // first.
    EXPECT_EQ(Text(Validate(gs.params())), c.validate);
    EXPECT_EQ(Text(ValidateGenesis(gs)), c.genesis);
  }
}

TEST(SlashingParams, MalformedDecimalIsAnError) {
  Params p = DefaultParams();
  // Set directly, because DecToWire writes out an existing decimal and would not give this text.
  p.set_slash_fraction_downtime("not a number");
  // Only failure is checked; the wording comes from the decimal parser, as CheckFraction passes
  // its error on unchanged.
  EXPECT_NE(Text(Validate(p)), "ok");
  GenesisState gs;
  *gs.mutable_params() = p;
  // Genesis reads the downtime fraction first, so the parse error comes back before any limit is
  // tested.
  EXPECT_NE(Text(ValidateGenesis(gs)), "ok");
}

}  // namespace
}  // namespace framework::x::slashing::types
