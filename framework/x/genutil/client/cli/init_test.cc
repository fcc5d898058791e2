/*
 * Exercises the init command end to end against a real directory tree and checks the files, their
 * modes and the report. The fixture builds a fresh root command for each run, with an in-memory
 * input and separate output and error streams, around a one-module application whose default state
 * shows which bond denomination was current. The home on disk and the process-wide default
 * denomination outlive a run, so setup and teardown reset both. A test that needs a second run on
 * the same home just calls run again.
 */
#include "framework/x/genutil/client/cli/init.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/cli/settings.h"
#include "framework/client/cmd.h"
#include "framework/codec/proto_codec.h"
#include "framework/server/context.h"
#include "framework/types/helpers.h"
#include "framework/x/genutil/types/genesis.h"

namespace framework::x::genutil::client::cli {
namespace {

namespace fs = std::filesystem;
namespace fm = framework::types::module;

// A file that cannot be opened reads as empty text, so a check for an empty file needs a separate
// one that the file exists; modeOf provides it.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Keeps only the nine permission bits, dropping the file type, so results compare directly with
// values such as 0600.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A module whose default section names the bond denomination current when
// it is asked, as staking's does.
class DenomModule final : public fm::AppModuleBasic, public fm::HasGenesisBasics {
 public:
  std::string Name() const override { return "denoms"; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}
  fm::RawJSON DefaultGenesis(const framework::codec::JSONCodec&) override {
    // The denomination is read at the call, not at construction, so the section shows whether the
    // command set it before asking: after --default-denom=uqrv it holds "uqrv".
    return R"({"bond_denom":")" + framework::types::DefaultBondDenom() + R"(","list":[1,2]})";
  }
  errors::Error ValidateGenesis(const framework::codec::JSONCodec&, const fm::TxEncodingConfig*,
                                const fm::RawJSON&) override {
    return {};
  }
};

// The fixture has the same name as the function under test and hides it here, which is why run
// calls that function by its full namespace path.
class InitCmd : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qv-init-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    basics_.Modules["denoms"] = std::make_shared<DenomModule>();
    // The default denomination is global, so a value left by an earlier test would otherwise alter
    // the state this one expects.
    framework::types::SetDefaultBondDenom("stake");
  }
  void TearDown() override {
    fs::remove_all(home_);
    framework::types::SetDefaultBondDenom("stake");
  }

  struct Run {
    errors::Error err;
    std::string out, err_text;
  };

