/*
 * Exercises the gentx tools through real files in temporary directories, with a fake balance
 * source in place of the bank's walk. Tests of pure checks and of collection build their own Env
 * and directory, while the two tests of the whole collect-and-write path use the fixture's
 * prepared home. In those, gentx files go in, and config.toml and the genesis file are read back
 * to see what was or was not written. Error texts are compared literally or by prefix, so a change
 * of wording in the tools shows up here.
 */
#include "framework/x/genutil/gentx.h"

#include <gtest/gtest.h>

#include "core/genesis/json_format.h"
#include "framework/x/genutil/testutil_test.h"
#include "olvenar/aci/types.pb.h"

namespace genutil_test {

// A node home with config.toml, a saved genesis and an empty gentx directory, rebuilt for each
// test. A test that wants gentxs writes them into init_.GenTxsDir and gives their operators
// entries in balances_.
class GenTx : public ::testing::Test {
 protected:
  // The order matters: creating config/gentx also creates config, which the later writes need, and
  // SetRoot has to come before GenesisFile() is asked for a path under the home.
  void SetUp() override {
    fs::create_directories(home_.path + "/config/gentx");
    config_ = engine::config::DefaultConfig();
    config_.SetRoot(home_.path);
    config_.Base.Moniker = "me";
    init_.GenTxsDir = home_.path + "/config/gentx";
    // A marker text that no generated configuration would equal, so any rewrite of the file can be
    // detected.
    WriteFile(ConfigPath(), "# the operator's own config.toml\n");
    // The bank section is arbitrary JSON on purpose: balances come from balances_, and the section
    // should pass through collection unchanged.
    genesis_ = Genesis(R"({"bank":{"x":1},"genutil":{"gen_txs":[]}})");
    ASSERT_FALSE(genesis_.SaveAs(config_.Base.GenesisFile()));
    genesis_text_ = ReadFile(config_.Base.GenesisFile());
  }
  std::string ConfigPath() const { return home_.path + "/config/config.toml"; }

