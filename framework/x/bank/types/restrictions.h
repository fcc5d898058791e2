// Send and minting restrictions: functions other modules register with the
// bank, and their order-keeping composition.
//
// A send restriction sees (context, from, to, amount) and gives the
// recipient to use (it may redirect) or an error; a minting restriction sees
// (context, coins) and gives an error to refuse. An empty std::function is
// the absent restriction. Then(first, second) drops absent functions; none
// left is absent, one left is that very function, two give a composite that
// runs first then second (a send composite hands each the previous one's
// recipient and stops at the first error, returning that function's
// address with it).
#ifndef FRAMEWORK_X_BANK_TYPES_RESTRICTIONS_H_
#define FRAMEWORK_X_BANK_TYPES_RESTRICTIONS_H_

#include <functional>
#include <utility>

#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"

namespace framework::x::bank::types {

// The recipient to use and the refusal; on a refusal the address is the one
// the refusing function gave.
using SendRestrictionResult = std::pair<framework::types::AccAddress, errors::Error>;
using SendRestrictionFn = std::function<SendRestrictionResult(
    const core::RequestContext& ctx, const framework::types::AccAddress& from, const framework::types::AccAddress& to,
    const framework::types::Coins& amount)>;

using MintingRestrictionFn =
    std::function<errors::Error(const core::RequestContext& ctx, const framework::types::Coins& coins)>;

SendRestrictionFn Then(SendRestrictionFn first, SendRestrictionFn second);
MintingRestrictionFn Then(MintingRestrictionFn first, MintingRestrictionFn second);

// Accepts every mint; a present function, never dropped by Then.
MintingRestrictionFn NoOpMintingRestrictionFn();

// Then(restriction, present): the new restriction runs first.
MintingRestrictionFn ComposeMintingRestrictions(MintingRestrictionFn restriction, MintingRestrictionFn present);

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_RESTRICTIONS_H_