  // init under a root whose pre-run sets the client home and input and
  // intercepts the configuration files, as the program's does.
  Run run(std::vector<std::string> args, const std::string& input = "", const fs::path* home = nullptr) {
    const std::string h = (home ? *home : home_).string();
    auto root = std::make_unique<framework::cli::Command>();
    root->Use = "app";
    root->SilenceErrors = true;
    root->SilenceUsage = true;
    // Shared with the pre-run closure, which keeps the stream alive as long as the root command;
    // the context itself holds a bare pointer to it.
    auto in = std::make_shared<std::istringstream>(input);
    root->PersistentPreRunE = [in](framework::cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
      framework::client::Context ctx;
      // The home is taken from the global settings rather than from `h`, so the settings lookup is
      // exercised as well.
      ctx.HomeDir = framework::cli::Settings::Global().GetString("home");
      ctx.Input = in.get();
      framework::client::SetCmdClientContext(cmd, ctx);
      return framework::server::InterceptConfigsPreRunHandler(cmd, nullptr, framework::server::config::DefaultConfig(),
                                                              engine::config::DefaultConfig());
    };
    framework::server::PrepareRootCmd(*root, "QVTEST", h);
    root->AddCommand(framework::x::genutil::client::cli::InitCmd(
        [this] {
          return InitApp{&basics_, &codec_};
        },
        h));
    std::ostringstream o, e;
    root->SetOut(&o);
    root->SetErr(&e);
    std::vector<std::string> argv = {"init"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Added to each argument list, so the command stays inside the test's directory, or the second
    // home when one is given.
    argv.push_back("--home=" + h);
    Run r;
    r.err = root->ExecuteArgs(argv);
    r.out = o.str();
    r.err_text = e.str();
    return r;
  }

  fs::path cfg() const { return home_ / "config"; }

  fs::path home_;
  fm::BasicManager basics_;
  framework::codec::ProtoCodec codec_;
};

TEST_F(InitCmd, EmptyHomeGetsKeysGenesisConfigAndAnEmptyOtelFile) {
  Run r = run({"node0"});
  ASSERT_FALSE(r.err) << r.err.Message();

  auto genesis = types::AppGenesisFromFile((cfg() / "genesis.json").string());
  ASSERT_TRUE(genesis) << genesis.error().Message();
  // The suffix is random, so only its shape can be checked: six letters or digits after the
  // prefix.
  EXPECT_TRUE(std::regex_match(genesis->ChainID, std::regex("test-chain-[0-9A-Za-z]{6}"))) << genesis->ChainID;
  EXPECT_EQ(genesis->InitialHeight, 1);
  ASSERT_TRUE(genesis->Consensus && genesis->Consensus->Params);
  EXPECT_TRUE(genesis->Consensus->Validators.empty());
  EXPECT_EQ(genesis->Consensus->Params->Validator.PubKeyTypes, std::vector<std::string>{"ed25519"});
  EXPECT_FALSE(genesis->GenesisTime.IsZero());
  EXPECT_EQ(modeOf(cfg() / "genesis.json"), 0600u);

  for (const char* f : {"node_key.json", "priv_validator_key.json"}) {
    EXPECT_TRUE(fs::exists(cfg() / f)) << f;
    EXPECT_EQ(modeOf(cfg() / f), 0600u) << f;
  }
  EXPECT_TRUE(fs::exists(home_ / "data" / "priv_validator_state.json"));
  // The line breaks on both sides make this match a whole line, not a key that merely ends in
  // moniker.
  EXPECT_NE(readFile(cfg() / "config.toml").find("\nmoniker = \"node0\"\n"), std::string::npos);
  EXPECT_EQ(readFile(cfg() / "otel.yaml"), "");
  EXPECT_EQ(modeOf(cfg() / "otel.yaml"), 0600u);

  // The report, on standard error only, one blank per level, the state
  // embedded and re-indented.
  EXPECT_EQ(r.out, "");
  // 12 is the length of the searched text, quotes, colon and blank included, so the slice starts
  // at the id itself; 40 is the id's length in hex digits.
  const std::string node_id = r.err_text.substr(r.err_text.find("\"node_id\": \"") + 12, 40);
  EXPECT_TRUE(std::regex_match(node_id, std::regex("[0-9a-f]{40}"))) << r.err_text;
  EXPECT_EQ(r.err_text, "{\n \"moniker\": \"node0\",\n \"chain_id\": \"" + genesis->ChainID + "\",\n \"node_id\": \"" +
                            node_id +
                            "\",\n \"gentxs_dir\": \"\",\n \"app_message\": {\n  \"denoms\": {\n   \"bond_denom\": "
                            "\"stake\",\n   \"list\": [\n    1,\n    2\n   ]\n  }\n }\n}\n");
}

TEST_F(InitCmd, FlagsShapeTheGenesis) {
  // One character over the limit of 50 named in the expected error.
  const std::string long_id(51, 'c');
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: success
    int64_t height;
    std::string chain_id, denom;
  } cases[] = {
      {{"n", "--initial-height=0"}, "", 1, "", "stake"},
      {{"n", "--initial-height=-5"}, "", 1, "", "stake"},
      {{"n", "--initial-height=7", "--chain-id=my-chain"}, "", 7, "my-chain", "stake"},
      {{"n", "--default-denom=uqrv"}, "", 1, "", "uqrv"},
      {{"n", "--chain-id=" + long_id}, "Failed to export genesis file: chain_id in genesis doc is too long (max: 50)", 0,
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Each case needs a clean start: an existing genesis would be refused, and the uqrv case would
    // leave its denomination set for the next.
    fs::remove_all(home_);
    framework::types::SetDefaultBondDenom("stake");
    Run r = run(c.args);
    if (!c.error.empty()) {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.Message(), c.error);
      EXPECT_TRUE(fs::exists(cfg() / "node_key.json"));  // keys come first
      EXPECT_FALSE(fs::exists(cfg() / "genesis.json"));
      continue;
    }
    ASSERT_FALSE(r.err) << r.err.Message();
    auto genesis = types::AppGenesisFromFile((cfg() / "genesis.json").string());
    ASSERT_TRUE(genesis);
    EXPECT_EQ(genesis->InitialHeight, c.height);
    if (!c.chain_id.empty()) {
      EXPECT_EQ(genesis->ChainID, c.chain_id);
    }
    EXPECT_NE(genesis->AppState.find("\"bond_denom\": \"" + c.denom + "\""), std::string::npos) << genesis->AppState;
    EXPECT_NE(r.err_text.find("\"bond_denom\": \"" + c.denom + "\""), std::string::npos);
  }
}

TEST_F(InitCmd, WrongArgumentCountWritesNothing) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    Run r = run(args);
    ASSERT_TRUE(r.err);
    // Counts of 0 and 2 are both refused before the command's own steps run, which is why not even
    // the node key appears.
    EXPECT_EQ(r.err.Message(), "accepts 1 arg(s), received " + std::to_string(args.size()));
    EXPECT_FALSE(fs::exists(cfg() / "node_key.json"));
    EXPECT_FALSE(fs::exists(cfg() / "genesis.json"));
  }
}

