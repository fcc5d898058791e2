// What the LevelDB engine will recover from a database directory, read from
// the database's own files before the engine opens it: the table files its
// MANIFEST lists and the log number it replays the write-ahead logs from.
// With them an open that would delete tables a damaged MANIFEST forgot is
// refused (open_dir.h, ForgottenTables).
//
// The files are read with the engine's environment. Records are checked
// against their CRC-32C checksums; reading stops at the first damaged one,
// as the engine's recovery does (which then reports the damage itself).
#ifndef ENGINE_DB_LEVELDB_RECOVERY_H_
#define ENGINE_DB_LEVELDB_RECOVERY_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/errors.h"

namespace leveldb {
class Env;
}

namespace engine::db::leveldb_recovery {

// CRC-32C (Castagnoli), as the engine's log records carry it.
uint32_t Crc32c(std::string_view data);

// The records of a file in the engine's log format (MANIFEST and
// write-ahead logs), in order, up to the end or the first damaged record.
std::vector<std::string> ReadLogRecords(std::string_view file);

// The state the MANIFEST's records build.
struct Manifest {
  std::map<uint64_t, int> liveTables;  // file number -> level
  uint64_t logNumber = 0;
};
// Applies the MANIFEST's records in order; false at a record that does not
// decode (the state then holds the records before it).
bool ApplyManifest(const std::vector<std::string>& records, Manifest* out);

// The refusal of an open that would delete tables a damaged MANIFEST
// forgot, naming them; no error when there are none, or when the files
// cannot be read (the engine reports that itself).
framework::errors::Error RefuseForgottenTables(leveldb::Env& env, const std::string& path);

}  // namespace engine::db::leveldb_recovery

#endif  // ENGINE_DB_LEVELDB_RECOVERY_H_
