// The staking module's command table: the AutoCLI builder makes every
// "query staking" command from it, while the transaction half only reaches
// remote clients (the node's "tx staking" group is the module's own).
#ifndef FRAMEWORK_X_STAKING_AUTOCLI_H_
#define FRAMEWORK_X_STAKING_AUTOCLI_H_

#include "framework/autocli/appmodule.h"

namespace framework::x::staking {

// Built afresh on each call; "%s" in the texts is the application name.
autocli::ModuleOptionsPtr AutoCLIOptions();

}  // namespace framework::x::staking

#endif  // FRAMEWORK_X_STAKING_AUTOCLI_H_
