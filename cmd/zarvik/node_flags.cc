/*
 * Declares the node's command-line flags, taking their defaults from the package configuration.
 * Most use the flag set's own string, integer and boolean types. The genesis hash has a value type
 * of its own, which decodes hexadecimal text and writes the bytes straight into the package state
 * as the flag is set.
 */
#include "cmd/zarvik/node_flags.h"

#include <memory>

#include "cmd/zarvik/state.h"
#include "engine/types/duration/duration.h"
#include "framework/core/bytes.h"

namespace cmd::zarvik {

namespace cli = framework::cli;
namespace fe = framework::errors;

namespace {

// Bytes given as hexadecimal text, kept where the flag points.
class BytesHexValue final : public cli::FlagValue {
 public:
  // The string is borrowed, not owned, and must outlive the flag that holds this value.
  explicit BytesHexValue(std::string* bytes) : bytes_(bytes) {}
  fe::Error Set(std::string_view text) override {
    // Decoded into a local first, so that bad text leaves the earlier bytes alone: after "0A1b" a
    // second Set with "0g" fails and the two bytes 0x0a and 0x1b stay.
    auto b = framework::core::HexDecode(text);
    if (!b) return fe::Newf("encoding/hex: invalid hexadecimal text {:?}", text);
    *bytes_ = std::move(*b);
    return {};
  }
  // Text comes back in upper case whatever was typed, so "0A1b" reads as "0A1B".
  std::string String() const override { return framework::core::HexUpper(*bytes_); }
  std::string Type() const override { return "bytesHex"; }

 private:
  std::string* bytes_;
};

}  // namespace

void AddNodeFlags(cli::Command& cmd) {
  State& state = PackageState();
  // The defaults come from the configuration as it stands at this call, so values meant to show in
  // the help must be set before it.
  const engine::config::Config& c = state.Config;
  cli::FlagSet& f = cmd.Flags();
  f.String("moniker", "", c.Base.Moniker, "node name");
  f.String("priv_validator_laddr", "", c.Base.PrivValidatorListenAddr,
           "socket address to listen on for connections from external priv_validator process");
  auto hash = std::make_unique<cli::Flag>();
  hash->Name = "genesis_hash";
  hash->Usage = "optional SHA-256 hash of the genesis file";
  // The value points into the package state, so setting the flag needs no later step to copy the
  // bytes over.
  hash->Value = std::make_unique<BytesHexValue>(&state.GenesisHash);
  f.Add(std::move(hash));
  f.Int("consensus.double_sign_check_height", "", c.Consensus.DoubleSignCheckHeight,
        "how many blocks to look back to check existence of the node's consensus votes before joining consensus");
  f.String("proxy_app", "", c.Base.ProxyApp,
           "proxy app address, or one of: 'kvstore', 'persistent_kvstore' or 'noop' for local testing.");
  f.String("aci", "", c.Base.ACI, "specify aci transport (socket | grpc)");
  f.String("rpc.laddr", "", c.RPC.ListenAddress, "RPC listen address. Port required");
  f.String("rpc.grpc_laddr", "", c.RPC.GRPCListenAddress, "GRPC listen address (BroadcastTx only). Port required");
  f.Bool("rpc.unsafe", "", c.RPC.Unsafe, "enabled unsafe rpc methods");
  f.String("rpc.pprof_laddr", "", c.RPC.PprofListenAddress,
           "pprof listen address (https://github.com/google/pprof/blob/main/doc/README.md)");
  f.String("p2p.laddr", "", c.P2P.ListenAddress, "node listen address. (0.0.0.0:0 means any interface, any port)");
  f.String("p2p.external-address", "", c.P2P.ExternalAddress, "ip:port address to advertise to peers for them to dial");
  f.String("p2p.seeds", "", c.P2P.Seeds, "comma-delimited ID@host:port seed nodes");
  f.String("p2p.persistent_peers", "", c.P2P.PersistentPeers, "comma-delimited ID@host:port persistent peers");
  f.String("p2p.unconditional_peer_ids", "", c.P2P.UnconditionalPeerIDs, "comma-delimited IDs of unconditional peers");
  f.Bool("p2p.pex", "", c.P2P.PexReactor, "enable/disable Peer-Exchange");
  f.Bool("p2p.seed_mode", "", c.P2P.SeedMode, "enable/disable seed mode");
  f.String("p2p.private_peer_ids", "", c.P2P.PrivatePeerIDs, "comma-delimited private peer IDs");
  f.Bool("consensus.create_empty_blocks", "", c.Consensus.CreateEmptyBlocks,
         "set this to false to only produce blocks when there are txs or when the AppHash changes");
  // A string flag, so the duration is turned into text first: 1500 ms shows as "1.5s" and zero as
  // "0s".
  f.String("consensus.create_empty_blocks_interval", "",
           engine::types::FormatDuration(c.Consensus.CreateEmptyBlocksInterval.count()),
           "the possible interval between empty blocks");
  // Spelled with underscores here, whereas the inspect command has db-backend and db-dir and
  // copies those two over by hand.
  f.String("db_backend", "", c.Base.DBBackend, "database backend: goleveldb | cleveldb | rocksdb | badgerdb");
  f.String("db_dir", "", c.Base.DBPath, "database directory");
}

}  // namespace cmd::zarvik
