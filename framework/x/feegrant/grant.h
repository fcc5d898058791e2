// The stored grant of one granter to one grantee, the module's messages and
// its genesis state, with their checks.
#ifndef FRAMEWORK_X_FEEGRANT_GRANT_H_
#define FRAMEWORK_X_FEEGRANT_GRANT_H_

#include <string_view>
#include <vector>

#include "framework/types/address.h"
#include "framework/x/feegrant/allowances.h"
#include "halvoro/feegrant/v1beta1/genesis.pb.h"
#include "halvoro/feegrant/v1beta1/tx.pb.h"

namespace framework::x::feegrant {

using framework::types::AccAddress;
using Grant = fpb::Grant;
using GenesisState = fpb::GenesisState;

// The addresses as bech32 texts, the allowance packed.
errors::Result<Grant> NewGrant(const AccAddress& granter, const AccAddress& grantee, const FeeAllowanceI& allowance);
// The resolved allowance, or ErrNoAllowance "failed to get allowance".
errors::Result<AllowancePtr> GetGrant(const Grant& g);
// "missing granter address", "missing grantee address", "cannot self-grant
// fee authorization" (ErrInvalidAddress, exact texts compared), GetGrant's
// error, then the allowance's check.
errors::Error ValidateGrant(const Grant& g);

errors::Result<fpb::MsgGrantAllowance> NewMsgGrantAllowance(const FeeAllowanceI& allowance, const AccAddress& granter,
                                                            const AccAddress& grantee);
// As GetGrant.
errors::Result<AllowancePtr> GetFeeAllowanceI(const fpb::MsgGrantAllowance& msg);
fpb::MsgRevokeAllowance NewMsgRevokeAllowance(const AccAddress& granter, const AccAddress& grantee);

// Per grant in order: a repeated "granter|grantee" text is the plain error
// "duplicate feegrant found from granter %q to grantee %q"; then GetGrant
// and the allowance's check. Addresses are compared as texts, so an
// upper-case copy of a pair passes here and is refused at chain start
// ("fee allowance already exists").
errors::Error ValidateGenesis(const GenesisState& gs);
// As above, where givenEmpty[i] marks a grant whose (innermost) basic limit
// the JSON document gave as an explicit empty list: a given empty limit,
// refused as "spend limit must be positive" in the allowance's own order.
errors::Error ValidateGenesis(const GenesisState& gs, const std::vector<bool>& givenEmpty);
// The marks of a genesis section: per grant, whether its basic allowance's
// "spend_limit" is written as [] (protobuf cannot carry the difference).
std::vector<bool> GivenEmptySpendLimits(std::string_view genesisJSON);

// A text in double quotes with escapes, as error texts show outside input.
std::string Quote(std::string_view s);

}  // namespace framework::x::feegrant

#endif  // FRAMEWORK_X_FEEGRANT_GRANT_H_
