/*
 * Builds pruning settings from a strategy, an option word or plain numbers, and checks them. The
 * word lookup goes through the strategy lookup, so both give the same numbers for a built-in
 * strategy. Building does not validate: custom values are stored as given, and a caller must run
 * Validate to learn whether they are usable. Validate returns one of the shared error objects
 * below, or an empty error when the options are fine.
 */
#include "framework/store/pruning/options.h"

#include <limits>

namespace framework::store::pruning {
namespace {

// These two values are also the lower limits in Validate and are formatted into the error texts,
// so a change here moves what custom settings may use.
constexpr uint64_t kPruneEverythingKeepRecent = 2;
constexpr uint64_t kPruneEverythingInterval = 10;
constexpr uint64_t kDefaultKeepRecent = 362880;
constexpr uint64_t kDefaultInterval = 10;

}  // namespace

const errors::Error ErrPruningIntervalZero =
    errors::New("'pruning-interval' must not be 0. If you want to disable pruning, select pruning = \"nothing\"");
const errors::Error ErrPruningIntervalTooSmall = errors::Newf(
    "'pruning-interval' must not be less than {}. For the most aggressive pruning, select pruning = \"everything\"",
    kPruneEverythingInterval);
const errors::Error ErrPruningKeepRecentTooSmall = errors::Newf(
    "'pruning-keep-recent' must not be less than {}. For the most aggressive pruning, select pruning = "
    "\"everything\"",
    kPruneEverythingKeepRecent);
const errors::Error ErrPruningKeepRecentTooBig =
    errors::New("'pruning-keep-recent' must not be greater than 2^63-1. Select pruning = \"nothing\"");

PruningOptions NewPruningOptions(PruningStrategy strategy) {
  switch (strategy) {
    case PruningStrategy::PruningDefault:
      return {kDefaultKeepRecent, kDefaultInterval, strategy};
    case PruningStrategy::PruningEverything:
      return {kPruneEverythingKeepRecent, kPruneEverythingInterval, strategy};
    case PruningStrategy::PruningNothing:
      return {0, 0, strategy};
    case PruningStrategy::PruningCustom:
      break;
  }
  // The zero interval makes Validate answer ErrPruningIntervalZero until real values are filled
  // in.
  return {0, 0, PruningStrategy::PruningCustom};
}

PruningOptions NewCustomPruningOptions(uint64_t keep_recent, uint64_t interval) {
  return {keep_recent, interval, PruningStrategy::PruningCustom};
}

PruningOptions NewPruningOptionsFromString(std::string_view strategy) {
  if (strategy == PruningOptionEverything) return NewPruningOptions(PruningStrategy::PruningEverything);
  if (strategy == PruningOptionNothing) return NewPruningOptions(PruningStrategy::PruningNothing);
  return NewPruningOptions(PruningStrategy::PruningDefault);
}

errors::Error PruningOptions::Validate() const {
  if (Strategy == PruningStrategy::PruningNothing) return errors::Error();
  if (Interval == 0) return ErrPruningIntervalZero;
  if (Interval < kPruneEverythingInterval) return ErrPruningIntervalTooSmall;
  if (KeepRecent < kPruneEverythingKeepRecent) return ErrPruningKeepRecentTooSmall;
  // The cast keeps the comparison unsigned: 2^63-1 passes and 2^63 is refused.
  if (KeepRecent > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return ErrPruningKeepRecentTooBig;
  return errors::Error();
}

}  // namespace framework::store::pruning
