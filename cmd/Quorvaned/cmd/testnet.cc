/*
 * Builds the home directories of a local validator network below one output directory. The command
 * turns its flags into initArgs, and initTestnetFiles works in passes: keys, a signed gentx and
 * app.toml for each node; one starting genesis for every home; an exchange of gentx files between
 * homes; then the final genesis and config.toml. The order matters, because later passes use files
 * and lists left by earlier ones. Nodes are told apart by an index from 0, which fixes their
 * directory name, ports and stake.
 */
#include "cmd/Quorvaned/cmd/testnet.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <fmt/format.h>

#include "cmd/Quorvaned/cmd/client_cmds.h"
#include "cmd/Quorvaned/cmd/genesis.h"
#include "engine/config/config.h"
#include "engine/libs/os/fs.h"
#include "engine/libs/os/os.h"
#include "engine/types/time/time.h"
#include "framework/client/cmd.h"
#include "framework/client/tx/sign.h"
#include "framework/core/json.h"
#include "framework/crypto/hd/hd.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/server/config/config.h"
#include "framework/server/context.h"
#include "framework/types/config.h"
#include "framework/types/helpers.h"
#include "framework/types/module/module.h"
#include "framework/version/version.h"
#include "framework/x/genutil/accounts.h"
#include "framework/x/genutil/gentx.h"
#include "framework/x/genutil/types/genesis.h"
#include "framework/x/genutil/validator_files.h"
#include "framework/x/staking/types/msg.h"

namespace cmd::quorvaned::cmd {

namespace {

using framework::cli::Command;
using framework::errors::Error;
namespace fs = std::filesystem;
namespace genutil = framework::x::genutil;
namespace eos = engine::libs::os;
namespace ft = framework::types;

// The command's flags after parsing, passed by value so that initTestnetFiles can fill in a
// missing chain ID.
struct initArgs {
  std::string algo;
  std::string chainID;
  std::string keyringBackend;
  std::string minGasPrices;
  std::string nodeDirPrefix;
  int64_t numValidators = 0;
  std::string outputDir;
  std::string startingIPAddress;
  // Keyed by validator index from 0. It may hold fewer entries than there are validators; an index
  // without one gets the default stake in initTestnetFiles.
  std::map<int64_t, ft::Coin> validatorsStakesAmount;
  // RPC ports by validator index, kept as text and not checked to be numbers. The command fills in
  // at least one for each validator.
  std::map<int64_t, std::string> ports;
};

// Seeded from the clock, so the result varies from run to run but can be predicted. It serves only
// as a chain ID suffix and is not fit for keys.
std::string generateRandomString(size_t length) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 rng(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count()));
  // The bounds are inclusive and sizeof counts the closing NUL: 36 characters give a sizeof of 37,
  // so the last index is 35.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string s;
  for (size_t i = 0; i < length; ++i) s += kChars[pick(rng)];
  return s;
}

// Keeps empty pieces: "5,,7" gives "5", "" and "7", and an empty string gives one empty piece.
// Callers that count pieces count the empty ones too.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t comma = s.find(',', at);
    // Without a further comma the length is npos - at, which substr cuts down to the rest of the
    // string.
    out.push_back(s.substr(at, comma - at));
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

// The directory made (0755 with its parents), then the contents written
// to a new or truncated file.
Error writeFile(const std::string& path, const std::string& dir, const std::string& contents, mode_t mode = 0644) {
  if (auto err = engine::libs::os::EnsureDir(dir, 0755)) return err;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return framework::errors::Newf("open {}: {}", path, std::strerror(errno));
  // An existing file keeps its old mode through O_CREAT: set it.
  Error result;
  // The mode is set before any byte is written, so a secret never lands in an existing file that
  // still has wider permissions.
  if (::fchmod(fd, mode) != 0) result = framework::errors::Newf("chmod {}: {}", path, std::strerror(errno));
  if (!result && !eos::WriteAll(eos::DefaultFileSystem(), fd, contents.data(), contents.size())) {
    result = eos::SysError("write", path, errno);
  }
  // The descriptor is closed on the failure paths as well, but a close error is reported only if
  // nothing failed earlier.
  if (::close(fd) != 0 && !result) result = framework::errors::Newf("close {}: {}", path, std::strerror(errno));
  return result;
}

