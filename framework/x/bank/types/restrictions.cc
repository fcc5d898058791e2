/*
 * Chains restrictions pairwise into one function; a composite is itself a valid argument to Then,
 * so longer chains grow by repeated calls.
 */
#include "framework/x/bank/types/restrictions.h"

#include <utility>

namespace framework::x::bank::types {

SendRestrictionFn Then(SendRestrictionFn first, SendRestrictionFn second) {
  // With both absent this returns second, which is empty too, so callers can still test the result
  // for presence.
  if (!first) return second;
  if (!second) return first;
  // The composite owns both functions, so it can outlive the variables they came from.
  return [first = std::move(first), second = std::move(second)](
             const core::RequestContext& ctx, const framework::types::AccAddress& from,
             const framework::types::AccAddress& to,
             const framework::types::Coins& amount) -> SendRestrictionResult {
    auto r = first(ctx, from, to, amount);
    if (r.second) return r;
    // Only the recipient is passed along; from and amount reach the second function as the caller
    // gave them.
    return second(ctx, from, r.first, amount);
  };
}

MintingRestrictionFn Then(MintingRestrictionFn first, MintingRestrictionFn second) {
  if (!first) return second;
  if (!second) return first;
  return [first = std::move(first), second = std::move(second)](const core::RequestContext& ctx,
                                                                 const framework::types::Coins& coins) {
    if (auto err = first(ctx, coins)) return err;
    return second(ctx, coins);
  };
}

MintingRestrictionFn NoOpMintingRestrictionFn() {
  return [](const core::RequestContext&, const framework::types::Coins&) { return errors::Error(); };
}

MintingRestrictionFn ComposeMintingRestrictions(MintingRestrictionFn restriction, MintingRestrictionFn present) {
  return Then(std::move(restriction), std::move(present));
}

}  // namespace framework::x::bank::types
