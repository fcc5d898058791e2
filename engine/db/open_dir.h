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
#ifndef ENGINE_DB_OPEN_DIR_H_
#define ENGINE_DB_OPEN_DIR_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "framework/errors/result.h"

namespace engine::db {

enum class DirOpen {
  kCreate,  // absent, empty or left by an interrupted creation: create the database
  kOpen,    // CURRENT is there: open the database, never create it
};

// Decides how to open the database directory `path` (it need not exist)
// and clears what an interrupted creation left. Refusal: "database
// directory <path> is not empty but has no CURRENT file: refusing to create
// a new database over it (<name> is not left by an interrupted creation)";
// a file-system failure: "open database <path>: <reason>".
framework::errors::Result<DirOpen> PrepareDatabaseDir(const std::string& path);

// Table files a damaged MANIFEST forgot. The engines trust their MANIFEST:
// a table it does not list is taken for the leftover of an interrupted
// flush or compaction, or for one already replaced, and is deleted at open.
// A MANIFEST that lost its last records (cut short, or damaged) forgets the
// tables they listed. That loss shows: the state the remaining records build
// replays the write-ahead logs from its log number on, and the log of that
// number is gone, which never happens otherwise, since a log is deleted only
// after a record moved the log number past it. Every table file numbered
// above that log that the MANIFEST does not list then came after it, listed
// by the lost records or written by work they recorded, and is returned
// (sorted). `names` are the directory's file names, `listed` the table
// numbers the MANIFEST lists, `logNumber` its log number (0: none yet).
std::vector<std::string> ForgottenTables(const std::vector<std::string>& names, const std::set<uint64_t>& listed,
                                         uint64_t logNumber);

// The refusal of an open that would delete forgotten tables: "refusing to
// open database <path>: its MANIFEST has lost records (write-ahead log
// <logNumber> it starts from is gone) and no longer lists table files
// <files>, which opening would delete". No error for an empty list.
framework::errors::Error ForgottenTablesError(const std::string& path, uint64_t logNumber,
                                              const std::vector<std::string>& files);

}  // namespace engine::db

#endif  // ENGINE_DB_OPEN_DIR_H_