// Copies under the same file name into dst_dir, which must already exist. The source is read whole
// before the target is opened and truncated.
Error copyFile(const std::string& src, const std::string& dst_dir) {
  const std::string dst = dst_dir + "/" + fs::path(src).filename().string();
  std::ifstream in(src, std::ios::binary);
  if (!in) return framework::errors::Newf("open {}: {}", src, std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int fd = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return framework::errors::Newf("open {}: {}", dst, std::strerror(errno));
  Error result;
  if (!eos::WriteAll(eos::DefaultFileSystem(), fd, bytes.data(), bytes.size())) result = eos::SysError("write", dst, errno);
  // The copy is flushed to disk before success is reported.
  if (!result && ::fsync(fd) != 0) result = framework::errors::Newf("sync {}: {}", dst, std::strerror(errno));
  ::close(fd);
  return result;
}

// Whether `src` lies inside `dir`.
bool isSubDir(const std::string& src, const std::string& dir) {
  std::error_code ec;
  const fs::path a = fs::absolute(src, ec);
  if (ec) return false;
  const fs::path b = fs::absolute(dir, ec);
  if (ec) return false;
  const std::string rel = a.lexically_normal().lexically_relative(b.lexically_normal()).string();
  if (rel.size() > 1 && rel.starts_with("..")) return false;
  return !fs::path(rel).is_absolute();
}

// What this run made below the output directory, removed (deepest first)
// when a node cannot be prepared; nothing else is touched.
class Made {
 public:
  // Must be called before the directory is created, since only a path that stat cannot find is
  // recorded. With an existing output directory just the new node directories are listed, and
  // RemoveAll leaves the older content alone.
  void Dir(const std::string& d) {
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) made_.push_back(d);
  }
  void RemoveAll() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      std::error_code ec;
      fs::remove_all(*it, ec);  // a failure to remove is ignored: the first error is the one reported
    }
  }

 private:
  // In order of creation, parents before children; RemoveAll walks it backwards.
  std::vector<std::string> made_;
};

struct Node {
  std::string name, dir, gentxDir;
};

// The one place that derives a node's paths, so every pass finds the same ones. With prefix
// "validator", index 0 and output "./.testnets" the home is ./.testnets/validator0 and the gentx
// directory is ./.testnets/validator0/config/gentx.
Node nodeOf(const initArgs& a, int64_t i) {
  Node n;
  n.name = fmt::format("{}{}", a.nodeDirPrefix, i);
  n.dir = (fs::path(a.outputDir) / n.name).string();
  n.gentxDir = (fs::path(n.dir) / "config" / "gentx").string();
  return n;
}

// Writes the default genesis to the first path, adds the accounts to that file in place, then
// copies its bytes to the other paths, so every node starts from an identical document.
Error initGenFiles(const ClientAppValues& app, const std::string& chain_id,
                   const std::vector<genutil::GenesisAccount>& accounts, const std::vector<std::string>& paths) {
  // No paths means no validators, and paths[0] below needs at least one.
  if (paths.empty()) return {};
  genutil::AppState state;
  for (const auto& [name, section] : app.Basics->DefaultGenesis(app.Codec)) {
    // An empty section would leave a gap in the JSON object, so it is written as null.
    state[name] = section.empty() ? std::string("null") : section;
  }
  auto text = genutil::EncodeAppState(state);
  if (!text) return text.error();
  genutil::types::AppGenesis g;
  g.ChainID = chain_id;
  g.AppState = std::move(*text);
  g.Consensus = genutil::types::ConsensusGenesis{};
  if (auto err = genutil::ExportGenesisFile(g, paths[0])) return err;
  if (auto err = genutil::AddGenesisAccounts(app.Codec, *app.AddressCodec, accounts, false, paths[0])) return err;
  // Read back only after the accounts were added; an earlier read would give the other nodes a
  // genesis without balances.
  std::ifstream in(paths[0], std::ios::binary);
  const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 1; i < paths.size(); ++i) {
    if (auto err = writeFile(paths[i], fs::path(paths[i]).parent_path().string(), doc, 0600)) return err;
  }
  return {};
}

