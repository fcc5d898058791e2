// The application's construction options, read from the node's settings
// (flags, environment, app.toml, config.toml) through AppOptions: pruning,
// the database backend and the application database, the snapshot store,
// and the ordered BaseApp options the application is built with.
//
// A setting is read leniently: a number or a boolean may be stored as text
// ("10", "true"); an unset or unconvertible value reads as empty, zero or
// false. Failures while the options are built end the process (they throw a
// Panic with the message), as a start-up configuration error must.
#ifndef FRAMEWORK_SERVER_OPTIONS_H_
#define FRAMEWORK_SERVER_OPTIONS_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/errors/result.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "framework/store/pruning/options.h"
#include "framework/store/snapshots/store.h"

namespace framework::server {

// "app-db-backend", else "db_backend", else "goleveldb". "cleveldb",
// "badgerdb" and "boltdb" end the process with
//   invalid app-db-backend "<name>", use "goleveldb", "pebbledb", "rocksdb" instead
std::string GetAppDBBackend(const types::AppOptions& opts);

// The database "application" in <root>/data.
errors::Result<std::unique_ptr<store::db::DB>> OpenDB(const std::string& root, const std::string& backend);
// The same database opened for reading only, for commands that must leave
// a stopped node's store as it is (store::db::kReadOnlyOption).
errors::Result<std::unique_ptr<store::db::DB>> OpenDBForReading(const std::string& root, const std::string& backend);

// <home>/data/snapshots over its "metadata" database: "failed to create
// snapshots directory: <cause>". The directory keeps mode 0744 (others may
// read it): snapshots hold only the chain's public state, served to peers.
errors::Result<std::unique_ptr<store::snapshots::Store>> GetSnapshotStore(const types::AppOptions& opts);

// "pruning" (lower-cased): default, nothing, everything; custom with
// "pruning-keep-recent" and "pruning-interval", checked ("invalid custom
// pruning options: <cause>", the options returned beside the error); any
// other word "unknown pruning strategy <word>".
errors::Result<store::pruning::PruningOptions> GetPruningOptionsFromFlags(const types::AppOptions& opts,
                                                                         store::pruning::PruningOptions* custom = nullptr);

// The fifteen options in order: pruning, minimum gas prices, halt height,
// halt time, minimum retained blocks, inter-block cache, trace, indexed
// events, snapshots, tree cache size, fast-node switch, synchronous tree
// pruning, mempool ("mempool.max-txs": below 0 none kept, else a
// sender-nonce pool of that capacity, 0 unbounded), chain id ("chain-id",
// else the genesis file's: "genesis_file" when it is a non-empty string, an
// absolute path as it is and a relative one under "home", else
// <home>/config/genesis.json) and query gas limit (0: unbounded).
std::vector<baseapp::BaseAppOption> DefaultBaseappOptions(const types::AppOptions& opts);

// Lenient readers of one setting.
std::string CastString(const types::AppOptions& opts, std::string_view key);
bool CastBool(const types::AppOptions& opts, std::string_view key);
uint64_t CastUint64(const types::AppOptions& opts, std::string_view key);
int64_t CastInt64(const types::AppOptions& opts, std::string_view key);
std::vector<std::string> CastStringSlice(const types::AppOptions& opts, std::string_view key);

}  // namespace framework::server

#endif  // FRAMEWORK_SERVER_OPTIONS_H_
