// The accounts module's genesis section: the parameters and the genesis
// accounts packed as Any values, with their packing, unpacking, validation
// and renumbering.
#ifndef FRAMEWORK_X_AUTH_TYPES_GENESIS_H_
#define FRAMEWORK_X_AUTH_TYPES_GENESIS_H_

#include <string>
#include <string_view>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/any.h"
#include "framework/errors/result.h"
#include "framework/x/auth/types/account.h"
#include "framework/x/auth/types/params.h"

namespace halvoro::auth::v1beta1 {
class GenesisState;
}  // namespace halvoro::auth::v1beta1

namespace framework::x::auth::types {

struct GenesisState final : codec::types::UnpackInterfacesMessage {
  ::framework::x::auth::types::Params Params;
  std::vector<codec::types::Any> Accounts;

  // Unpacks every account as a GenesisAccount, in order; the first error.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;
};

// The accounts packed (PackAccounts); a packing failure panics.
GenesisState NewGenesisState(const Params& params, const GenesisAccounts& accounts);
// The default parameters and no accounts.
GenesisState DefaultGenesisState();

// One Any per account, in order, each caching its account. An account
// without a protobuf record fails with "cannot proto marshal %T".
errors::Result<std::vector<codec::types::Any>> PackAccounts(const GenesisAccounts& accounts);
// Copies of the accounts the Any values cache, in order; a value that is no
// GenesisAccount (or none) gives "expected genesis account".
errors::Result<GenesisAccounts> UnpackAccounts(const std::vector<codec::types::Any>& accounts);

// Parameters, unpacking, then ValidateGenAccounts: the first error.
errors::Error ValidateGenesis(const GenesisState& state);
// In order, with a set of address texts: a text already seen is "duplicate
// account found in genesis state; address: %s"; then the account's
// Validate, whose failure reads "invalid account found in genesis state;
// address: %s, error: %s".
errors::Error ValidateGenAccounts(const GenesisAccounts& accounts);
// Gives every later holder of an already used number the lowest free
// number (in ascending order of the duplicated numbers, then order of
// appearance), then sorts by number. In place; returns the same list.
GenesisAccounts& SanitizeGenesisAccounts(GenesisAccounts& accounts);

void GenesisStateToProto(const GenesisState& state, halvoro::auth::v1beta1::GenesisState* out);
GenesisState GenesisStateFromProto(const halvoro::auth::v1beta1::GenesisState& msg);
// The section's JSON (protobuf JSON mapping) through the codec, and back:
// decoding unpacks the accounts through the codec's registry, so a type not
// registered as a genesis account fails.
errors::Result<std::string> MarshalGenesisJSON(const codec::ProtoCodec& cdc, const GenesisState& state);
errors::Result<GenesisState> UnmarshalGenesisJSON(const codec::ProtoCodec& cdc, std::string_view json);

}  // namespace framework::x::auth::types

#endif  // FRAMEWORK_X_AUTH_TYPES_GENESIS_H_
