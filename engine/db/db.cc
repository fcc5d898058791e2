#include "engine/db/db.h"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "engine/db/goleveldb.h"
#include "engine/db/memdb.h"
#include "engine/db/pebbledb.h"
#include "framework/errors/panic.h"

namespace engine::db {

namespace fe = framework::errors;

const Error errKeyEmpty = fe::New("key cannot be empty");
const Error errValueNil = fe::New("value cannot be nil");
const Error errBatchClosed = fe::New("batch has been written or closed");

namespace {

struct Registry {
  std::mutex mu;
  std::map<BackendType, dbCreator> backends;
};

template <typename T>
Result<std::unique_ptr<DB>> AsDB(Result<std::unique_ptr<T>> r) {
  if (!r) return fe::Fail(r.error());
  return std::unique_ptr<DB>(std::move(*r));
}

Registry& TheRegistry() {
  // The built-ins are registered here rather than by static initialisers,
  // which a static library drops when nothing references them.
  static Registry* r = [] {
    auto* reg = new Registry();
    reg->backends.emplace(BackendType(GoLevelDBBackend), [](const std::string& name, const std::string& dir) {
      return AsDB(NewGoLevelDB(name, dir));
    });
    reg->backends.emplace(BackendType(MemDBBackend), [](const std::string&, const std::string&) {
      return Result<std::unique_ptr<DB>>(std::unique_ptr<DB>(NewMemDB()));
    });
    reg->backends.emplace(BackendType(PebbleDBBackend), [](const std::string& name, const std::string& dir) {
      return AsDB(NewPebbleDB(name, dir));
    });
    return reg;
  }();
  return *r;
}

}  // namespace

void registerDBCreator(const BackendType& backend, dbCreator creator) {
  auto& reg = TheRegistry();
  std::lock_guard l(reg.mu);
  reg.backends.emplace(backend, std::move(creator));
}

Result<std::unique_ptr<DB>> NewDB(const std::string& name, const BackendType& backend, const std::string& dir) {
  dbCreator creator;
  {
    auto& reg = TheRegistry();
    std::lock_guard l(reg.mu);
    auto it = reg.backends.find(backend);
    if (it == reg.backends.end()) {
      std::string names;
      for (const auto& [k, _] : reg.backends) {
        if (!names.empty()) names += ",";
        names += k;
      }
      return fe::Fail(fe::Newf("unknown db_backend {}, expected one of {}", backend, names));
    }
    creator = it->second;
  }
  auto db = creator(name, dir);
  if (!db) return fe::Fail(fe::WithCause("failed to initialize database: " + db.error().Message(), db.error()));
  if (*db == nullptr) return fe::Fail(fe::New("failed to initialize database: backend returned no database"));
  return db;
}

Error CheckKey(BytesView key) { return key.empty() ? errKeyEmpty : Error(); }

Error CheckKeyValue(BytesView key, OptView value) {
  if (key.empty()) return errKeyEmpty;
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
