// The "genesis" group: checking a genesis file and funding its accounts.
#ifndef CMD_QUORVANED_CMD_GENESIS_H_
#define CMD_QUORVANED_CMD_GENESIS_H_

#include <memory>
#include <string>

#include "framework/cli/command.h"
#include "framework/codec/proto_codec.h"

namespace framework::x::auth::tx {
class TxConfig;
}  // namespace framework::x::auth::tx
namespace framework::x::tx::signing {
class AddressCodec;
}  // namespace framework::x::tx::signing
namespace framework::types::module {
class BasicManager;
}  // namespace framework::types::module
#include "framework/client/context.h"

namespace cmd::quorvaned::cmd {

// "genesis" with "validate", "add-genesis-account" and
// "bulk-add-genesis-account". The application's codec, module basics and
// address codec are resolved when one of them runs, not while the tree is
// built, so commands that need none start without that work. They work
// under the root's home (its persistent "home" flag).
std::unique_ptr<framework::cli::Command> GenesisCommand();

// What client commands take from the application, resolved on the first
// call (once per process).
struct ClientAppValues {
  framework::codec::ProtoCodec Codec;
  std::shared_ptr<const framework::codec::types::InterfaceRegistry> Registry;
  std::shared_ptr<const framework::x::auth::tx::TxConfig> TxConfig;
  std::shared_ptr<const framework::x::tx::signing::AddressCodec> AddressCodec;
  const framework::types::module::BasicManager* Basics = nullptr;
};
ClientAppValues ResolvedClientValues();
// "init [moniker]" over the application's module basics, resolved in the
// same way when it runs.
std::unique_ptr<framework::cli::Command> InitCommand(const std::string& default_home);

// The root's query and tx groups completed with the modules' own commands
// (framework::autocli::EnhanceRootCommand over the application's modules
// and address codecs).
framework::errors::Error EnhanceRootCommand(framework::cli::Command& root, const framework::client::Context& client_ctx);

}  // namespace cmd::quorvaned::cmd

#endif  // CMD_QUORVANED_CMD_GENESIS_H_
