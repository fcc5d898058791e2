// What the two key-value indexers share when they search: the check of a
// stored attribute value against a query range (the one place where they
// compare numbers), the folding of height equalities, the height filter,
// and the intersection of matches.
//
// A stored value arrives as a big integer or a big decimal; a bound is what
// QueryRange::LowerBoundValue / UpperBoundValue give. Comparisons are exact
// whatever the precisions. Bounds that are points in time (TIME and DATE
// arguments) are no numbers: every comparison with them fails, so no value
// ever lies inside such a range.
#ifndef ENGINE_INTERNAL_INDEXER_INDEXER_UTILS_H_
#define ENGINE_INTERNAL_INDEXER_INDEXER_UTILS_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/state/indexer/query_range.h"
#include "framework/core/request_context.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::internal::indexer {

using engine::state::indexer::BigInt;
using engine::state::indexer::Bound;
using engine::state::indexer::Float;
using engine::state::indexer::QueryRange;
using engine::libs::pubsub::query::syntax::Condition;
using framework::core::RequestContextRef;
using framework::errors::Error;
using framework::errors::Result;

// A three-way comparison (-1, 0, 1: the value below, equal to or above the
// bound) and whether the bound counts as a decimal.
struct Comparison {
  int cmp = 0;
  bool boundIsDecimal = false;
};

// Whether `v` (a BigInt or a Float) lies within the range. Any other kind
// of value fails with "invalid argument type in query: <kind>"; a bound the
// value cannot be compared with fails with the comparison's error.
Result<bool> CheckBounds(const QueryRange& r, const Bound& v);

// A decimal value against a bound: a Float bound counts as a decimal, a
// BigInt bound does not; any other bound fails with "unable to parse
// arguments, bad type: <kind>".
Result<Comparison> compareFloat(const Float& v, const Bound& bound);
// An integer value against a bound: a Float bound counts as a decimal, a
// BigInt bound does not; any other bound fails with "unable to parse
// arguments, unexpected type: <kind>".
Result<Comparison> compareInt(const BigInt& v, const Bound& bound);

// A stored value as a number: a base-10 big integer, failing that a big
// decimal of 125 bits rounded to nearest even; none for any other text.
Bound ParseNumber(std::string_view text);

// What a search knows about its height conditions.
struct HeightInfo {
  QueryRange heightRange;       // empty Key: none
  int64_t height = 0;           // the kept height equality; 0: none
  int heightEqIdx = -1;         // its position in the deduplicated conditions
  bool onlyHeightRange = true;  // only height conditions, none a kept equality
  bool onlyHeightEq = true;     // only height equalities, one of them kept
};

// The conditions with the equalities on `heightKey` folded: only the first
// numeric one is kept (its number truncated toward zero), none when a range
// on the height exists, and the kept one moves to the end.
std::pair<std::vector<Condition>, HeightInfo> dedupHeight(const std::vector<Condition>& conditions,
                                                          std::string_view heightKey);

// Whether a key's height passes the height range when there is one, else
// equals the kept height equality when there is one.
Result<bool> checkHeightConditions(const HeightInfo& hi, int64_t keyHeight);

// The height steps of a scan, given the height read from a key: false when
// the key is to be skipped. A height that could not be read ("failure to
// parse height from key:") and a failed check ("failure checking for height
// bounds:") are logged at error level.
bool HeightAccepts(const Result<int64_t>& keyHeight, const HeightInfo& hi, engine::libs::log::Logger& log);

// Whether the search's context has ended (a null context never does).
inline bool Canceled(const RequestContextRef& ctx) { return ctx && ctx->Err(); }

// Matches of one scan: a map key (an entry's value followed by the decimal
// event sequence of its key) to the entry's value.
using Matches = std::unordered_map<std::string, std::string>;

// The later-condition step of a search: removes from `filtered` every entry
// whose key `fresh` lacks or maps to other bytes, stopping early when the
// context ends.
void Intersect(Matches& filtered, const Matches& fresh, const RequestContextRef& ctx);

// The end of one condition's scan: its own matches when it ran first or
// found nothing, else the earlier matches intersected with them.
Matches Combine(Matches fresh, Matches filtered, bool firstRun, const RequestContextRef& ctx);

}  // namespace engine::internal::indexer

#endif  // ENGINE_INTERNAL_INDEXER_INDEXER_UTILS_H_
