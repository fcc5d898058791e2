/*
 * Runs the testnet command in-process through the shared fixture, each time into a directory of
 * its own under base_, and then judges the run by the files on disk, the printed text and the
 * returned error. An Error that converts to true means failure, so ASSERT_FALSE around a run
 * expects success. Two tests skip the command line and call hostnameOrIP and initFilesWithConfig
 * directly. The failure cases check what is left on disk as well as the message.
 */
#include "cmd/zarvik/testnet.h"

#include <regex>

#include <gtest/gtest.h>

#include "cmd/zarvik/cmds_test_util.h"
#include "engine/libs/os/os.h"
#include "engine/privval/file.h"
#include "engine/types/genesis.h"

namespace cmd::zarvik {
namespace {

namespace fe = framework::errors;
namespace fs = std::filesystem;
using testing::CmdTest;
using TestnetCmd = CmdTest;

// A file that can't be read yields a marker text instead of ending the test, so a comparison with
// expected content fails and shows the marker.
std::string slurp(const fs::path& p) {
  auto text = engine::libs::os::ReadFile(p.string());
  return text ? *text : std::string("<unreadable>");
}

// Gives the raw text after "key = " up to the end of the line, so string settings keep their
// quotes: a line moniker = "node0" returns "node0" with both quote marks. The leading newline in
// the pattern ties the key to the start of a line, which stops it matching the tail of a longer
// key. The key goes into the pattern unescaped.
std::string setting(const std::string& toml, const std::string& key) {
  std::smatch m;
  const std::regex re("\n" + key + " = ([^\n]*)");
  return std::regex_search(toml, m, re) ? m[1].str() : std::string("<absent>");
}

// With no counts given, the run makes four validators and no further nodes.
TEST_F(TestnetCmd, DefaultLayout) {
  const fs::path out = base_ / "mytestnet";
  ASSERT_FALSE(Run({"testnet", "--o", out.string()}));
  EXPECT_EQ(out_, "Successfully initialized 4 node directories\n");
  std::string first;
  for (int i = 0; i < 4; ++i) {
    const fs::path node = out / ("node" + std::to_string(i));
    for (const char* f : {"config.toml", "genesis.json", "node_key.json", "priv_validator_key.json"}) {
      EXPECT_TRUE(fs::exists(node / "config" / f)) << node << f;
    }
    EXPECT_TRUE(fs::exists(node / "data" / "priv_validator_state.json"));
    const std::string genesis = slurp(node / "config" / "genesis.json");
    // Node 0's document is the reference; the nodes share one chain only if every copy is
    // identical to it, byte for byte.
    if (i == 0) first = genesis;
    EXPECT_EQ(genesis, first);
    const std::string toml = slurp(node / "config" / "config.toml");
    EXPECT_EQ(setting(toml, "addr_book_strict"), "false");
    EXPECT_EQ(setting(toml, "allow_duplicate_ip"), "true");
    EXPECT_EQ(setting(toml, "moniker"), "\"node" + std::to_string(i) + "\"");
    // The list holds all four nodes in index order, so a node also finds itself in it. Each ID is
    // 40 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(setting(toml, "persistent_peers"),
                                 std::regex("\"[0-9a-f]{40}@node0:26656,[0-9a-f]{40}@node1:26656,"
                                            "[0-9a-f]{40}@node2:26656,[0-9a-f]{40}@node3:26656\"")))
        << setting(toml, "persistent_peers");
  }
  auto doc = engine::types::GenesisDocFromJSON(first);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(std::regex_match(doc->ChainID, std::regex("chain-[0-9A-Za-z]{6}"))) << doc->ChainID;
  ASSERT_EQ(doc->Validators.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(doc->Validators[i].Power, 1);
    EXPECT_EQ(doc->Validators[i].Name, "node" + std::to_string(i));
    // Ties validator i of the genesis to the key stored in node i's directory: the order of the
    // validators must follow the order of the directories, or a node would hold a key that the
    // genesis lists under another name.
    auto pv = engine::privval::LoadFilePVEmptyState(
        (out / ("node" + std::to_string(i)) / "config" / "priv_validator_key.json").string(), "");
    EXPECT_EQ(doc->Validators[i].Address.Bytes(), pv->Key.Address.Bytes());
  }
}

// Two validators and one further node give node0 to node2. The last one still gets a validator key
// file, but its key isn't among the genesis validators.
TEST_F(TestnetCmd, NonValidatorsAndAddresses) {
  const fs::path out = base_ / "net";
  ASSERT_FALSE(Run({"testnet", "--v", "2", "--n", "1", "--o", out.string()}));
  auto doc = engine::types::GenesisDocFromJSON(slurp(out / "node2" / "config" / "genesis.json"));
  ASSERT_EQ(doc->Validators.size(), 2u);
  EXPECT_TRUE(fs::exists(out / "node2" / "config" / "priv_validator_key.json"));

  const fs::path ip = base_ / "ip";
  ASSERT_FALSE(Run({"testnet", "--v", "3", "--o", ip.string(), "--starting-ip-address", "10.0.0.254"}));
  const std::string toml = slurp(ip / "node1" / "config" / "config.toml");
  EXPECT_TRUE(std::regex_match(setting(toml, "persistent_peers"),
                               std::regex("\"[0-9a-f]{40}@10\\.0\\.0\\.254:26656,[0-9a-f]{40}@10\\.0\\.0\\.255:26656,"
                                          "[0-9a-f]{40}@10\\.0\\.1\\.0:26656\"")))
      << setting(toml, "persistent_peers");
  // In this run the moniker is 16 uppercase hex digits rather than the node1 seen with default
  // arguments.
  EXPECT_TRUE(std::regex_match(setting(toml, "moniker"), std::regex("\"[0-9A-F]{16}\"")));
}