TEST_F(InitCmd, SecondRunKeepsKeysAndOverwriteKeepsTimeHashAndOtel) {
  ASSERT_FALSE(run({"node0"}).err);
  const std::string key = readFile(cfg() / "priv_validator_key.json");
  const std::string node_key = readFile(cfg() / "node_key.json");

  // Refused for the genesis file only after the key step has run, so this also shows that existing
  // keys are loaded and not made anew.
  Run again = run({"node0"});
  ASSERT_TRUE(again.err);
  EXPECT_EQ(again.err.Message(), "genesis.json file already exists: " + (cfg() / "genesis.json").string());
  EXPECT_EQ(readFile(cfg() / "priv_validator_key.json"), key);
  EXPECT_EQ(readFile(cfg() / "node_key.json"), node_key);

  // A known time and app hash, and telemetry settings in otel.yaml.
  auto genesis = types::AppGenesisFromFile((cfg() / "genesis.json").string());
  ASSERT_TRUE(genesis);
  std::string text = readFile(cfg() / "genesis.json");
  // The file is edited as text to plant a fixed time and hash that can be told apart from those a
  // fresh genesis would carry.
  text = std::regex_replace(text, std::regex("\"genesis_time\": \"[^\"]*\""),
                            "\"genesis_time\": \"2021-03-04T05:06:07.5Z\"");
  text = std::regex_replace(text, std::regex("\"app_hash\": null"), "\"app_hash\": \"3q2+7w==\"");
  writeFile(cfg() / "genesis.json", text);
  writeFile(cfg() / "otel.yaml", "file_format: \"0.3\"\n");

  Run over = run({"node1", "-o", "--chain-id=next-chain"});
  ASSERT_FALSE(over.err) << over.err.Message();
  auto after = types::AppGenesisFromFile((cfg() / "genesis.json").string());
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(after->ChainID, "next-chain");
  EXPECT_NE(readFile(cfg() / "genesis.json").find("\"genesis_time\": \"2021-03-04T05:06:07.5Z\""), std::string::npos);
  // 3q2+7w== is base64 for the four bytes de ad be ef, so the hash survived both reading and
  // rewriting.
  EXPECT_EQ(after->AppHash, std::string("\xde\xad\xbe\xef"));
  // --overwrite alone does not replace the validator key; the flag's help text ties that to
  // --recover.
  EXPECT_EQ(readFile(cfg() / "priv_validator_key.json"), key);
  EXPECT_NE(readFile(cfg() / "config.toml").find("\nmoniker = \"node1\"\n"), std::string::npos);
  EXPECT_EQ(readFile(cfg() / "otel.yaml"), "file_format: \"0.3\"\n");
}

TEST_F(InitCmd, RecoverReadsTheMnemonicAndNeverShowsIt) {
  const std::string words =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  const fs::path other = home_.string() + "-b";
  fs::remove_all(other);
  // The blanks around the words must not count: both homes have to end up with the same validator
  // key, which randomly made keys would not give.
  Run a = run({"n", "--recover"}, "  " + words + " \n");
  ASSERT_FALSE(a.err) << a.err.Message();
  Run b = run({"n", "--recover"}, words + "\n", &other);
  ASSERT_FALSE(b.err) << b.err.Message();
  EXPECT_EQ(readFile(cfg() / "priv_validator_key.json"), readFile(other / "config" / "priv_validator_key.json"));
  fs::remove_all(other);
  for (const auto& text : {a.out, a.err_text}) EXPECT_EQ(text.find("abandon"), std::string::npos) << text;

  fs::remove_all(home_);
  Run bad = run({"n", "--recover"}, "abandon abandon secret words\n");
  ASSERT_TRUE(bad.err);
  // The exact text matters, as it repeats no part of the input. The mnemonic is checked before the
  // key step, so no key file may exist either.
  EXPECT_EQ(bad.err.Message(), "invalid mnemonic");
  EXPECT_EQ(bad.err_text.find("secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(cfg() / "priv_validator_key.json"));
}

TEST_F(InitCmd, ConsensusKeyAlgorithm) {
  Run secp = run({"n", "--consensus-key-algo=secp256k1"});
  ASSERT_FALSE(secp.err) << secp.err.Message();
  auto genesis = types::AppGenesisFromFile((cfg() / "genesis.json").string());
  ASSERT_TRUE(genesis);
  EXPECT_EQ(genesis->Consensus->Params->Validator.PubKeyTypes, std::vector<std::string>{"secp256k1"});

  fs::remove_all(home_);
  Run bls = run({"n", "--consensus-key-algo=bls12_381"});
  ASSERT_TRUE(bls.err);
  EXPECT_EQ(bls.err.Message(), "bls12_381 GenPrivKey: bls12_381 is disabled");
  // The node key is written before the validator key is generated, so it remains when that second
  // step fails; the genesis step is not reached.
  EXPECT_TRUE(fs::exists(cfg() / "node_key.json"));
  EXPECT_FALSE(fs::exists(cfg() / "genesis.json"));
}

}  // namespace
}  // namespace framework::x::genutil::client::cli
