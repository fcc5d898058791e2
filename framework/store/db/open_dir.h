// The directory of a file-based database, looked at before its engine runs.
//
// Both on-disk backends ("goleveldb", "pebbledb") keep a database in one
// directory whose CURRENT file names the engine's MANIFEST. Without CURRENT
// an engine told to create the database starts a new one there and deletes
// every file it does not know, so a database is created only where nothing
// can be lost:
//   - an absent or empty directory;
//   - a creation cut short: no CURRENT, and only what an engine writes
//     before it during a first open (LOCK, LOG and its older copies,
//     IDENTITY, MANIFEST-*, OPTIONS-*, temporary *.dbtmp files and empty
//     write-ahead logs *.log). No table and no logged write can be among
//     them, so the creation is run again: the leftovers are removed (the
//     LOCK, which the engine takes, and the LOG files stay) and the engine
//     creates the database as in an empty directory.
// Anything else without CURRENT (a table file, a log holding records, any
// other file, a directory) is refused and nothing in it is touched.
#ifndef FRAMEWORK_STORE_DB_OPEN_DIR_H_
#define FRAMEWORK_STORE_DB_OPEN_DIR_H_

#include <string>

#include "framework/errors/result.h"

namespace framework::store::db {

enum class DirOpen {
  kCreate,  // absent, empty or left by an interrupted creation: create the database
  kOpen,    // CURRENT is there: open the database, never create it
};

// Decides how to open the database directory `path` (it need not exist)
// and clears what an interrupted creation left. Refusal: "database
// directory <path> is not empty but has no CURRENT file: refusing to create
// a new database over it (<name> is not left by an interrupted creation)";
// a file-system failure: "open database <path>: <reason>".
errors::Result<DirOpen> PrepareDatabaseDir(const std::string& path);

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_OPEN_DIR_H_
