// What a chain's state export gives the export command: the state of every
// exported module, the validators the new chain starts with, its first
// height and the consensus parameters in force.
#ifndef FRAMEWORK_SERVER_TYPES_EXPORT_H_
#define FRAMEWORK_SERVER_TYPES_EXPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/types/genesis.h"
#include "olvenar/types/params.pb.h"

namespace framework::server::types {

struct ExportedApp {
  std::string AppState;  // one JSON object: module name to its genesis JSON
  std::vector<engine::types::GenesisValidator> Validators;
  int64_t Height = 0;  // 0 for a zero-height export, else the last height plus 1
  olvenar::types::ConsensusParams ConsensusParams;
};

}  // namespace framework::server::types

#endif  // FRAMEWORK_SERVER_TYPES_EXPORT_H_
