// The trusted store over an engine database, under a key prefix: each block
// at "lb/<prefix>/<height in 20 digits>" (so key order is height order) as
// the light block's protobuf encoding, and the count of stored blocks at
// "size" (no prefix: stores of several prefixes in one database share it),
// two bytes little-endian.
//
// Saves and deletes hold the write lock across their whole batch, so the
// stored blocks and the persisted count change together; the count rises
// only for a height not yet stored and falls only for one that is. Reads of
// blocks and heights take no lock and rely on the database's own
// consistency. Prune deletes without the lock and takes it only to lower
// and persist the count.
#ifndef ENGINE_LIGHT_STORE_DB_DB_H_
#define ENGINE_LIGHT_STORE_DB_DB_H_

#include <memory>
#include <shared_mutex>
#include <string>

#include "engine/db/db.h"
#include "engine/light/store/store.h"

namespace engine::light::store::db {

// `prefix` must not contain "/": blocks under such a prefix can be read by
// height but are invisible to first, last, before and prune.
StorePtr New(std::shared_ptr<engine::db::DB> db, std::string prefix);

}  // namespace engine::light::store::db

#endif  // ENGINE_LIGHT_STORE_DB_DB_H_