  Env env_;
  TempDir home_;
  engine::config::Config config_;
  gu::types::InitConfig init_;
  gu::types::AppGenesis genesis_;
  // The genesis file's bytes as read back from disk after saving, so a later comparison catches
  // any rewrite, even one of formatting alone.
  std::string genesis_text_;
  FakeBalances balances_;
};

TEST_F(GenTx, CollectsJSONFilesInNameOrderAndPeersOfOtherNodes) {
  Env env;
  TempDir dir;
  // P sorts after Q; the node's own gentx is not a peer of itself.
  const std::string P = "ffaa@10.0.0.2:26656", Q = "00bb@10.0.0.3:26656";
  // Written out of name order, b before a, so the order of the result cannot come from the order
  // of creation.
  WriteFile(dir.path + "/b.json", env.GenTx('\x02', "bob", Q));
  WriteFile(dir.path + "/a.json", env.GenTx('\x01', "alice", P));
  WriteFile(dir.path + "/m.json", env.GenTx('\x03', "me", "own@10.0.0.1:26656"));
  // Neither this text nor the one in upper.JSON decodes as a transaction, so collection would fail
  // if it picked either up. The second shows that the suffix match respects letter case.
  WriteFile(dir.path + "/notes.txt", "not a transaction");
  WriteFile(dir.path + "/upper.JSON", "not a transaction either");
  // A directory whose name ends in .json has to be skipped as well, since only regular entries
  // count.
  fs::create_directory(dir.path + "/c.json");

  FakeBalances balances;
  // The node's own operator needs a balance too: its gentx is left out of the peers, not out of
  // the funding check.
  for (char op : {'\x01', '\x02', '\x03'}) balances.list.push_back({Env::Account(op), Coins("stake", 100)});
  auto out = gu::CollectTxs(env.cdc, env.enc.JSONDecoder, "me", dir.path, Genesis(), gu::DefaultMessageValidator,
                            balances, Env::val_codec);
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_EQ(out->Txs.size(), 3u);
  EXPECT_EQ(out->Txs[0]->GetMemo(), P);
  EXPECT_EQ(out->Txs[1]->GetMemo(), Q);
  EXPECT_EQ(out->Txs[2]->GetMemo(), "own@10.0.0.1:26656");
  // Peers are sorted by their text, not by file: a.json carries P and b.json carries Q, yet
  // "00bb..." comes before "ffaa...".
  EXPECT_EQ(out->PersistentPeers, Q + "," + P);
}

// Covers the edges of the funding check. A balance of 100 covers a delegation of 100 but not 101,
// coins of another denomination count as 0, and an operator without any entry gets a different
// error that prints the known balances.
TEST_F(GenTx, SelfDelegationMustBeCoveredByTheOperatorsGenesisBalance) {
  Env env;
  const std::string acc = Env::Account('\x01');
  struct Case {
    int64_t delegation;
    std::vector<framework::x::bank::types::Balance> balances;
    std::string err;  // empty: passes
  } cases[] = {
      {100, {{acc, Coins("stake", 100)}}, ""},
      {101, {{acc, Coins("stake", 100)}}, "insufficient fund for delegation " + acc + ": 100 < 101"},
      {1, {{acc, Coins("other", 100)}}, "insufficient fund for delegation " + acc + ": 0 < 1"},
      {1,
       {{Env::Account('\x09'), Coins("stake", 5)}},
       "account " + acc + " balance not in genesis state: map[" + Env::Account('\x09') + ":{Address:" +
           Env::Account('\x09') + " Coins:5stake}]"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.path + "/gentx.json", env.GenTx('\x01', "alice", "id@host:1", c.delegation));
    FakeBalances balances;
    balances.list = c.balances;
    // The capture is ended right after the call and before any assertion, because a failing ASSERT
    // leaves the test at once and would otherwise leave standard output captured.
    testing::internal::CaptureStdout();
    auto out = gu::CollectTxs(env.cdc, env.enc.JSONDecoder, "me", dir.path, Genesis(), gu::DefaultMessageValidator,
                              balances, Env::val_codec);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (c.err.empty()) {
      EXPECT_TRUE(out) << out.error().Message();
      EXPECT_EQ(printed, "");
    } else {
      ASSERT_FALSE(out) << c.delegation;
      EXPECT_EQ(out.error().Message(), c.err);
      // Only the missing balance names the caller on standard output.
      EXPECT_EQ(printed.starts_with("CollectTxs-1, called from "), c.err.starts_with("account ")) << printed;
      if (!printed.empty()) {
        // The default source_location argument is evaluated at the call, so the printed file is
        // this test and not the one that implements CollectTxs.
        EXPECT_NE(printed.find("gentx_test.cc#"), std::string::npos) << printed;
      }
    }
  }
}

// Separates the two kinds of failure: a gentx that decodes but breaks the message rule comes back
// together with its error, while one that does not decode comes back as null.
TEST_F(GenTx, MessageChecks) {
  Env env;
  auto v1 = env.CreateValidator('\x01', "a", 1), v2 = env.CreateValidator('\x02', "b", 1);
  struct Case {
    std::string json;
    std::string err;
  } cases[] = {
      {env.GenTx({v1}, ""), ""},
      {env.GenTx({v1, v2}, ""), "unexpected number of GenTx messages; got: 2, expected: 1"},
      {env.GenTx({}, ""), "unexpected number of GenTx messages; got: 0, expected: 1"},
      {env.GenTx({ft::tx::testing::Send(ft::tx::testing::kAddr1, ft::tx::testing::kAddr2)}, ""),
       "unexpected GenTx message type; expected: MsgCreateValidator, got: testpb.MsgSend"},
  };
  for (const auto& c : cases) {
    auto checked = gu::ValidateAndGetGenTx(c.json, env.enc.JSONDecoder, gu::DefaultMessageValidator);
    ASSERT_NE(checked.Tx, nullptr);
    EXPECT_EQ(checked.Err ? checked.Err.Message() : "", c.err);
  }
  // Valid JSON, but a body cannot be a number, so the failure comes from the decoder and no
  // message check takes place.
  auto bad = gu::ValidateAndGetGenTx("{\"body\":7}", env.enc.JSONDecoder, gu::DefaultMessageValidator);
  EXPECT_EQ(bad.Tx, nullptr);
  ASSERT_TRUE(bad.Err);
  EXPECT_TRUE(bad.Err.Message().starts_with("failed to decode gentx: {\"body\":7}, error: ")) << bad.Err.Message();

  // The section: the first failing gentx, in list order.
  gu::types::GenesisState gs{{cases[0].json, cases[1].json, cases[3].json}};
  Error err = gu::ValidateGenesis(gs, env.enc.JSONDecoder, gu::DefaultMessageValidator);
  ASSERT_TRUE(err);
  // The list holds a good gentx, one with two messages and one of the wrong type. Getting the
  // two-message error shows that the walk passed the first and stopped at the second.
  EXPECT_EQ(err.Message(), cases[1].err);
}

// Collection has to succeed before anything is written, so a run without gentxs must leave the
// marker text and the saved genesis byte for byte as they were.
TEST_F(GenTx, AnEmptyDirectoryChangesNoFile) {
  auto out = gu::GenAppStateFromConfig(env_.cdc, env_.enc, config_, init_, genesis_, balances_,
                                       gu::DefaultMessageValidator, Env::val_codec);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "there must be at least one genesis tx");
  EXPECT_EQ(ReadFile(ConfigPath()), "# the operator's own config.toml\n");
  EXPECT_EQ(ReadFile(config_.Base.GenesisFile()), genesis_text_);

