// The gentx command: a signed genesis transaction carrying one
// create-validator message, whose self-delegation must be covered by the
// key's genesis balance, written once into the home's config/gentx (0700)
// as gentx-<node id>.json (0644, never replaced).
//
// The node key and validator files are created when missing. An offline or
// multisig key cannot sign here: the command then prints a notice and the
// unsigned transaction and writes no file.
#ifndef FRAMEWORK_X_GENUTIL_CLIENT_CLI_GENTX_H_
#define FRAMEWORK_X_GENUTIL_CLIENT_CLI_GENTX_H_

#include <functional>
#include <memory>
#include <string>

#include "framework/cli/command.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/result.h"

namespace framework::types::module {
class BasicManager;
}  // namespace framework::types::module
namespace framework::x::auth::tx {
class TxConfig;
class Wrapper;
}  // namespace framework::x::auth::tx
namespace framework::x::tx::signing {
class AddressCodec;
}  // namespace framework::x::tx::signing
namespace framework::client {
struct Context;
}  // namespace framework::client

namespace framework::x::genutil {
class GenesisBalancesIterator;
}  // namespace framework::x::genutil

namespace framework::x::genutil::client::cli {

// What the genesis-transaction commands need of the application, asked for
// only when they run.
struct GenTxApp {
  const framework::types::module::BasicManager* Basics = nullptr;
  const framework::codec::ProtoCodec* Codec = nullptr;
  std::shared_ptr<const x::auth::tx::TxConfig> TxConfig;
  std::shared_ptr<const GenesisBalancesIterator> Balances;
  const x::tx::signing::AddressCodec* ValidatorAddressCodec = nullptr;
};
using GenTxAppProvider = std::function<GenTxApp()>;

// "gentx [key_name] [amount]".
std::unique_ptr<framework::cli::Command> GenTxCmd(GenTxAppProvider app, const std::string& default_home);

// <root>/config/gentx (made 0700 with its parents) joined with
// "gentx-<node id>.json".
errors::Result<std::string> makeOutputFilepath(const std::string& root_dir, const std::string& node_id);
// Creates `path` exclusively (0644) and writes the transaction's JSON and a
// newline; an existing file is an error and stays as it was.
errors::Error writeSignedGenTx(const x::auth::tx::TxConfig& config, const std::string& path,
                               const x::auth::tx::Wrapper& tx);

}  // namespace framework::x::genutil::client::cli

#endif  // FRAMEWORK_X_GENUTIL_CLIENT_CLI_GENTX_H_
