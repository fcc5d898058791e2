#include "cmd/Quorvaned/cmd/client_cmds.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <unistd.h>

#include "cmd/Quorvaned/cmd/genesis.h"
#include "cmd/Quorvaned/cmd/root.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/client/keys/keys.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/x/auth/types/account_retriever.h"

namespace cmd::quorvaned::cmd {

using framework::cli::Command;
using framework::errors::Error;
namespace flags = framework::client::flags;

void PrepareClientContext(Command& cmd, framework::client::Context& ctx) {
  // Only commands with both keyring flags sign or show keys, the lookups of
  // committed transactions decode them, and the debug group decodes with
  // the application's codec; the others start without resolving the
  // application.
  const bool reads_txs = cmd.Parent() != nullptr && cmd.Parent()->Name() == "query" &&
                         (cmd.Name() == "tx" || cmd.Name() == "txs");
  bool debug = false;
  for (const Command* c = &cmd; c->Parent() != nullptr; c = c->Parent()) {
    if (c->Parent()->Parent() == nullptr) debug = c->Name() == "debug";
  }
  const bool keyring =
      cmd.LookupFlag(flags::kFlagKeyringBackend) != nullptr && cmd.LookupFlag(flags::kFlagKeyringDir) != nullptr;
  if (!keyring && !reads_txs && !debug) return;
  const ClientAppValues app = ResolvedClientValues();
  ctx.Codec = app.Codec;
  ctx.InterfaceRegistry = app.Registry;
  ctx.TxConfig = app.TxConfig;
  ctx.AccountRetriever = std::make_shared<framework::x::auth::types::AccountRetriever>();
}

std::unique_ptr<Command> KeysCommand() {
  // The keyring comes from the command's Context (the root pre-run);
  // prompts read the process's shared standard input.
  auto env = std::make_shared<framework::client::keys::Env>();
  env->Input = &StdinReader();
  env->Terminal = ::isatty(0) != 0;
  return framework::client::keys::Commands(env);
}

}  // namespace cmd::quorvaned::cmd
