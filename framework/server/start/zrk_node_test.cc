// The in-process engine node: its keys made on a first start and loaded on
// the next, failures before any node exists, and its clean-up.
#include "framework/server/start/zrk_node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/p2p/key.h"
#include "framework/core/wait_test.h"
#include "framework/server/start/start_testutil_test.h"

namespace framework::server::start {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::KVApp;
using testing::NewLineLogger;
using testing::ServerContext;

// Reads a whole file; one that cannot be opened gives an empty string, so callers must check for
// content before comparing two results.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A genesis whose validator is another node's, so that this node starts
// without signing.
void writeForeignGenesis(Home& home) {
  auto other = engine::privval::GenFilePV("", "");
  home.WriteGenesis(&other);
}

TEST(ZrkNodeStart, AFirstStartMakesTheKeysAndTheNextLoadsThem) {
  Home home("keys");
  writeForeignGenesis(home);
  const auto& base = home.Config.Base;
  // Shows that the key file read after the first run was made by startZrkNode and not by the
  // fixture.
  ASSERT_FALSE(fs::exists(base.NodeKeyFile()));
  std::string nodeKey, pvKey;
  // Both runs share one home, so the second finds the files of the first; the application is new
  // each time, which is why its close count is 1 in each run.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto app = std::make_shared<KVApp>();
    auto node = startZrkNode(core::Background(), home.Config, app, ServerContext(NewLineLogger()));
    ASSERT_TRUE(node.has_value()) << node.error().Message();
    EXPECT_TRUE(node->Node->IsRunning());
    if (run == 0) {
      nodeKey = readFile(base.NodeKeyFile());
      pvKey = readFile(base.PrivValidatorKeyFile());
      EXPECT_FALSE(nodeKey.empty());
      EXPECT_FALSE(pvKey.empty());
      EXPECT_TRUE(fs::exists(base.PrivValidatorStateFile()));
    } else {
      // Equal bytes prove that the second start loaded the keys: a newly generated key would
      // differ.
      EXPECT_EQ(readFile(base.NodeKeyFile()), nodeKey);
      EXPECT_EQ(readFile(base.PrivValidatorKeyFile()), pvKey);
    }
    node->Cleanup();
    EXPECT_FALSE(node->Node->IsRunning());
    EXPECT_EQ(app->closes.load(), 1);
  }
}

TEST(ZrkNodeStart, AFailureBeforeTheNodeBuildsNothing) {
  struct Case {
    std::string name;
    std::function<void(Home&)> prepare;
    std::string want;  // a part of the error
  };
  const std::vector<Case> cases = {
      {"node key that does not decode",
       [](Home& h) {
         writeForeignGenesis(h);
         std::ofstream(h.Config.Base.NodeKeyFile()) << "{not json";
       },
       ""},
      {"missing genesis", [](Home&) {}, "genesis.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home("fail");
    c.prepare(home);
    // Taken before the start, since the start itself may create the file. It is true for the
    // undecodable key, written by `prepare`, and false for the missing genesis, where the keys are
    // made before the genesis is asked for.
    const bool keyBefore = fs::exists(home.Config.Base.NodeKeyFile());
    auto app = std::make_shared<KVApp>();
    auto node = startZrkNode(core::Background(), home.Config, app, ServerContext(NewLineLogger()));
    ASSERT_FALSE(node.has_value());
    EXPECT_NE(node.error().Message().find(c.want), std::string::npos) << node.error().Message();
    // A broken node key stops the start before the signer's files exist.
    if (keyBefore) {
      EXPECT_FALSE(fs::exists(home.Config.Base.PrivValidatorKeyFile()));
    }
    // A failed start leaves the application open for the caller to close.
    EXPECT_EQ(app->closes.load(), 0);
  }
}

TEST(ZrkNodeStart, TheCleanUpDoesNothingOnceTheNodeStopped) {
  Home home("stopped");
  writeForeignGenesis(home);
  auto app = std::make_shared<KVApp>();
  auto node = startZrkNode(core::Background(), home.Config, app, ServerContext(NewLineLogger()));
  ASSERT_TRUE(node.has_value()) << node.error().Message();
  // Stop returns an error, so false means that it succeeded. Cleanup then finds the node not
  // running and skips both of its steps, which leaves the close count at 0.
  ASSERT_FALSE(node->Node->Stop());
  node->Cleanup();
  EXPECT_EQ(app->closes.load(), 0);
}

}  // namespace
}  // namespace framework::server::start
