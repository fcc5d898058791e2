/*
 * Builds the slashing parameters, converts their decimals and durations, and checks them. Decimals
 * are stored as text, so both checks read each one back through DecFromWire before comparing it.
 * Validate and ValidateGenesis are independent: neither calls the other, and they differ in
 * limits, order and wording. Each stops at the first failure and returns an empty Error when
 * everything passes.
 */
#include "framework/x/slashing/types/params.h"

#include <limits>

#include "engine/types/duration/duration.h"

namespace framework::x::slashing::types {

using math::LegacyDec;

// 5 with one decimal place is 0.5; the two below are 1/20 = 0.05 and 1/100 = 0.01.
LegacyDec DefaultMinSignedPerWindow() { return math::LegacyNewDecWithPrec(5, 1); }
LegacyDec DefaultSlashFractionDoubleSign() { return math::LegacyNewDec(1).QuoInt64(20); }
LegacyDec DefaultSlashFractionDowntime() { return math::LegacyNewDec(1).QuoInt64(100); }

std::string DecToWire(const LegacyDec& d) { return d.Marshal(); }

errors::Result<LegacyDec> DecFromWire(const std::string& wire) {
  LegacyDec d;  // nil until a text is read
  // Nil comes back as a success, so callers must test IsNil themselves.
  if (wire.empty()) return d;
  d = math::LegacyZeroDec();
  // The text is the value times 10^18: "1000000000000000001" reads as 1.000000000000000001.
  if (errors::Error err = d.Unmarshal(wire)) return errors::Fail(err);
  return d;
}

__int128 DurationNanos(const google::protobuf::Duration& d) {
  // The cast has to come before the multiplication: 10^10 seconds is 10^19 nanoseconds, more than
  // an int64_t holds.
  return static_cast<__int128>(d.seconds()) * 1'000'000'000 + d.nanos();
}

std::string DurationText(const google::protobuf::Duration& d) {
  const __int128 ns = DurationNanos(d);
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  // Clamps to the int64_t range for display only; the checks compare the full value from
  // DurationNanos.
  return engine::types::FormatDuration(ns > kMax ? kMax : ns < kMin ? kMin : static_cast<int64_t>(ns));
}

Params NewParams(int64_t window, const LegacyDec& min_signed, int64_t jail_seconds, const LegacyDec& double_sign,
                 const LegacyDec& downtime) {
  Params p;
  p.set_signed_blocks_window(window);
  p.set_min_signed_per_window(DecToWire(min_signed));
  // Whole seconds only; nanos stays 0. No argument is checked here, that is left to Validate.
  p.mutable_downtime_jail_duration()->set_seconds(jail_seconds);
  p.set_slash_fraction_double_sign(DecToWire(double_sign));
  p.set_slash_fraction_downtime(DecToWire(downtime));
  return p;
}

Params DefaultParams() {
  return NewParams(DefaultSignedBlocksWindow, DefaultMinSignedPerWindow(), DefaultDowntimeJailSeconds,
                   DefaultSlashFractionDoubleSign(), DefaultSlashFractionDowntime());
}

namespace {

// nil, negative, above one: the three texts of one decimal field.
errors::Error CheckFraction(const std::string& wire, std::string_view what) {
  auto d = DecFromWire(wire);
  if (!d) return d.error();
  // Nil is ruled out before the sign and size tests. Zero and exactly one pass both of those.
  if (d->IsNil()) return errors::Newf("{} cannot be nil: {}", what, d->String());
  if (d->IsNegative()) return errors::Newf("{} cannot be negative: {}", what, d->String());
  if (d->GT(math::LegacyOneDec())) return errors::Newf("{} too large: {}", what, d->String());
  return {};
}

// Negative or above one fails; zero and one pass.
errors::Error CheckGenesisFraction(const std::string& wire, std::string_view text) {
  auto d = DecFromWire(wire);
  if (!d) return d.error();
  // A nil value skips the comparisons and passes, whereas CheckFraction refuses it.
  if (!d->IsNil() && (d->IsNegative() || d->GT(math::LegacyOneDec()))) {
    return errors::Newf("{} should be less than or equal to one and greater than zero, is {}", text, d->String());
  }
  return {};
}

}  // namespace

errors::Error Validate(const Params& p) {
  // The order decides which error is reported when several fields are bad: window, min signed,
  // jail duration, double sign, downtime.
  if (p.signed_blocks_window() <= 0) {
    return errors::Newf("signed blocks window must be positive: {}", p.signed_blocks_window());
  }
  if (auto err = CheckFraction(p.min_signed_per_window(), "min signed per window")) return err;
  // An unset duration reads as zero and fails; a single nanosecond is enough to pass.
  if (DurationNanos(p.downtime_jail_duration()) <= 0) {
    return errors::Newf("downtime jail duration must be positive: {}", DurationText(p.downtime_jail_duration()));
  }
  if (auto err = CheckFraction(p.slash_fraction_double_sign(), "double sign slash fraction")) return err;
  return CheckFraction(p.slash_fraction_downtime(), "downtime slash fraction");
}

GenesisState DefaultGenesisState() {
  // Only the parameters are filled in; the lists stay empty.
  GenesisState gs;
  *gs.mutable_params() = DefaultParams();
  return gs;
}

errors::Error ValidateGenesis(const GenesisState& gs) {
  const Params& p = gs.params();
  // The fractions come first here and the window last, so a state with several bad fields can give
  // a different error than Validate.
  if (auto err = CheckGenesisFraction(p.slash_fraction_downtime(), "slashing fraction downtime")) return err;
  if (auto err = CheckGenesisFraction(p.slash_fraction_double_sign(), "slashing fraction double sign")) return err;
  if (auto err = CheckGenesisFraction(p.min_signed_per_window(), "min signed per window")) return err;
  // Exactly 60 seconds passes; 59 seconds and 999,999,999 nanoseconds does not.
  if (DurationNanos(p.downtime_jail_duration()) < 60'000'000'000) {
    return errors::Newf("downtime unjail duration must be at least 1 minute, is {}",
                        DurationText(p.downtime_jail_duration()));
  }
  // A window of 10 passes and 9 fails, while Validate accepts anything from 1 up.
  if (p.signed_blocks_window() < 10) {
    return errors::Newf("signed blocks window must be at least 10, is {}", p.signed_blocks_window());
  }
  return {};
}

}  // namespace framework::x::slashing::types
