/*
 * Lays out the home directories of a testnet on disk without starting a node. The command copies
 * its flags into a TestnetArgs and hands it to testnetFiles, which makes several passes over the
 * nodes: directories and keys, then one shared genesis document, then the peer list, then each
 * config.toml. The passes cannot be merged, because the genesis needs the keys of all validators
 * and the peer list needs the node keys of all nodes. One Config object serves every node and is
 * pointed at the current one with SetRoot.
 */
#include "cmd/zarvik/testnet.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "cmd/zarvik/state.h"
#include "engine/config/decode.h"
#include "engine/libs/os/os.h"
#include "engine/libs/rand/rand.h"
#include "engine/p2p/key.h"
#include "engine/privval/file.h"
#include "engine/types/genesis.h"
#include "engine/types/params.h"
#include "engine/types/time/time.h"

namespace cmd::zarvik {

namespace cli = framework::cli;
namespace fe = framework::errors;
namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool present(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// What this run made, removed deepest first when a step fails; nothing
// that was there before is touched.
class Made {
 public:
  // Records each directory of `dir`'s path that does not exist yet.
  void Dirs(const std::string& dir) {
    std::vector<std::string> missing;
    // Walks up from the deepest directory to the first one that exists. The path is made absolute
    // first so that the walk ends at a real ancestor.
    for (fs::path p = fs::absolute(dir).lexically_normal(); !p.empty() && !present(p.string());
         p = p.parent_path()) {
      missing.push_back(p.string());
      // The root directory is its own parent, so without this the loop could not end there.
      if (p == p.parent_path()) break;
    }
    // Stored with parents first, so that RemoveAll, going backwards, meets children first. If only
    // /a exists, asking for /a/out/node0/config records /a/out, /a/out/node0 and
    // /a/out/node0/config.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) made_.push_back(*it);
  }
  void RemoveAll() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      std::error_code ec;
      fs::remove_all(*it, ec);  // ignored: the step's error is the one reported
    }
  }

 private:
  std::vector<std::string> made_;
};

// With the output directory "out", the prefix "node" and i = 2 this gives "out/node2".
std::string nodeDir(const TestnetArgs& a, int64_t i) {
  return (fs::path(a.OutputDir) / fmt::format("{}{}", a.NodeDirPrefix, i)).string();
}

std::string joinPath(const std::string& dir, const std::string& file) {
  if (fs::path(file).is_absolute()) return file;
  return (fs::path(dir) / file).string();
}

}  // namespace

// Completes one home directory: the private validator, the node key and a genesis file. Whatever
// is already present is kept, so a second run over the same home does not change the node's
// identity. The directories must exist before the call.
fe::Error initFilesWithConfig(const engine::config::Config& config) {
  const auto& logger = PackageState().Logger;
  const std::string keyFile = config.Base.PrivValidatorKeyFile();
  const std::string stateFile = config.Base.PrivValidatorStateFile();
  engine::privval::FilePV pv;
  if (present(keyFile)) {
    auto loaded = engine::privval::LoadFilePV(keyFile, stateFile);
    // A key file that is there but cannot be loaded ends the process. Going on to generate a key
    // would replace the validator's identity.
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().Message().c_str());
      std::exit(1);
    }
    pv = std::move(*loaded);
    logger->Info("Found private validator", {"keyFile", keyFile, "stateFile", stateFile});
  } else {
    pv = engine::privval::GenFilePV(keyFile, stateFile);
    if (fe::Error err = pv.Save()) return err;
    logger->Info("Generated private validator", {"keyFile", keyFile, "stateFile", stateFile});
  }

  const std::string nodeKeyFile = config.Base.NodeKeyFile();
  if (present(nodeKeyFile)) {
    logger->Info("Found node key", {"path", nodeKeyFile});
  } else {
    auto key = engine::p2p::LoadOrGenNodeKey(nodeKeyFile);
    if (!key) return key.error();
    logger->Info("Generated node key", {"path", nodeKeyFile});
  }

  const std::string genFile = config.Base.GenesisFile();
  if (present(genFile)) {
    logger->Info("Found genesis file", {"path", genFile});
    return {};
  }
  // A chain of its own with this validator as the sole member. When testnetFiles is the caller,
  // its shared document later takes the place of this one.
  engine::types::GenesisDoc doc;
  doc.ChainID = fmt::format("test-chain-{}", engine::libs::rand::Str(6));
  doc.GenesisTime = engine::types::time::Now();
  doc.ConsensusParams = engine::types::DefaultConsensusParams();
  engine::types::GenesisValidator v;
  v.Address = pv.Key.Address;
  v.PubKey = pv.Key.PubKey;
  v.Power = 10;
  doc.Validators.push_back(std::move(v));
  if (fe::Error err = doc.SaveAs(genFile)) return err;
  logger->Info("Generated genesis file", {"path", genFile});
  return {};
}

