/*
 * Turns loosely typed application settings into the values a node starts with. The Cast functions
 * each read one key and fall back to an empty or zero value when it is missing or unreadable, so a
 * bad number is not told apart from an unset one. The store and pruning helpers build on them and
 * report failure as a Result. DefaultBaseappOptions combines these pieces into the list of BaseApp
 * options and, having no error return, throws a Panic on the first setting it rejects.
 */
#include "framework/server/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/store/cache/cache.h"
#include "framework/types/dec_coin.h"
#include "framework/types/mempool/mempool.h"
#include "framework/types/mempool/sender_nonce.h"
#include "framework/x/genutil/types/genesis.h"

namespace framework::server {

namespace {

// Text of only white space has no first kept character, so it becomes empty before e is used; "
// True\n" becomes "true". The cast to unsigned char matters because std::tolower is undefined for
// negative char values.
std::string lowerTrim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

[[noreturn]] void fail(const std::string& message) { throw errors::Panic(errors::New(message)); }

}  // namespace

// The pointer form of std::any_cast gives null unless the stored type matches exactly, hence one
// attempt for each type. A missing key, or a type not tried here such as double, ends as the empty
// string.
std::string CastString(const types::AppOptions& opts, std::string_view key) {
  std::any v = opts.Get(key);
  if (const auto* s = std::any_cast<std::string>(&v)) return *s;
  if (const auto* s = std::any_cast<const char*>(&v)) return *s;
  if (const auto* n = std::any_cast<int64_t>(&v)) return std::to_string(*n);
  if (const auto* n = std::any_cast<uint64_t>(&v)) return std::to_string(*n);
  if (const auto* n = std::any_cast<int>(&v)) return std::to_string(*n);
  if (const auto* b = std::any_cast<bool>(&v)) return *b ? "true" : "false";
  return "";
}

// Whatever is not a bool is judged by its text, so the integer 1 and " TRUE " are true, while 2
// and "yes" are false.
bool CastBool(const types::AppOptions& opts, std::string_view key) {
  std::any v = opts.Get(key);
  if (const auto* b = std::any_cast<bool>(&v)) return *b;
  const std::string s = lowerTrim(CastString(opts, key));
  return s == "true" || s == "1" || s == "t";
}

// Negative integers become 0 instead of wrapping to huge values. Other types go through their
// text, which must be a whole decimal number.
uint64_t CastUint64(const types::AppOptions& opts, std::string_view key) {
  std::any v = opts.Get(key);
  if (const auto* n = std::any_cast<uint64_t>(&v)) return *n;
  if (const auto* n = std::any_cast<int64_t>(&v)) return *n < 0 ? 0 : static_cast<uint64_t>(*n);
  if (const auto* n = std::any_cast<int>(&v)) return *n < 0 ? 0 : static_cast<uint64_t>(*n);
  const std::string s = lowerTrim(CastString(opts, key));
  // strtoull accepts a minus sign and would turn "-1" into 18446744073709551615, so negative text
  // is stopped here.
  if (s.empty() || s.front() == '-') return 0;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would make
  // a good number look bad.
  errno = 0;
  char* end = nullptr;
  unsigned long long n = std::strtoull(s.c_str(), &end, 10);
  // The whole text has to be consumed: "10" passes, while "10s" and "0x10" stop at a letter and
  // give 0, as does an overflow.
  if (errno != 0 || *end != '\0') return 0;
  return n;
}

int64_t CastInt64(const types::AppOptions& opts, std::string_view key) {
  std::any v = opts.Get(key);
  if (const auto* n = std::any_cast<int64_t>(&v)) return *n;
  if (const auto* n = std::any_cast<int>(&v)) return *n;
  if (const auto* n = std::any_cast<uint64_t>(&v)) {
    // An unsigned value above the int64 range gives 0, not a negative number; for mempool.max-txs
    // a negative number would select a different mempool.
    return *n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(*n);
  }
  const std::string s = lowerTrim(CastString(opts, key));
  if (s.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return 0;
  return n;
}

// A stored list is returned untouched. Single text is split without empty items, so "a, b,,c"
// gives a, b and c.
std::vector<std::string> CastStringSlice(const types::AppOptions& opts, std::string_view key) {
  std::any v = opts.Get(key);
  if (const auto* l = std::any_cast<std::vector<std::string>>(&v)) return *l;
  // One text: split at white space, and at the commas a list setting is
  // carried with.
  std::vector<std::string> out;
  std::string cur;
  for (char c : CastString(opts, key)) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next item is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The key app-db-backend wins over db_backend, and goleveldb is used when both are empty. Names
// are compared exactly, without trimming or lowering case; the three refused ones throw.
std::string GetAppDBBackend(const types::AppOptions& opts) {
  std::string backend = CastString(opts, "app-db-backend");
  if (backend.empty()) backend = CastString(opts, "db_backend");
  if (backend == "cleveldb" || backend == "badgerdb" || backend == "boltdb") {
    fail(fmt::format("invalid app-db-backend {:?}, use {:?}, {:?}, {:?} instead", backend, "goleveldb", "pebbledb",
                     "rocksdb"));
  }
  return backend.empty() ? std::string(store::db::GoLevelDBBackend) : backend;
}

errors::Result<std::unique_ptr<store::db::DB>> OpenDB(const std::string& root, const std::string& backend) {
  return store::db::NewDB("application", backend, root + "/data");
}

errors::Result<std::unique_ptr<store::db::DB>> OpenDBForReading(const std::string& root, const std::string& backend) {
  store::db::MapOptions opts;
  opts.Set(std::string(store::db::kReadOnlyOption), true);
  return store::db::NewDBwithOptions("application", backend, root + "/data", &opts);
}

errors::Result<std::unique_ptr<store::snapshots::Store>> GetSnapshotStore(const types::AppOptions& opts) {
  // Joined as paths: without a home the store is under the working
  // directory, never at the file system's root.
  const std::string dir = (std::filesystem::path(CastString(opts, "home")) / "data" / "snapshots").string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Creation is subject to the process umask, so the mode is set explicitly afterwards, also on a
  // directory that already existed. Both steps share ec, and the check below covers either
  // failure.
  if (!ec) std::filesystem::permissions(dir, static_cast<std::filesystem::perms>(0744), ec);
  if (ec) return errors::Fail(errors::Newf("failed to create snapshots directory: mkdir {}: {}", dir, ec.message()));
  auto db = store::db::NewDB("metadata", GetAppDBBackend(opts), dir);
  if (!db) return errors::Fail(db.error());
  return store::snapshots::NewStore(std::shared_ptr<store::db::DB>(std::move(*db)), dir);
}

// The name is matched without regard to case or surrounding blanks, and an empty one is an unknown
// strategy. The keep-recent and interval settings are read only for the custom strategy. The
// custom argument may be null; it is written only when validation fails, giving the caller the
// rejected values beside the error.
errors::Result<store::pruning::PruningOptions> GetPruningOptionsFromFlags(const types::AppOptions& opts,
                                                                         store::pruning::PruningOptions* custom) {
  const std::string strategy = lowerTrim(CastString(opts, "pruning"));
  namespace p = store::pruning;
  if (strategy == p::PruningOptionDefault || strategy == p::PruningOptionNothing ||
      strategy == p::PruningOptionEverything) {
    return p::NewPruningOptionsFromString(strategy);
  }
  if (strategy == p::PruningOptionCustom) {
    auto o = p::NewCustomPruningOptions(CastUint64(opts, "pruning-keep-recent"), CastUint64(opts, "pruning-interval"));
    if (auto err = o.Validate()) {
      if (custom) *custom = o;
      return errors::Fail(errors::Wrap(err, "invalid custom pruning options"));
    }
    return o;
  }
  return errors::Fail(errors::Newf("unknown pruning strategy {}", strategy));
}

// Besides reading settings this touches the disk: it may read the genesis file, and it creates the
// snapshot directory and opens its database. Pruning and the chain id are settled first, so an
// error in either throws before that directory is made.
std::vector<baseapp::BaseAppOption> DefaultBaseappOptions(const types::AppOptions& opts) {
  // Stays null unless inter-block-cache is on, and is handed to SetInterBlockCache either way.
  std::shared_ptr<store::types::MultiStorePersistentCache> cache;
  if (CastBool(opts, "inter-block-cache")) cache = store::cache::NewCommitKVStoreCacheManager(1000);

  auto pruning = GetPruningOptionsFromFlags(opts);
  if (!pruning) fail(pruning.error().Message());

  const std::string home = CastString(opts, "home");
  std::string chain_id = CastString(opts, "chain-id");
  // The genesis file is opened only when no chain id is configured.
  if (chain_id.empty()) {
    std::string rel = "config/genesis.json";
    std::any g = opts.Get("genesis_file");
    if (const auto* s = std::any_cast<std::string>(&g); s && !s->empty()) rel = *s;
    // An absolute path is used as it is, as the engine's GenesisFile does;
    // a relative one lies under the home.
    std::string path = rel;
    // rel is never empty here, so front() is valid. Home "/n" and "/n/" both give
    // "/n/config/genesis.json"; an empty home leaves the path relative to the working directory.
    if (rel.front() != '/') path = home.empty() || home.back() == '/' ? home + rel : home + "/" + rel;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(fmt::format("open {}: {}", path, std::strerror(errno)));
    x::genutil::types::FDReader reader(fd, path);
    auto id = x::genutil::types::ParseChainIDFromGenesis(reader);
    ::close(fd);
    if (!id) fail("failed to parse chain-id from genesis file: " + id.error().Message());
    chain_id = *id;
  }

  auto snapshots = GetSnapshotStore(opts);
  if (!snapshots) fail(snapshots.error().Message());
  const uint64_t interval = CastUint64(opts, "state-sync.snapshot-interval");
  // Clamped to the uint32 maximum when passed on below; a bare cast would turn 4294967296 into 0.
  const uint64_t keep = CastUint64(opts, "state-sync.snapshot-keep-recent");
  if (interval > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail("interval must not exceed max int64");

  std::shared_ptr<framework::types::mempool::Mempool> pool;
  const int64_t max_txs = CastInt64(opts, "mempool.max-txs");
  // Only a negative setting picks the no-op mempool. An unset or unreadable one reads as 0 and
  // takes the other branch with a cap of 0.
  if (max_txs < 0) {
    pool = std::make_shared<framework::types::mempool::NoOpMempool>();
  } else {
    // Limits the cap to the int range: 3000000000 becomes 2147483647, where a plain cast would
    // typically give a negative number.
    const int cap = max_txs > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(max_txs);
    pool = std::make_shared<framework::types::mempool::SenderNonceMempool>(
        std::vector<framework::types::mempool::SenderNonceOption>{framework::types::mempool::SenderNonceMaxTxOpt(cap)});
  }

  const std::string min_gas = CastString(opts, "minimum-gas-prices");
  // The parsed coins are discarded; parsing only rejects bad text early, and SetMinGasPrices
  // receives the original string.
  if (auto parsed = framework::types::ParseDecCoins(min_gas); !parsed) {
    fail(fmt::format("invalid minimum gas prices: {}", parsed.error().Message()));
  }

  uint64_t query_gas = CastUint64(opts, "query-gas-limit");
  // Zero, which also stands for an unset or unreadable setting, becomes the largest uint64, so it
  // does not act as a limit of no gas.
  if (query_gas == 0) query_gas = std::numeric_limits<uint64_t>::max();

  std::shared_ptr<store::snapshots::Store> snapshot_store(std::move(*snapshots));
  return {
      baseapp::SetPruning(*pruning),
      baseapp::SetMinGasPrices(min_gas),
      baseapp::SetHaltHeight(CastUint64(opts, "halt-height")),
      baseapp::SetHaltTime(CastUint64(opts, "halt-time")),
      baseapp::SetMinRetainBlocks(CastUint64(opts, "min-retain-blocks")),
      baseapp::SetInterBlockCache(cache),
      baseapp::SetTrace(CastBool(opts, "trace")),
      baseapp::SetIndexEvents(CastStringSlice(opts, "index-events")),
      baseapp::SetSnapshot(snapshot_store, store::snapshots::types::NewSnapshotOptions(
                                               interval, static_cast<uint32_t>(std::min<uint64_t>(keep, UINT32_MAX)))),
      baseapp::SetVARNELCacheSize(static_cast<int>(CastInt64(opts, "varnel-cache-size"))),
      baseapp::SetVARNELDisableFastNode(CastBool(opts, "varnel-disable-fastnode")),
      baseapp::SetVARNELSyncPruning(CastBool(opts, "varnel-sync-pruning")),
      baseapp::SetMempool(pool),
      baseapp::SetChainID(chain_id),
      baseapp::SetQueryGasLimit(query_gas),
  };
}

}  // namespace framework::server
