/*
 * Checks epoch records, builds the default genesis, converts between protobuf and core times, and
 * passes epoch notices on to a list of hooks. Validating a genesis applies the single-epoch check
 * to its entries in turn, and an epoch's end is computed from its converted start by AddDuration.
 * The functions work on their arguments alone; the only state held is the list of hooks.
 */
#include "framework/x/epochs/types/types.h"

#include <set>

namespace framework::x::epochs::types {

namespace {
constexpr int64_t kHour = 3600;
}  // namespace

errors::Error Validate(const EpochInfo& e) {
  if (e.identifier().empty()) return errors::New("epoch identifier should NOT be empty");
  // Both parts must be zero to be refused: 0 seconds with 1 nanosecond passes.
  if (e.duration().seconds() == 0 && e.duration().nanos() == 0) return errors::New("epoch duration should NOT be 0");
  if (e.current_epoch() < 0) return errors::New("epoch CurrentEpoch must be non-negative");
  if (e.current_epoch_start_height() < 0) return errors::New("epoch CurrentEpochStartHeight must be non-negative");
  return {};
}

errors::Error Validate(const GenesisState& gs) {
  std::set<std::string, std::less<>> seen;
  for (const EpochInfo& e : gs.epochs()) {
    // The entry's own check comes before the uniqueness test, so a second "day" with a zero
    // duration reports the duration.
    if (auto err = Validate(e)) return err;
    if (!seen.insert(e.identifier()).second) return errors::New("epoch identifier should be unique");
  }
  return {};
}

GenesisState DefaultGenesis() {
  GenesisState gs;
  const core::Time zero;
  for (auto [id, hours] : {std::pair{"day", 24}, {"hour", 1}, {"minute", 0}, {"week", 168}}) {
    EpochInfo* e = gs.add_epochs();
    e->set_identifier(id);
    // The table counts whole hours, so 0 marks the minute entry and gives 60 seconds; "week" gives
    // 168 * 3600 = 604800.
    e->mutable_duration()->set_seconds(hours == 0 ? 60 : hours * kHour);
    TimeToProto(zero, e->mutable_start_time());
    TimeToProto(zero, e->mutable_current_epoch_start_time());
  }
  return gs;
}

core::Time TimeFromProto(const google::protobuf::Timestamp& ts) { return core::Time::Unix(ts.seconds(), ts.nanos()); }

core::Time StartTime(const EpochInfo& e) { return e.has_start_time() ? TimeFromProto(e.start_time()) : core::Time(); }

core::Time CurrentEpochStartTime(const EpochInfo& e) {
  // Without the presence check protobuf would hand back a default Timestamp, and the answer would
  // be Unix second 0 instead of core::Time().
  return e.has_current_epoch_start_time() ? TimeFromProto(e.current_epoch_start_time()) : core::Time();
}

void TimeToProto(const core::Time& t, google::protobuf::Timestamp* out) {
  out->set_seconds(t.UnixSeconds());
  out->set_nanos(t.Nanosecond());
}

core::Time AddDuration(const core::Time& t, const google::protobuf::Duration& d) {
  int64_t sec = 0;
  // On overflow the builtin stores a wrapped sum, which is replaced here by half the 64-bit limit
  // on the duration's side. Half leaves room for the nanosecond carry below.
  if (__builtin_add_overflow(t.UnixSeconds(), d.seconds(), &sec)) sec = d.seconds() > 0 ? INT64_MAX / 2 : INT64_MIN / 2;
  // Unix carries the nanoseconds (within (-2e9, 2e9) here) into the seconds.
  return core::Time::Unix(sec, static_cast<int64_t>(t.Nanosecond()) + d.nanos());
}

core::Time CurrentEpochEnd(const EpochInfo& e) {
  return AddDuration(CurrentEpochStartTime(e), e.duration());
}

errors::Error MultiEpochHooks::AfterEpochEnd(const core::RequestContext& ctx, std::string_view identifier,
                                             int64_t epochNumber) {
  std::vector<errors::Error> errs;
  // Entries are called directly, so the list must not hold null pointers.
  for (const auto& h : hooks_) errs.push_back(h->AfterEpochEnd(ctx, identifier, epochNumber));
  return errors::Join(std::move(errs));
}

errors::Error MultiEpochHooks::BeforeEpochStart(const core::RequestContext& ctx, std::string_view identifier,
                                                int64_t epochNumber) {
  std::vector<errors::Error> errs;
  for (const auto& h : hooks_) errs.push_back(h->BeforeEpochStart(ctx, identifier, epochNumber));
  return errors::Join(std::move(errs));
}

}  // namespace framework::x::epochs::types
