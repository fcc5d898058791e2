/*
 * Builds and checks the module's default records, registers its signer error, and makes its two
 * messages known to the interface registry.
 */
#include "x/quorvane/types/types.h"

#include "framework/codec/service.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "quorvane/quorvane/v1/tx.pb.h"

namespace x::quorvane::types {

namespace qpb = ::quorvane::quorvane::v1;

// Clients see the codespace and code, so 1100 has to stay stable and unique within the module.
const errors::Error ErrInvalidSigner =
    errors::Register(ModuleName, 1100, "expected gov account as only signer for proposal message");

Params DefaultParams() { return Params(); }

errors::Error ValidateParams(const Params& /*p*/) { return {}; }

// mutable_params marks the field as present even though it is empty, so the JSON is {"params":{}}
// rather than {}.
GenesisState DefaultGenesis() {
  GenesisState gs;
  *gs.mutable_params() = DefaultParams();
  return gs;
}

// An absent params field reads as the default instance, so a section without it passes as well.
errors::Error ValidateGenesis(const GenesisState& gs) { return ValidateParams(gs.params()); }

void RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry) {
  registry.RegisterImplementations(framework::types::tx::MsgInterface(),
                                   {qpb::MsgCreatePrintJob::default_instance(),
                                    qpb::MsgUpdateParams::default_instance()});
  // The descriptor names the request and response types; no
  // implementation is needed to read them.
  framework::codec::ServiceDesc desc;
  desc.ServiceName = "quorvane.quorvane.v1.Msg";
  desc.Metadata = "quorvane/quorvane/v1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

}  // namespace x::quorvane::types
