// The governance genesis section: its in-memory form and its check.
#ifndef FRAMEWORK_X_GOV_TYPES_V1_GENESIS_H_
#define FRAMEWORK_X_GOV_TYPES_V1_GENESIS_H_

#include <vector>

#include "framework/errors/errors.h"
#include "framework/x/gov/types/v1/records.h"
#include "halvoro/gov/v1/genesis.pb.h"

namespace framework::x::gov::types::v1 {

struct GenesisState final : codec::types::UnpackInterfacesMessage {
  gpb::GenesisState Record;  // every field but the proposals
  std::vector<Proposal> Proposals;

  // Starting id 0 or no parameters.
  bool Empty() const { return Record.starting_proposal_id() == 0 || !Record.has_params(); }
  // Every proposal's messages; the first failure.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;

  gpb::GenesisState ToProto() const;
  static GenesisState FromProto(gpb::GenesisState p);
};

// The starting id first, then duplicate proposal ids, then (one after the
// other, so the answer never varies) the deposits, the votes and the
// parameters; the first failure as a plain error. No parameters at all is
// "params cannot be nil".
errors::Error ValidateGenesis(const gpb::GenesisState& g);

}  // namespace framework::x::gov::types::v1

#endif  // FRAMEWORK_X_GOV_TYPES_V1_GENESIS_H_
