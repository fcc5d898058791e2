// Range conditions of event queries, as the key-value indexers use them.
//
// The indexers do not match range conditions (<, <=, >, >=) one by one: all
// range conditions on one tag merge into one QueryRange, against which a
// stored attribute value is then checked as a number (CheckBounds, in
// engine/internal/indexer/). Conditions on "block.height" and "tx.height"
// also feed one height range, which the indexers apply as a filter on every
// other condition.
//
// Everything here is a pure function of its arguments: safe to call from
// any number of threads.
#ifndef ENGINE_STATE_INDEXER_QUERY_RANGE_H_
#define ENGINE_STATE_INDEXER_QUERY_RANGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/libs/pubsub/query/syntax/number.h"
#include "engine/libs/pubsub/query/syntax/syntax.h"
#include "framework/core/time.h"

namespace engine::state::indexer {

using engine::libs::pubsub::query::syntax::Condition;
using engine::libs::pubsub::query::syntax::Float;
using engine::libs::pubsub::query::syntax::Token;

// The two height keys.
inline constexpr std::string_view BlockHeightKey = "block.height";
inline constexpr std::string_view TxHeightKey = "tx.height";

// An arbitrary-precision signed integer. Values that fit an int64 (nearly
// every stored number) are held without allocating; larger ones in a
// shared immutable GMP integer, so copies are cheap.
class BigInt {
 public:
  explicit BigInt(int64_t v = 0) : small_(v) {}

  // Base-10 digits with an optional sign, nothing else (no spaces, no
  // prefix); absent for any other text.
  static std::optional<BigInt> FromText(std::string_view text);

  // this + d, exactly.
  BigInt Add(int64_t d) const;
  // The exact value as a Float.
  Float ToFloat() const;
  // Decimal text.
  std::string String() const;

  // -1, 0 or 1.
  friend int Compare(const BigInt& a, const BigInt& b);

  struct Big;  // the GMP value, defined in query_range.cc

 private:
  int64_t small_ = 0;
  std::shared_ptr<const Big> big_;  // null: the value is small_
};

// A bound of a range or a stored value, by kind: none; a signed 64-bit
// integer; a big integer; a big decimal (a Float); a point in time; a text.
using Bound = std::variant<std::monostate, int64_t, BigInt, Float, framework::core::Time, std::string>;

inline bool IsNone(const Bound& b) { return std::holds_alternative<std::monostate>(b); }
// The kind's name, as error texts show a value's type: "nil", "int64",
// "BigInt", "Float", "Time" or "string".
std::string_view KindName(const Bound& b);

// One range condition on one tag.
struct QueryRange {
  Bound LowerBound{};            // the argument of the last > or >= on Key
  Bound UpperBound{};            // the argument of the last < or <= on Key
  std::string Key{};             // the condition's tag
  bool IncludeLowerBound = false;  // a >= on Key was seen
  bool IncludeUpperBound = false;  // a <= on Key was seen

  // LowerBound when present, else UpperBound: its kind tells the indexers
  // how to compare.
  const Bound& AnyBound() const;
  // The smallest value that satisfies the lower bound: none without one;
  // the bound itself when inclusive; otherwise int64 and BigInt + 1, a
  // Float unchanged (CheckBounds applies the exclusivity), a time as its
  // Unix seconds + 1 (an int64). A text bound, which no parsed query
  // yields, throws framework::errors::Panic("not implemented").
  Bound LowerBoundValue() const;
  // The mirror image: the largest value that satisfies the upper bound.
  Bound UpperBoundValue() const;
};

// Tag to its range; iterated in no defined order.
using QueryRanges = std::unordered_map<std::string, QueryRange>;

// True for <, <=, > and >=.
bool IsRangeOperation(Token op);

// The argument as a bound: none without one; a number as its Float (none
// when it cannot be read); TIME and DATE as their time; a text as itself.
Bound conditionArg(const Condition& c);

struct RangesWithHeight {
  QueryRanges ranges;
  // Positions of the range conditions in the input, in input order.
  std::vector<size_t> indexes;
  // The range of the height keys; an empty Key when the query has none.
  QueryRange heightRange;
};

// Gathers the range conditions. A later bound of one side replaces an
// earlier one; the inclusive flags are only ever set, so x >= 5 AND x > 7
// gives the lower bound 7, inclusive. Both height keys feed the one height
// range, which the first condition on a height key not seen before resets.
RangesWithHeight LookForRangesWithHeight(std::span<const Condition> conditions);

}  // namespace engine::state::indexer

#endif  // ENGINE_STATE_INDEXER_QUERY_RANGE_H_
