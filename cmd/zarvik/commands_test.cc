/*
 * Runs the engine command tree in-process through the shared fixture and checks its shape, its
 * printed text and its errors. Each test gets a temporary folder of its own, under which it places
 * the homes it passes with --home. Run builds a new tree for each call and replaces out_, so every
 * output check concerns the latest command only. An error converts to true on failure, which is
 * why success is asserted with ASSERT_FALSE.
 */
#include "cmd/zarvik/commands.h"

#include <gtest/gtest.h>

#include "cmd/zarvik/cmds_test_util.h"

namespace cmd::zarvik {
namespace {

namespace fe = framework::errors;
namespace fs = std::filesystem;
using testing::CmdTest;
using EngineCommands = CmdTest;

TEST_F(EngineCommands, TheTable) {
  struct Row {
    const char* name;
    std::vector<std::string> aliases;
    const char* shortText;
  };
  const Row rows[] = {
      {"version", {}, "Show version info"},
      {"show-node-id", {"show_node_id"}, "Show this node's ID"},
      {"unsafe-reset-all", {"unsafe_reset_all"},
       "(unsafe) Remove all the data and WAL, reset this node's validator to genesis state"},
      {"reset-state", {"reset_state"}, "Remove all the data and WAL"},
      {"rollback", {}, "rollback Zarvik state by one height"},
      {"testnet", {}, "Initialize files for a Zarvik testnet"},
      {"light", {}, "Run a light client proxy server, verifying Zarvik rpc"},
      {"reindex-event", {"reindex_event"}, "reindex events to the event store backends"},
      {"inspect", {}, "Run an inspect server for investigating Zarvik state"},
  };
  auto root = NewZarvikCmd();
  EXPECT_EQ(root->Use, "zarvik");
  EXPECT_EQ(root->Short, "BFT state machine replication for applications in any programming languages");
  // Stops the test on a count mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(root->Commands().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& c = *root->Commands()[i];
    EXPECT_EQ(c.Name(), rows[i].name);
    EXPECT_EQ(c.Aliases, rows[i].aliases) << rows[i].name;
    EXPECT_EQ(c.Short, rows[i].shortText);
  }
  // Name() is compared with the bare "light" above, so the argument placeholder in Use needs its
  // own check; index 6 is the light row.
  EXPECT_EQ(root->Commands()[6]->Use, "light [chainID]");
}

TEST_F(EngineCommands, VersionReadsNoConfiguration) {
  // A configuration that every other command refuses.
  WriteFile(base_ / "bad" / "config" / "config.toml", "log_format = \"xml\"\n");
  ASSERT_FALSE(Run({"version", "--home", (base_ / "bad").string()}));
  // Exact match, so it holds only for a build that defines no commit; otherwise a "+" suffix would
  // follow.
  EXPECT_EQ(out_, "0.39.0\n");
  ASSERT_FALSE(Run({"version", "-v", "--home", (base_ / "bad").string()}));
  EXPECT_EQ(out_, "{\n  \"zarvik\": \"0.39.0\",\n  \"aci\": \"2.0.0\",\n  \"block_protocol\": 11,\n  \"p2p_protocol\": 8\n}\n");
  // The control case: the same home makes another command fail, which proves that the file really
  // is refused and that version succeeded without it.
  fe::Error err = Run({"show-node-id", "--home", (base_ / "bad").string()});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("unknown log_format"), std::string::npos) << err.Message();
}

TEST_F(EngineCommands, ShowNodeID) {
  const fs::path home = base_ / "home";
  // The ed25519 key of seed 32 x 07; its node ID (SHA-256 of the public key,
  // 20 bytes) and libp2p peer ID (identity multihash of the key's protobuf
  // form, base58) from python3's hashlib and cryptography.
  WriteFile(home / "config" / "node_key.json",
            R"({"priv_key":{"type":"olvenar/PrivKeyEd25519","value":)"
            R"("BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwfqSmxj4pxSCr71UHsTLsX5lUd2rr6+e5JCHuppFEbSLA=="}})");
  ASSERT_FALSE(Run({"show-node-id", "--home", home.string()}));
  EXPECT_EQ(out_, "fe812c12f3ab4ce6ac5db69ac352f906cb1b11ef\n");
  // Uses the underscore alias as well, so one run covers both the alias and the peer ID form.
  ASSERT_FALSE(Run({"show_node_id", "--libp2p", "--home", home.string()}));
  EXPECT_EQ(out_, "12D3KooWRawPbxPtP1eZaJpumGnyWX2DcUyd3RQnydr3eAto4Az7\n");

  // Nothing was written under this home, so loading the key fails; the error must name the file,
  // and nothing may reach the output.
  fe::Error err = Run({"show-node-id", "--home", (base_ / "nokey").string()});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("node_key.json"), std::string::npos) << err.Message();
  EXPECT_EQ(out_, "");
}

}  // namespace
}  // namespace cmd::zarvik
