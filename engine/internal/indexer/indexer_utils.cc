/*
 * Narrows a search in steps. dedupHeight folds the height conditions first; HeightAccepts then
 * tests the height of a scanned key, and Combine merges the matches of one condition with the
 * earlier ones. Height ranges and parsed values go through the same CheckBounds. Failures travel
 * up as results until HeightAccepts, which logs them and answers false, so one bad key need not
 * end a scan.
 */
#include "engine/internal/indexer/indexer_utils.h"

#include <variant>

#include <fmt/format.h>

namespace engine::internal::indexer {

namespace fe = framework::errors;
using engine::state::indexer::KindName;

Result<Comparison> compareFloat(const Float& v, const Bound& bound) {
  if (const auto* f = std::get_if<Float>(&bound)) return Comparison{Compare(v, *f), true};
  // The flag follows the bound's type alone: a BigInt bound stays non-decimal although it is
  // converted for the comparison.
  if (const auto* i = std::get_if<BigInt>(&bound)) return Comparison{Compare(v, i->ToFloat()), false};
  return fe::Fail(fe::Newf("unable to parse arguments, bad type: {}", KindName(bound)));
}

Result<Comparison> compareInt(const BigInt& v, const Bound& bound) {
  if (const auto* f = std::get_if<Float>(&bound)) return Comparison{Compare(v.ToFloat(), *f), true};
  if (const auto* i = std::get_if<BigInt>(&bound)) return Comparison{Compare(v, *i), false};
  return fe::Fail(fe::Newf("unable to parse arguments, unexpected type: {}", KindName(bound)));
}

Result<bool> CheckBounds(const QueryRange& r, const Bound& v) {
  const Bound lower = r.LowerBoundValue();
  const Bound upper = r.UpperBoundValue();
  const auto* vf = std::get_if<Float>(&v);
  const auto* vi = std::get_if<BigInt>(&v);
  // Checked before the bounds, so a non-number fails even on an open range, and compare below has
  // a pointer to follow.
  if (vf == nullptr && vi == nullptr) {
    return fe::Fail(fe::Newf("invalid argument type in query: {}", KindName(v)));
  }
  auto compare = [&](const Bound& bound) { return vf != nullptr ? compareFloat(*vf, bound) : compareInt(*vi, bound); };
  if (!engine::state::indexer::IsNone(lower)) {
    auto c = compare(lower);
    if (!c) return fe::Fail(c.error());
    if (c->cmp == -1) return false;
    // Only a decimal bound needs this test. An exclusive integer bound arrives already shifted:
    // above 5 becomes 6, so 6 compares equal and is inside, while 5 gave -1.
    if (c->cmp == 0 && c->boundIsDecimal && !r.IncludeLowerBound) return false;
  }
  if (!engine::state::indexer::IsNone(upper)) {
    auto c = compare(upper);
    if (!c) return fe::Fail(c.error());
    if (c->cmp == 1) return false;
    if (c->cmp == 0 && c->boundIsDecimal && !r.IncludeUpperBound) return false;
  }
  return true;
}

Bound ParseNumber(std::string_view text) {
  // Integers first: the decimal parser takes text such as 7 as well and would turn it into a
  // Float.
  if (auto i = BigInt::FromText(text)) return *i;
  if (auto f = Float::FromArgText(text)) return *f;
  return std::monostate{};
}

std::pair<std::vector<Condition>, HeightInfo> dedupHeight(const std::vector<Condition>& conditions,
                                                          std::string_view heightKey) {
  std::vector<Condition> out;
  out.reserve(conditions.size());
  HeightInfo hi;
  // Held back until the loop ends, since a later range still cancels it. It points into the
  // caller's vector, which is not changed here.
  const Condition* heightEq = nullptr;
  bool heightRangeSeen = false;
  for (const Condition& c : conditions) {
    if (c.Tag != heightKey) {
      out.push_back(c);
      hi.onlyHeightRange = false;
      hi.onlyHeightEq = false;
      continue;
    }
    if (c.Op != engine::libs::pubsub::query::syntax::Token::TEq) {
      out.push_back(c);
      // Every operator but equality counts as a range, EXISTS included.
      heightRangeSeen = true;
      hi.onlyHeightEq = false;
      continue;
    }
    if (heightRangeSeen || heightEq != nullptr || !c.Arg ||
        c.Arg->Type != engine::libs::pubsub::query::syntax::Token::TNumber) {
      continue;
    }
    auto n = c.Arg->Number();
    if (!n) continue;
    heightEq = &c;
    hi.height = n->TruncInt64();
  }
  if (!heightRangeSeen && heightEq != nullptr) {
    // Taken before the push, so it is the index the kept condition gets: 1 after a single a.b =
    // 'x'.
    hi.heightEqIdx = static_cast<int>(out.size());
    out.push_back(*heightEq);
    hi.onlyHeightRange = false;
  } else {
    hi.heightEqIdx = -1;
    // Clears what an equality before a range had set: = 5 AND > 3 ends with 0, not 5.
    hi.height = 0;
    hi.onlyHeightEq = false;
  }
  return {std::move(out), std::move(hi)};
}

Result<bool> checkHeightConditions(const HeightInfo& hi, int64_t keyHeight) {
  if (!hi.heightRange.Key.empty()) {
    auto in = CheckBounds(hi.heightRange, BigInt(keyHeight));
    if (!in) return fe::Fail(in.error());
    return *in;
  }
  if (hi.height != 0 && hi.height != keyHeight) return false;
  return true;
}

bool HeightAccepts(const Result<int64_t>& keyHeight, const HeightInfo& hi, engine::libs::log::Logger& log) {
  if (!keyHeight) {
    log.Error("failure to parse height from key:", {"err", keyHeight.error()});
    return false;
  }
  auto ok = checkHeightConditions(hi, *keyHeight);
  if (!ok) {
    log.Error("failure checking for height bounds:", {"err", ok.error()});
    return false;
  }
  return *ok;
}

void Intersect(Matches& filtered, const Matches& fresh, const RequestContextRef& ctx) {
  for (auto it = filtered.begin(); it != filtered.end();) {
    auto f = fresh.find(it->first);
    if (f != fresh.end() && f->second == it->second) {
      ++it;
      continue;
    }
    it = filtered.erase(it);
    // Asked only after a removal; stopping here leaves the entries not yet visited in the map.
    if (Canceled(ctx)) return;
  }
}

Matches Combine(Matches fresh, Matches filtered, bool firstRun, const RequestContextRef& ctx) {
  // An empty scan has nothing in common with earlier matches, so the empty map is the
  // intersection.
  if (fresh.empty() || firstRun) return fresh;
  Intersect(filtered, fresh, ctx);
  return filtered;
}

}  // namespace engine::internal::indexer
