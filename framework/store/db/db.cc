/*
 * Opens databases by backend name and reads the loosely typed options that backends consult. NewDB
 * forwards to NewDBwithOptions, which asks one process-wide registry; registerDBCreator adds to
 * that same registry. The option readers report no errors: a value of an unexpected type reads as
 * 0 or false.
 */
#include "framework/store/db/db.h"

#include <charconv>
#include <cstdint>

#include "engine/db/registry.h"
#include "framework/store/db/goleveldb.h"
#include "framework/store/db/memdb.h"
#include "framework/store/db/pebbledb.h"

namespace framework::store::db {

std::any MapOptions::Get(std::string_view key) const {
  // The map's transparent comparator lets a string_view be looked up without building a
  // std::string.
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  return it->second;
}

namespace {

// Reads an integer of any common type, or its decimal text.
std::optional<int64_t> AsInteger(const std::any& v) {
  // The pointer form of any_cast matches the exact stored type and gives null otherwise, so each
  // integer type needs its own test; a short or a bool ends as nullopt.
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
  // from_chars stops at the first character it can't use: "12x" parses as 12 with ptr on the x, so
  // the end check rejects it. Empty text fails through ec.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

using Registry = engine::db::BackendRegistry<DB, const Options*>;

// The static is initialised once, even under concurrent first calls, and is never deleted, so it
// stays usable during static destruction.
Registry& TheRegistry() {
  // Built-ins are registered here rather than by static initialisers,
  // which a static library would drop when nothing references them.
  static Registry* r = new Registry({
      {BackendType(GoLevelDBBackend),
       [](const std::string& name, const std::string& dir, const Options* opts) -> Result<std::unique_ptr<DB>> {
         return NewGoLevelDB(name, dir, opts);
       }},
      {BackendType(MemDBBackend),
       [](const std::string&, const std::string&, const Options*) -> Result<std::unique_ptr<DB>> {
         return NewMemDB();
       }},
      {BackendType(PebbleDBBackend), [](const std::string& name, const std::string& dir,
                                        const Options* opts) { return NewPebbleDB(name, dir, opts); }},
  });
  return *r;
}

}  // namespace

int MaxOpenFilesOption(const Options* opts) {
  if (opts == nullptr) return 0;
  auto v = AsInteger(opts->Get("maxopenfiles"));
  // Without the upper bound the cast could narrow a huge value to a plausible one, such as
  // 4294967297 to 1.
  if (!v || *v <= 0 || *v > INT32_MAX) return 0;
  return static_cast<int>(*v);
}

bool ReadOnlyOption(const Options* opts) {
  if (opts == nullptr) return false;
  const std::any v = opts->Get(kReadOnlyOption);
  // Only a stored bool counts; the int 1 or the text "true" gives false.
  const auto* p = std::any_cast<bool>(&v);
  return p != nullptr && *p;
}

void registerDBCreator(const BackendType& backend, DBCreator creator, bool force) {
  TheRegistry().Register(backend, std::move(creator), force);
}

Result<std::unique_ptr<DB>> NewDB(const std::string& name, const BackendType& backend, const std::string& dir) {
  return NewDBwithOptions(name, backend, dir, nullptr);
}

Result<std::unique_ptr<DB>> NewDBwithOptions(const std::string& name, const BackendType& backend,
                                             const std::string& dir, const Options* opts) {
  return TheRegistry().Open(backend, name, dir, opts);
}

bool IsKeyInDomain(BytesView key, OptView start, OptView end) {
  if (start && key < *start) return false;
  // End is exclusive: in [05, 06) the key 05 00 passes and 06 does not. Equal bounds admit
  // nothing.
  if (end && key >= *end) return false;
  return true;
}

}  // namespace framework::store::db
