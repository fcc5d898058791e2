/*
 * Builds the command that makes a validator's signed genesis transaction. Setup merges the staking
 * flags with the transaction flags. A run loads the node's files, validates the genesis, finds the
 * key, checks its account against the amount and builds the message. It then prints the unsigned
 * transaction into a buffer, decodes it into a builder, signs it there and writes it to a new
 * file. Keys that cannot sign here leave earlier, with the unsigned transaction printed. Checks
 * come before signing, so a bad genesis or amount produces no gentx.
 */
#include "framework/x/genutil/client/cli/gentx.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"
#include "framework/x/auth/client/tx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "engine/libs/os/fs.h"
#include "engine/libs/os/os.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/client/tx/broadcast_flow.h"
#include "framework/core/json.h"
#include "framework/crypto/keys/keys.h"
#include "framework/server/context.h"
#include "framework/server/util.h"
#include "framework/types/dec_coin.h"
#include "framework/types/module/module.h"
#include "framework/version/version.h"
#include "framework/x/genutil/gentx.h"
#include "framework/x/genutil/types/genesis.h"
#include "framework/x/genutil/validator_files.h"
#include "framework/x/staking/client/cli/tx.h"

namespace framework::x::genutil::client::cli {

namespace {

using framework::cli::Command;
using framework::errors::Error;
namespace scli = framework::x::staking::client::cli;
namespace ctx_tx = framework::client::tx;

// %q of a path: double quotes with backslash escapes.
std::string Quote(const std::string& s) { return core::QuoteJSONString(s); }

// Decoding goes through the codec's interface registry into a general slot, then down to the
// public key type. The cast gives null for a value of another type, and that is turned into an
// error so callers never receive a null key.
errors::Result<std::shared_ptr<const framework::types::PubKey>> decodePubKey(const framework::codec::ProtoCodec& cdc,
                                                                            const std::string& json) {
  std::shared_ptr<const framework::codec::types::CachedValue> slot;
  if (auto err = cdc.UnmarshalInterfaceJSON(json, framework::crypto::keys::PubKeyInterface(), &slot)) {
    return errors::Fail(err);
  }
  auto key = std::dynamic_pointer_cast<const framework::types::PubKey>(slot);
  if (!key) return errors::Fail(errors::New("the value is not a public key"));
  return key;
}

}  // namespace

// Creates the directory if needed, with access for the owner alone, and returns the path without
// creating the file. Root /h and node ID ab12 give /h/config/gentx/gentx-ab12.json.
errors::Result<std::string> makeOutputFilepath(const std::string& root_dir, const std::string& node_id) {
  const std::string dir = root_dir + "/config/gentx";
  if (auto err = engine::libs::os::EnsureDir(dir, 0700)) return errors::Fail(err);
  return dir + "/gentx-" + node_id + ".json";
}

// Once the file is open, failures are collected in result instead of returned, so every path
// reaches the close at the end. The first failure is the one reported.
errors::Error writeSignedGenTx(const x::auth::tx::TxConfig& config, const std::string& path,
                               const x::auth::tx::Wrapper& tx) {
  // O_EXCL together with O_CREAT makes the open fail when the path exists, so an earlier gentx is
  // never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errors::Newf("open {}: {}", path, std::strerror(errno));
  auto json = config.GetTxJSONEncoder()(tx);
  Error result;
  if (!json) {
    result = json.error();
  } else {
    std::string bytes(json->begin(), json->end());
    bytes += "\n";
    namespace eos = engine::libs::os;
    if (!eos::WriteAll(eos::DefaultFileSystem(), fd, bytes.data(), bytes.size())) {
      result = eos::SysError("write", path, errno);
    }
    // The file must be whole on disk before the command reports it written.
    if (!result && ::fsync(fd) != 0) result = errors::Newf("sync {}: {}", path, std::strerror(errno));
  }
  // Close runs even after a failure, as it stands first in the condition; its own error counts
  // only when nothing went wrong before.
  if (::close(fd) != 0 && !result) result = errors::Newf("close {}: {}", path, std::strerror(errno));
  return result;
}

std::unique_ptr<Command> GenTxCmd(GenTxAppProvider app, const std::string& default_home) {
  (void)default_home;  // the root's "home" flag carries it for every command
  std::string ip;
  // Finding no external address is not an error: the default for the flag then stays empty.
  if (auto got = framework::server::ExternalIP()) ip = *got;
  auto [fs, defaults] = scli::CreateValidatorMsgFlagSet(ip);
  const std::string app_name = framework::version::NewInfo().AppName;

  auto c = std::make_unique<Command>();
  c->Use = "gentx [key_name] [amount]";
  c->Short = "Generate a genesis tx carrying a self delegation";
  c->Args = framework::cli::ExactArgs(2);
  c->Long = fmt::format(
      "Generate a genesis transaction that creates a validator with a self-delegation,\n"
      "that is signed by the key in the Keyring referenced by a given name. A node ID and consensus\n"
      "pubkey may optionally be provided. If they are omitted, they will be retrieved from the priv_validator.json\n"
      "file. The following default parameters are included:\n"
      "    {}\n"
      "\n"
      "Example:\n"
      "$ {} gentx my-key-name 1000000stake --home=/path/to/home/dir --keyring-backend=os --chain-id=test-chain-1 \\\n"
      "    --moniker=\"myvalidator\" \\\n"
      "    --commission-max-change-rate=0.01 \\\n"
      "    --commission-max-rate=1.0 \\\n"
      "    --commission-rate=0.07 \\\n"
      "    --details=\"...\" \\\n"
      "    --security-contact=\"...\" \\\n"
      "    --website=\"...\"\n",
      defaults, app_name);
  c->Flags().String("output-document", "", "",
                    "Write the genesis transaction JSON document to the given file instead of the default location");
  // Moves each flag's value into this command's own set, so fs must not be used for parsing
  // afterwards. A name that is already defined is skipped and keeps its first definition.
  for (framework::cli::Flag* f : fs->Sorted()) {
    if (c->Flags().Lookup(f->Name)) continue;
    auto copy = std::make_unique<framework::cli::Flag>();
    copy->Name = f->Name;
    copy->Usage = f->Usage;
    copy->DefValue = f->DefValue;
    copy->Value = std::move(f->Value);
    c->Flags().Add(std::move(copy));
  }
  framework::client::flags::AddTxFlagsToCmd(*c);
  if (auto* out = c->Flags().Lookup(framework::client::flags::kFlagOutput)) out->Hidden = true;

  // The provider is moved into the closure and called once per run, so showing help does not need
  // the application.
  c->RunE = [app = std::move(app)](Command& cmd, const std::vector<std::string>& args) -> Error {
    auto server_ctx = framework::server::GetServerContextFromCmd(cmd);
    auto client_ctx = framework::client::GetClientTxContext(cmd);
    if (!client_ctx) return client_ctx.error();
    const GenTxApp a = app();
    // Copied before the root is changed, so the shared server context keeps its own configuration.
    // All later paths derive from this root.
    engine::config::Config conf = server_ctx->Config;
    conf.SetRoot(client_ctx->HomeDir);

    auto files = InitializeNodeValidatorFilesFromMnemonic(conf, "");
    if (!files) return errors::Wrap(files.error(), "failed to initialize node validator files");
    std::string node_id = files->NodeID;
    std::shared_ptr<const framework::types::PubKey> val_pubkey = files->PubKey;
    // Flags take precedence over the node's files, and an empty flag counts as not given. The ID
    // chosen here also names the default output file.
    if (auto id = cmd.Flags().GetString(scli::FlagNodeID); id && !id->empty()) node_id = *id;
    if (auto pk = cmd.Flags().GetString(scli::FlagPubKey); pk && !pk->empty()) {
      auto key = decodePubKey(*a.Codec, *pk);
      if (!key) return errors::Wrap(key.error(), "failed to unmarshal validator public key");
      val_pubkey = *key;
    }

    const std::string genesis_path = conf.Base.GenesisFile();
    auto genesis = types::AppGenesisFromFile(genesis_path);
    if (!genesis) return errors::Wrapf(genesis.error(), "failed to read genesis doc file {}", genesis_path);
    // Decoded once and used twice: copied into the module map for validation here, and passed on
    // for the account check further down.
    auto state = DecodeAppState(genesis->AppState);
    if (!state) return errors::Wrap(state.error(), "failed to unmarshal genesis state");
    const framework::types::module::GenesisState sections(state->begin(), state->end());
    if (auto err = a.Basics->ValidateGenesis(*a.Codec, a.TxConfig.get(), sections)) {
      return errors::Wrap(err, "failed to validate genesis state");
    }

    // A missing keyring gets the same wrapping as a missing key, and the test keeps the next line
    // from dereferencing null.
    if (!client_ctx->Keyring) return errors::Wrapf(errors::New("no keyring is set"), "failed to fetch '{}' from the keyring", args[0]);
    auto key = client_ctx->Keyring->Key(args[0]);
    if (!key) return errors::Wrapf(key.error(), "failed to fetch '{}' from the keyring", args[0]);

    std::string moniker = conf.Base.Moniker;
    if (auto m = cmd.Flags().GetString(scli::FlagMoniker); m && !m->empty()) moniker = *m;
    auto config = scli::PrepareConfigForTxCreateValidator(cmd.Flags(), moniker, node_id, genesis->ChainID, val_pubkey,
                                                          cmd.ErrOrStderr());
    if (!config) return errors::Wrap(config.error(), "error creating configuration to create validator msg");

    // The parsed coins serve the account check alone; the message is built later from the original
    // text of the argument.
    auto coins = framework::types::ParseCoinsNormalized(args[1]);
    if (!coins) return errors::Wrap(coins.error(), "failed to parse coins");
    auto address = key->GetAddress();
    if (!address) return address.error();
    if (auto err = ValidateAccountInGenesis(*state, *a.Balances, address->String(), *coins, *a.Codec)) {
      return errors::Wrap(err, "failed to validate account in genesis");
    }

    // A working copy that takes the application's transaction config and the sender. Both sender
    // fields must be set before the message is built, since the builder function receives this
    // context.
    framework::client::Context ctx = *client_ctx;
    ctx.TxConfig = a.TxConfig;
    auto factory = ctx_tx::NewFactoryCLI(ctx, cmd.Flags());
    if (!factory) return factory.error();
    // A gentx is signed for the chain of the genesis file it joins.
    if (factory->ChainID().empty()) *factory = factory->WithChainID(genesis->ChainID);
    ctx.FromAddress = *address;
    ctx.FromName = key->Name;
    config->Amount = args[1];
    // Returns a factory along with the message. Printing and signing below use that one, not the
    // factory passed in, so both work from the same settings.
    auto built = scli::BuildCreateValidatorMsg(ctx, *config, *factory, true, *a.ValidatorAddressCodec);
    if (!built) return errors::Wrap(built.error(), "failed to build create-validator message");
    const std::vector<ctx_tx::MsgPtr> msgs = {built->Msg};

    // Offline and multisig keys have no single private key here to sign with. The unsigned
    // transaction goes to the context's normal output and the run ends, with no gentx file
    // written.
    if (key->Type == framework::crypto::keyring::KeyType::kOffline ||
        key->Type == framework::crypto::keyring::KeyType::kMulti) {
      cmd.ErrOrStderr() << "Offline key passed in. Use `tx sign` command to sign.\n";
      return ctx_tx::PrintUnsignedTx(built->Factory, ctx, msgs);
    }

    // Only the copied context writes to the buffer, so the unsigned text does not reach the user's
    // output. Reading it back yields the transaction that the builder wraps.
    std::ostringstream buf;
    framework::client::Context buffered = ctx;
    buffered.Output = &buf;
    if (auto err = ctx_tx::PrintUnsignedTx(built->Factory, buffered, msgs)) {
      return errors::Wrap(err, "failed to print unsigned std tx");
    }
    std::string text = buf.str();
    auto decoded = a.TxConfig->GetTxJSONDecoder()(core::BytesView(text.data(), text.size()));
    if (!decoded) return errors::Wrap(decoded.error(), "failed to read unsigned gen tx file");
    auto builder = x::auth::tx::TxConfig::WrapTxBuilder(decoded->get());
    if (!builder) return errors::Wrap(builder.error(), "error creating tx builder");
    // Signs inside the builder, which is the same object written to the file below.
    if (auto err = x::auth::client::SignTx(built->Factory, ctx, key->Name, **builder, true, true)) {
      return errors::Wrap(err, "failed to sign std tx");
    }

    std::string out_path;
    // A path given by flag is used as it stands, without creating its directory; only the default
    // path goes through makeOutputFilepath.
    if (auto o = cmd.Flags().GetString("output-document"); o && !o->empty()) {
      out_path = *o;
    } else {
      auto made = makeOutputFilepath(conf.Base.RootDir, node_id);
      if (!made) return errors::Wrap(made.error(), "failed to create output file path");
      out_path = *made;
    }
    if (auto err = writeSignedGenTx(*a.TxConfig, out_path, **builder)) {
      return errors::Wrap(err, "failed to write signed gen tx");
    }
    cmd.ErrOrStderr() << "Genesis transaction written to " << Quote(out_path) << "\n";
    return {};
  };
  return c;
}

}  // namespace framework::x::genutil::client::cli
