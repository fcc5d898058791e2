#include "framework/client/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "framework/cli/settings.h"

namespace framework::client::config {
namespace {

namespace fs = std::filesystem;

// The file a first run writes, line by line.
const char* const kNewFile[] = {
    "# This is a TOML config file.",
    "# For more information, see https://github.com/toml-lang/toml",
    "",
    "###############################################################################",
    "###                           Client Configuration                            ###",
    "###############################################################################",
    "",
    "# The network chain ID",
    "chain-id = \"given-3\"",
    "# The keyring's backend, where the keys are stored (os|file|kwallet|pass|test|memory)",
    "keyring-backend = \"os\"",
    ("# Default key name, if set, defines the default key to use for signing transaction when the --from flag is "
     "not specified"),
    "keyring-default-keyname = \"\"",
    "# CLI output format (text|json)",
    "output = \"text\"",
    "# <host>:<port> to Zarvik RPC interface for this chain",
    "node = \"tcp://localhost:26657\"",
    "# Transaction broadcasting mode (sync|async)",
    "broadcast-mode = \"sync\"",
    "",
};

class ClientConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(::testing::TempDir()) / ("client-config-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path file() const { return home_ / "config" / "client.toml"; }
  void write(const std::string& text) {
    fs::create_directories(home_ / "config");
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Context ctx() const {
    Context c;
    c.HomeDir = home_.string();
    c.KeyringServiceName = "halvoro";
    return c.WithConfigReader("Quorvane");
  }
  static Getenv env(std::map<std::string, std::string> vars) {
    auto held = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
    return [held](const char* name) -> const char* {
      auto it = held->find(name);
      return it == held->end() ? nullptr : it->second.c_str();
    };
  }
  fs::path home_;
};

TEST_F(ClientConfigFile, FirstRunWritesTheLayoutPrivately) {
  Context c = ctx();
  c.ChainID = "given-3";
  auto r = ReadFromClientConfig(c, env({}));
  ASSERT_FALSE(r.Err) << r.Err.Message();
  std::string want;
  for (const char* line : kNewFile) want += std::string(line) + "\n";
  EXPECT_EQ(read(), want);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(r.Ctx.ChainID, "given-3");
  EXPECT_EQ(r.Ctx.OutputFormat, "text");
  EXPECT_EQ(r.Ctx.KeyringDir, home_.string());
  EXPECT_EQ(r.Ctx.NodeURI, "tcp://localhost:26657");
  EXPECT_TRUE(r.Ctx.Client);
  EXPECT_TRUE(r.Ctx.Keyring);
  EXPECT_EQ(r.Ctx.BroadcastMode, "sync");

  // Without a chain id the new file's is empty.
  fs::remove_all(home_);
  ASSERT_FALSE(ReadFromClientConfig(ctx(), env({})).Err);
  EXPECT_NE(read().find("\nchain-id = \"\"\n"), std::string::npos);
}

TEST_F(ClientConfigFile, FileValuesTheirDefaultsAndTheEnvironment) {
  struct Case {
    const char* what;
    std::string file;
    std::map<std::string, std::string> env;
    std::string output, node, chain_id, mode, default_key;
  } cases[] = {
      {"output line removed reads as text", "node = \"tcp://file:1\"\n", {}, "text", "tcp://file:1", "", "sync", ""},
      {"empty output stays empty", "output = \"\"\n", {}, "", "tcp://localhost:26657", "", "sync", ""},
      {"environment over a present key", "node = \"tcp://file:1\"\nchain-id = \"c\"\n",
       {{"QUORVANE_NODE", "tcp://env:9"}, {"QUORVANE_CHAIN_ID", "env-chain"}}, "text", "tcp://env:9", "env-chain",
       "sync", ""},
      {"environment never adds a key", "output = \"json\"\n",
       {{"QUORVANE_NODE", "tcp://env:9"}, {"QUORVANE_BROADCAST_MODE", "async"}}, "json", "tcp://localhost:26657", "",
       "sync", ""},
      {"unknown keys ignored, values unchecked",
       "colour = \"blue\"\nbroadcast-mode = \"block\"\nkeyring-default-keyname = \"main\"\n", {}, "text",
       "tcp://localhost:26657", "", "block", "main"},
  };
  for (const Case& c : cases) {
    write(c.file);
    Context start = ctx();
    start.OutputFormat = "was-set";
    start.ChainID = "was-set";
    auto r = ReadFromClientConfig(start, env(c.env));
    ASSERT_FALSE(r.Err) << c.what << ": " << r.Err.Message();
    EXPECT_EQ(r.Ctx.OutputFormat, c.output) << c.what;
    EXPECT_EQ(r.Ctx.NodeURI, c.node) << c.what;
    EXPECT_EQ(r.Ctx.ChainID, c.chain_id) << c.what;
    EXPECT_EQ(r.Ctx.BroadcastMode, c.mode) << c.what;
    EXPECT_EQ(r.Ctx.KeyringDefaultKeyName, c.default_key) << c.what;
  }
}

TEST_F(ClientConfigFile, TheReadersPrefixNamesTheVariables) {
  write("node = \"tcp://file:1\"\n");
  Context c = ctx().WithConfigReader("Other");
  auto r = ReadFromClientConfig(c, env({{"QUORVANE_NODE", "tcp://q:1"}, {"OTHER_NODE", "tcp://o:2"}}));
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(r.Ctx.NodeURI, "tcp://o:2");
}

TEST_F(ClientConfigFile, FailuresAreWrappedAndKeepWhatWasSet) {
  struct Case {
    const char* what;
    std::string file;
    std::string prefix;
    bool keyring_set;  // the keyring step was reached
  } cases[] = {
      {"not TOML", "node = = \"x\n", "couldn't get client config: ", false},
      {"unknown backend", "keyring-backend = \"nosuch\"\nchain-id = \"kept\"\n", "couldn't get keyring: ", false},
      {"unusable node", "keyring-backend = \"test\"\nchain-id = \"kept\"\nnode = \"tcp://[::1\"\n",
       "couldn't get client from nodeURI: ", true},
  };
  for (const Case& c : cases) {
    write(c.file);
    auto r = ReadFromClientConfig(ctx(), env({}));
    ASSERT_TRUE(r.Err) << c.what;
    EXPECT_EQ(r.Err.Message().rfind(c.prefix, 0), 0u) << c.what << ": " << r.Err.Message();
    EXPECT_EQ(r.Ctx.Keyring != nullptr, c.keyring_set) << c.what;
    EXPECT_FALSE(r.Ctx.Client) << c.what;
    if (c.file.find("kept") != std::string::npos) {
      EXPECT_EQ(r.Ctx.ChainID, "kept") << c.what;
    }
  }
  // A home that cannot hold the directory.
  fs::create_directories(home_);
  std::ofstream(home_ / "config") << "a file";
  auto blocked = ReadFromClientConfig(ctx(), env({}));
  ASSERT_TRUE(blocked.Err);
  EXPECT_EQ(blocked.Err.Message().rfind("couldn't", 0), 0u) << blocked.Err.Message();
}

}  // namespace
}  // namespace framework::client::config
