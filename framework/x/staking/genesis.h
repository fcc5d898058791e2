// The staking genesis beside the keeper's import and export: the checks a
// genesis state must pass before a chain starts from it, and the engine's
// genesis validators of an export.
#ifndef FRAMEWORK_X_STAKING_GENESIS_H_
#define FRAMEWORK_X_STAKING_GENESIS_H_

#include <utility>
#include <vector>

#include "engine/types/genesis.h"
#include "framework/codec/types/any.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/msg.h"

namespace framework::x::staking {

// The validators, then the rotation history and pending rotations against
// them, then the parameters; the first failing check. Reads no store.
// `unpacker` resolves the packed consensus keys.
errors::Error ValidateGenesis(const types::GenesisState& gs, const codec::types::AnyUnpacker& unpacker);

// The last validator set in last-power key order, each under the key it
// has at the export's initial height (context height + 1) with its power
// under the default reduction. On a failure the list built so far comes
// back with the error, and the caller exports nothing.
std::pair<std::vector<engine::types::GenesisValidator>, errors::Error> WriteValidators(
    const framework::types::Context& ctx, const keeper::Keeper& k);

}  // namespace framework::x::staking

#endif  // FRAMEWORK_X_STAKING_GENESIS_H_
