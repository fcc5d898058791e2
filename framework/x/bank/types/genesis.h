// The bank's genesis section (halvoro.bank.v1beta1.GenesisState): the
// default record, its validation, the effective send-enabled list and its
// migration out of the parameters, the ordering of balances by decoded
// address, and the walk of a genesis file's balances for the genesis tools.
//
// Addresses are compared as decoded bytes, never as texts: bech32 also
// accepts the all-upper-case text of an address, and two texts of one
// account must not pass as two balances.
#ifndef FRAMEWORK_X_BANK_TYPES_GENESIS_H_
#define FRAMEWORK_X_BANK_TYPES_GENESIS_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/errors/errors.h"
#include "framework/x/bank/types/balance.h"
#include "framework/x/bank/types/params.h"
#include "halvoro/bank/v1beta1/genesis.pb.h"

namespace framework::x::bank::types {

using GenesisState = halvoro::bank::v1beta1::GenesisState;

// Default parameters, every list empty.
GenesisState DefaultGenesisState();

// The first failure as a plain error: send_enabled in both places; in the
// parameters at all; a repeated or invalid send-enabled denomination; a
// repeated account ("duplicate balance for address %s") or an invalid
// balance; a repeated or invalid metadata record; an invalid declared supply
// or one that differs from the balances' sum ("genesis supply is incorrect,
// expected %v, got %v").
errors::Error ValidateGenesis(const GenesisState& gs);

// The top-level entries, then the parameter entries whose denomination is
// not among them (repeats inside the parameters kept).
std::vector<SendEnabled> GetAllSendEnabled(const GenesisState& gs);
// The top-level list becomes GetAllSendEnabled; the parameter list empties.
void MigrateSendEnabled(GenesisState& gs);

// Sorts by the bytes the account prefix decodes (an undecodable address
// counts as empty), not stably; returns the sequence.
std::vector<Balance>& SanitizeGenesisBalances(std::vector<Balance>& balances);

// Between the record's balances and the keeper's form; an amount that is
// not an integer fails.
errors::Result<std::vector<Balance>> BalancesFromProto(const GenesisState& gs);
void BalancesToProto(const std::vector<Balance>& balances, GenesisState& gs);

// What the genesis tools walk balances through.
class GenesisBalancesIterator {
 public:
  // Calls cb with each balance of the "bank" section in file order until it
  // answers true; no "bank" section calls nothing. A malformed section is
  // returned as the error (the tools report it instead of stopping).
  errors::Error IterateGenesisBalances(const codec::ProtoCodec& cdc,
                                       const std::map<std::string, std::string, std::less<>>& appState,
                                       const std::function<bool(const GenesisBalance&)>& cb) const;
};

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_GENESIS_H_
