// The vocabulary of the chain's own module "quorvane": its names, store
// key, registered error, default records and their (always successful)
// validation, and its registration with the interface registry.
#ifndef X_QUORVANE_TYPES_TYPES_H_
#define X_QUORVANE_TYPES_TYPES_H_

#include <string_view>

#include "framework/errors/errors.h"
#include "quorvane/quorvane/v1/genesis.pb.h"
#include "quorvane/quorvane/v1/params.pb.h"

namespace framework::codec::types {
class InterfaceRegistry;
}  // namespace framework::codec::types

namespace x::quorvane::types {

namespace errors = ::framework::errors;
using Params = ::quorvane::quorvane::v1::Params;
using GenesisState = ::quorvane::quorvane::v1::GenesisState;

inline constexpr std::string_view ModuleName = "quorvane";
// The KV store the runtime mounts under the module's name.
inline constexpr std::string_view StoreKey = ModuleName;
// The prefix of the parameter item: the 10 bytes "p_quorvane".
inline constexpr std::string_view ParamsKey = "p_quorvane";

// "quorvane" code 1100, gRPC status Unknown.
extern const errors::Error ErrInvalidSigner;

Params DefaultParams();
// Params have no fields: always valid.
errors::Error ValidateParams(const Params& p);
GenesisState DefaultGenesis();
errors::Error ValidateGenesis(const GenesisState& gs);

// MsgCreatePrintJob, then MsgUpdateParams as transaction messages, then the
// Msg service's request and response types.
void RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry);

}  // namespace x::quorvane::types

#endif  // X_QUORVANE_TYPES_TYPES_H_