// Needs the full set of gentx files in every node's directory and the genesis from initGenFiles.
// For each node it generates the application state from them, writes config.toml and replaces the
// starting genesis with the final one.
Error collectGenFiles(const ClientAppValues& app, engine::config::Config conf, const initArgs& a,
                      const std::vector<std::string>& node_ids,
                      const std::vector<std::shared_ptr<const ft::PubKey>>& pubkeys, const std::string& peers) {
  // Taken once, outside the loop, so that all nodes get the same genesis time.
  const auto genesis_time = engine::types::time::Now();
  std::string app_state;
  static const auto balances = std::make_shared<const genutil::BankGenesisBalancesIterator>();
  for (int64_t i = 0; i < a.numValidators; ++i) {
    const Node n = nodeOf(a, i);
    conf.Base.Moniker = n.name;
    // The genesis path used below follows from this root, so it has to be set first for each node.
    conf.SetRoot(n.dir);
    genutil::types::InitConfig init{a.chainID, n.gentxDir, node_ids[i], pubkeys[i]};
    auto genesis = genutil::types::AppGenesisFromFile(conf.Base.GenesisFile());
    if (!genesis) return genesis.error();
    auto state = genutil::GenAppStateFromConfig(app.Codec, genutil::EncodingConfigOf(*app.TxConfig), conf, init,
                                                *genesis, *balances, genutil::DefaultMessageValidator,
                                                app.TxConfig->SigningContext().GetValidatorAddressCodec());
    if (!state) return state.error();
    // Each node uses three neighbouring ports and the next node sits three lower: node 0 has P2P
    // 26656, default RPC 26657 and proxy 26658, node 1 has 26653, 26654 and 26655. A different
    // step here must also go into the memo in initTestnetFiles and the default RPC ports in the
    // command.
    const int64_t p2p = 26656 - 3 * i;
    conf.P2P.PersistentPeers = peers;
    // The peers are listed under one shared host, so several connections from the same IP must be
    // accepted.
    conf.P2P.AllowDuplicateIP = true;
    conf.P2P.ListenAddress = fmt::format("tcp://0.0.0.0:{}", p2p);
    auto port = a.ports.find(i);
    // The empty fallback is not reached from the command, which supplies a port for each
    // validator.
    conf.RPC.ListenAddress = "tcp://127.0.0.1:" + (port == a.ports.end() ? std::string() : port->second);
    conf.Base.ProxyApp = fmt::format("tcp://127.0.0.1:{}", 26658 - 3 * i);
    // These ports count upwards, 26660, 26661 and so on, away from the descending ones above.
    conf.Instrumentation.PrometheusListenAddr = fmt::format(":{}", 26660 + i);
    conf.Instrumentation.Prometheus = true;
    if (auto err = engine::config::TryWriteConfigFile(n.dir + "/config/config.toml", conf)) return err;
    // The state is generated for every node, but node 0's goes into all the genesis files.
    // Together with the shared time and chain ID this keeps the documents equal, which nodes of
    // one chain need.
    if (i == 0) app_state = *state;
    genutil::types::AppGenesis out;
    const auto info = framework::version::NewInfo();
    out.AppName = info.AppName;
    out.AppVersion = info.Version;
    out.GenesisTime = genesis_time;
    out.ChainID = a.chainID;
    out.AppState = app_state;
    out.Consensus = genutil::types::ConsensusGenesis{};
    if (auto err = genutil::ExportGenesisFile(out, conf.Base.GenesisFile())) return err;
  }
  return {};
}

