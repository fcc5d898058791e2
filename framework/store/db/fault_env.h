// The fault-injecting environments of the power-loss tests live with the
// engine database, whose disk-opening helpers both adapters share
// (engine/db/fault_env.h); the framework's tests use them under these names.
#ifndef FRAMEWORK_STORE_DB_FAULT_ENV_H_
#define FRAMEWORK_STORE_DB_FAULT_ENV_H_

#include "engine/db/fault_env.h"

namespace framework::store::db {

using engine::db::FaultEnv, engine::db::FaultFileSystem, engine::db::PowerModel;

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_FAULT_ENV_H_
