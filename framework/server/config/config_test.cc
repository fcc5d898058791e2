#include "framework/server/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/cli/settings.h"
#include "framework/errors/panic.h"
#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"

namespace framework::server::config {
namespace {

namespace fs = std::filesystem;

class AppTomlConfig : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-apptoml-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A reader holding `text` as its app.toml.
  std::unique_ptr<cli::Settings> readerOf(const std::string& text) {
    std::ofstream(dir_ / "app.toml") << text;
    auto r = std::make_unique<cli::Settings>();
    r->SetConfigName("app");
    r->AddConfigPath(dir_.string());
    const errors::Error err = r->ReadInConfig();
    EXPECT_FALSE(err) << err.Message();
    return r;
  }
  fs::path dir_;
};

TEST_F(AppTomlConfig, TheRenderedDefaultsReadBackAsTheDefaults) {
  auto got = GetConfig(*readerOf(RenderConfigFile(DefaultConfig())));
  ASSERT_TRUE(got) << got.error().Message();
  Config want = DefaultConfig();
  EXPECT_FALSE(want.GRPC.HistoricalGRPCAddressBlockRange.has_value());
  want.GRPC.HistoricalGRPCAddressBlockRange.emplace();
  EXPECT_EQ(*got, want);
}

TEST_F(AppTomlConfig, EveryFieldReadsBackFromItsRenderedText) {
  Config c = DefaultConfig();
  c.Base.MinGasPrices = "0.25stake,1uatom";
  c.Base.QueryGasLimit = 77;
  c.Base.BlockExecutor = "block-stm";
  c.Base.BlockSTMWorkers = 3;
  c.Base.IndexEvents = {"message.sender", "transfer.recipient"};
  c.Base.VARNELDisableFastNode = true;
  c.Base.AppDBBackend = "pebbledb";
  c.Telemetry.GlobalLabels = {{"chain", "q-1"}, {"zone", "eu"}};
  c.Telemetry.PrometheusRetentionTime = 60;
  c.API.Address = "tcp://0.0.0.0:1318";
  c.GRPC.MaxSendMsgSize = 1024;
  c.GRPC.HistoricalGRPCAddressBlockRange =
      std::map<BlockRange, std::string>{{{1001, 2000}, "b:9090"}, {{0, 1000}, "a:9090"}};
  c.StateSync.SnapshotKeepRecent = 5;
  c.Streaming.ACI.Keys = {"*"};
  c.Mempool.MaxTxs = 5000;
  const std::string text = RenderConfigFile(c);
  // The lower range first, whatever the map was built from.
  EXPECT_NE(text.find(R"(historical-grpc-address-block-range = "{\"a:9090\": [0, 1000], \"b:9090\": [1001, 2000]}")"),
            std::string::npos);
  EXPECT_NE(text.find("index-events = [\"message.sender\", \"transfer.recipient\", ]\n"), std::string::npos);
  auto got = GetConfig(*readerOf(text));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, c);
}

TEST_F(AppTomlConfig, RangesExecutorsAndPruning) {
  constexpr const char* kGas = "minimum-gas-prices = \"1stake\"\n";
  struct Case {
    std::string name, text;
    std::string get_error;    // GetConfig's message, empty when it reads
    std::string valid_error;  // ValidateBasic's, empty when it passes
  } cases[] = {
      {"adjacent ranges", R"([grpc]
historical-grpc-address-block-range = "{\"A\": [0, 1000], \"B\": [1001, 2000]}")",
       "", ""},
      {"overlap", R"([grpc]
historical-grpc-address-block-range = "{\"A\": [0, 1000], \"B\": [1000, 2000]}")",
       "historical gRPC block range [1000, 2000] for address B overlaps with existing range [0, 1000] for address A",
       ""},
      {"start above end", R"([grpc]
historical-grpc-address-block-range = "{\"A\": [5, 4]}")",
       "invalid block range [5, 4] for address A: start block must be <= end block", ""},
      {"negative", R"([grpc]
historical-grpc-address-block-range = "{\"A\": [-1, 4]}")",
       "invalid block range [-1, 4] for address A: block numbers cannot be negative", ""},
      {"not an object", R"([grpc]
historical-grpc-address-block-range = "[1, 2]")",
       "failed to parse historical-grpc-address-block-range as JSON: ", ""},
      {"not JSON", R"([grpc]
historical-grpc-address-block-range = "{oops")",
       "failed to parse historical-grpc-address-block-range as JSON: ", ""},
      {"block-stm", "block-executor = \"block-stm\"\n", "", ""},
      {"sequential", "block-executor = \"sequential\"\n", "", ""},
      {"unknown executor", "block-executor = \"parallel\"\n", "",
       "invalid block executor \"parallel\", available types: [sequential block-stm]: error in app.toml"},
      {"negative workers", "block-stm-workers = -1\n", "",
       "invalid block-stm-workers -1: must be >= 0: error in app.toml"},
      {"everything without snapshots", "pruning = \"everything\"\n[state-sync]\nsnapshot-interval = 0\n", "", ""},
      {"everything with snapshots", "pruning = \"everything\"\n[state-sync]\nsnapshot-interval = 100\n", "",
       "cannot enable state sync snapshots with 'everything' pruning setting: error in app.toml"},
      {"a number of the wrong form", "halt-height = \"soon\"\n", "error extracting app config: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = GetConfig(*readerOf(kGas + c.text));
    if (!c.get_error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Message().starts_with(c.get_error)) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    const errors::Error err = got->ValidateBasic();
    if (c.valid_error.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.valid_error);
      EXPECT_TRUE(errors::Is(err, types::ErrAppConfig));
    }
  }
  // A bad JSON value is quoted in the message.
  auto bad = GetConfig(*readerOf("[grpc]\nhistorical-grpc-address-block-range = \"{oops\"\n"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().ends_with(" (value: {oops)")) << bad.error().Message();
}

TEST_F(AppTomlConfig, TheRulesInTheirOrder) {
  // Every rule broken at once: the gas prices answer first, then each next
  // one once the earlier is mended.
  Config c = DefaultConfig();
  c.Base.BlockExecutor = "x";
  c.Base.BlockSTMWorkers = -2;
  c.Base.Pruning = "everything";
  c.StateSync.SnapshotInterval = 10;
  EXPECT_EQ(c.ValidateBasic().Message(), "set min gas price in app.toml or flag or env variable: error in app.toml");
  c.Base.MinGasPrices = "1stake";
  EXPECT_TRUE(c.ValidateBasic().Message().starts_with("invalid block executor"));
  c.Base.BlockExecutor = "sequential";
  EXPECT_TRUE(c.ValidateBasic().Message().starts_with("invalid block-stm-workers"));
  c.Base.BlockSTMWorkers = 0;
  EXPECT_TRUE(c.ValidateBasic().Message().starts_with("cannot enable state sync snapshots"));
  c.StateSync.SnapshotInterval = 0;
  EXPECT_FALSE(c.ValidateBasic());
}

TEST_F(AppTomlConfig, MinimumGasPrices) {
  Config c = DefaultConfig();
  EXPECT_TRUE(c.GetMinGasPrices().empty());
  auto coins = types::ParseDecCoins("0.25stake,1uatom");
  ASSERT_TRUE(coins);
  c.SetMinGasPrices(*coins);
  EXPECT_EQ(c.GetMinGasPrices().String(), coins->String());
  c.Base.MinGasPrices = "1.0";
  try {
    c.GetMinGasPrices();
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_TRUE(p.text().starts_with("invalid minimum gas prices: ")) << p.text();
  }
}

}  // namespace
}  // namespace framework::server::config
