// multi-node driven through the root command in a directory of its own.
#include "cmd/Quorvaned/cmd/testnet.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/Quorvaned/cmd/root.h"

namespace cmd::quorvaned::cmd {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MultiNodeCmd : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-multinode-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  struct Out {
    std::string err, stderr_text;
  };
  Out Run(std::vector<std::string> args) {
    auto root = NewRootCmd((dir_ / "home").string());
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    args.insert(args.begin(), "multi-node");
    args.push_back("--home=" + (dir_ / "home").string());
    auto e = root->ExecuteArgs(args);
    return {e ? e.Message() : "", err.str()};
  }
  fs::path Node(const std::string& out, int i) const { return dir_ / out / ("validator" + std::to_string(i)); }
  fs::path dir_;
};

TEST_F(MultiNodeCmd, MadeUpChainIDIsSharedAndPortsFollowTheList) {
  const std::string out = (dir_ / "net").string();
  auto r = Run({"--v", "2", "-o", out, "--list-ports", "40001,40002", "--node-dir-prefix", "validator"});
  ASSERT_EQ(r.err, "");
  EXPECT_NE(r.stderr_text.find("Successfully initialized 2 node directories\n"), std::string::npos);
  std::smatch m;
  const std::string g0 = ReadText(Node("net", 0) / "config" / "genesis.json");
  ASSERT_TRUE(std::regex_search(g0, m, std::regex("\"chain_id\": \"chain-[a-z0-9]{6}\""))) << g0.substr(0, 300);
  EXPECT_EQ(ReadText(Node("net", 1) / "config" / "genesis.json"), g0);
  EXPECT_NE(ReadText(Node("net", 0) / "config" / "config.toml").find("laddr = \"tcp://127.0.0.1:40001\""),
            std::string::npos);
  EXPECT_NE(ReadText(Node("net", 1) / "config" / "config.toml").find("laddr = \"tcp://127.0.0.1:40002\""),
            std::string::npos);
}

TEST_F(MultiNodeCmd, NoNodesWriteNothing) {
  const fs::path out = dir_ / "none";
  auto r = Run({"--v", "0", "-o", out.string()});
  ASSERT_EQ(r.err, "");
  EXPECT_NE(r.stderr_text.find("Successfully initialized 0 node directories\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(MultiNodeCmd, RefusalsComeBeforeAnyFile) {
  const fs::path out = dir_ / "refused";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--v", "-2"}, "the number of validators must not be negative, got -2"},
      {{"--v", "2", "--validators-stake-amount", "5,-1"}, "negative validator stake amount -1"},
      {{"--v", "3", "--list-ports", "1,2"}, "--list-ports gives 2 ports for 3 validators"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out.string()});
    EXPECT_EQ(Run(args).err, c.err);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(MultiNodeCmd, AlgoIsTheOtherNameOfKeyType) {
  EXPECT_EQ(Run({"--v", "1", "-o", (dir_ / "a").string(), "--algo", "bogus"}).err, "unsupported signing algo");
  EXPECT_EQ(Run({"--v", "1", "-o", (dir_ / "b").string(), "--key-type", "bogus"}).err, "unsupported signing algo");
  EXPECT_EQ(Run({"--v", "1", "-o", (dir_ / "c").string(), "--algo", "secp256k1", "--chain-id", "x"}).err, "");
}

TEST_F(MultiNodeCmd, AStakeBeyondTheAccountFailsTheCollectionAndKeepsTheFiles) {
  auto r = Run({"--v", "1", "-o", (dir_ / "rich").string(), "--validators-stake-amount", "600000000",
                "--chain-id", "x"});
  EXPECT_NE(r.err.find("insufficient fund for delegation"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(Node("rich", 0) / "key_seed.json"));
  EXPECT_TRUE(fs::exists(Node("rich", 0) / "config" / "genesis.json"));
}

TEST_F(MultiNodeCmd, ASecondRunKeepsNodeKeysAndReplacesAccountKeys) {
  const std::string out = (dir_ / "twice").string();
  ASSERT_EQ(Run({"--v", "2", "-o", out, "--chain-id", "x"}).err, "");
  const std::string node_key = ReadText(Node("twice", 1) / "config" / "node_key.json");
  const std::string seed = ReadText(Node("twice", 1) / "key_seed.json");
  ASSERT_EQ(Run({"--v", "2", "-o", out, "--chain-id", "x"}).err, "");
  EXPECT_EQ(ReadText(Node("twice", 1) / "config" / "node_key.json"), node_key);
  EXPECT_NE(ReadText(Node("twice", 1) / "key_seed.json"), seed);
  // Each node's gentx directory holds one file per node id, replaced.
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(Node("twice", 0) / "config" / "gentx")) n += e.is_regular_file();
  EXPECT_EQ(n, 2u);
}

}  // namespace
}  // namespace cmd::quorvaned::cmd
