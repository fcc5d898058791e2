// export: the application state of a stopped node's home as a new genesis
// document, for restarting a chain from exported state. The chain's
// exporter produces the state; this command opens the database, calls it
// and assembles the document around its result. Nothing on disk changes
// but the output document.
#ifndef FRAMEWORK_SERVER_CMD_EXPORT_H_
#define FRAMEWORK_SERVER_CMD_EXPORT_H_

#include <memory>
#include <string>
#include <string_view>

#include "framework/cli/command.h"
#include "framework/errors/result.h"
#include "framework/server/types/export.h"
#include "framework/x/genutil/types/genesis.h"

namespace framework::server::cmd {

// The command "export". The genesis file is checked before the database
// opens; without an exporter the genesis file is copied byte for byte
// after a warning line. The document keeps the file's chain id, genesis
// time and app hash; the exported parameters give the block, evidence and
// validator sections (a missing section stays at its zero values), never
// the version, ACI or authority ones. Compact JSON without a line break on
// the output, or with "output-document" the indented document (0600) in
// that file. The database is closed before the command returns.
std::unique_ptr<cli::Command> ExportCmd(types::AppExporter appExporter, const std::string& defaultHome);

// The document `genesis` becomes for the exported state.
void ApplyExport(x::genutil::types::AppGenesis& genesis, types::ExportedApp exported);

// Valid JSON text without the white space outside its strings.
std::string CompactJSON(std::string_view json);

}  // namespace framework::server::cmd

#endif  // FRAMEWORK_SERVER_CMD_EXPORT_H_
