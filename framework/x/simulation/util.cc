// The signing headers first: they name framework::types as "types", which
// the accounts module's own namespace hides once it is declared.
#include "framework/x/auth/tx/config.h"
#include "framework/x/simulation/util.h"

#include "framework/baseapp/baseapp.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/testutil/sims/tx_helpers.h"
#include "framework/types/errors.h"
#include "framework/types/simulation/rand_util.h"

namespace framework::x::simulation {

namespace {

// Builds the answer for every refusal here, with no future operations. in.Msg is dereferenced for
// its type URL, so it must be set. An empty err marks a message that was skipped and not one that
// failed.
simtypes::OperationResult NoOp(const OperationInput& in, std::string comment, errors::Error err) {
  return {simtypes::NoOpMsg(in.ModuleName, codec::types::MsgTypeURL(*in.Msg), std::move(comment)), {},
          std::move(err)};
}

// The signer's stored account, or the no-op answer for a signer without one.
auth::types::AccountPtr StoredAccount(const OperationInput& in, simtypes::OperationResult* missing) {
  // On success missing is left untouched, so callers test the returned pointer and not missing.
  auth::types::AccountPtr acc = in.AccountKeeper->GetAccount(in.Context, in.SimAccount.Address);
  if (!acc) {
    *missing = NoOp(in, "account not found",
                    errors::Wrapf(types::ErrUnknownAddress, "account {} not found", in.SimAccount.AddressBech32));
  }
  return acc;
}

}  // namespace

simtypes::OperationResult GenAndDeliverTx(const OperationInput& in, const types::Coins& fees) {
  simtypes::OperationResult missing;
  auth::types::AccountPtr acc = StoredAccount(in, &missing);
  if (!acc) return missing;
  // The message, account number, sequence and key are each lists of one entry for the single
  // signer. Number and sequence are read from the stored account on each call, so a later delivery
  // signs with the sequence the earlier one advanced; only the key comes from SimAccount.
  auto tx = testutil::sims::GenSignedMockTx(*in.R, *in.TxGen, {in.Msg}, fees, kDefaultGenTxGas, in.Context.ChainID(),
                                            {acc->GetAccountNumber()}, {acc->GetSequence()},
                                            {in.SimAccount.PrivKey});
  if (!tx) return NoOp(in, "unable to generate mock tx", tx.error());
  types::RunTxOutcome out = in.App->SimDeliver(in.TxGen->GetTxEncoder(), *tx);
  if (out.Err) return NoOp(in, "unable to deliver tx", out.Err);
  return {simtypes::NewOperationMsg(*in.Msg, true, ""), {}, errors::Error()};
}

simtypes::OperationResult GenAndDeliverTxWithRandFees(const OperationInput& in) {
  simtypes::OperationResult missing;
  auth::types::AccountPtr acc = StoredAccount(in, &missing);
  if (!acc) return missing;
  types::Coins spendable = in.Bankkeeper->SpendableCoins(in.Context, acc->GetAddress());
  // Fees are drawn from what the message leaves over. With 1000 spendable and 400 spent, at most
  // 600 is available, so the fee cannot take coins the message needs.
  auto [left, negative] = spendable.SafeSub(in.CoinsSpentInMsg);
  if (negative) return NoOp(in, "message doesn't leave room for fees", errors::Error());
  // This draw comes before the memo that signing draws from the same generator. Swapping the two
  // would change the outcome for a given seed.
  auto fees = simtypes::RandomFees(*in.R, &in.Context, left);
  if (!fees) return NoOp(in, "unable to generate fees", fees.error());
  // The account is looked up again inside this call, through the same context.
  return GenAndDeliverTx(in, *fees);
}

}  // namespace framework::x::simulation