// With zero validators the loops do nothing, no directory is created, and the success message
// reports 0.
Error initTestnetFiles(const framework::client::Context& client_ctx, Command& cmd, engine::config::Config conf,
                       initArgs a) {
  if (a.chainID.empty()) a.chainID = "chain-" + generateRandomString(6);
  const ClientAppValues app = ResolvedClientValues();
  // Sized up front because the loop assigns by index. A negative count would turn into a huge size
  // in this cast; the command rejects it beforehand.
  std::vector<std::string> node_ids(static_cast<size_t>(a.numValidators));
  std::vector<std::shared_ptr<const ft::PubKey>> pubkeys(static_cast<size_t>(a.numValidators));
  // One application configuration serves all nodes; only the gRPC and API addresses change inside
  // the loop before each write.
  auto app_config = framework::server::config::DefaultConfig();
  app_config.Base.MinGasPrices = a.minGasPrices;
  app_config.API.Enable = false;
  app_config.Telemetry.Enabled = false;
  app_config.Telemetry.EnableHostnameLabel = false;
  app_config.Telemetry.PrometheusRetentionTime = 0;
  std::istream& input = client_ctx.Input ? *client_ctx.Input : std::cin;
  (void)input;  // the "test" and "memory" keyrings never prompt

  std::vector<genutil::GenesisAccount> accounts;
  std::vector<std::string> genesis_paths, gentx_files;
  std::string peers;
  Made made;
  // Recorded before the loop, as the first node's EnsureDir creates the output directory along
  // with its own.
  made.Dir(a.outputDir);
  // Removes the directories this run created, then hands the error back for the caller to return.
  auto fail = [&made](Error err) {
    made.RemoveAll();
    return err;
  };
  const std::string bond = ft::DefaultBondDenom();
  for (int64_t i = 0; i < a.numValidators; ++i) {
    const Node n = nodeOf(a, i);
    // The key and genesis file locations come from this root, so it precedes the validator files
    // and the genesis path collected below.
    conf.SetRoot(n.dir);
    conf.Base.Moniker = n.name;
    made.Dir(n.dir);
    if (auto err = engine::libs::os::EnsureDir(n.dir + "/config", 0755)) return fail(err);
    auto files = genutil::InitializeNodeValidatorFilesFromMnemonic(conf, "");
    if (!files) return fail(files.error());
    node_ids[i] = files->NodeID;
    pubkeys[i] = files->PubKey;
    // The host is the same for every node and only the port differs: 26656, 26653, 26650. It has
    // to equal the P2P listen port that collectGenFiles writes. The same text goes into the peer
    // list and the gentx memo.
    const std::string memo = fmt::format("{}@{}:{}", files->NodeID, a.startingIPAddress, 26656 - 3 * i);
    peers += (peers.empty() ? "" : ",") + memo;
    genesis_paths.push_back(conf.Base.GenesisFile());

    // Each node has a keyring in its own home, holding one account key under the node's name.
    auto opened = framework::crypto::keyring::New(kKeyringServiceName, a.keyringBackend, n.dir);
    if (!opened) return opened.error();
    std::shared_ptr<framework::crypto::keyring::Keyring> kr(std::move(*opened));
    auto signing_algo = framework::crypto::keyring::NewSigningAlgoFromString(a.algo, kr->SupportedAlgorithms().first);
    if (!signing_algo) return framework::crypto::keyring::ErrUnsupportedSigningAlgo();
    // A key left by an earlier run in the same directory is dropped, so the new mnemonic can take
    // its name.
    if (kr->Key(n.name)) {
      if (auto err = kr->Delete(n.name)) return fail(err);
    }
    const std::string path =
        framework::crypto::hd::NewFundraiserParams(0, ft::GetConfig().GetCoinType(), 0).String();
    auto key = kr->NewMnemonic(n.name, framework::crypto::keyring::Language::kEnglish, path, "", **signing_algo);
    if (!key) return fail(key.error());
    auto addr = key->first.GetAddress();
    if (!addr) return fail(addr.error());
    // QuoteJSONString supplies the quotes and escapes, so the text stays valid JSON. The file is
    // written with mode 0600, for its owner only.
    const std::string secret = "{\"secret\":" + framework::core::QuoteJSONString(key->second) + "}";
    if (auto err = writeFile(n.dir + "/key_seed.json", n.dir, secret, 0600)) return err;

    const auto unit = ft::DefaultPowerReduction();
    ft::Coins coins(std::vector<ft::Coin>{ft::NewCoin("testtoken", ft::TokensFromConsensusPower(1000, unit)),
                                          ft::NewCoin(bond, ft::TokensFromConsensusPower(500, unit))});
    // Coin sets are kept in order of denomination, and the bond denomination may sort before or
    // after "testtoken".
    coins.Sort();
    accounts.push_back(genutil::GenesisAccount{addr->String(), coins, {}, 0, 0, ""});

    // The default flag lists four amounts, so with --v 6 validators 4 and 5 fall back to 100 units
    // of power, out of the 500 they hold.
    auto stake = a.validatorsStakesAmount.find(i);
    const ft::Coin self = stake != a.validatorsStakesAmount.end()
                              ? stake->second
                              : ft::NewCoin(bond, ft::TokensFromConsensusPower(100, unit));
    // The operator address is the account's own bytes in the validator address encoding.
    auto op = app.TxConfig->SigningContext().GetValidatorAddressCodec().BytesToString(addr->Bytes());
    if (!op) return op.error();
    const auto one = framework::math::LegacyOneDec();
    auto msg = framework::x::staking::types::NewMsgCreateValidator(
        *op, *files->PubKey, self, framework::x::staking::types::NewDescription(n.name, "", "", "", ""),
        framework::x::staking::types::NewCommissionRates(one, one, one), framework::math::NewInt(1));
    if (!msg) return msg.error();
    auto builder = app.TxConfig->NewTxBuilder();
    if (auto err = builder->SetMsgs({*msg})) return err;
    builder->SetMemo(memo);
    // The chain ID must be the one written to the genesis, because the signature covers it. The
    // key is looked up in this node's keyring by the node's name.
    const auto factory = framework::client::tx::Factory()
                             .WithChainID(a.chainID)
                             .WithMemo(memo)
                             .WithKeybase(kr)
                             .WithTxConfig(app.TxConfig);
    // Signed as the genesis file holds it: the start reads the transaction
    // back from its JSON and checks the signature over that reading.
    auto unsigned_json = app.TxConfig->GetTxJSONEncoder()(*builder);
    if (!unsigned_json) return unsigned_json.error();
    auto decoded = app.TxConfig->GetTxJSONDecoder()(framework::core::BytesView(unsigned_json->data(), unsigned_json->size()));
    if (!decoded) return decoded.error();
    // From here on only the builder made from the decoded JSON is signed and encoded; the first
    // builder is done.
    auto read_back = framework::x::auth::tx::TxConfig::WrapTxBuilder(decoded->get());
    if (!read_back) return read_back.error();
    if (auto err = framework::client::tx::Sign(client_ctx.CallContext(), factory, n.name, **read_back, true)) {
      return err;
    }
    auto json = app.TxConfig->GetTxJSONEncoder()(**read_back);
    if (!json) return json.error();
    // The node ID in the name keeps the files apart once they are all gathered in one directory.
    const std::string gentx = n.gentxDir + "/gentx-" + files->NodeID + ".json";
    gentx_files.push_back(gentx);
    if (auto err = writeFile(gentx, n.gentxDir, std::string(json->begin(), json->end()))) return err;

    // Ports descend per node so that all can run on one machine: gRPC 9090, 9088, 9086 and API
    // 1317, 1316, 1315. The API address is written even though the API is disabled.
    app_config.GRPC.Address = fmt::format("{}:{}", a.startingIPAddress, 9090 - 2 * i);
    app_config.API.Address = fmt::format("tcp://localhost:{}", 1317 - i);
    if (auto err = framework::server::config::WriteConfigFile(n.dir + "/config/app.toml", app_config)) return err;
  }
  // Runs after the loop because the genesis must hold the accounts of all nodes.
  if (auto err = initGenFiles(app, a.chainID, accounts, genesis_paths)) return err;
  for (int64_t j = 0; j < a.numValidators; ++j) {
    const Node n = nodeOf(a, j);
    for (const auto& file : gentx_files) {
      // The node's own gentx is already in place. With four validators each directory receives
      // three copies, twelve in all.
      if (isSubDir(file, n.gentxDir)) continue;
      if (auto err = copyFile(file, n.gentxDir)) return err;
    }
  }
  // Comes last: it reads the gentx directories just completed and overwrites the genesis files
  // written above.
  if (auto err = collectGenFiles(app, conf, a, node_ids, pubkeys, peers)) return err;
  cmd.ErrOrStderr() << "Successfully initialized " << a.numValidators << " node directories\n";
  return {};
}

}  // namespace

