// Migration of app.toml and client.toml to the key layout of an earlier
// framework release, keeping the user's values and comments, and the checks
// and the write that follow an edit.
#ifndef FRAMEWORK_PLENVO_MIGRATE_H_
#define FRAMEWORK_PLENVO_MIGRATE_H_

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/libs/tempfile/tempfile.h"
#include "framework/errors/result.h"
#include "framework/plenvo/document/document.h"

namespace framework::plenvo {

// The file at `path` as a document: "failed to open %q: <cause>", or the
// parser's error as it is.
errors::Result<document::Document> LoadConfig(const std::string& path);

// The built-in default file of a version and a type ("app" or "client", in
// any case):
//   unsupported config type: %q
//   failed to read file: <cause>. This file should have been included in plenvo
errors::Result<document::Document> LoadLocalConfig(const std::string& version, const std::string& type);

using Loader = std::function<errors::Result<document::Document>(const std::string& version, const std::string& type)>;

// The plan that turns `doc` into the target's key layout: remove every
// section and key the target lacks (a section's keys go with it), add every
// section and key it has that `doc` lacks, at the target's value with its
// comments; other values stay. The plan edits `doc` itself. A target file
// the loader cannot give fails with
//   failed to parse file: <cause>. This file should have been valid
errors::Result<document::Plan> PlanBuilder(document::Document& doc, const std::string& to, const std::string& type,
                                           const Loader& loader);

// An empty plan; writes "no migration needed to <to>\n" to `out`.
document::Plan NoPlan(document::Document& doc, const std::string& to, const std::string& type, std::ostream& out);

// The plan builder of each version a file can be migrated to.
using MigrationFunc = std::function<errors::Result<document::Plan>(document::Document& doc, const std::string& to,
                                                                   const std::string& type)>;
const std::map<std::string, MigrationFunc>& Migrations();

// Applies the plan (logging the steps to `log` when given), formats the
// document, checks it with CheckValid under the configuration path unless
// `skip_validate`, and writes it: to `output_path` by a synced replacement
// with mode 0600 through `fs` (a target that exists and is no regular file
// is refused), so that a power loss leaves the old file or the new one, or
// to `stdout` when `output_path` is empty. Nothing is written when any step
// fails:
//   empty input configuration path
//   updating %q: <cause>
//   updated config is invalid: <cause>
//   target exists and is not a regular file
errors::Error Upgrade(std::ostream* log, const document::Plan& plan, document::Document& doc,
                      const std::string& config_path, bool skip_validate, const std::string& output_path,
                      std::ostream& stdout_stream,
                      engine::libs::tempfile::FileLayer* fs = engine::libs::tempfile::PosixFileLayer());

// Whether the bytes are a valid configuration of the file's kind (by its
// name's ending): any app.toml that is TOML; a client.toml with a chain id;
// config.toml is not supported:
//   reading config: <cause>
//   failed to unmarshal as client config: <cause>
//   client config invalid: chain-id is empty
//   zarvik config is not supported
//   unknown config: <name>
errors::Error CheckValid(const std::string& file_name, std::string_view bytes);

}  // namespace framework::plenvo

#endif  // FRAMEWORK_PLENVO_MIGRATE_H_
