// How a database directory is opened lives with the engine database, whose
// disk-opening helpers both adapters share (engine/db/open_dir.h); the
// framework's tests use it under these names.
#ifndef FRAMEWORK_STORE_DB_OPEN_DIR_H_
#define FRAMEWORK_STORE_DB_OPEN_DIR_H_

#include "engine/db/open_dir.h"

namespace framework::store::db {

using engine::db::DirOpen, engine::db::ForgottenTables, engine::db::ForgottenTablesError,
    engine::db::PrepareDatabaseDir;

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_OPEN_DIR_H_
