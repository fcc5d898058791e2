/*
 * Builds the application for the node's server commands, either to run or to export its state.
 * Both callbacks hand the logger and the database over to app::App::New, and its third argument
 * says whether the latest state is loaded during construction. AppExport checks its options before
 * it builds anything, so a refused call leaves the database untouched.
 */
#include "cmd/Quorvaned/cmd/app.h"

#include <typeinfo>

#include "framework/server/context.h"
#include "framework/server/options.h"

namespace cmd::quorvaned::cmd {

std::unique_ptr<app::App> NewApp(std::shared_ptr<framework::core::Logger> logger,
                                 std::shared_ptr<framework::store::db::DB> db,
                                 std::shared_ptr<const framework::server::types::AppOptions> opts) {
  // The base options are read before the next statement moves opts away.
  auto base_options = framework::server::DefaultBaseappOptions(*opts);
  return app::App::New(std::move(logger), std::move(db), true, std::move(opts), std::move(base_options));
}

framework::errors::Result<framework::server::types::ExportedApp> AppExport(
    std::shared_ptr<framework::core::Logger> logger, std::shared_ptr<framework::store::db::DB> db, int64_t height,
    bool forZeroHeight, const std::vector<std::string>& jailAllowedAddrs,
    std::shared_ptr<const framework::server::types::AppOptions> opts, const std::vector<std::string>& modulesToExport) {
  // Null options give an empty value here and fail as a missing home, so the dereference further
  // down never meets a null pointer.
  std::any home = opts ? opts->Get("home") : std::any();
  const auto* text = std::any_cast<std::string>(&home);
  if (text == nullptr || text->empty()) return framework::errors::Fail(framework::errors::New("application home not set"));
  if (dynamic_cast<const framework::server::ViperAppOptions*>(opts.get()) == nullptr) {
    const auto& given = *opts;
    return framework::errors::Fail(framework::errors::Newf(
        "appOpts is not the server's configuration reader, got {}", typeid(given).name()));
  }
  std::unique_ptr<app::App> a;
  if (height == -1) {
    a = app::App::New(std::move(logger), std::move(db), true, opts);
  } else {
    // The latest state stays unloaded, so that LoadVersion alone picks the version: height 5 loads
    // version 5 or returns its error.
    a = app::App::New(std::move(logger), std::move(db), false, opts);
    if (auto err = a->Base().LoadVersion(height)) return framework::errors::Fail(err);
  }
  return a->ExportAppStateAndValidators(forZeroHeight, jailAllowedAddrs, modulesToExport);
}

}  // namespace cmd::quorvaned::cmd
