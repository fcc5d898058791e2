// The reader of LevelDB's own files lives with the engine database, whose
// disk-opening helpers both adapters share (engine/db/leveldb_recovery.h);
// the framework's tests use it under this name.
#ifndef FRAMEWORK_STORE_DB_LEVELDB_RECOVERY_H_
#define FRAMEWORK_STORE_DB_LEVELDB_RECOVERY_H_

#include "engine/db/leveldb_recovery.h"

namespace framework::store::db::leveldb_recovery {

using engine::db::leveldb_recovery::ApplyManifest, engine::db::leveldb_recovery::Crc32c,
    engine::db::leveldb_recovery::Manifest, engine::db::leveldb_recovery::ReadLogRecords,
    engine::db::leveldb_recovery::RefuseForgottenTables;

}  // namespace framework::store::db::leveldb_recovery

#endif  // FRAMEWORK_STORE_DB_LEVELDB_RECOVERY_H_
