// The `snapshots` command group: the state-sync snapshots of a stopped
// node's local snapshot store listed, taken from the application state,
// restored into it, deleted, and moved between machines as one portable
// archive file (`dump` writes it, `load` reads it into another store).
//
// A failed `dump` leaves its partly written file behind: `load` refuses it
// (its chunks do not hash to the record), so nothing is lost by keeping it.
#ifndef FRAMEWORK_CLIENT_SNAPSHOT_CMD_H_
#define FRAMEWORK_CLIENT_SNAPSHOT_CMD_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "framework/cli/command.h"
#include "framework/errors/result.h"
#include "framework/server/types/application.h"

namespace framework::store::snapshots {
class ReadCloser;
class Store;
}  // namespace framework::store::snapshots

namespace framework::client::snapshot {

// Entries above this are refused before they are read: six times the chunk
// size any node writes.
inline constexpr uint64_t kMaxArchiveEntryBytes = 64ull << 20;

std::unique_ptr<cli::Command> Cmd(server::types::AppCreator appCreator);

std::unique_ptr<cli::Command> ListSnapshotsCmd();
std::unique_ptr<cli::Command> RestoreSnapshotCmd(server::types::AppCreator appCreator);
std::unique_ptr<cli::Command> ExportSnapshotCmd(server::types::AppCreator appCreator);
std::unique_ptr<cli::Command> DumpArchiveCmd();
std::unique_ptr<cli::Command> LoadArchiveCmd();
std::unique_ptr<cli::Command> DeleteSnapshotCmd();

// The archive of a stored snapshot written to `path`.
errors::Error DumpArchive(store::snapshots::Store& store, uint64_t height, uint32_t format, const std::string& path);
// The archive at `path` read into the store: its chunks saved by a writer
// task while they are read. `log` gets the writer's failure line.
errors::Error LoadArchive(store::snapshots::Store& store, const std::string& path, std::ostream& log);

// A chunk reader over bytes held in memory.
std::unique_ptr<store::snapshots::ReadCloser> NewChunkReader(std::string bytes);

}  // namespace framework::client::snapshot

#endif  // FRAMEWORK_CLIENT_SNAPSHOT_CMD_H_
