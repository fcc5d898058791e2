// The genesis-transaction commands driven through the root command, over
// the assembled application and a "test" keyring in a home of their own.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/Quorvaned/cmd/root.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/keys/keys.h"

namespace cmd::quorvaned::cmd {
namespace {

namespace fs = std::filesystem;

// The bytes of the file as they are; a file that cannot be opened reads as the empty string.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The permission bits alone: a regular file's 0100644 masked with 0777 gives 0644. The struct
// starts zeroed, so a path that does not exist gives 0.
mode_t Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A home prepared as an operator would do it, with an initialized node, one key "val" in the test
// keyring and that key's account funded in the genesis file. Both the gentx and the collect-gentxs
// tests start from it.
class GenesisHome : public testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps parallel processes apart and the test's name keeps tests of one process apart.
    home_ = fs::temp_directory_path() /
            ("qv-gentx-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    // The order matters: init writes the genesis file that add-genesis-account extends, and the
    // key must exist before it can be funded by name. The balance of 10000000stake is the bound
    // the tests work against: 5000000stake is accepted, 20000000stake refused. A failed ASSERT
    // here skips the test body.
    ASSERT_EQ(Run({"init", "node-a", "--chain-id", "gentx-1"}).err, "");
    ASSERT_EQ(Run({"keys", "add", "val", "--keyring-backend", "test"}).err, "");
    ASSERT_EQ(Run({"genesis", "add-genesis-account", "val", "10000000stake", "--keyring-backend", "test"}).err, "");
  }
  void TearDown() override { fs::remove_all(home_); }

  struct Out {
    std::string err, out, stderr_text;
  };
  // Takes the full command path and adds only the home. Notices are read from stderr_text and
  // printed transactions from out, so the two streams are kept apart.
  Out Run(std::vector<std::string> args) {
    auto root = NewRootCmd(home_.string());
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    args.push_back("--home=" + home_.string());
    auto e = root->ExecuteArgs(args);
    return {e ? e.Message() : "", out.str(), err.str()};
  }
  // Gentx({"val", "1000stake"}) runs "genesis gentx val 1000stake --keyring-backend test" with the
  // home flag after it; extra flags of a test land before the backend.
  Out Gentx(std::vector<std::string> extra) {
    std::vector<std::string> args = {"genesis", "gentx"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--keyring-backend", "test"});
    return Run(args);
  }
  fs::path GentxDir() const { return home_ / "config" / "gentx"; }
  fs::path home_;
};

using GentxCmd = GenesisHome;

TEST_F(GentxCmd, RefusalsNameTheirStepAndWriteNothing) {
  const std::string genesis = home_ / "config" / "genesis.json";
  const struct {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"val"}, "accepts 2 arg(s), received 1"},
      {{"val", "1stake", "x"}, "accepts 2 arg(s), received 3"},
      {{"nobody", "1stake"}, "failed to fetch 'nobody' from the keyring: "},
      {{"val", "20000000stake"}, "failed to validate account in genesis: account "},
      {{"val", "1x!"}, "failed to parse coins: "},
      // Two coins pass the funding check (bond denomination only) but not
      // the message, which takes one.
      {{"val", "1000stake,5atom"}, "failed to build create-validator message: "},
      {{"val", "1000stake", "--min-self-delegation", "abc"},
       "failed to build create-validator message: minimum self delegation must be a positive integer"},
      {{"val", "1000stake", "--pubkey", "{\"@type\":\"nope\"}"}, "failed to unmarshal validator public key: "},
  };
  for (const auto& c : cases) {
    auto r = Gentx(c.args);
    EXPECT_TRUE(r.err.starts_with(c.prefix)) << c.args[0] << " " << c.args.back() << ": " << r.err;
  }
  // The directory may be absent or present but empty; what must not exist is a file in it.
  EXPECT_FALSE(fs::exists(GentxDir()) && !fs::is_empty(GentxDir()));