// Builds the command with its flags. The work happens in RunE, which reads and checks the flags
// before initTestnetFiles touches the disk.
std::unique_ptr<Command> NewTestnetMultiNodeCmd() {
  auto c = std::make_unique<Command>();
  c->Use = "multi-node";
  c->Short =
      "Initialize config directories & files for a multi-validator testnet running locally via separate processes "
      "(e.g. Docker Compose or similar)";
  c->Long =
      "multi-node will setup \"v\" number of directories and populate each with\n"
      "necessary files (private validator, genesis, config, etc.) for running \"v\" validator nodes.\n"
      "\n"
      "Booting up a network with these validator folders is intended to be used with Docker Compose,\n"
      "or a similar setup where each node has a manually configurable IP address.\n"
      "\n"
      "Note, strict routability for addresses is turned off in the config file.\n"
      "\n"
      "Example:\n"
      "\tquorvaned multi-node --v 4 --output-dir ./.testnets --validators-stake-amount "
      "1000000,200000,300000,400000 --list-ports 47222,50434,52851,44210\n"
      "\t";
  auto& f = c->Flags();
  f.Int("v", "", 4, "Number of validators to initialize the testnet with");
  f.String("output-dir", "o", "./.testnets", "Directory to store initialization data for the testnet");
  f.String("chain-id", "", "", "genesis file chain-id, if left blank will be randomly created");
  f.String("minimum-gas-prices", "", fmt::format("0.0001{}", ft::DefaultBondDenom()),
           "Minimum gas prices to accept for transactions; All fees in a tx must meet this minimum (e.g. "
           "0.01photino,0.001stake)");
  f.String("key-type", "", "secp256k1", "Key signing algorithm to generate keys for");
  // The other name of key-type.
  f.String("algo", "", "", "Key signing algorithm to generate keys for (same as key-type)").Hidden = true;
  f.String("list-ports", "", "", "Ports of nodes (default 26657,26654,26651,26648.. )");
  f.String("node-dir-prefix", "", "validator",
           "Prefix the directory name for each node with (node results in node0, node1, ...)");
  // Four amounts to match the default of four validators; the position in the list is the
  // validator index.
  f.String("validators-stake-amount", "", "100000000,100000000,100000000,100000000", "Amount of stake for each validator");
  f.String("starting-ip-address", "", "localhost",
           "Starting IP address (192.168.0.1 results in persistent peers list ID0@192.168.0.1:46656, "
           "ID1@192.168.0.2:46656, ...)");
  f.String("keyring-backend", "", "test", "Select keyring's backend (os|file|test)");
  c->RunE = [](Command& cmd, const std::vector<std::string>&) -> Error {
    auto client_ctx = framework::client::GetClientContextFromCmd(cmd);
    auto server_ctx = framework::server::GetServerContextFromCmd(cmd);
    auto& fl = cmd.Flags();
    initArgs a;
    a.algo = fl.GetString("key-type").value_or("");
    // Its default is empty, so it overrides key-type only when given; otherwise it would wipe out
    // "secp256k1".
    if (const auto* algo = fl.Lookup("algo"); algo && algo->Changed) a.algo = algo->Value->String();
    a.chainID = fl.GetString("chain-id").value_or("");
    a.keyringBackend = fl.GetString("keyring-backend").value_or("");
    a.minGasPrices = fl.GetString("minimum-gas-prices").value_or("");
    a.nodeDirPrefix = fl.GetString("node-dir-prefix").value_or("");
    a.numValidators = fl.GetInt("v").value_or(0);
    a.outputDir = fl.GetString("output-dir").value_or("");
    a.startingIPAddress = fl.GetString("starting-ip-address").value_or("");
    // Checked before anything is written.
    if (a.numValidators < 0) {
      return framework::errors::Newf("the number of validators must not be negative, got {}", a.numValidators);
    }
    // Advances only for pieces that parse: "5,x,7" gives validator 0 the amount 5 and validator 1
    // the amount 7. An empty flag yields no amounts, so everyone gets the default stake.
    int64_t next = 0;
    for (const std::string& piece : split(fl.GetString("validators-stake-amount").value_or(""))) {
      auto [amount, ok] = framework::math::NewIntFromString(piece);
      if (!ok) continue;  // not a number: skipped, later amounts move up
      if (amount.IsNegative()) return framework::errors::Newf("negative validator stake amount {}", piece);
      a.validatorsStakesAmount.emplace(next++, ft::NewCoin(ft::DefaultBondDenom(), amount));
    }
    if (const std::string ports = fl.GetString("list-ports").value_or(""); !ports.empty()) {
      const auto pieces = split(ports);
      // Too few ports is an error, while extra ones are stored and ignored. Empty pieces count, so
      // "1,,3" passes for three validators.
      if (static_cast<int64_t>(pieces.size()) < a.numValidators) {
        return framework::errors::Newf("--list-ports gives {} ports for {} validators", pieces.size(),
                                       a.numValidators);
      }
      for (size_t k = 0; k < pieces.size(); ++k) a.ports[static_cast<int64_t>(k)] = pieces[k];
    } else {
      // Gives 26657, 26654, 26651, 26648, each one above the P2P port of the same node.
      for (int64_t i = 0; i < a.numValidators; ++i) a.ports[i] = std::to_string(26657 - 3 * i);
    }
    return initTestnetFiles(client_ctx, cmd, server_ctx->Config, std::move(a));
  };
  return c;
}

}  // namespace cmd::quorvaned::cmd
