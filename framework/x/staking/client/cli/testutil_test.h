// What the staking command tests and benchmark share: a codec and
// transaction configuration that know the staking messages and the key
// types, the chain's address codecs, and a command line whose client
// context prints unsigned transactions, with a "test" keyring in a
// temporary home.
#ifndef FRAMEWORK_X_STAKING_CLIENT_CLI_TESTUTIL_TEST_H_
#define FRAMEWORK_X_STAKING_CLIENT_CLI_TESTUTIL_TEST_H_

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/cmd.h"
#include "framework/client/tx/broadcast_flow.h"
#include "framework/client/tx/tx.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/staking/client/cli/tx.h"
#include "framework/x/staking/types/codec.h"
#include "framework/x/tx/signing/resolvers.h"

namespace framework::x::staking::client::cli::testutil {

// 20 bytes of 0x01, 0x02, 0x03 under the account and the operator prefix
// (written by a separate bech32 script, not by the code under test).
inline const std::string kAcc1 = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
inline const std::string kVal1 = "halvorovaloper1qyqszqgpqyqszqgpqyqszqgpqyqszqgptv3zyw";
inline const std::string kVal2 = "halvorovaloper1qgpqyqszqgpqyqszqgpqyqszqgpqyqsz6gh80c";
inline const std::string kVal3 = "halvorovaloper1qvpsxqcrqvpsxqcrqvpsxqcrqvpsxqcrmckx9e";
// 32 bytes of 0x07 in base64.
inline const std::string kKey7 = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=";
inline const std::string kKey7JSON = R"({"@type":"/halvoro.crypto.ed25519.PubKey","key":")" + kKey7 + R"("})";

struct Codecs {
  Codecs() {
    ::framework::codec::types::InterfaceRegistryOptions o;
    o.ProtoFiles = &::framework::x::tx::signing::GlobalFiles();
    o.SigningOptions.AddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
    o.SigningOptions.ValidatorAddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
    reg = ::framework::codec::types::NewInterfaceRegistryWithOptions(std::move(o)).value();
    reg->RegisterInterface("halvoro.base.v1beta1.Msg", ::framework::types::tx::MsgInterface());
    ::framework::types::tx::RegisterInterfaces(*reg);
    ::framework::crypto::codec::RegisterInterfaces(*reg);
    types::RegisterInterfaces(*reg);
    cdc = ::framework::codec::ProtoCodec(reg);
    cfg = x::auth::tx::NewTxConfigWithOptions(cdc, {}).value();
  }
  std::shared_ptr<::framework::codec::types::InterfaceRegistry> reg;
  ::framework::codec::ProtoCodec cdc;
  std::shared_ptr<x::auth::tx::TxConfig> cfg;
  x::auth::tx::Bech32AddressCodec acc{"halvoro"};
  x::auth::tx::Bech32AddressCodec val{"halvorovaloper"};
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/staking_cli_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string path;
};

// The real generate-or-broadcast step, counting the messages handed to it.
class CountingHandler {
 public:
  CountingHandler() {
    previous_ = ::framework::client::tx::SetGenerateOrBroadcastHandler(
        [this](const ::framework::client::Context& ctx, ::framework::cli::FlagSet& flags,
               const std::vector<::framework::client::tx::MsgPtr>& msgs) -> errors::Error {
          ++calls;
          auto f = ::framework::client::tx::NewFactoryCLI(ctx, flags);
          if (!f) return f.error();
          return ::framework::client::tx::GenerateOrBroadcastTxWithFactory(ctx, *f, msgs);
        });
  }
  ~CountingHandler() { ::framework::client::tx::SetGenerateOrBroadcastHandler(std::move(previous_)); }
  CountingHandler(const CountingHandler&) = delete;
  CountingHandler& operator=(const CountingHandler&) = delete;
  int calls = 0;

 private:
  ::framework::client::tx::GenerateOrBroadcastHandler previous_;
};

// `root` becomes "Quorvaned" with the staking group, on `ctx` with the
// codecs and the transaction configuration, printing into `out`.
inline void SetUpRoot(::framework::cli::Command& root, const Codecs& c, std::ostream& out, std::ostream& err,
                      ::framework::client::Context ctx = {}) {
  root.Use = "Quorvaned";
  root.AddCommand(NewTxCmd(c.val, c.acc));
  ctx.Codec = c.cdc;
  ctx.InterfaceRegistry = c.reg;
  ctx.TxConfig = c.cfg;
  if (ctx.ChainID.empty()) ctx.ChainID = "test-chain";
  ctx.Output = &out;
  ::framework::client::SetCmdClientContext(root, std::move(ctx));
  root.SetOut(&out);
  root.SetErr(&err);
  root.SilenceErrors = root.SilenceUsage = true;
}

// "Quorvaned" with the staking group; each run is "staking <command>
// --generate-only --from <kAcc1> --keyring-backend test <the rest>" unless
// `plain` (the flags first, so that "--" may end them).
struct Line {
  Codecs c;
  TempDir home;
  ::framework::cli::Command root;
  std::ostringstream out, err;
  CountingHandler handler;
  Line() {
    ::framework::client::Context ctx;
    ctx.HomeDir = home.path;
    SetUpRoot(root, c, out, err, std::move(ctx));
  }
  ::framework::cli::Command& Group() { return *root.Commands().at(0); }
  std::string Exec(std::vector<std::string> args, bool plain = false) {
    if (!plain && !args.empty()) {
      args.insert(args.begin() + 1, {"--generate-only", "--from", kAcc1, "--keyring-backend", "test"});
    }
    args.insert(args.begin(), "staking");
    errors::Error e = root.ExecuteArgs(args);
    return e ? e.Message() : "";
  }
};

}  // namespace framework::x::staking::client::cli::testutil

#endif  // FRAMEWORK_X_STAKING_CLIENT_CLI_TESTUTIL_TEST_H_
