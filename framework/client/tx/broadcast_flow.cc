/*
 * Takes the messages of a transaction command to one of three ends: printed aux signer data, a
 * printed unsigned transaction, or a signed and broadcast one. GenerateOrBroadcastTxWithFactory
 * checks the messages and picks the path, and InstallFactoryHandler registers it as the handler
 * that the commands reach. When gas is to be estimated, that happens before the transaction is
 * built, since the builder takes the gas from the factory. Signing follows the confirmation, so a
 * declined transaction is never signed.
 */
#include "framework/client/tx/broadcast_flow.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <unistd.h>

#include <iostream>
#include <optional>

#include "framework/client/keys/keys.h"
#include "framework/client/tx/aux_builder.h"
#include "framework/client/tx/gas.h"
#include "framework/client/tx/sign.h"
#include "framework/types/msg.h"
#include "framework/types/result_proto.h"

namespace framework::client::tx {

namespace {

// Written to standard error and not through the context's printing, which carries the transaction.
void noteGasEstimate(uint64_t gas) {
  std::cerr << GasEstimateResponse{gas}.String() << "\n";
  std::cerr.flush();
}

}  // namespace

errors::Error PrintUnsignedTx(const Factory& factory_in, const Context& ctx, const std::vector<MsgPtr>& msgs) {
  // A copy only when the gas estimate changes it.
  std::optional<Factory> estimated;
  if (factory_in.SimulateAndExecute()) {
    if (ctx.Offline) return errors::New("cannot estimate gas in offline mode");
    // The prepared factory serves only the estimate. The printed transaction is built from the
    // caller's factory with the adjusted gas put in.
    auto prepared = factory_in.Prepare(ctx);
    if (!prepared) return prepared.error();
    auto gas = CalculateGas(ctx, *prepared, msgs);
    if (!gas) return gas.error();
    estimated = factory_in.WithGas(gas->Adjusted);
    noteGasEstimate(gas->Adjusted);
  }
  // The reference binds to whichever factory applies and stays valid because both outlive the rest
  // of the function.
  const Factory& factory = estimated ? *estimated : factory_in;
  auto b = factory.BuildUnsignedTx(msgs);
  if (!b) return b.error();
  const auto& enc = factory.TxConfig()->GetTxJSONEncoder();
  if (!enc) return errors::New("cannot print unsigned tx: tx json encoder is nil");
  auto json = enc(**b);
  if (!json) return json.error();
  json->push_back('\n');
  return ctx.PrintBytes(*json);
}

errors::Error BroadcastTx(const Context& ctx, const Factory& factory_in, const std::vector<MsgPtr>& msgs) {
  auto prepared = factory_in.Prepare(ctx);
  if (!prepared) return prepared.error();
  Factory factory = *prepared;
  // Either the factory's automatic gas or a dry run asks for an estimate. With an adjusted result
  // of 120000, the factory is replaced by one whose gas is 120000, and the transaction is built
  // from that.
  if (factory.SimulateAndExecute() || ctx.Simulate) {
    if (ctx.Offline) return errors::New("cannot estimate gas in offline mode");
    auto gas = CalculateGas(ctx, factory, msgs);
    if (!gas) return gas.error();
    factory = factory.WithGas(gas->Adjusted);
    noteGasEstimate(gas->Adjusted);
  }
  // A dry run ends once the estimate is shown: nothing is built, confirmed or signed.
  if (ctx.Simulate) return {};
  auto b = factory.BuildUnsignedTx(msgs);
  if (!b) return b.error();
  if (!ctx.SkipConfirm) {
    const auto& enc = factory.TxConfig()->GetTxJSONEncoder();
    if (!enc) return errors::New("failed to encode transaction: tx json encoder is nil");
    auto json = enc(**b);
    if (!json) return errors::Wrap(json.error(), "failed to encode transaction");
    // A transaction that cannot be shown can still be confirmed.
    if (auto err = ctx.printOutput(*json)) std::cerr << "error: " << err.Message() << "\n" << *json << "\n";
    std::istream& in = ctx.Input ? *ctx.Input : std::cin;
    auto yes = keys::GetConfirmation("confirm transaction before signing and broadcasting", in, std::cerr,
                                     ::isatty(0) != 0);
    // Failing to get an answer is returned as an error, while a plain "no" below is a normal
    // outcome and returns success.
    if (!yes) {
      std::cerr << "error: " << yes.error().Message() << "\ncanceled transaction\n";
      return yes.error();
    }
    if (!*yes) {
      std::cerr << "canceled transaction\n";
      return {};
    }
  }
  // Signing comes after the last change to the transaction, since a signature made earlier would
  // not cover the final gas.
  if (auto err = Sign(ctx.GetCmdContextWithFallback(), factory, ctx.FromName, **b, true)) return err;
  // The bytes to send come from the context's configuration, while the JSON shown above came from
  // the factory's.
  if (!ctx.TxConfig || !ctx.TxConfig->GetTxEncoder()) return errors::New("no transaction encoder is set");
  auto bytes = ctx.TxConfig->GetTxEncoder()(**b);
  if (!bytes) return bytes.error();
  auto res = ctx.BroadcastTx(*bytes);
  if (!res) return res.error();
  return ctx.PrintProto(types::TxResponseToProto(*res));
}

errors::Error GenerateOrBroadcastTxWithFactory(const Context& ctx, const Factory& factory,
                                               const std::vector<MsgPtr>& msgs) {
  // All messages are checked before a path is chosen, so an absent or invalid one stops the
  // command before any query, prompt or signature.
  for (const MsgPtr& m : msgs) {
    if (!m) return errors::New("a transaction message is absent");
    // The lookup gives null for a message type without a basic check, and such a message passes.
    if (const auto* check = types::HasValidateBasic(*m)) {
      if (auto err = (*check)(*m)) return err;
    }
  }
  // Tested first, so a context with both settings on prints the aux data and not an unsigned
  // transaction.
  if (ctx.IsAux) {
    auto aux = makeAuxSignerData(ctx, factory, msgs);
    if (!aux) return aux.error();
    return ctx.PrintProto(*aux);
  }
  if (ctx.GenerateOnly) return PrintUnsignedTx(factory, ctx, msgs);
  return BroadcastTx(ctx, factory, msgs);
}

void InstallFactoryHandler() {
  SetGenerateOrBroadcastHandler([](const Context& ctx, cli::FlagSet& flags, const std::vector<MsgPtr>& msgs) {
    // The factory is read from the flags on every call, so one registration serves commands with
    // different flags.
    auto f = NewFactoryCLI(ctx, flags);
    if (!f) return f.error();
    return GenerateOrBroadcastTxWithFactory(ctx, *f, msgs);
  });
}

}  // namespace framework::client::tx
