// Pruning options: which old versions of the tree-backed stores a commit
// may delete.
//
//   strategy    word          KeepRecent  Interval
//   default     "default"     362880      10
//   everything  "everything"  2           10
//   nothing     "nothing"     0           0     never prune
//   custom      "custom"      given by the operator
//
// KeepRecent is how many versions below the current one stay; pruning only
// happens at heights that are multiples of Interval.
#ifndef FRAMEWORK_STORE_PRUNING_OPTIONS_H_
#define FRAMEWORK_STORE_PRUNING_OPTIONS_H_

#include <cstdint>
#include <string_view>

#include "framework/errors/errors.h"

namespace framework::store::pruning {

enum class PruningStrategy : int {
  PruningDefault = 0,
  PruningEverything = 1,
  PruningNothing = 2,
  PruningCustom = 3,
};

// The option words.
inline constexpr std::string_view PruningOptionDefault = "default";
inline constexpr std::string_view PruningOptionEverything = "everything";
inline constexpr std::string_view PruningOptionNothing = "nothing";
inline constexpr std::string_view PruningOptionCustom = "custom";

// Validation errors (plain errors, compared by identity).
extern const errors::Error ErrPruningIntervalZero;
extern const errors::Error ErrPruningIntervalTooSmall;
extern const errors::Error ErrPruningKeepRecentTooSmall;
extern const errors::Error ErrPruningKeepRecentTooBig;

struct PruningOptions {
  uint64_t KeepRecent = 0;
  uint64_t Interval = 0;
  PruningStrategy Strategy = PruningStrategy::PruningNothing;

  PruningStrategy GetPruningStrategy() const { return Strategy; }

  // The "nothing" strategy is always valid. Otherwise, in order: Interval 0,
  // Interval below 10, KeepRecent below 2, KeepRecent above 2^63-1.
  errors::Error Validate() const;

  bool operator==(const PruningOptions&) const = default;
};

// The options of a built-in strategy; custom gives zero values.
PruningOptions NewPruningOptions(PruningStrategy strategy);
// Custom options with the given values.
PruningOptions NewCustomPruningOptions(uint64_t keep_recent, uint64_t interval);
// Exactly "everything" or "nothing" give their options; every other text
// ("custom" and "Nothing" included) gives the default options. Callers
// lower-case the word first.
PruningOptions NewPruningOptionsFromString(std::string_view strategy);

}  // namespace framework::store::pruning

#endif  // FRAMEWORK_STORE_PRUNING_OPTIONS_H_
