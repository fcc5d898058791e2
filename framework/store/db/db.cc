#include "framework/store/db/db.h"

#include <charconv>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/store/db/goleveldb.h"
#include "framework/store/db/memdb.h"
#include "framework/store/db/pebbledb.h"

namespace framework::store::db {

const errors::Error errKeyEmpty = errors::New("key cannot be empty");
const errors::Error errValueNil = errors::New("value cannot be nil");
const errors::Error errBatchClosed = errors::New("batch has been written or closed");

std::any MapOptions::Get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  return it->second;
}

namespace {

// Reads an integer of any common type, or its decimal text.
std::optional<int64_t> AsInteger(const std::any& v) {
  if (const auto* p = std::any_cast<int>(&v)) return *p;
  if (const auto* p = std::any_cast<long>(&v)) return *p;
  if (const auto* p = std::any_cast<long long>(&v)) return *p;
  if (const auto* p = std::any_cast<unsigned>(&v)) return *p;
  if (const auto* p = std::any_cast<unsigned long>(&v)) {
    return *p > static_cast<unsigned long>(INT64_MAX) ? std::nullopt : std::optional<int64_t>(*p);
  }
  std::string_view text;
  if (const auto* p = std::any_cast<std::string>(&v)) {
    text = *p;
  } else if (const auto* p = std::any_cast<std::string_view>(&v)) {
    text = *p;
  } else if (const auto* p = std::any_cast<const char*>(&v)) {
    if (*p == nullptr) return std::nullopt;
    text = *p;
  } else {
    return std::nullopt;
  }
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

struct Registry {
  std::mutex mu;  // start-up registration may race with nothing, but keeps lookups sound
  std::map<BackendType, DBCreator> backends;
};

Registry& TheRegistry() {
  static Registry* r = [] {
    auto* reg = new Registry();
    // Built-ins are registered here rather than by static initialisers,
    // which a static library would drop when nothing references them.
    reg->backends.emplace(BackendType(GoLevelDBBackend),
                          [](const std::string& name, const std::string& dir, const Options* opts) {
                            auto r = NewGoLevelDB(name, dir, opts);
                            if (!r) return Result<std::unique_ptr<DB>>(errors::Fail(r.error()));
                            return Result<std::unique_ptr<DB>>(std::move(*r));
                          });
    reg->backends.emplace(BackendType(MemDBBackend),
                          [](const std::string&, const std::string&, const Options*) -> Result<std::unique_ptr<DB>> {
                            return std::unique_ptr<DB>(NewMemDB());
                          });
    reg->backends.emplace(BackendType(PebbleDBBackend), [](const std::string& name, const std::string& dir,
                                                           const Options* opts) { return NewPebbleDB(name, dir, opts); });
    return reg;
  }();
  return *r;
}

}  // namespace

int MaxOpenFilesOption(const Options* opts) {
  if (opts == nullptr) return 0;
  auto v = AsInteger(opts->Get("maxopenfiles"));
  if (!v || *v <= 0 || *v > INT32_MAX) return 0;
  return static_cast<int>(*v);
}

void registerDBCreator(const BackendType& backend, DBCreator creator, bool force) {
  auto& reg = TheRegistry();
  std::lock_guard<std::mutex> l(reg.mu);
  auto it = reg.backends.find(backend);
  if (it != reg.backends.end()) {
    if (force) it->second = std::move(creator);
    return;
  }
  reg.backends.emplace(backend, std::move(creator));
}

Result<std::unique_ptr<DB>> NewDB(const std::string& name, const BackendType& backend, const std::string& dir) {
  return NewDBwithOptions(name, backend, dir, nullptr);
}

Result<std::unique_ptr<DB>> NewDBwithOptions(const std::string& name, const BackendType& backend,
                                             const std::string& dir, const Options* opts) {
  DBCreator creator;
  {
    auto& reg = TheRegistry();
    std::lock_guard<std::mutex> l(reg.mu);
    auto it = reg.backends.find(backend);
    if (it == reg.backends.end()) {
      std::string names;
      for (const auto& [k, _] : reg.backends) {
        if (!names.empty()) names += ",";
        names += k;
      }
      return errors::Fail(errors::Newf("unknown db_backend {}, expected one of {}", backend, names));
    }
    creator = it->second;
  }
  auto db = creator(name, dir, opts);
  if (!db) {
    return errors::Fail(
        errors::WithCause(fmt::format("failed to initialize database: {}", db.error().Message()), db.error()));
  }
  if (*db == nullptr) return errors::Fail(errors::New("failed to initialize database: backend returned no database"));
  return db;
}

bool IsKeyInDomain(BytesView key, OptView start, OptView end) {
  if (start && key < *start) return false;
  if (end && key >= *end) return false;
  return true;
}

errors::Error CheckKey(BytesView key) { return key.empty() ? errKeyEmpty : errors::Error(); }

errors::Error CheckKeyValue(BytesView key, OptView value) {
  if (key.empty()) return errKeyEmpty;
  if (!value) return errValueNil;
  return {};
}

errors::Error CheckBounds(OptView start, OptView end) {
  if ((start && start->empty()) || (end && end->empty())) return errKeyEmpty;
  return {};
}

void PanicInvalidIterator() { throw errors::Panic(std::string(kIteratorInvalid)); }

}  // namespace framework::store::db
