// The two callbacks the node's server commands build the application with.
#ifndef CMD_QUORVANED_CMD_APP_H_
#define CMD_QUORVANED_CMD_APP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "framework/core/logger.h"
#include "framework/errors/result.h"
#include "framework/server/types/app_options.h"
#include "framework/server/types/export.h"
#include "framework/store/db/db.h"

namespace cmd::quorvaned::cmd {

// The application over `db` with its latest state loaded and the BaseApp
// options the settings give (framework::server::DefaultBaseappOptions).
// Failures end the process, as application construction does.
std::unique_ptr<app::App> NewApp(std::shared_ptr<framework::core::Logger> logger,
                                 std::shared_ptr<framework::store::db::DB> db,
                                 std::shared_ptr<const framework::server::types::AppOptions> opts);

// The state export at `height` (-1: the latest). In order: "home" must be a
// non-empty text ("application home not set"); the options must be the
// server's configuration reader; then the application is built (loading
// exactly that version when a height is given, whose load error is
// returned as it is) and exported.
framework::errors::Result<framework::server::types::ExportedApp> AppExport(
    std::shared_ptr<framework::core::Logger> logger, std::shared_ptr<framework::store::db::DB> db, int64_t height,
    bool forZeroHeight, const std::vector<std::string>& jailAllowedAddrs,
    std::shared_ptr<const framework::server::types::AppOptions> opts, const std::vector<std::string>& modulesToExport);

}  // namespace cmd::quorvaned::cmd

#endif  // CMD_QUORVANED_CMD_APP_H_