  // A gentx directory that was never made holds no gentx either.
  init_.GenTxsDir += "/never-made";
  out = gu::GenAppStateFromConfig(env_.cdc, env_.enc, config_, init_, genesis_, balances_,
                                  gu::DefaultMessageValidator, Env::val_codec);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "there must be at least one genesis tx");
  EXPECT_EQ(ReadFile(ConfigPath()), "# the operator's own config.toml\n");
}

TEST_F(GenTx, WritesPeersAndGentxs) {
  const std::string tx_a = env_.GenTx('\x01', "alice", "aa@h:1"), tx_me = env_.GenTx('\x03', "me", "me@h:1");
  WriteFile(init_.GenTxsDir + "/a.json", tx_a);
  WriteFile(init_.GenTxsDir + "/b.json", tx_me);
  // Both operators are funded, the node's own included, or collection would stop before writing.
  for (char op : {'\x01', '\x03'}) balances_.list.push_back({Env::Account(op), Coins("stake", 100)});

  auto out = gu::GenAppStateFromConfig(env_.cdc, env_.enc, config_, init_, genesis_, balances_,
                                       gu::DefaultMessageValidator, Env::val_codec);
  ASSERT_TRUE(out) << out.error().Message();
  // Only alice's memo is listed; the gentx with the moniker "me" is this node's own, though it is
  // still stored in the genesis below.
  EXPECT_NE(ReadFile(ConfigPath()).find("persistent_peers = \"aa@h:1\"\n"), std::string::npos);

  auto saved = gu::GenesisStateFromGenFile(config_.Base.GenesisFile());
  ASSERT_TRUE(saved) << saved.error().Message();
  // Both sides are compacted first, so that only content is compared and not the indentation of
  // the file against that of the returned text.
  EXPECT_EQ(core::genesis::CompactJSON(saved->Genesis.AppState).value(), core::genesis::CompactJSON(*out).value());
  EXPECT_EQ(saved->State.at("bank"), R"({"x":1})");
  auto gs = gu::types::UnmarshalGenesisState(saved->State.at("genutil")).value();
  ASSERT_EQ(gs.GenTxs.size(), 2u);
  // Byte equality with the input file: decoding a gentx and encoding it again must give the same
  // JSON.
  EXPECT_EQ(gs.GenTxs[0], tx_a);
  EXPECT_EQ(gs.GenTxs[1], tx_me);
  // The written state: sections in name order, two-blank indentation.
  EXPECT_TRUE(out->starts_with("{\n  \"bank\": {\n    \"x\": 1\n  },\n  \"genutil\": {\n    \"gen_txs\": [\n"))
      << *out;
}