// Explicit host names come first, then a starting address, and without either the name is built
// from prefix, index and suffix: "node", 1 and ".xyz.com" give "node1.xyz.com". The index counts
// validators and non-validators together.
fe::Result<std::string> hostnameOrIP(const TestnetArgs& a, int64_t i) {
  if (!a.Hostnames.empty() && i < static_cast<int64_t>(a.Hostnames.size())) return a.Hostnames[i];
  if (a.StartingIPAddress.empty()) return fmt::format("{}{}{}", a.HostnamePrefix, i, a.HostnameSuffix);
  in_addr addr{};
  std::string text = a.StartingIPAddress;
  // An IPv6 address mapped from IPv4 names the same node.
  if (text.starts_with("::ffff:") || text.starts_with("::FFFF:")) text = text.substr(7);
  if (::inet_pton(AF_INET, text.c_str(), &addr) != 1) {
    return fe::Fail(fe::Newf("{}: non ipv4 address", a.StartingIPAddress));
  }
  uint32_t ip = ntohl(addr.s_addr);
  ip += static_cast<uint32_t>(i);  // carries from byte to byte as an addition does
  return fmt::format("{}.{}.{}.{}", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
}

// Joins the entries of all nodes as ID@host:port with commas, so each node's list also names the
// node itself. The node keys must already be on disk. config is taken by value, so that SetRoot
// here does not move the caller's copy to another node.
fe::Result<std::string> persistentPeersString(const TestnetArgs& a, engine::config::Config config) {
  std::string out;
  const int64_t total = a.NumValidators + a.NumNonValidators;
  for (int64_t i = 0; i < total; ++i) {
    config.SetRoot(nodeDir(a, i));
    auto key = engine::p2p::LoadNodeKey(config.Base.NodeKeyFile());
    if (!key) return fe::Fail(key.error());
    auto host = hostnameOrIP(a, i);
    if (!host) return fe::Fail(host.error());
    if (i > 0) out += ",";
    out += fmt::format("{}@{}", (*key)->ID(), fmt::format("{}:{}", *host, a.P2PPort));
  }
  return out;
}

// Eight random bytes make a name of 16 hexadecimal digits.
std::string randomMoniker() {
  const std::string b = engine::libs::rand::Bytes(8);
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02X}", c);
  return out;
}

// Follows the order of hostnameOrIP with one difference: nodes known only by an address get a
// random name. --random-monikers overrides everything else.
std::string moniker(const TestnetArgs& a, int64_t i) {
  if (a.RandomMonikers) return randomMoniker();
  if (!a.Hostnames.empty() && i < static_cast<int64_t>(a.Hostnames.size())) return a.Hostnames[i];
  if (a.StartingIPAddress.empty()) return fmt::format("{}{}{}", a.HostnamePrefix, i, a.HostnameSuffix);
  return randomMoniker();
}

