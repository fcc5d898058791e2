// The test network command: the home directories of V validators and N
// further nodes sharing one genesis document, with peer settings that let
// them find each other.
#ifndef CMD_ZARVIK_TESTNET_H_
#define CMD_ZARVIK_TESTNET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/config.h"
#include "framework/cli/command.h"
#include "framework/errors/result.h"

namespace cmd::zarvik {

// The missing initial files of one home: private validator, node key and a
// one-validator genesis ("test-chain-" and 6 characters, power 10).
framework::errors::Error initFilesWithConfig(const engine::config::Config& config);

struct TestnetArgs {
  int64_t NumValidators = 4;
  int64_t NumNonValidators = 0;
  std::string ConfigFile;
  std::string OutputDir = "./mytestnet";
  std::string NodeDirPrefix = "node";
  int64_t InitialHeight = 0;
  bool PopulatePersistentPeers = true;
  std::string HostnamePrefix = "node";
  std::string HostnameSuffix;
  std::string StartingIPAddress;
  std::vector<std::string> Hostnames;
  int64_t P2PPort = 26656;
  bool RandomMonikers = false;
};

// Node i's host: the i-th host name, else the starting IPv4 address plus i
// (a byte past 255 carries into the one before it), else prefix, i and
// suffix. A starting address that is not IPv4 is an error
// ("<text>: non ipv4 address").
framework::errors::Result<std::string> hostnameOrIP(const TestnetArgs& args, int64_t i);

// "ID@host:port" of every node, joined with ",".
framework::errors::Result<std::string> persistentPeersString(const TestnetArgs& args, engine::config::Config config);

std::string moniker(const TestnetArgs& args, int64_t i);
std::string randomMoniker();

// The whole run. A failed directory, genesis or peer step removes only what
// this run created: a foreign file in the output directory stays.
framework::errors::Error testnetFiles(const TestnetArgs& args, std::ostream& out);

std::unique_ptr<framework::cli::Command> NewTestnetCmd();

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_TESTNET_H_