  // An application state that is not an object stops before any key work.
  std::string text = Read(genesis);
  // Cuts from the app_state key up to the last "consensus" key and puts a one-element array in
  // between, so the document stays valid JSON and only the type of the state is wrong. Searching
  // from the end is needed because the state itself holds a "consensus" section.
  const size_t at = text.find("\"app_state\"");
  ASSERT_NE(at, std::string::npos);
  const size_t end = text.rfind("\"consensus\"");  // the document's, not the module's section
  std::ofstream(genesis, std::ios::trunc) << text.substr(0, at) << "\"app_state\": [1],\n  " << text.substr(end);
  auto bad = Gentx({"val", "1000stake"});
  EXPECT_TRUE(bad.err.starts_with("failed to unmarshal genesis state: ")) << bad.err;
}

TEST_F(GentxCmd, WritesOnceAndNeverReplaces) {
  auto first = Gentx({"val", "5000000stake", "--ip", "127.0.0.1"});
  ASSERT_EQ(first.err, "");
  std::smatch m;
  // The first group is the whole path, the second the node id in it, 40 hex digits for 20 bytes.
  // The match refers into first.stderr_text, so that string has to outlive it.
  ASSERT_TRUE(std::regex_search(first.stderr_text, m,
                                std::regex("Genesis transaction written to \"(.*/gentx-([0-9a-f]{40})\\.json)\"\n")))
      << first.stderr_text;
  const fs::path path = m[1].str();
  const std::string node_id = m[2].str();
  EXPECT_EQ(path.parent_path(), GentxDir());
  // Exact modes: the directory is open to its owner only, the file readable by everyone.
  EXPECT_EQ(Mode(GentxDir()), 0700u);
  EXPECT_EQ(Mode(path), 0644u);
  const std::string text = Read(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The memo has the form id@ip:port, with the same id as the file name; 26656 is used when no
  // --p2p-port is given.
  EXPECT_NE(text.find("\"memo\":\"" + node_id + "@127.0.0.1:26656\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"mode\":\"SIGN_MODE_DIRECT\""), std::string::npos);

  // The same node id leads to the same path, so the second run must fail and leave the first
  // file's text as it was.
  auto again = Gentx({"val", "5000000stake", "--ip", "127.0.0.1"});
  EXPECT_TRUE(again.err.starts_with("failed to write signed gen tx: ")) << again.err;
  EXPECT_EQ(Read(path), text);

  // Another node id names another file and another memo; nothing checks it.
  auto other = Gentx({"val", "5000000stake", "--ip", "10.1.1.1", "--node-id", "abcd", "--p2p-port", "3000"});
  ASSERT_EQ(other.err, "");
  const std::string other_text = Read(GentxDir() / "gentx-abcd.json");
  EXPECT_NE(other_text.find("\"memo\":\"abcd@10.1.1.1:3000\""), std::string::npos) << other_text;

  // --output-document replaces the whole path; without an ip the memo stays
  // unset and a notice says so.
  const fs::path doc = home_ / "elsewhere.json";
  auto bare = Gentx({"val", "5000000stake", "--ip", "", "--output-document", doc.string()});
  ASSERT_EQ(bare.err, "");
  EXPECT_NE(bare.stderr_text.find("failed to retrieve an external IP; the tx's memo field will be unset"),
            std::string::npos);
  EXPECT_NE(Read(doc).find("\"memo\":\"\""), std::string::npos);
}

TEST_F(GentxCmd, OfflineKeyPrintsTheUnsignedTransaction) {
  // An offline record (public key only) put straight into the test keyring.
  auto store = framework::crypto::keyring::NewFileStore((home_ / "keyring-test").string(), "jxqp");
  framework::crypto::keyring::Record rec;
  rec.Name = "off";
  rec.Type = framework::crypto::keyring::KeyType::kOffline;
  // A compressed secp256k1 key is 33 bytes: the prefix 0x02 and 32 bytes for the x coordinate.
  rec.PubKey = framework::crypto::keys::NewPubKey(framework::crypto::keys::kSecp256k1,
                                                  framework::core::Bytes("\x02" + std::string(32, '\x11')));
  auto bytes = framework::crypto::keyring::MarshalRecord(rec);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
  // Records are stored under the key's name followed by ".info", which is how the command finds
  // "off" later.
  ASSERT_FALSE(store->Set("off.info", *bytes));
  // The address is derived from the public key, so the account can be funded by address, without a
  // keyring lookup. It must be funded before gentx runs, since gentx checks the balance in the
  // genesis file.
  const std::string addr = rec.GetAddress().value().String();
  ASSERT_EQ(Run({"genesis", "add-genesis-account", addr, "10000000stake"}).err, "");

  auto r = Gentx({"off", "1000stake", "--ip", "127.0.0.1"});
  // An offline key is not an error: the command succeeds, but prints the transaction with an empty
  // signature list and writes no file.
  ASSERT_EQ(r.err, "");
  EXPECT_NE(r.stderr_text.find("Offline key passed in. Use `tx sign` command to sign.\n"), std::string::npos);
  EXPECT_NE(r.out.find("MsgCreateValidator"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"signatures\":[]"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(GentxDir()) && !fs::is_empty(GentxDir()));
}

using CollectGentxsCmd = GenesisHome;

TEST_F(CollectGentxsCmd, NoGentxChangesNothingThenCollects) {
  const fs::path config = home_ / "config" / "config.toml";
  const fs::path genesis = home_ / "config" / "genesis.json";
  // Both files are kept as text, to show that the refused run below changes neither of them.
  const std::string config_before = Read(config), genesis_before = Read(genesis);
  auto none = Run({"genesis", "collect-gentxs"});
  EXPECT_EQ(none.err, "failed to get genesis app state from config: there must be at least one genesis tx");
  EXPECT_EQ(Read(config), config_before);
  EXPECT_EQ(Read(genesis), genesis_before);

  ASSERT_EQ(Gentx({"val", "5000000stake", "--ip", "127.0.0.1"}).err, "");
  // A gentx from another node: its memo becomes a persistent peer.
  ASSERT_EQ(Gentx({"val", "4000000stake", "--ip", "10.0.0.9", "--node-id", "feed", "--moniker", "node-b"}).err, "");
  auto ok = Run({"genesis", "collect-gentxs"});
  ASSERT_EQ(ok.err, "");
  EXPECT_EQ(ok.out, "");
  // The summary goes to the error stream, which is why standard output was expected to be empty.
  EXPECT_NE(ok.stderr_text.find("\"moniker\": \"node-a\""), std::string::npos) << ok.stderr_text.substr(0, 200);
  EXPECT_NE(ok.stderr_text.find("\"gentxs_dir\": \"" + GentxDir().string() + "\""), std::string::npos);
  EXPECT_NE(Read(config).find("persistent_peers = \"feed@10.0.0.9:26656\""), std::string::npos);
  const std::string collected = Read(genesis);
  size_t n = 0;
  // Each search resumes one character past the last hit, so every occurrence is counted once; two
  // collected gentxs give 2.
  for (size_t at = collected.find("MsgCreateValidator"); at != std::string::npos;
       at = collected.find("MsgCreateValidator", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 2u);
  // Gentxs alone may supply the first validators, so the collected file passes validation.
  EXPECT_EQ(Run({"genesis", "validate"}).err, "");

  // Another directory, given by flag, is read instead.
  const fs::path other = home_ / "other-gentxs";
  // The new directory is empty while the default one still holds two gentxs, so getting the error
  // again proves that the flag was followed.
  fs::create_directories(other);
  EXPECT_EQ(Run({"genesis", "collect-gentxs", "--gentx-dir", other.string()}).err,
            "failed to get genesis app state from config: there must be at least one genesis tx");
}

}  // namespace
}  // namespace cmd::quorvaned::cmd
