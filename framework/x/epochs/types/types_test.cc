// An epoch's and a genesis's validation, the default genesis and the end
// instant's arithmetic.
#include "framework/x/epochs/types/types.h"

#include <gtest/gtest.h>

namespace framework::x::epochs::types {
namespace {

// Leaves the counters and both instants unset, so each case adds only the fields it is about.
EpochInfo Epoch(std::string id, int64_t seconds) {
  EpochInfo e;
  e.set_identifier(std::move(id));
  e.mutable_duration()->set_seconds(seconds);
  return e;
}

// Several cases carry more than one fault, and the expected text shows which check runs first. The
// "empty identifier first" record also has a zero duration and a negative epoch, yet only the
// identifier is reported.
TEST(EpochInfoValidate, ChecksInOrder) {
  struct Case {
    const char* name;
    EpochInfo e;
    std::string err;  // empty: valid
  } cases[] = {
      {"valid", Epoch("day", 86400), ""},
      {"negative duration passes", Epoch("back", -5), ""},
      {"only nanoseconds", [] { auto e = Epoch("ns", 0); e.mutable_duration()->set_nanos(1); return e; }(), ""},
      {"empty identifier first", [] { auto e = Epoch("", 0); e.set_current_epoch(-1); return e; }(),
       "epoch identifier should NOT be empty"},
      {"zero duration before the counters", [] { auto e = Epoch("d", 0); e.set_current_epoch(-1); return e; }(),
       "epoch duration should NOT be 0"},
      {"negative epoch", [] { auto e = Epoch("d", 1); e.set_current_epoch(-1); e.set_current_epoch_start_height(-1); return e; }(),
       "epoch CurrentEpoch must be non-negative"},
      {"negative height", [] { auto e = Epoch("d", 1); e.set_current_epoch_start_height(-1); return e; }(),
       "epoch CurrentEpochStartHeight must be non-negative"},
  };
  for (const auto& c : cases) {
    auto err = Validate(c.e);
    // The comparison covers both outcomes: a valid record yields "", so an unexpected error shows
    // its text in the failure.
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.name;
  }
}

TEST(EpochInfoValidate, GenesisUniqueAndDefault) {
  GenesisState gs;
  *gs.add_epochs() = Epoch("day", 86400);
  *gs.add_epochs() = Epoch("day", 60);
  auto err = Validate(gs);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "epoch identifier should be unique");
  // An invalid epoch after a repeat is never reached; one before it is.
  *gs.mutable_epochs(0) = Epoch("", 1);
  EXPECT_EQ(Validate(gs).Message(), "epoch identifier should NOT be empty");

  const GenesisState d = DefaultGenesis();
  EXPECT_FALSE(Validate(d));
  ASSERT_EQ(d.epochs_size(), 4);
  const std::pair<const char*, int64_t> want[] = {{"day", 86400}, {"hour", 3600}, {"minute", 60}, {"week", 604800}};
  // The order is checked too, since the list order is part of the serialized genesis.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d.epochs(i).identifier(), want[i].first);
    EXPECT_EQ(d.epochs(i).duration().seconds(), want[i].second);
    // Holds only if the zero instant survives the trip through Timestamp's seconds and
    // nanoseconds.
    EXPECT_TRUE(TimeFromProto(d.epochs(i).start_time()).IsZero());
    EXPECT_TRUE(TimeFromProto(d.epochs(i).current_epoch_start_time()).IsZero());
    EXPECT_FALSE(d.epochs(i).epoch_counting_started());
  }
}

TEST(EpochInfoValidate, EndInstantHoldsLongDurations) {
  // 290 years of 365 days from 2025: near the 64-bit nanosecond limit, far
  // past what nanoseconds since 1970 can hold.
  EpochInfo e = Epoch("long", 290LL * 365 * 86400);
  TimeToProto(core::Time::Date(2025, 1, 1, 0, 0, 0, 0), e.mutable_current_epoch_start_time());
  const core::Time end = CurrentEpochEnd(e);
  // A nanosecond sum that wrapped around would land centuries before the start and fail here.
  EXPECT_GT(end, core::Time::Date(2026, 6, 1, 0, 0, 0, 0));
  // 2314 and not 2315, because 290 years of 365 days leave out the leap days and end about ten
  // weeks short.
  EXPECT_EQ(end.ToCivil().year, 2314);
  // Nanoseconds carry into the seconds.
  google::protobuf::Duration d;
  d.set_seconds(1);
  d.set_nanos(600000000);
  // 10.7 s plus 1.6 s: the fractions add up to 1.3 s, so one second carries and 12.3 s remains.
  const core::Time t = AddDuration(core::Time::Unix(10, 700000000), d);
  EXPECT_EQ(t.UnixSeconds(), 12);
  EXPECT_EQ(t.Nanosecond(), 300000000);
}

}  // namespace
}  // namespace framework::x::epochs::types