fe::Error testnetFiles(const TestnetArgs& a, std::ostream& out) {
  const int64_t total = a.NumValidators + a.NumNonValidators;
  // With the exact count enforced, each index below total has its own host name, and the fallbacks
  // in hostnameOrIP and moniker are not reached when names are given.
  if (!a.Hostnames.empty() && static_cast<int64_t>(a.Hostnames.size()) != total) {
    return fe::Newf(
        "testnet needs precisely {} hostnames (number of validators plus non-validators) if --hostname parameter is "
        "used",
        total);
  }
  // A host name becomes part of persistent_peers: one holding a separator
  // would add or change peers of every node.
  for (const std::string& h : a.Hostnames) {
    // The character is taken as unsigned because isspace and iscntrl are undefined for negative
    // values. The quote and the backslash are refused as well, since the name ends up inside a
    // quoted TOML string.
    const bool bad = h.empty() || std::any_of(h.begin(), h.end(), [](unsigned char ch) {
      return ch == ',' || ch == '@' || ch == '"' || ch == '\\' || std::isspace(ch) || std::iscntrl(ch);
    });
    if (bad) return fe::Newf("invalid hostname {:?}", h);
  }
  // The file is decoded over the defaults, so settings it leaves out keep their default values.
  // The checks run before the first directory is made, so bad input leaves nothing on disk.
  engine::config::Config config = engine::config::DefaultConfig();
  if (!a.ConfigFile.empty()) {
    auto text = engine::libs::os::ReadFile(a.ConfigFile);
    if (!text) return text.error();
    if (fe::Error err = engine::config::DecodeConfigTOML(*text, config)) return err;
    if (fe::Error err = config.ValidateBasic()) return err;
  }

  Made made;
  auto fail = [&made](fe::Error err) {
    made.RemoveAll();
    return err;
  };
  std::vector<engine::types::GenesisValidator> validators;
  for (int64_t i = 0; i < total; ++i) {
    const std::string dir = nodeDir(a, i);
    config.SetRoot(dir);
    for (const char* sub : {"config", "data"}) {
      const std::string d = (fs::path(dir) / sub).string();
      // Has to come before EnsureDir: once the directory exists, Dirs would take it for one that
      // was there before this run and not record it.
      made.Dirs(d);
      if (fe::Error err = engine::libs::os::EnsureDir(d, 0755)) return fail(err);
    }
    if (fe::Error err = initFilesWithConfig(config)) return err;
    // Non-validators get the same files but stay out of the genesis. With 4 validators and 2
    // others, nodes 0 to 3 are listed and nodes 4 and 5 are not.
    if (i >= a.NumValidators) continue;
    auto pv = engine::privval::LoadFilePV(joinPath(dir, config.Base.PrivValidatorKey),
                                          joinPath(dir, config.Base.PrivValidatorState));
    if (!pv) {
      std::fprintf(stderr, "%s\n", pv.error().Message().c_str());
      std::exit(1);
    }
    engine::types::GenesisValidator v;
    v.Address = pv->Key.Address;
    v.PubKey = pv->Key.PubKey;
    // Equal power for all, so no validator's vote weighs more than another's.
    v.Power = 1;
    v.Name = fmt::format("{}{}", a.NodeDirPrefix, i);
    validators.push_back(std::move(v));
  }

  engine::types::GenesisDoc doc;
  doc.ChainID = fmt::format("chain-{}", engine::libs::rand::Str(6));
  doc.ConsensusParams = engine::types::DefaultConsensusParams();
  doc.GenesisTime = engine::types::time::Now();
  doc.InitialHeight = a.InitialHeight;
  doc.Validators = std::move(validators);
  for (int64_t i = 0; i < total; ++i) {
    // Writes the same document to every node, over the one initFilesWithConfig left there. Nodes
    // with different genesis documents could not form one chain.
    if (fe::Error err = doc.SaveAs(joinPath(nodeDir(a, i), config.Base.Genesis))) return fail(err);
  }

  // Stays empty when the list is not wanted, which is different from an empty list: the persistent
  // peers of the given config file are then left as they are.
  std::optional<std::string> peers;
  if (a.PopulatePersistentPeers) {
    auto p = persistentPeersString(a, config);
    if (!p) return fail(p.error());
    peers = std::move(*p);
  }

  for (int64_t i = 0; i < total; ++i) {
    const std::string dir = nodeDir(a, i);
    config.SetRoot(dir);
    // Testnet nodes often share private address ranges or a single machine, which the strict
    // address book and the ban on duplicate addresses would turn away.
    config.P2P.AddrBookStrict = false;
    config.P2P.AllowDuplicateIP = true;
    if (peers) config.P2P.PersistentPeers = *peers;
    // Set anew on each turn, because config still carries the moniker of the node before.
    config.Base.Moniker = moniker(a, i);
    if (fe::Error err = engine::config::TryWriteConfigFile((fs::path(dir) / "config" / "config.toml").string(),
                                                           config)) {
      return err;
    }
  }
  out << fmt::format("Successfully initialized {} node directories\n", total);
  return {};
}

