/*
 * Exercises the reset and rollback commands on real files below the fixture's temporary base_,
 * both by direct calls and through the command tree with Run. Most checks compare the text
 * gathered in log_ or out_ with the expected messages, then look at what is left on disk. The
 * message texts in the commands are therefore part of what is tested, and changing one means
 * changing it here too. The rollback tests open the stores themselves and must close them before a
 * command opens the same databases.
 */
#include "cmd/zarvik/reset.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cmd/zarvik/cmds_test_util.h"
#include "engine/privval/file.h"

namespace cmd::zarvik {
namespace {

namespace fe = framework::errors;
namespace fs = std::filesystem;
using testing::CmdTest;
using ResetCommands = CmdTest;
using RollbackCmd = CmdTest;

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ResetCommands, ResetAll) {
  struct Case {
    const char* name;
    bool keepAddrBook, addrBook, key;
    const char* logged;      // must appear once
    const char* notLogged;   // must not appear
  };
  const Case cases[] = {
      {"address book kept", true, true, true, "The address book remains intact", "Removed existing address book"},
      {"address book removed", false, true, true, "Removed existing address book", "The address book remains intact"},
      {"no address book: silent", false, false, true, "Reset private validator file to genesis state",
       "address book"},
      {"no key: a new validator", false, false, false, "Generated private validator file", "Reset private"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own home directory, 0 to 3, so no files carry over from one case to the
    // next.
    const fs::path home = base_ / std::to_string(n++);
    engine::config::Config conf = engine::config::DefaultConfig();
    conf.SetRoot(home.string());
    engine::config::EnsureRoot(home.string());
    std::string before;
    if (c.key) {
      engine::privval::FilePV pv =
          engine::privval::GenFilePV(conf.Base.PrivValidatorKeyFile(), conf.Base.PrivValidatorStateFile());
      // Non-zero values make the reset visible; with a state of 0/0/0 the checks at the end would
      // pass even if nothing had been reset.
      pv.LastSignState.Height = 7;
      pv.LastSignState.Round = 1;
      ASSERT_FALSE(pv.Save());
      before = pv.Key.Address.Bytes();
    }
    if (c.addrBook) WriteFile(conf.P2P.AddrBookFile(), "{}");
    // Stands for a database of the application, which resetAll removes along with the engine's
    // own.
    WriteFile(fs::path(conf.Base.DBDir()) / "app.db" / "x", "app data");

    // Drops the lines of the setup and of earlier cases, since the counts below must cover this
    // one resetAll call.
    log_.clear();
    resetAll(conf.Base.DBDir(), conf.P2P.AddrBookFile(), conf.Base.PrivValidatorKeyFile(),
             conf.Base.PrivValidatorStateFile(), PackageState().Logger, c.keepAddrBook);
    EXPECT_EQ(count(log_, c.logged), 1u) << log_;
    EXPECT_EQ(count(log_, c.notLogged), 0u) << log_;
    // The book survives only when it was there and was to be kept, which of the four cases is true
    // for the first alone.
    EXPECT_EQ(fs::exists(conf.P2P.AddrBookFile()), c.addrBook && c.keepAddrBook);
    // The whole directory went, the application's databases too.
    EXPECT_FALSE(fs::exists(fs::path(conf.Base.DBDir()) / "app.db"));
    struct stat st {};
    ASSERT_EQ(::stat(conf.Base.DBDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto pv = engine::privval::LoadFilePV(conf.Base.PrivValidatorKeyFile(), conf.Base.PrivValidatorStateFile());
    ASSERT_TRUE(pv) << pv.error().Message();
    // An existing key must outlive the reset with the same address. In the last case there was no
    // key, so there is nothing to compare with.
    if (c.key) {
      EXPECT_EQ(pv->Key.Address.Bytes(), before);
    }
    EXPECT_EQ(pv->LastSignState.Height, 0);
    EXPECT_EQ(pv->LastSignState.Round, 0);
    EXPECT_EQ(pv->LastSignState.Step, 0);
  }
}

TEST_F(ResetCommands, ResetStateRemovesTheFiveInOrder) {
  const fs::path db = base_ / "data";
  for (const char* e : {"tx_index.db", "evidence.db", "state.db", "blockstore.db"}) WriteFile(db / e / "x", "x");
  WriteFile(db / "cs.wal" / "wal", "x");
  // This file and the next two are neighbours that resetState does not list, so they must still be
  // there at the end.
  WriteFile(db / "priv_validator_state.json", "{}");
  WriteFile(db / "mempool.wal" / "wal", "x");
  WriteFile(db / "application.db" / "x", "x");
  resetState(db.string(), PackageState().Logger);
  const char* order[] = {"Removed all blockstore.db", "Removed all state.db", "Removed all cs.wal",
                         "Removed all evidence.db", "Removed tx_index.db"};
  size_t at = 0;
  for (const char* m : order) {
    // Each search starts at the previous hit, so a message logged too early is not found and the
    // test fails. This checks the order as well as the presence.
    const size_t found = log_.find(m, at);
    ASSERT_NE(found, std::string::npos) << m << "\n" << log_;
    at = found;
  }
  for (const char* kept : {"priv_validator_state.json", "mempool.wal", "application.db"}) {
    EXPECT_TRUE(fs::exists(db / kept)) << kept;
  }
  for (const char* gone : {"blockstore.db", "state.db", "cs.wal", "evidence.db", "tx_index.db"}) {
    EXPECT_FALSE(fs::exists(db / gone)) << gone;
  }
}

TEST_F(ResetCommands, ResetStateOnlyStateDB) {
  const fs::path db = base_ / "data";
  WriteFile(db / "state.db" / "x", "x");
  resetState(db.string(), PackageState().Logger);
  // The four missing entries must log nothing, so "Removed" appears once for state.db and for
  // nothing else.
  EXPECT_EQ(count(log_, "Removed"), 1u) << log_;
  EXPECT_EQ(count(log_, "Removed all state.db"), 1u) << log_;
  EXPECT_TRUE(fs::is_directory(db));
}

TEST_F(ResetCommands, CommandsThroughTheTree) {
  const fs::path home = base_ / "home";
  // The home does not exist yet, so the command has to make a new validator. The state file
  // written here is the one expected to survive the reset-state run below.
  ASSERT_FALSE(Run({"unsafe-reset-all", "--home", home.string()}));
  EXPECT_NE(log_.find("Generated private validator file"), std::string::npos) << log_;
  // The consensus log goes as cs.wal whatever wal_file says.
  WriteFile(home / "config" / "config.toml", "[consensus]\nwal_file = \"data/elsewhere.wal\"\n");
  WriteFile(home / "data" / "cs.wal" / "wal", "x");
  // Uses the underscore alias, which covers the alias lookup as well as the command.
  ASSERT_FALSE(Run({"reset_state", "--home", home.string()}));
  EXPECT_FALSE(fs::exists(home / "data" / "cs.wal"));
  EXPECT_TRUE(fs::exists(home / "data" / "priv_validator_state.json"));
}

TEST_F(RollbackCmd, MissingStores) {
  engine::config::Config conf = engine::config::DefaultConfig();
  conf.SetRoot((base_ / "empty").string());
  engine::config::EnsureRoot(conf.Base.RootDir);
  auto res = RollbackState(conf, false);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "no blockstore found in " + conf.Base.DBDir());

  // A block store alone.
  ASSERT_FALSE((*engine::db::NewDB("blockstore", "goleveldb", conf.Base.DBDir()))->Close());
  res = RollbackState(conf, false);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "no statestore found in " + conf.Base.DBDir());
  // No state database was made by asking.
  EXPECT_FALSE(fs::exists(fs::path(conf.Base.DBDir()) / "state.db"));

  // The same failure through the command tree carries the command's prefix in front of the
  // unchanged store error.
  fe::Error err = Run({"rollback", "--home", (base_ / "none").string()});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to rollback state: no blockstore found in ")) << err.Message();
}

TEST_F(RollbackCmd, PrintsHeightAndHashAndClosesTheStores) {
  engine::config::Config conf = ChainHome("home", 5);
  std::string hash5;
  {
    auto stores = loadStateAndBlockStore(conf);
    ASSERT_TRUE(stores);
    // A block's header carries the app hash that resulted from the block before it. Block 5
    // therefore holds the hash of height 4, which is the one rollback must print.
    auto meta = stores->BlockStore->LoadBlockMeta(5);
    for (unsigned char b : meta->Header.AppHash.Bytes()) hash5 += fmt::format("{:02X}", b);
    (void)stores->BlockStore->Close();
    (void)stores->StateStore->Close();
  }
  ASSERT_FALSE(Run({"rollback", "--home", conf.Base.RootDir}));
  EXPECT_EQ(out_, "Rolled back state to height 4 and hash " + hash5 + "\n");
  // The block store is one ahead now: --hard removes block 5 and changes
  // no state. A second open would fail if the first left a store open.
  ASSERT_FALSE(Run({"rollback", "--hard", "--home", conf.Base.RootDir}));
  EXPECT_EQ(out_, "Rolled back both state and block to height 4 and hash " + hash5 + "\n");
  // Opening again shows that the second command closed its stores too, and both must now agree on
  // height 4.
  auto stores = loadStateAndBlockStore(conf);
  ASSERT_TRUE(stores) << stores.error().Message();
  EXPECT_EQ(stores->BlockStore->Height(), 4);
  EXPECT_EQ(stores->StateStore->Load()->LastBlockHeight, 4);
  (void)stores->BlockStore->Close();
  (void)stores->StateStore->Close();
}

}  // namespace
}  // namespace cmd::zarvik
