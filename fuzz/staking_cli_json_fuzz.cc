// The create-validator file and the rotate-cons-pub-key argument are typed
// by users: any bytes give a record or an error, never an abort, and deep
// nesting is refused by the JSON reader's depth limit. What the file reader
// accepts has every required field; an argument that decodes becomes one
// printed transaction.
#include <cstdint>
#include <sstream>
#include <string>

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include "framework/cli/command.h"
#include "framework/client/cmd.h"
#include "framework/client/tx/broadcast_flow.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/staking/client/cli/tx.h"
#include "framework/x/staking/types/codec.h"
#include "framework/x/tx/signing/resolvers.h"
#include "fuzz/fuzz_check.h"

namespace scli = framework::x::staking::client::cli;

namespace {

struct Env {
  Env() {
    framework::codec::types::InterfaceRegistryOptions o;
    o.ProtoFiles = &framework::x::tx::signing::GlobalFiles();
    o.SigningOptions.AddressCodec = std::make_shared<framework::x::auth::tx::Bech32AddressCodec>("halvoro");
    o.SigningOptions.ValidatorAddressCodec =
        std::make_shared<framework::x::auth::tx::Bech32AddressCodec>("halvorovaloper");
    auto reg = framework::codec::types::NewInterfaceRegistryWithOptions(std::move(o)).value();
    reg->RegisterInterface("halvoro.base.v1beta1.Msg", framework::types::tx::MsgInterface());
    framework::types::tx::RegisterInterfaces(*reg);
    framework::crypto::codec::RegisterInterfaces(*reg);
    framework::x::staking::types::RegisterInterfaces(*reg);
    cdc = framework::codec::ProtoCodec(reg);
    framework::client::tx::InstallFactoryHandler();
    root.Use = "Quorvaned";
    root.AddCommand(scli::NewTxCmd(val, acc));
    framework::client::Context ctx;
    ctx.Codec = cdc;
    ctx.InterfaceRegistry = reg;
    ctx.TxConfig = framework::x::auth::tx::NewTxConfigWithOptions(cdc, {}).value();
    ctx.ChainID = "fuzz-chain";
    ctx.Output = &out;
    framework::client::SetCmdClientContext(root, std::move(ctx));
    root.SetOut(&out);
    root.SetErr(&out);
    root.SilenceErrors = root.SilenceUsage = true;
  }
  framework::codec::ProtoCodec cdc;
  framework::x::auth::tx::Bech32AddressCodec acc{"halvoro"}, val{"halvorovaloper"};
  framework::cli::Command root;
  std::ostringstream out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    env.out.str("");
    auto err = env.root.ExecuteArgs({"staking", "rotate-cons-pub-key", "--generate-only", "--from",
                                     "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an", "--", text});
    // A refusal prints nothing; a key that decodes prints one transaction.
    FUZZ_CHECK(err ? env.out.str().empty() : !env.out.str().empty());
    return 0;
  }
  auto v = scli::parseValidatorJSON(env.cdc, text);
  if (v) {
    FUZZ_CHECK(v->PubKey != nullptr);
    FUZZ_CHECK(!v->Moniker.empty());
  }
  return 0;
}