std::unique_ptr<cli::Command> NewTestnetCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "testnet";
  cmd->Short = "Initialize files for a Zarvik testnet";
  cmd->Long =
      "testnet will create \"v\" + \"n\" number of directories and populate each with\n"
      "necessary files (private validator, genesis, config, etc.).\n"
      "\n"
      "Note, strict routability for addresses is turned off in the config file.\n"
      "\n"
      "Optionally, it will fill in persistent_peers list in config file using either hostnames or IPs.\n";
  cmd->Example = "zarvik testnet --v 4 --o ./output --populate-persistent-peers --starting-ip-address 192.168.10.2";
  cli::FlagSet& f = cmd->Flags();
  // Serves only to supply the default values shown in the help; the values of a run are collected
  // in a second TestnetArgs inside RunE.
  TestnetArgs d;
  f.Int("v", "", d.NumValidators, "number of validators to initialize the testnet with");
  f.String("config", "", "", "config file to use (note some options may be overwritten)");
  f.Int("n", "", d.NumNonValidators, "number of non-validators to initialize the testnet with");
  f.String("o", "", d.OutputDir, "directory to store initialization data for the testnet");
  f.String("node-dir-prefix", "", d.NodeDirPrefix,
           "prefix the directory name for each node with (node results in node0, node1, ...)");
  f.Int("initial-height", "", 0, "initial height of the first block");
  f.Bool("populate-persistent-peers", "", true,
         "update config of each node with the list of persistent peers build using either hostname-prefix or "
         "starting-ip-address");
  f.String("hostname-prefix", "", d.HostnamePrefix, "hostname prefix (\"node\" results in persistent peers list ID0@node0:26656, ID1@node1:26656, ...)");
  f.String("hostname-suffix", "", "",
           "hostname suffix (\".xyz.com\" results in persistent peers list ID0@node0.xyz.com:26656, "
           "ID1@node1.xyz.com:26656, ...)");
  f.String("starting-ip-address", "", "",
           "starting IP address (\"192.168.0.1\" results in persistent peers list ID0@192.168.0.1:26656, "
           "ID1@192.168.0.2:26656, ...)");
  f.StringSlice("hostname", "", {},
                "manually override all hostnames of validators and non-validators (use --hostname multiple times for "
                "multiple hosts)");
  f.Int("p2p-port", "", d.P2PPort, "P2P Port");
  f.Bool("random-monikers", "", false, "randomize the moniker for each generated node");
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>&) -> fe::Error {
    cli::FlagSet& f = c.Flags();
    TestnetArgs a;
    // The results are dereferenced without a check, so each name and type here must match a flag
    // registered above. Renaming a flag means changing both places.
    a.NumValidators = *f.GetInt("v");
    a.NumNonValidators = *f.GetInt("n");
    a.ConfigFile = *f.GetString("config");
    a.OutputDir = *f.GetString("o");
    a.NodeDirPrefix = *f.GetString("node-dir-prefix");
    a.InitialHeight = *f.GetInt("initial-height");
    a.PopulatePersistentPeers = *f.GetBool("populate-persistent-peers");
    a.HostnamePrefix = *f.GetString("hostname-prefix");
    a.HostnameSuffix = *f.GetString("hostname-suffix");
    a.StartingIPAddress = *f.GetString("starting-ip-address");
    a.Hostnames = *f.GetStringSlice("hostname");
    a.P2PPort = *f.GetInt("p2p-port");
    a.RandomMonikers = *f.GetBool("random-monikers");
    return testnetFiles(a, c.OutOrStdout());
  };
  return cmd;
}

}  // namespace cmd::zarvik
