/*
 * Drives the genesis commands through the root command and checks the error text and standard
 * output a run leaves behind. The fixture gives a test a clean home in the temp directory; the
 * test puts files there, runs a command against that home and compares the result. One test walks
 * a table of bad inputs and matches the start of each error. The other commits a block in an
 * in-memory application, exports its state and saves it as the home's genesis file, first
 * unchanged and then with a gentx added.
 */
#include "cmd/Quorvaned/cmd/genesis.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/testutil_test.h"
#include "cmd/Quorvaned/cmd/root.h"
#include "framework/core/base64.h"
#include "framework/core/json_value.h"
#include "framework/server/types/app_options.h"
#include "framework/server/types/export.h"
#include "framework/store/db/db.h"
#include "framework/x/genutil/types/genesis.h"

namespace cmd::quorvaned::cmd {
namespace {

namespace fs = std::filesystem;

class GenesisCmds : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qv-genesis-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same pid may have left. Only the config directory is
    // created, so a genesis.json in it can only come from the test or from a command it ran.
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
  }
  void TearDown() override { fs::remove_all(home_); }
  // The stream is a temporary, so the file is flushed and closed before the next statement runs a
  // command on it.
  void write(const std::string& name, const std::string& text) { std::ofstream(home_ / name) << text; }
  // The error text (empty on success) and standard output of one run.
  std::pair<std::string, std::string> run(std::vector<std::string> args) {
    // A new root for every run, so flag values parsed in one run cannot carry over into the next.
    auto root = NewRootCmd(home_.string());
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    args.insert(args.begin(), "genesis");
    args.push_back("--home=" + home_.string());
    auto e = root->ExecuteArgs(args);
    return {e ? e.Message() : "", out.str()};
  }
  fs::path home_;
};

TEST_F(GenesisCmds, FailuresNameTheirCause) {
  write("object.json", "{\"address\": \"x\"}");
  // A document with a header and consensus section but no app_state key, so validate gets past the
  // parsing and stops at the state.
  write("no_state.json", R"({"chain_id":"c-1","initial_height":1,"genesis_time":"2023-06-01T12:00:00Z",)"
                         R"("consensus":{"params":null}})");
  const struct {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"validate", "a", "b"}, "accepts between 0 and 1 arg(s), received 2"},
      {{"add-genesis-account", "only-one"}, "accepts 2 arg(s), received 1"},
      {{"bulk-add-genesis-account", (home_ / "object.json").string()}, "failed to decode JSON: "},
      {{"bulk-add-genesis-account", (home_ / "absent.json").string()}, "failed to open file: "},
      // The decoder's own words for input that ends before a value.
      {{"validate", (home_ / "no_state.json").string()},
       "app_state is missing in the genesis file: unexpected end of JSON input"},
      {{"add-genesis-account", "not-an-address", "1stake", "--keyring-backend=test"},
       "failed to get address from Keyring: "},
      // The default backend ("os") opens only when the key is looked up, and
      // does not hold it.
      {{"add-genesis-account", "not-an-address", "1stake"},
       "failed to get address from Keyring: not-an-address.info: key not found"},
  };
  for (const auto& c : cases) {
    auto [err, out] = run(c.args);
    EXPECT_TRUE(err.starts_with(c.prefix)) << c.args[0] << ": " << err;
    EXPECT_EQ(out.find("is a valid genesis file"), std::string::npos);
  }
  // None of the refused commands may leave a genesis file behind.
  EXPECT_FALSE(fs::exists(home_ / "config" / "genesis.json"));
}

// Each section passes its own module's check, but the staking validators of
// an export and a gentx would both give the first validator set: validate
// refuses the file as the chain start would.
TEST_F(GenesisCmds, ValidateRefusesStakingValidatorsBesideGentxs) {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  ASSERT_TRUE(db.has_value());
  auto a = app::App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)),
                         true, std::make_shared<framework::server::types::MapAppOptions>(),
                         {framework::baseapp::SetChainID("c-1")});
  const auto alice = app::testing::NewKey(1);
  olvenar::aci::RequestInitChain init;
  init.set_chain_id("c-1");
  init.set_initial_height(1);
  init.set_app_state_bytes(app::testing::FundedAppState(*a, alice.Text));
  ASSERT_TRUE(a->Base().InitChain(init).has_value());
  // The export below is taken from the state after block 1 is committed, and its height becomes
  // the saved file's initial height.
  app::testing::FinalizeAndCommit(*a, 1, 1700000005);
  auto exported = a->ExportAppStateAndValidators(false, {}, {});
  ASSERT_TRUE(exported.has_value()) << exported.error().Message();

  auto save = [&](const std::string& state) {
    framework::x::genutil::types::AppGenesis g;
    g.ChainID = "c-1";
    g.InitialHeight = exported->Height;
    g.AppState = state;
    g.Consensus.emplace();
    ASSERT_FALSE(g.ValidateAndComplete());
    ASSERT_FALSE(g.SaveAs((home_ / "config" / "genesis.json").string()));
  };
  // An ASSERT inside the lambda returns from the lambda only; this wrapper makes such a failure
  // end the test as well. The unmodified export must validate, so the later refusal comes from the
  // gentx alone.
  ASSERT_NO_FATAL_FAILURE(save(exported->AppState));
  EXPECT_EQ(run({"validate"}).first, "");

  const std::string gentx =
      app::testing::Gentx(*a->TxConfig(), "c-1", alice, framework::core::Base64Encode(std::string(32, '\x05')), 1);
  auto doc = framework::core::ParseJSON(exported->AppState);
  ASSERT_TRUE(doc && doc->IsObject());
  std::string state = "{";
  for (const auto& [k, v] : doc->members) {
    // Rebuilds the object member by member: the comma is left out only while the text is still the
    // opening brace, of size 1. Every section but genutil is copied as its raw text, so nothing
    // else differs from the export that passed.
    state += (state.size() > 1 ? "," : "") + ("\"" + k + "\":") + (k == "genutil" ? R"({"gen_txs":[)" + gentx + "]}" : v.raw);
  }
  ASSERT_NO_FATAL_FAILURE(save(state + "}"));
  auto [err, out] = run({"validate"});
  EXPECT_NE(err.find("the first validator set must come from one of them"), std::string::npos) << err;
  EXPECT_EQ(out.find("is a valid genesis file"), std::string::npos);
}

}  // namespace
}  // namespace cmd::quorvaned::cmd
