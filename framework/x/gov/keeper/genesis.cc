/*
 * Loads the governance state into the keeper's stores at start-up and reads it back out for
 * export. Import sets the counter, parameters and constitution, adds up the deposits while storing
 * them, checks the proposal ids, rebuilds the two queues from the proposals, and finally compares
 * the deposit total with the module account's balance. The bank balances must therefore be in
 * place before this import runs. The queues are not exported, since status and end times are
 * enough to build them again.
 */
#include "framework/x/gov/keeper/genesis.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/x/gov/keeper/time_util.h"

namespace framework::x::gov::keeper {

namespace {

void Must(const errors::Error& err) {
  if (err) throw errors::Panic(err);
}

// Unwraps a result or panics with its error; the overload above does the same for calls that
// return just an error.
template <typename T>
T Must(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

}  // namespace

void InitGenesis(const Context& ctx, const AccountKeeper& ak, const BankKeeper& bk, const Keeper& k,
                 const types::v1::GenesisState& data) {
  const auto& g = data.Record;
  const uint64_t start = g.starting_proposal_id();
  Must(k.ProposalID.Set(ctx, start));

  const std::string& cancel_dest = g.params().proposal_cancel_dest();
  // Both conditions are needed: without a known distribution address or without a destination
  // there is nothing to compare.
  if (const auto distr = ak.GetModuleAddress("distribution"); distr && !cancel_dest.empty()) {
    const std::string text = Must(ak.AddressCodec().BytesToString(distr->Bytes()));
    if (text == cancel_dest && k.DistrKeeper() == nullptr) {
      throw errors::Panic(fmt::format(
          "must set DistrKeeper first if using distribution module ({}) as proposal cancel destination", text));
    }
  }
  Must(k.Params.Set(ctx, g.params()));
  Must(k.Constitution.Set(ctx, g.constitution()));

  const auto acc = ak.GetModuleAccount(ctx, kModuleName);
  if (acc == nullptr) throw errors::Panic(fmt::format("{} module account has not been set", kModuleName));

  Coins total;
  for (const auto& d : g.deposits()) {
    Must(k.SetDeposit(ctx, d));
    total = total.Add(Must(framework::types::CoinsFromProto(d.amount())));
  }
  for (const auto& v : g.votes()) {
    auto voter = Must(ak.AddressCodec().StringToBytes(v.voter()));
    Must(k.Votes.Set(ctx, PairKey(v.proposal_id(), AccAddress(std::move(voter))), v));
  }
  // A pass of its own before the storing loop: with start 3 and ids 1 and 5, proposal 1 would
  // otherwise be stored before 5 is refused.
  for (const auto& p : data.Proposals) {
    if (p.Record.id() >= start) {
      throw errors::Panic(fmt::format("proposal {} is not below the starting proposal id {}", p.Record.id(), start));
    }
  }
  for (const auto& p : data.Proposals) {
    const auto& r = p.Record;
    switch (r.status()) {
      case v1::gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD:
        if (!r.has_deposit_end_time()) {
          throw errors::Panic(fmt::format("proposal {} in its deposit period has no deposit end time", r.id()));
        }
        Must(k.InactiveProposalsQueue.Set(ctx, QueueKey(TimeFromProto(r.deposit_end_time()), r.id()), r.id()));
        break;
      case v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD:
        if (!r.has_voting_end_time()) {
          throw errors::Panic(fmt::format("proposal {} in its voting period has no voting end time", r.id()));
        }
        Must(k.ActiveProposalsQueue.Set(ctx, QueueKey(TimeFromProto(r.voting_end_time()), r.id()), r.id()));
        break;
      // Proposals in other states, such as passed ones, wait for no deadline and enter neither
      // queue.
      default:
        break;
    }
    Must(k.SetProposal(ctx, p));
  }

  const Coins balance = bk.GetAllBalances(ctx, acc->GetAddress());
  // With no coins, nothing else here makes sure that the account is stored, so it is written
  // explicitly.
  if (balance.IsZero()) ak.SetModuleAccount(ctx, acc);
  if (!balance.Equal(total)) {
    throw errors::Panic(fmt::format("expected module account was {} but we got {}", balance.String(), total.String()));
  }
}

errors::Result<types::v1::GenesisState> ExportGenesis(const Context& ctx, const Keeper& k) {
  types::v1::GenesisState out;
  auto& g = out.Record;
  // Peek reads the next id without using it up; taking one would shift the counter of the running
  // chain.
  auto start = k.ProposalID.Peek(ctx);
  if (!start) return errors::Fail(start.error());
  g.set_starting_proposal_id(*start);
  if (auto err = k.Proposals.Walk(ctx, nullptr, [&](const uint64_t&, const v1::Proposal& p) -> errors::Result<bool> {
        out.Proposals.push_back(p);
        // False tells Walk to go on; true would stop after this proposal.
        return false;
      })) {
    return errors::Fail(err);
  }
  auto constitution = k.Constitution.Get(ctx);
  if (!constitution) return errors::Fail(constitution.error());
  g.set_constitution(std::move(*constitution));
  auto params = k.Params.Get(ctx);
  if (!params) return errors::Fail(params.error());
  *g.mutable_params() = std::move(*params);
  Must(k.Deposits.Walk(ctx, nullptr, [&](const PairKey&, const v1::Deposit& d) -> errors::Result<bool> {
    *g.add_deposits() = d;
    return false;
  }));
  Must(k.Votes.Walk(ctx, nullptr, [&](const PairKey&, const v1::Vote& v) -> errors::Result<bool> {
    *g.add_votes() = v;
    return false;
  }));
  return out;
}

}  // namespace framework::x::gov::keeper
