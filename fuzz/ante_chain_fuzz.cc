// Any bytes as a transaction through the ante chain, in every mode, over a
// fixed state (accounts with and without keys, balances, the fee
// collector). The first byte picks the mode and height; the rest is the
// transaction as the engine receives it. Each input answers with an error
// or a recovered abort (errors::Panic, which the engine turns into an
// error); nothing else may escape, and no input may crash.
#include <string>

#include "framework/errors/panic.h"
#include "framework/types/dec_coin.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace {

namespace ante = framework::x::auth::ante;
namespace au = framework::x::auth::ante::testutil;
namespace sdk = framework::types;

struct State {
  au::Env env = [] {
    au::EnvOptions o;
    o.Unordered = true;
    return au::Env(o);
  }();
  ante::AnteHandler handler;
  State() {
    env.AddAccount(au::NewTestKey(1), 1000000, true);
    env.AddAccount(au::NewTestKey(2), 10, false);
    // The addresses of the seeds: 0x01 and 0x02 repeated.
    for (char c : {'\x01', '\x02'}) {
      const sdk::Context ctx = env.Ctx();
      const sdk::AccAddress addr(std::string(20, c));
      env.Keeper->SetAccount(ctx, env.Keeper->NewAccountWithAddress(ctx, addr));
      env.Bank->SetBalance(ctx, addr, 1000000);
    }
    ante::HandlerOptions o;
    o.AccountKeeper = env.AK;
    o.BankKeeper = env.Bank;
    o.FeegrantKeeper = env.Feegrant;
    o.SignModeHandler = std::shared_ptr<const framework::x::tx::signing::HandlerMap>(
        env.TxConfig, &env.TxConfig->SignModeHandler());
    auto made = ante::NewAnteHandler(o);
    FUZZ_CHECK(made.has_value());
    handler = std::move(*made);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State state;
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto tx = state.env.TxConfig->GetTxDecoder()(bytes);
  if (!tx) return 0;
  const int64_t height = (selector & 0x10) ? 0 : 1 + (selector >> 5);
  sdk::Context ctx = state.env.Ctx(height, false).WithTxBytes(bytes);
  bool simulate = false;
  switch (selector & 0x03) {
    case 0: ctx = ctx.WithIsCheckTx(true).WithMinGasPrices(*sdk::ParseDecCoins("0.025stake")); break;
    case 1: ctx = ctx.WithIsReCheckTx(true); break;
    case 2:
      ctx = ctx.WithExecMode(sdk::ExecMode::ExecModeSimulate);
      simulate = true;
      break;
    default: ctx = ctx.WithExecMode(sdk::ExecMode::ExecModeFinalize); break;
  }
  if (selector & 0x04) ctx = ctx.WithIsSigverifyTx(false);
  // Each input on its own branch, dropped afterwards: the state stays fixed.
  auto [branch, write] = ctx.CacheContext();
  (void)write;
  branch = branch.WithEventManager(std::make_shared<sdk::EventManager>());
  try {
    ante::HandlerResult r = state.handler(branch, **tx, simulate);
    (void)r;
  } catch (const framework::errors::Panic&) {
    // Recovered by the engine as an error.
  }
  return 0;
}