TEST_F(GenTx, SetGenTxsReplacesTheListAndReportsABadSection) {
  Env env;
  auto tx = env.enc.JSONDecoder(framework::core::BytesView(env.GenTx('\x01', "a", "m"))).value();
  gu::AppState state{{"genutil", R"({"gen_txs":[{"old":1}]})"}};
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the call
  // succeeded. The old entry {"old":1} is no transaction, yet it does not get in the way of being
  // replaced.
  ASSERT_FALSE(gu::SetGenTxsInAppGenesisState(env.enc.JSONEncoder, state, {tx}));
  auto gs = gu::types::UnmarshalGenesisState(state.at("genutil")).value();
  ASSERT_EQ(gs.GenTxs.size(), 1u);
  EXPECT_EQ(gs.GenTxs[0], env.GenTx('\x01', "a", "m"));

  // Three ways to be undecodable: a list of the wrong type, a section that is no object, and an
  // unknown member. The last, "gen_tx", must be refused and not read as an empty list.
  for (const char* bad : {R"({"gen_txs":"x"})", R"([1])", R"({"gen_tx":[]})"}) {
    gu::AppState s{{"genutil", bad}};
    Error err = gu::SetGenTxsInAppGenesisState(env.enc.JSONEncoder, s, {tx});
    ASSERT_TRUE(err) << bad;
    EXPECT_TRUE(err.Message().starts_with("failed to unmarshal genutil genesis state: ")) << err.Message();
    // The failed call must leave the section's text as it was.
    EXPECT_EQ(s.at("genutil"), bad);
  }
}

TEST_F(GenTx, AccountInGenesis) {
  Env env;
  const std::string staking = R"({"params":{"bond_denom":"stake"}})";
  const std::string acc = Env::Account('\x01');
  std::string upper = acc;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FakeBalances balances;
  // The wanted account comes second, so the walk has to continue past an entry that does not
  // match.
  balances.list = {{Env::Account('\x02'), Coins("stake", 1)}, {acc, Coins("stake", 50)}};
  struct Case {
    gu::AppState state;
    std::string address;
    int64_t amount;
    std::string err;
  } cases[] = {
      {{{"staking", staking}}, acc, 50, ""},
      {{{"staking", staking}}, upper, 50, ""},
      {{{"staking", staking}}, acc, 51,
       "account " + acc + " has a balance in genesis, but it only has 50stake available to stake, not 51stake"},
      {{{"staking", staking}}, Env::Account('\x07'), 1,
       "account " + Env::Account('\x07') + " does not have a balance in the genesis state"},
      {{}, acc, 1, "missing staking genesis state in the application state"},
  };
  for (const auto& c : cases) {
    Error err = gu::ValidateAccountInGenesis(c.state, balances, c.address, Coins("stake", c.amount), env.cdc);
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.address << " " << c.amount;
  }
  Error err = gu::ValidateAccountInGenesis({{"staking", "{\"params\":7}"}}, balances, acc, Coins("stake", 1), env.cdc);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to unmarshal staking genesis state: ")) << err.Message();
}

TEST_F(GenTx, GenesisFileHelpers) {
  TempDir dir;
  const std::string path = dir.path + "/genesis.json";
  auto missing = gu::GenesisStateFromGenFile(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), path + " does not exist, run `init` first");

  // A document that fails validation is not written.
  auto g = Genesis();
  // A chain ID of blanks alone fails validation, and validation runs before the save, so no file
  // may appear.
  g.ChainID = " ";
  EXPECT_TRUE(gu::ExportGenesisFile(g, path));
  EXPECT_FALSE(fs::exists(path));
  g.ChainID = "c";
  ASSERT_FALSE(gu::ExportGenesisFile(g, path));
  EXPECT_EQ(g.InitialHeight, 1);  // completed before it was saved
  auto read = gu::GenesisStateFromGenFile(path);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->State.at("genutil"), R"({"gen_txs":[]})");
  EXPECT_EQ(read->Genesis.ChainID, "c");
}

// init writes a module without a default section as null; every genesis
// command must still read the state.
TEST_F(GenTx, NullSectionsDecodeAndEncodeAsNull) {
  auto state = gu::DecodeAppState(R"({"runtime": null, "bank": {"a": 1}})");
  ASSERT_TRUE(state) << state.error().Message();
  // The section stays in the map with the text null; if it were dropped, at() would throw.
  EXPECT_EQ(state->at("runtime"), "null");
  EXPECT_EQ(state->at("bank"), R"({"a":1})");
  auto text = gu::EncodeAppState(*state);
  ASSERT_TRUE(text) << text.error().Message();
  // Null goes back out as the bare JSON literal, not as a quoted string.
  EXPECT_NE(text->find(R"("runtime": null)"), std::string::npos) << *text;
}

}  // namespace genutil_test
