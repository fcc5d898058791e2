// What a chain's state export gives the export command: the state of every
// exported module, the validators the new chain starts with, its first
// height and the consensus parameters in force.
#ifndef FRAMEWORK_SERVER_TYPES_EXPORT_H_
#define FRAMEWORK_SERVER_TYPES_EXPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/types/genesis.h"
#include "framework/core/logger.h"
#include "framework/errors/result.h"
#include "framework/server/types/app_options.h"
#include "olvenar/types/params.pb.h"

namespace framework::store::db {
class DB;
}  // namespace framework::store::db

namespace framework::server::types {

struct ExportedApp {
  std::string AppState;  // one JSON object: module name to its genesis JSON
  std::vector<engine::types::GenesisValidator> Validators;
  int64_t Height = 0;  // 0 for a zero-height export, else the last height plus 1
  olvenar::types::ConsensusParams ConsensusParams;
};

// The chain's export: logger, application database, height (-1: the
// latest), for-zero-height, jail-allowed addresses, settings, modules to
// export (empty: all).
using AppExporter = std::function<errors::Result<ExportedApp>(
    std::shared_ptr<core::Logger> logger, std::shared_ptr<store::db::DB> db, int64_t height, bool forZeroHeight,
    const std::vector<std::string>& jailAllowedAddrs, std::shared_ptr<const AppOptions> opts,
    const std::vector<std::string>& modulesToExport)>;

}  // namespace framework::server::types

#endif  // FRAMEWORK_SERVER_TYPES_EXPORT_H_
