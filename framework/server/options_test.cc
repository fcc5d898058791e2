/*
 * Checks what raw settings turn into: a backend name, pruning options, a snapshot store and a
 * configured BaseApp. Table tests call one option function per row and compare its value or the
 * exact text of its failure. The fixture goes further, building a BaseApp over the memory database
 * from DefaultBaseappOptions and asking the application which settings arrived. Tests that touch
 * the disk use temporary directories named after the process id, so concurrent runs do not share
 * files.
 */
#include "framework/server/options.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/store/snapshots/manager.h"
#include "framework/types/mempool/mempool.h"
#include "framework/types/mempool/sender_nonce.h"

namespace framework::server {
namespace {

namespace fs = std::filesystem;
using types::MapAppOptions;

// An empty result means that f returned normally. Only errors::Panic is caught; any other
// exception leaves through the test.
std::string panicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "";
}

TEST(AppOptionsFromSettings, DatabaseBackend) {
  // An empty panic marks a row that expects a value. Both keys are set in every row, so an empty
  // string must count as unset: app "" with engine "pebbledb" gives "pebbledb". The refusal
  // compares exact case, hence "BoltDB" comes back unchanged while "boltdb" panics.
  struct Case {
    std::string app, engine, want, panic;
  } cases[] = {
      {"", "", "goleveldb", ""},
      {"", "pebbledb", "pebbledb", ""},
      {"rocksdb", "pebbledb", "rocksdb", ""},
      {"BoltDB", "", "BoltDB", ""},
      {"boltdb", "", "", R"(invalid app-db-backend "boltdb", use "goleveldb", "pebbledb", "rocksdb" instead)"},
      {"", "cleveldb", "", R"(invalid app-db-backend "cleveldb", use "goleveldb", "pebbledb", "rocksdb" instead)"},
  };
  for (const auto& c : cases) {
    MapAppOptions o;
    o.Set("app-db-backend", c.app);
    o.Set("db_backend", c.engine);
    if (c.panic.empty()) {
      EXPECT_EQ(GetAppDBBackend(o), c.want);
    } else {
      EXPECT_EQ(panicText([&] { GetAppDBBackend(o); }), c.panic);
    }
  }
}

// Without a home the snapshot store is under the working directory (a
// relative path), never "/data/snapshots" at the root, which every such
// process on the machine would share.
TEST(AppOptionsFromSettings, SnapshotStoreWithoutAHomeIsUnderTheWorkingDirectory) {
  const fs::path work = fs::temp_directory_path() / ("qv-snapshots-nohome-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  auto opts = std::make_shared<MapAppOptions>();
  opts->Set("app-db-backend", std::string("memdb"));
  auto store = GetSnapshotStore(*opts);
  // Restored before the first ASSERT, which returns from the test on failure and would leave later
  // tests of this process in the temporary directory.
  fs::current_path(before);
  ASSERT_TRUE(store) << store.error().Message();
  EXPECT_TRUE(fs::is_directory(work / "data" / "snapshots"));
  // Destroys the store inside the Result, so that it has let go of its directory before the
  // directory is removed.
  store->reset();
  fs::remove_all(work);
}

TEST(AppOptionsFromSettings, Pruning) {
  namespace p = store::pruning;
  // A row without want expects an error. "Everything" shows that case is ignored. An interval of 0
  // is also below 10, yet it has its own message, so the zero check comes first; an empty strategy
  // is refused, not taken as the default.
  struct Case {
    std::string strategy, keep, interval;
    std::optional<p::PruningOptions> want;
    std::string error;
  } cases[] = {
      {"Everything", "", "", p::NewPruningOptions(p::PruningStrategy::PruningEverything), ""},
      {"default", "", "", p::NewPruningOptions(p::PruningStrategy::PruningDefault), ""},
      {"nothing", "", "", p::NewPruningOptions(p::PruningStrategy::PruningNothing), ""},
      {"custom", "2", "10", p::NewCustomPruningOptions(2, 10), ""},
      {"custom", "2", "9", std::nullopt,
       "invalid custom pruning options: 'pruning-interval' must not be less than 10. For the most aggressive pruning, "
       "select pruning = \"everything\""},
      {"custom", "1", "0", std::nullopt,
       "invalid custom pruning options: 'pruning-interval' must not be 0. If you want to disable pruning, select "
       "pruning = \"nothing\""},
      {"", "", "", std::nullopt, "unknown pruning strategy "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy + "/" + c.interval);
    MapAppOptions o;
    o.Set("pruning", c.strategy);
    o.Set("pruning-keep-recent", c.keep);
    o.Set("pruning-interval", c.interval);
    p::PruningOptions custom;
    auto got = GetPruningOptionsFromFlags(o, &custom);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

class BaseappOptions : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qv-opts-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    opts_.Set("home", home_.string());
    opts_.Set("pruning", std::string("default"));
  }
  void TearDown() override { fs::remove_all(home_); }

  // A database failure is thrown as the same Panic type that the options use, so panicText sees
  // both. Each build gets a new memory database, while the home directory carries over.
  std::shared_ptr<baseapp::BaseApp> build() {
    auto db = store::db::NewDB("application", std::string(store::db::MemDBBackend), "");
    if (!db) throw errors::Panic(db.error());
    return baseapp::NewBaseApp("opts", core::NewNopLogger(), std::shared_ptr<store::db::DB>(std::move(*db)), nullptr,
                               DefaultBaseappOptions(opts_));
  }
  fs::path home_;
  MapAppOptions opts_;
};

TEST_F(BaseappOptions, SettingsReachTheApplication) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // build() reads it.
  std::ofstream(home_ / "config" / "genesis.json") << R"({"chain_id":"gen-chain","app_state":{}})";
  opts_.Set("halt-height", std::string("77"));
  opts_.Set("trace", std::string("true"));
  opts_.Set("index-events", std::string("a.b,c.d"));
  opts_.Set("state-sync.snapshot-interval", std::string("0"));
  opts_.Set("mempool.max-txs", std::string("-1"));
  auto app = build();
  EXPECT_EQ(app->ChainID(), "gen-chain");
  EXPECT_EQ(app->HaltHeight(), 77u);
  EXPECT_TRUE(app->Trace());
  EXPECT_EQ(app->IndexEvents(), (std::set<std::string>{"a.b", "c.d"}));
  EXPECT_NE(dynamic_cast<framework::types::mempool::NoOpMempool*>(app->Mempool().get()), nullptr);
  // The snapshot store exists whatever the interval.
  EXPECT_TRUE(fs::is_directory(home_ / "data" / "snapshots"));

  opts_.Set("chain-id", std::string("flag-chain"));
  opts_.Set("mempool.max-txs", std::string("5000"));
  fs::remove(home_ / "config" / "genesis.json");  // not needed with a chain id
  app.reset();
  app = build();
  EXPECT_EQ(app->ChainID(), "flag-chain");
  EXPECT_NE(dynamic_cast<framework::types::mempool::SenderNonceMempool*>(app->Mempool().get()), nullptr);
}

TEST_F(BaseappOptions, FailuresEndTheConstruction) {
  // Only the start of the text is compared, since a cause may follow. The interval
  // 9223372036854775808 is 2^63, one more than an int64 holds, though it still fits the unsigned
  // reader.
  struct Case {
    std::string key, value, panic_starts;
  } cases[] = {
      {"chain-id", "", "open " },
      {"minimum-gas-prices", "1.0", "invalid minimum gas prices: "},
      {"state-sync.snapshot-interval", "9223372036854775808", "interval must not exceed max int64"},
      {"pruning", "sometimes", "unknown pruning strategy sometimes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    MapAppOptions saved = opts_;
    // A chain id keeps the other rows from looking for the genesis file, which this test does not
    // write; the chain-id row leaves it empty to reach that failure.
    opts_.Set("chain-id", std::string(c.key == "chain-id" ? "" : "x"));
    opts_.Set(c.key, c.value);
    const std::string text = panicText([&] { build(); });
    EXPECT_TRUE(text.starts_with(c.panic_starts)) << text;
    opts_ = saved;
  }
}

}  // namespace
}  // namespace framework::server
