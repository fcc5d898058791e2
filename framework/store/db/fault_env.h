// The fault-injection environment of the power-loss tests lives with the
// engine database, whose disk-opening helpers both adapters share
// (engine/db/fault_env.h); the framework's tests use it under this name.
#ifndef FRAMEWORK_STORE_DB_FAULT_ENV_H_
#define FRAMEWORK_STORE_DB_FAULT_ENV_H_

#include "engine/db/fault_env.h"

namespace framework::store::db {

using FaultEnv = engine::db::FaultEnv;

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_FAULT_ENV_H_