TEST_F(TestnetCmd, HostOfEachNode) {
  struct Case {
    TestnetArgs args;
    int64_t i;
    std::string want;
  };
  TestnetArgs names;
  names.Hostnames = {"a.example", "b.example"};
  TestnetArgs ip;
  ip.StartingIPAddress = "192.168.0.255";
  TestnetArgs mapped;
  mapped.StartingIPAddress = "::ffff:10.0.0.1";
  TestnetArgs suffix;
  suffix.HostnameSuffix = ".lan";
  // The offset may span more than one carry: 255 + 257 = 512 = 2 * 256 + 0, so node 257 gets
  // 192.168.2.0. An IPv4-mapped IPv6 address counts as IPv4 and comes back in dotted form.
  const Case cases[] = {
      {names, 1, "b.example"}, {ip, 0, "192.168.0.255"}, {ip, 1, "192.168.1.0"},
      {ip, 257, "192.168.2.0"}, {mapped, 2, "10.0.0.3"},   {suffix, 3, "node3.lan"},
  };
  for (const Case& c : cases) {
    auto got = hostnameOrIP(c.args, c.i);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
  // Index 0 adds nothing to the address, yet the text is still refused: a real IPv6 address, too
  // few bytes and a plain name all give the same error.
  for (const char* bad : {"fe80::1", "10.0.0", "host"}) {
    TestnetArgs a;
    a.StartingIPAddress = bad;
    auto got = hostnameOrIP(a, 0);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(), std::string(bad) + ": non ipv4 address");
  }
}

TEST_F(TestnetCmd, FailuresLeaveWhatWasThere) {
  // Two host names for four nodes: refused before anything is written.
  const fs::path none = base_ / "none";
  // Repeating --hostname adds to the list; its length has to equal validators plus further nodes,
  // here the default 4 + 0.
  fe::Error err = Run({"testnet", "--o", none.string(), "--hostname", "a", "--hostname", "b"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "testnet needs precisely 4 hostnames (number of validators plus non-validators) if --hostname parameter is "
            "used");
  EXPECT_FALSE(fs::exists(none));
  // A host name that would add a peer of its own.
  err = Run({"testnet", "--v", "1", "--o", none.string(), "--hostname", "deadbeef@evil:1"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid hostname \"deadbeef@evil:1\"");
  EXPECT_FALSE(fs::exists(none));

  // A failed peer step (an IPv6 starting address) into a directory that
  // holds a foreign file: the nodes go, the file and the directory stay.
  const fs::path out = base_ / "mine";
  WriteFile(out / "notes.txt", "keep me");
  err = Run({"testnet", "--o", out.string(), "--starting-ip-address", "fe80::1"});
  ASSERT_TRUE(err);
  // The message is the one hostnameOrIP builds, passed up with nothing added.
  EXPECT_EQ(err.Message(), "fe80::1: non ipv4 address");
  EXPECT_EQ(slurp(out / "notes.txt"), "keep me");
  EXPECT_FALSE(fs::exists(out / "node0"));

  // A failed directory step (node1's path is a file): node0, made by this
  // run, goes; the foreign file stays.
  const fs::path blocked = base_ / "blocked";
  WriteFile(blocked / "node1", "foreign");
  err = Run({"testnet", "--o", blocked.string()});
  ASSERT_TRUE(err);
  EXPECT_FALSE(fs::exists(blocked / "node0"));
  EXPECT_EQ(slurp(blocked / "node1"), "foreign");
}

// Calls initFilesWithConfig twice on one home: the first call creates the three files, the second
// must find them and leave them alone. Replacing the validator key would cut the home off from the
// genesis that names it.
TEST_F(TestnetCmd, InitFilesKeepsWhatIsThere) {
  engine::config::Config conf = engine::config::DefaultConfig();
  conf.SetRoot((base_ / "home").string());
  engine::config::EnsureRoot(conf.Base.RootDir);
  ASSERT_FALSE(initFilesWithConfig(conf));
  auto doc = engine::types::GenesisDocFromFile(conf.Base.GenesisFile());
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->ChainID.starts_with("test-chain-"));
  ASSERT_EQ(doc->Validators.size(), 1u);
  EXPECT_EQ(doc->Validators[0].Power, 10);
  const std::string before = slurp(conf.Base.GenesisFile()) + slurp(conf.Base.NodeKeyFile()) +
                             slurp(conf.Base.PrivValidatorKeyFile());
  // Drops the first call's messages, so the searches below see the second call's only.
  log_.clear();
  ASSERT_FALSE(initFilesWithConfig(conf));
  for (const char* m : {"Found private validator", "Found node key", "Found genesis file"}) {
    EXPECT_NE(log_.find(m), std::string::npos) << m;
  }
  EXPECT_EQ(log_.find("Generated"), std::string::npos) << log_;
  // Equal text before and after shows that no key or genesis was written anew, which the log alone
  // couldn't prove.
  EXPECT_EQ(slurp(conf.Base.GenesisFile()) + slurp(conf.Base.NodeKeyFile()) + slurp(conf.Base.PrivValidatorKeyFile()),
            before);
}

}  // namespace
}  // namespace cmd::zarvik
