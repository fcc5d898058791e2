// Import and export of the governance state at genesis. The module shell
// decodes and encodes the JSON section; these work on the decoded record.
#ifndef FRAMEWORK_X_GOV_KEEPER_GENESIS_H_
#define FRAMEWORK_X_GOV_KEEPER_GENESIS_H_

#include "framework/x/gov/keeper/keeper.h"
#include "framework/x/gov/types/v1/genesis.h"

namespace framework::x::gov::keeper {

// Every failure aborts start-up with a panic: the underlying error for store
// and address failures, the quoted texts for a cancel destination at the
// distribution module without a distribution keeper, a missing module
// account ("gov module account has not been set") and a module balance that
// differs from the deposits ("expected module account was %s but we got
// %s", balance first). Parameters are stored unvalidated; the module's
// genesis check is the place for that.
//
// Every listed proposal id must lie below starting_proposal_id ("proposal
// %d is not below the starting proposal id %d", before any proposal is
// stored): the next submission takes that id and would overwrite the
// imported proposal and mix its deposits and votes with the new one's.
// Exported state always passes, as export writes the counter's next id.
//
// Deposits and votes of proposals not listed are imported as given: only
// the module's genesis check refuses them.
void InitGenesis(const Context& ctx, const AccountKeeper& ak, const BankKeeper& bk, const Keeper& k,
                 const types::v1::GenesisState& data);

// The state read back, the deprecated parameter records left empty. The
// counter, proposals, constitution and parameters return their read
// errors; deposits and votes panic on theirs.
errors::Result<types::v1::GenesisState> ExportGenesis(const Context& ctx, const Keeper& k);

}  // namespace framework::x::gov::keeper

#endif  // FRAMEWORK_X_GOV_KEEPER_GENESIS_H_
