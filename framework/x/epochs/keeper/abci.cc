/*
 * Advances the epochs at the start of a block. BeginBlocker collects the due epochs, then starts
 * or rolls over each one, emits its events, stores it and runs the hooks around the change. A hook
 * works on a cached branch that is written back only if it succeeds, so its failure is logged and
 * the block goes on. Each record moves by one epoch per call at most, so a long gap is made up
 * over several blocks.
 */
#include <fmt/format.h>

#include <vector>

#include "framework/telemetry/metrics.h"
#include "framework/x/epochs/keeper/keeper.h"
#include "halvoro/epochs/v1beta1/events.pb.h"

namespace framework::x::epochs::keeper {

namespace {

// Records the step's time on every way out (nothing while telemetry is off).
struct Measure {
  telemetry::Clock::time_point start = telemetry::Now();
  ~Measure() { telemetry::ModuleMeasureSince(types::ModuleName, start, {"begin_blocker"}); }
};


}  // namespace

errors::Error Keeper::BeginBlocker(const framework::types::Context& ctx) const {
  Measure measure;
  const core::Time now = ctx.BlockTime();
  const int64_t height = ctx.BlockHeight();
  const auto& logger = ctx.Logger();

  // One iteration reads every epoch and keeps those due; the writes follow
  // it, never inside it.
  std::vector<EpochInfo> due;
  auto walked = EpochInfos.Walk(ctx, nullptr, [&](const std::string&, EpochInfo& e) -> errors::Result<bool> {
    if (now < types::StartTime(e)) return false;
    // The end is exclusive: a block exactly at the end time leaves the epoch running. An epoch
    // that has not begun needs only a block time at or after its start.
    if (e.epoch_counting_started() && !(now > types::CurrentEpochEnd(e))) return false;
    due.push_back(std::move(e));
    return false;
  });
  if (walked) return walked;
  for (EpochInfo& e : due) {
    // Taken before the flag is set below, since it selects the branch.
    const bool first = !e.epoch_counting_started();

    e.set_current_epoch_start_height(height);
    if (first) {
      e.set_epoch_counting_started(true);
      e.set_current_epoch(1);
      types::TimeToProto(types::StartTime(e), e.mutable_current_epoch_start_time());
      if (logger) logger->Debug(fmt::format("Starting new epoch with identifier {} epoch number {}", e.identifier(), 1));
    } else {
      halvoro::epochs::v1beta1::EventEpochEnd end;
      // Still the number of the epoch that is ending; it is raised only after the end hook.
      end.set_epoch_number(e.current_epoch());
      if (auto err = ctx.EventManager()->EmitTypedEvent(end)) return err;
      auto [branch, write] = ctx.CacheContext();
      if (auto err = AfterEpochEnd(branch, e.identifier(), e.current_epoch())) {
        if (logger) {
          logger->Error(fmt::format("Error after epoch end with identifier {} epoch number {}", e.identifier(),
                                    e.current_epoch()),
                        {{"err", err.Message()}});
        }
      } else {
        write();
      }
      e.set_current_epoch(e.current_epoch() + 1);
      // The next epoch starts at the old one's end, not at the block time, so late blocks cause no
      // drift: an epoch due to end at 11:00 and rolled over at 11:07 is followed by one starting
      // at 11:00.
      types::TimeToProto(types::CurrentEpochEnd(e), e.mutable_current_epoch_start_time());
      if (logger) {
        logger->Debug(
            fmt::format("Starting epoch with identifier {} epoch number {}", e.identifier(), e.current_epoch()));
      }
    }

    halvoro::epochs::v1beta1::EventEpochStart start;
    start.set_epoch_number(e.current_epoch());
    // Whole seconds toward the past: the nanoseconds are kept in [0, 1e9).
    start.set_epoch_start_time(types::CurrentEpochStartTime(e).UnixSeconds());
    if (auto err = ctx.EventManager()->EmitTypedEvent(start)) return err;

    // If storing fails, this epoch's start hook is skipped, but the remaining epochs are still
    // handled.
    if (auto err = EpochInfos.Set(ctx, e.identifier(), e)) {
      if (logger) {
        logger->Error(
            fmt::format("Error set epoch info with identifier {} epoch number {}", e.identifier(), e.current_epoch()),
            {{"err", err.Message()}});
      }
      continue;
    }
    // Branched after the record is stored, so the start hook sees the new epoch number.
    auto [branch, write] = ctx.CacheContext();
    if (auto err = BeforeEpochStart(branch, e.identifier(), e.current_epoch())) {
      if (logger) {
        logger->Error(
            fmt::format("Error before epoch start with identifier {} epoch number {}", e.identifier(), e.current_epoch()),
            {{"err", err.Message()}});
      }
    } else {
      write();
    }
  }
  return {};
}

}  // namespace framework::x::epochs::keeper
