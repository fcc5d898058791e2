/*
 * Checks the command tree's shape and what the group's commands do to a temporary home. The shape
 * tests build the commands and inspect them without running them; the others go through HomeTest's
 * Run, which gives each call a fresh root and server Context over the same home, so files left by
 * one run are seen by the next.
 */
#include "framework/server/cmd/commands.h"

#include <fstream>

#include "engine/privval/file.h"
#include "framework/server/cmd/cmd_test_util_test.h"

namespace framework::server::cmd {
namespace {

using testing::HomeTest;
namespace fs = std::filesystem;
using ServerCommands = HomeTest;
using ZarvCommands = HomeTest;

// Null creator and exporter are enough because the commands are built but not executed. The
// comparison covers order as well as names.
TEST_F(ServerCommands, AddsStartZarvExportVersionRollbackInOrder) {
  cli::Command root;
  root.Use = "root";
  AddCommandsWithStartCmdOptions(root, home_.string(), nullptr, nullptr, {});
  std::vector<std::string> names;
  for (const auto& c : root.Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"start", "zarv", "export", "version", "rollback"}));
}

// Pins the texts and aliases users see. A command added to the group needs a row at the same
// position in `want`.
TEST_F(ZarvCommands, GroupCommandsInOrderWithTheirTexts) {
  auto zarv = ZarvCommand(nullptr);
  EXPECT_EQ(zarv->Aliases, (std::vector<std::string>{"zarvik", "olvenar"}));
  EXPECT_EQ(zarv->Short, "Zarvik subcommands");
  EXPECT_FALSE(zarv->RunE);
  struct Want {
    std::string name;
    std::vector<std::string> aliases;
    std::string short_text;
  };
  const std::vector<Want> want = {
      {"show-node-id", {}, "Show this node's ID"},
      {"show-validator", {}, "Show this node's Zarvik validator info"},
      {"show-address", {}, "Shows this node's Zarvik validator consensus address"},
      {"version", {}, "Print Zarvik libraries' version"},
      {"unsafe-reset-all", {"unsafe_reset_all"},
       "(unsafe) Remove all the data and WAL, reset this node's validator to genesis state"},
      {"reset-state", {"reset_state"}, "Remove all the data and WAL"},
      {"bootstrap-state", {}, "Bootstrap Zarvik state at an arbitrary block height using a light client"},
  };
  // A fatal check, since the loop and the fixed indices below would read past the end of a shorter
  // list.
  ASSERT_EQ(zarv->Commands().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const cli::Command& c = *zarv->Commands()[i];
    EXPECT_EQ(c.Name(), want[i].name);
    EXPECT_EQ(c.Aliases, want[i].aliases) << want[i].name;
    EXPECT_EQ(c.Short, want[i].short_text) << want[i].name;
  }
  // Index 4 is unsafe-reset-all and index 6 is bootstrap-state, as in the table above. The second
  // lookup is an ASSERT because its result is dereferenced on the next line.
  EXPECT_TRUE(zarv->Commands()[4]->Flags().Lookup("keep-addr-book"));
  ASSERT_TRUE(zarv->Commands()[6]->Flags().Lookup("height"));
  EXPECT_EQ(zarv->Commands()[6]->Flags().Lookup("height")->DefValue, "0");
}

TEST_F(ZarvCommands, VersionPrintsFourSortedLinesAndAnEmptyOne) {
  // The group must answer to its name and both aliases, so each is given as the first argument to
  // a new root.
  for (const char* alias : {"zarv", "zarvik", "olvenar"}) {
    ASSERT_FALSE(Run([] { return ZarvCommand(nullptr); }, {alias, "version"}));
    EXPECT_EQ(out_, "ACI: 2.0.0\nBlockProtocol: 11\nP2PProtocol: 8\nZarvik: 0.39.0\n\n");
  }
}

TEST_F(ZarvCommands, ResetsActOnTheServerContextsHome) {
  const engine::config::Config conf = Config();
  const fs::path data = conf.Base.DBDir();
  // Empty directories stand for the databases and the WAL: the test looks at which names survive,
  // not at contents. It is called again before the second reset, as the first one has removed some
  // of them.
  auto prepare = [&] {
    for (const char* d : {"application.db", "blockstore.db", "state.db", "cs.wal"}) fs::create_directories(data / d);
    std::ofstream(conf.P2P.AddrBookFile()) << "{}";
  };
  prepare();
  ASSERT_FALSE(Run([] { return ZarvCommand(nullptr); }, {"zarv", "reset-state"}));
  // This is the difference between the two resets: reset-state leaves the application's database,
  // while unsafe-reset-all below removes it.
  EXPECT_TRUE(fs::exists(data / "application.db"));
  EXPECT_FALSE(fs::exists(data / "blockstore.db"));
  EXPECT_FALSE(fs::exists(data / "state.db"));
  EXPECT_FALSE(fs::exists(data / "cs.wal"));

  prepare();
  ASSERT_FALSE(Run([] { return ZarvCommand(nullptr); }, {"zarv", "unsafe-reset-all", "--keep-addr-book"}));
  // The application's database goes too, as the command's name warns.
  EXPECT_FALSE(fs::exists(data / "application.db"));
  EXPECT_FALSE(fs::exists(data / "blockstore.db"));
  EXPECT_TRUE(fs::exists(conf.P2P.AddrBookFile()));
  // `prepare` writes no validator key file, yet one must exist once the reset has run.
  EXPECT_TRUE(fs::exists(conf.Base.PrivValidatorKeyFile()));
  // Runs without another `prepare`: the address book kept by the previous run is still there, so
  // its absence afterwards comes from leaving out the flag. The underscore alias is exercised as
  // well.
  ASSERT_FALSE(Run([] { return ZarvCommand(nullptr); }, {"zarv", "unsafe_reset_all"}));
  EXPECT_FALSE(fs::exists(conf.P2P.AddrBookFile()));
}

TEST_F(ZarvCommands, ShowNodeIDFailsWithoutAKeyFile) {
  // The home has no node key, so the load fails. The error must name the path, and it comes back
  // through Run instead of ending the process.
  errors::Error err = Run([] { return ZarvCommand(nullptr); }, {"zarv", "show-node-id"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(Config().Base.NodeKeyFile()), std::string::npos) << err.Message();
  EXPECT_EQ(out_, "");
}

}  // namespace
}  // namespace framework::server::cmd
