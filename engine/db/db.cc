/*
 * Maps backend names to functions that open a database, and holds the argument checks and the
 * iterator panic that the backends share. NewDB and registerDBCreator both go through one table,
 * which already holds the three built-in backends when it is first reached.
 */
#include "engine/db/db.h"

#include <cstdio>

#include <fmt/format.h>

#include "engine/db/goleveldb.h"
#include "engine/db/memdb.h"
#include "engine/db/pebbledb.h"
#include "engine/db/registry.h"
#include "framework/errors/panic.h"

namespace engine::db {

namespace fe = framework::errors;

const Error errKeyEmpty = fe::New("key cannot be empty");
const Error errValueNil = fe::New("value cannot be nil");
const Error errBatchClosed = fe::New("batch has been written or closed");

namespace {

using Registry = BackendRegistry<DB>;

// Built on first use and never deleted, so code that runs during program exit can still reach it.
Registry& TheRegistry() {
  // The built-ins are registered here rather than by static initialisers,
  // which a static library drops when nothing references them.
  static Registry* r = new Registry({
      {BackendType(GoLevelDBBackend),
       [](const std::string& name, const std::string& dir) -> Result<std::unique_ptr<DB>> {
         return NewGoLevelDB(name, dir);
       }},
      {BackendType(MemDBBackend),
       [](const std::string&, const std::string&) -> Result<std::unique_ptr<DB>> { return NewMemDB(); }},
      {BackendType(PebbleDBBackend),
       [](const std::string& name, const std::string& dir) -> Result<std::unique_ptr<DB>> {
         return NewPebbleDB(name, dir);
       }},
  });
  return *r;
}

}  // namespace

void registerDBCreator(const BackendType& backend, dbCreator creator) {
  // Reaching the table puts the built-ins in first, so a creator offered later as "memdb" finds
  // the name taken.
  TheRegistry().Register(backend, std::move(creator), false);
}

Result<std::unique_ptr<DB>> NewDB(const std::string& name, const BackendType& backend, const std::string& dir) {
  return TheRegistry().Open(backend, name, dir);
}

Error CheckKey(BytesView key) { return key.empty() ? errKeyEmpty : Error(); }

Error CheckKeyValue(BytesView key, OptView value) {
  // The key is judged first: an empty key with an absent value gives errKeyEmpty.
  if (key.empty()) return errKeyEmpty;
  // Tests presence, not length, so a present empty value passes.
  if (!value) return errValueNil;
  return {};
}

Error CheckBounds(OptView start, OptView end) {
  if ((start && start->empty()) || (end && end->empty())) return errKeyEmpty;
  return {};
}

void PanicInvalidIterator() { throw fe::Panic(std::string("iterator is invalid")); }

void PrintEntry(BytesView key, BytesView value) {
  fmt::print("[{}]:\t[{}]\n", framework::core::HexUpper(key), framework::core::HexUpper(value));
}

}  // namespace engine::db
