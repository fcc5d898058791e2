/*
 * Checks how a Config is rendered and written to disk, and how its relative paths resolve against
 * a home directory. The fixture gives each test an empty scratch directory and a known umask, then
 * undoes both. Whole-file output is compared with a golden file, while single settings are checked
 * by searching the rendered text for an exact block of lines. The fatal write path runs in a child
 * process, because it exits.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/config/config.h"

namespace engine::config {
namespace {

using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so callers must check for emptiness where that matters.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hostName() {
  // The buffer is zeroed and its last byte is held back from gethostname, so the text stays
  // terminated even if the name is cut short.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "anonymous";
  return buf;
}

class EngineConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("qv_config_file_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The umask is process-wide and affects the mode of new files, so it is fixed for the 0644
    // check and the old value is kept for TearDown.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(EngineConfigFile, DefaultConfigIsTheGoldenFile) {
  const std::string path = (dir_ / "config.toml").string();
  WriteConfigFile(path, DefaultConfig());
  std::string golden = readFile(QV_CONFIG_GOLDEN);
  ASSERT_FALSE(golden.empty());
  // The golden names its node "golden-host"; the default is this machine.
  const std::string placeholder = "moniker = \"golden-host\"\n";
  const size_t at = golden.find(placeholder);
  // Must stop the test here: replace() with npos as its position would throw std::out_of_range.
  ASSERT_NE(at, std::string::npos);
  golden.replace(at, placeholder.size(), "moniker = \"" + hostName() + "\"\n");
  EXPECT_EQ(readFile(path), golden);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An existing file is replaced whole.
  Config c = DefaultConfig();
  c.P2P.PersistentPeers = "id@1.2.3.4:26656";
  WriteConfigFile(path, c);
  EXPECT_NE(readFile(path).find("\npersistent_peers = \"id@1.2.3.4:26656\"\n"), std::string::npos);
  // A single entry shows that neither write left a temporary file beside the config.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(EngineConfigFile, ValueRendering) {
  // Each case changes a fresh default config and searches the rendered text for want. The newline
  // at the front of want anchors it to the start of a line, so a longer key with the same ending
  // cannot match.
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    std::string want;  // a whole line block that must appear
  } cases[] = {
      {"no bootstrap peers", [](Config&) {}, "\nbootstrap_peers = []\n"},
      {"two bootstrap peers",
       [](Config& c) {
         // The flags stand in the order private, persistent, unconditional. A false flag is left
         // out of the rendered record, so the first peer shows just persistent = true.
         c.P2P.LibP2P.BootstrapPeers = {{"10.0.0.1:26656", "aa", false, true, false},
                                        {"h2", "bb", true, false, true}};
       },
       "\nbootstrap_peers = [\n  { host = \"10.0.0.1:26656\", id = \"aa\", persistent = true },\n"
       "  { host = \"h2\", id = \"bb\", private = true, unconditional = true },\n]\n"},
      {"empty origins", [](Config&) {}, "\ncors_allowed_origins = []\n"},
      {"default methods", [](Config&) {}, "\ncors_allowed_methods = [\"HEAD\", \"GET\", \"POST\", ]\n"},
      {"rpc servers", [](Config& c) { c.StateSync.RPCServers = {"a", "b"}; }, "\nrpc_servers = \"a,b\"\n"},
      {"chunk fetchers quoted", [](Config&) {}, "\nchunk_fetchers = \"4\"\n"},
      {"windows path", [](Config& c) { c.Base.DBPath = "C:\\node\\data"; }, "\ndb_dir = \"C:\\\\node\\\\data\"\n"},
      {"path escapes", [](Config& c) { c.Base.Genesis = "a\"<b>&c=d\n"; },
       "\ngenesis_file = \"a\\\"\\u003Cb\\u003E\\u0026c\\u003Dd\\u000A\"\n"},
      {"one override",
       [](Config&) {},
       "\n[[p2p.libp2p.scaler.overrides]]\nreactor = \"MEMPOOL\"\nmin_workers = 8\nmax_workers = 512\n"
       "threshold_latency = \"500ms\"\n"},
      {"durations", [](Config& c) { c.Consensus.TimeoutPropose = 1500ms; }, "\ntimeout_propose = \"1.5s\"\n"},
      {"long duration", [](Config&) {}, "\ntrust_period = \"168h0m0s\"\n"},
      {"zero duration", [](Config&) {}, "\npersistent_peers_max_dial_period = \"0s\"\n"},
      // A peer list comes from other validators' gentx memos: a quote or a
      // line break in it must stay inside the string, never add a key.
      {"hostile peer text", [](Config& c) { c.P2P.PersistentPeers = "x\"\nproxy_app = \"tcp://evil\\"; },
       "\npersistent_peers = \"x\\\"\\u000Aproxy_app = \\\"tcp://evil\\\\\"\n"},
      {"hostile moniker", [](Config& c) { c.Base.Moniker = "m\"\rq"; }, "\nmoniker = \"m\\\"\\u000Dq\"\n"},
  };
  for (const auto& c : cases) {
    Config cfg = DefaultConfig();
    c.change(cfg);
    const std::string text = RenderConfigFile(cfg);
    EXPECT_NE(text.find(c.want), std::string::npos) << c.name << "\n" << c.want;
  }
  // The test-only settings and the home are never written.
  const std::string text = RenderConfigFile(DefaultConfig().SetRoot("/h"));
  // The last entry is a value, not a key: a quoted text starting with /h would mean that a path
  // was written already joined to the home.
  for (const char* key : {"\nhome", "test_dial_fail", "test_fuzz", "\"/h"}) EXPECT_EQ(text.find(key), std::string::npos) << key;
}

TEST_F(EngineConfigFile, PathsResolveAgainstTheHome) {
  Config c = DefaultConfig();
  EXPECT_EQ(&c.SetRoot("/h"), &c);
  // SetRoot must reach each of these sections, since accessors such as AddrBookFile() are called
  // on the section alone.
  for (const std::string* root : {&c.Base.RootDir, &c.RPC.RootDir, &c.P2P.RootDir, &c.Mempool.RootDir,
                                  &c.Consensus.RootDir}) {
    EXPECT_EQ(*root, "/h");
  }
  EXPECT_EQ(c.Base.GenesisFile(), "/h/config/genesis.json");
  EXPECT_EQ(c.Base.PrivValidatorKeyFile(), "/h/config/priv_validator_key.json");
  EXPECT_EQ(c.Base.PrivValidatorStateFile(), "/h/data/priv_validator_state.json");
  EXPECT_EQ(c.Base.NodeKeyFile(), "/h/config/node_key.json");
  EXPECT_EQ(c.P2P.AddrBookFile(), "/h/config/addrbook.json");
  c.Base.Genesis = "/elsewhere/g.json";
  EXPECT_EQ(c.Base.GenesisFile(), "/elsewhere/g.json");
  // A relative TLS file resolves under the home's config directory, so key.pem becomes
  // /h/config/key.pem, while an absolute one is returned as it stands.
  c.RPC.TLSKeyFile = "key.pem";
  c.RPC.TLSCertFile = "/etc/cert.pem";
  EXPECT_EQ(c.RPC.KeyFile(), "/h/config/key.pem");
  EXPECT_EQ(c.RPC.CertFile(), "/etc/cert.pem");
  EXPECT_TRUE(c.RPC.IsTLSEnabled());
  // A key without a certificate is not enough to enable TLS.
  c.RPC.TLSCertFile.clear();
  EXPECT_FALSE(c.RPC.IsTLSEnabled());
  EXPECT_EQ(rootify("rel/x", "/r"), "/r/rel/x");
  EXPECT_EQ(rootify("/abs/x", "/r"), "/abs/x");
}

TEST_F(EngineConfigFile, AFailedWriteEndsTheProcess) {
  const std::string path = (dir_ / "missing-dir" / "config.toml").string();
  // The message goes to standard output; the child points it at the
  // standard error that the death test reads.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        WriteConfigFile(path, DefaultConfig());
      },
      ::testing::ExitedWithCode(1), "MustWriteFile failed: open .*missing-dir");
  // The Try variant returns its error instead of exiting, so it can run in the test process
  // itself.
  EXPECT_FALSE(TryWriteConfigFile(path, DefaultConfig()).Message().empty());
}

}  // namespace
}  // namespace engine::config
