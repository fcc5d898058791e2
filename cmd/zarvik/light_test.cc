/*
 * Covers the light command up to the point where it would start serving. The provider records, the
 * prompt and the server settings are tested by direct calls, and the refusals by running the whole
 * command line against a temporary home.
 */
#include "cmd/zarvik/light.h"

#include <gtest/gtest.h>

#include "cmd/zarvik/cmds_test_util.h"
#include "engine/db/memdb.h"

namespace cmd::zarvik {
namespace {

namespace fe = framework::errors;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CmdTest;
using LightCmd = CmdTest;

TEST_F(LightCmd, ProviderRecords) {
  auto db = engine::db::NewMemDB();
  auto none = checkForExistingProviders(*db);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->first, "");
  // No record at all still yields one empty witness, since splitting empty text gives one piece.
  EXPECT_EQ(none->second, std::vector<std::string>{""});

  ASSERT_FALSE(saveProviders(*db, "http://p:1", "http://a:2,http://b:3"));
  // One dereference opens the result of the read, the other the optional record in it.
  EXPECT_EQ(**db->Get("primary"), "http://p:1");
  EXPECT_EQ(**db->Get("witnesses"), "http://a:2,http://b:3");
  auto got = checkForExistingProviders(*db);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "http://p:1");
  EXPECT_EQ(got->second, (std::vector<std::string>{"http://a:2", "http://b:3"}));
}

TEST_F(LightCmd, ConfirmAsksOnce) {
  struct Case {
    const char* input;
    bool want;
    int reprompts;
  };
  // In "\nmaybe\nn\n" the empty line and "maybe" each bring a new prompt before "n" answers no.
  // "yes\n" is prompted again once, and then the end of the input counts as no.
  const Case cases[] = {
      {"y\n", true, 0},  {"Y\n", true, 0},         {"n\n", false, 0},     {"N\n", false, 0},
      {"yes\nY\n", true, 1}, {"\nmaybe\nn\n", false, 2}, {"", false, 0}, {"yes\n", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(confirm("Remove blocks?", in, out), c.want);
    std::string want = "Remove blocks?\n";
    for (int i = 0; i < c.reprompts; ++i) want += "please input 'Y' or 'n' and press ENTER\n";
    EXPECT_EQ(out.str(), want);
  }
}

TEST_F(LightCmd, ServerSettings) {
  struct Case {
    std::chrono::nanoseconds commit, want;
  };
  // 12 s lies above the threshold and gets one second more, 5 s leaves the default of 10 s, and 10
  // s sits on the threshold and becomes 11 s.
  for (const Case& c : {Case{12s, 13s}, Case{5s, 10s}, Case{10s, 11s}}) {
    engine::config::RPCConfig rpc;
    rpc.TimeoutBroadcastTxCommit = c.commit;
    rpc.MaxBodyBytes = 1234;
    rpc.MaxHeaderBytes = 567;
    auto cfg = proxyServerConfig(rpc, 33);
    EXPECT_EQ(cfg.WriteTimeout, c.want);
    // proxyServerConfig does not set this or the batch size below, so both checks pin the server's
    // defaults.
    EXPECT_EQ(cfg.ReadTimeout, 10s);
    EXPECT_EQ(cfg.MaxBodyBytes, 1234);
    EXPECT_EQ(cfg.MaxHeaderBytes, 567);
    EXPECT_EQ(cfg.MaxOpenConnections, 33);
    EXPECT_EQ(cfg.MaxRequestBatchSize, 10);
  }
}

TEST_F(LightCmd, RefusalsBeforeServing) {
  const fs::path lightHome = base_ / "light";
  const std::string home = (base_ / "home").string();
  struct Case {
    std::vector<std::string> args;
    std::string want;
    // Whether the run gets as far as opening the database. A wrong argument count is refused
    // before the handler starts; the other two cases fail after it.
    bool opensDB;
  };
  const Case cases[] = {
      {{"light"}, "accepts 1 arg(s), received 0", false},
      {{"light", "a", "b"}, "accepts 1 arg(s), received 2", false},
      {{"light", "chain"},
       "no primary address was provided nor found. Please provide a primary (using -p). Run the command: zarvik "
       "light --help for more information",
       true},
      {{"light", "chain", "-p", "http://127.0.0.1:1", "--trust-level", "1/0"},
       "can't parse trust level: denominator can't be 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Cleared before each case and not after, so the database of the last one survives for the
    // check below. The case with -p must therefore stay last.
    fs::remove_all(lightHome);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--home", home, "--home-dir", lightHome.string()});
    fe::Error err = Run(args);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(fs::exists(lightHome / "light-client-db.db"), c.opensDB);
  }
  // The failed run with -p still stored the primary.
  auto db = engine::db::NewDB("light-client-db", "goleveldb", lightHome.string());
  ASSERT_TRUE(db);
  EXPECT_EQ(**(*db)->Get("primary"), "http://127.0.0.1:1");
}

}  // namespace
}  // namespace cmd::zarvik
