/*
 * Checks the flags that AddNodeFlags declares: their names, types, default texts and help, the
 * link between defaults and configuration, and the decoding of the genesis hash. The package state
 * is shared by all tests in the process, so the tests set what they depend on and put back values
 * that could reach another test.
 */
#include "cmd/zarvik/node_flags.h"

#include <gtest/gtest.h>

#include "cmd/zarvik/state.h"

namespace cmd::zarvik {
namespace {

namespace cli = framework::cli;

TEST(NodeFlags, NamesTypesDefaultsAndHelp) {
  // Both are reset first, since the defaults compared below are read from them and another test
  // may have changed them.
  PackageState().Config = engine::config::DefaultConfig();
  PackageState().GenesisHash.clear();
  // Taken from the configuration instead of being written out, so the table does not depend on
  // what the default name is.
  const std::string host = PackageState().Config.Base.Moniker;
  struct Want {
    const char* name;
    const char* type;
    std::string def;
    // Null means that the text is compared only by its beginning and end, as for the pprof flag.
    const char* usage;
  } want[] = {
      {"moniker", "string", host, "node name"},
      {"priv_validator_laddr", "string", "",
       "socket address to listen on for connections from external priv_validator process"},
      {"genesis_hash", "bytesHex", "", "optional SHA-256 hash of the genesis file"},
      {"consensus.double_sign_check_height", "int", "0",
       "how many blocks to look back to check existence of the node's consensus votes before joining consensus"},
      {"proxy_app", "string", "tcp://127.0.0.1:26658",
       "proxy app address, or one of: 'kvstore', 'persistent_kvstore' or 'noop' for local testing."},
      {"aci", "string", "socket", "specify aci transport (socket | grpc)"},
      {"rpc.laddr", "string", "tcp://127.0.0.1:26657", "RPC listen address. Port required"},
      {"rpc.grpc_laddr", "string", "", "GRPC listen address (BroadcastTx only). Port required"},
      {"rpc.unsafe", "bool", "false", "enabled unsafe rpc methods"},
      {"rpc.pprof_laddr", "string", "", nullptr},
      {"p2p.laddr", "string", "tcp://0.0.0.0:26656", "node listen address. (0.0.0.0:0 means any interface, any port)"},
      {"p2p.external-address", "string", "", "ip:port address to advertise to peers for them to dial"},
      {"p2p.seeds", "string", "", "comma-delimited ID@host:port seed nodes"},
      {"p2p.persistent_peers", "string", "", "comma-delimited ID@host:port persistent peers"},
      {"p2p.unconditional_peer_ids", "string", "", "comma-delimited IDs of unconditional peers"},
      {"p2p.pex", "bool", "true", "enable/disable Peer-Exchange"},
      {"p2p.seed_mode", "bool", "false", "enable/disable seed mode"},
      {"p2p.private_peer_ids", "string", "", "comma-delimited private peer IDs"},
      {"consensus.create_empty_blocks", "bool", "true",
       "set this to false to only produce blocks when there are txs or when the AppHash changes"},
      {"consensus.create_empty_blocks_interval", "string", "0s", "the possible interval between empty blocks"},
      {"db_backend", "string", "goleveldb", "database backend: goleveldb | cleveldb | rocksdb | badgerdb"},
      {"db_dir", "string", "data", "database directory"},
  };
  cli::Command cmd;
  AddNodeFlags(cmd);
  // The loop below finds a flag that is missing or different; this count also catches one that was
  // added without a row in the table.
  EXPECT_EQ(cmd.Flags().Sorted().size(), std::size(want));
  for (const auto& w : want) {
    const cli::Flag* f = cmd.Flags().Lookup(w.name);
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->Value->Type(), w.type) << w.name;
    // Defaults are compared as text whatever the type, hence "0" and "false" in the table.
    EXPECT_EQ(f->DefValue, w.def) << w.name;
    if (w.usage != nullptr) {
      EXPECT_EQ(f->Usage, w.usage) << w.name;
    } else {
      EXPECT_TRUE(f->Usage.starts_with("pprof listen address (")) << f->Usage;
      EXPECT_TRUE(f->Usage.ends_with(")")) << f->Usage;
    }
  }
}

TEST(NodeFlags, DefaultsFollowThePackageConfiguration) {
  PackageState().Config = engine::config::DefaultConfig();
  PackageState().Config.Base.Moniker = "m1";
  // A value with a fraction of a second shows that the formatting keeps it: 1500 ms must become
  // "1.5s".
  PackageState().Config.Consensus.CreateEmptyBlocksInterval = std::chrono::milliseconds(1500);
  cli::Command cmd;
  AddNodeFlags(cmd);
  EXPECT_EQ(cmd.Flags().Lookup("moniker")->DefValue, "m1");
  EXPECT_EQ(cmd.Flags().Lookup("consensus.create_empty_blocks_interval")->DefValue, "1.5s");
  // Put back so that the changed name and interval do not reach later tests.
  PackageState().Config = engine::config::DefaultConfig();
}

TEST(NodeFlags, GenesisHashKeepsItsBytes) {
  cli::Command cmd;
  AddNodeFlags(cmd);
  // Set returns an error that is true on failure, so false means the text was accepted. The mixed
  // case is deliberate input: "0A" gives the byte 0x0a and "1b" gives 0x1b.
  ASSERT_FALSE(cmd.Flags().Set("genesis_hash", "0A1b"));
  EXPECT_EQ(PackageState().GenesisHash, std::string("\x0a\x1b", 2));
  EXPECT_EQ(cmd.Flags().Lookup("genesis_hash")->Value->String(), "0A1B");
  // The "g" is no hexadecimal digit, so this Set must fail, and the next check shows that the
  // bytes stored before are still there.
  EXPECT_TRUE(cmd.Flags().Set("genesis_hash", "0g"));
  EXPECT_EQ(PackageState().GenesisHash, std::string("\x0a\x1b", 2));
  // The flag wrote into the shared package state, which outlives this command.
  PackageState().GenesisHash.clear();
}

}  // namespace
}  // namespace cmd::zarvik
