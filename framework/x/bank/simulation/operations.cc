/*
 * Produces random bank transactions and runs them through the application. An operation draws
 * sender, recipient and coins, checks that the coins may be sent, builds the message, draws a fee
 * from what the sender has left, then signs and delivers. Cases with nothing to send end as a
 * no-op without error, while a failed build or delivery gives a no-op that carries the error. All
 * draws share one random source, so adding, removing or reordering a draw changes everything that
 * follows for the same seed. Parameter updates are only built here, as proposal messages, and are
 * not delivered.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "framework/testutil/sims/tx_helpers.h"
#include "framework/x/simulation/operations.h"
#include "framework/baseapp/baseapp.h"
#include "framework/types/address_hash.h"
#include "framework/types/coin_proto.h"
#include "framework/types/simulation/rand_util.h"
#include "framework/x/bank/simulation/simulation.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::x::bank::simulation {

namespace {

namespace bpb = ::halvoro::bank::v1beta1;
namespace ft = ::framework::types;
using ft::Coins;

constexpr char kRoute[] = "bank";

// The leading slash makes this a type URL, such as "/halvoro.bank.v1beta1.MsgSend", the name that
// no-op results report.
std::string TypeURL(const google::protobuf::Descriptor* d) { return "/" + std::string(d->full_name()); }

// An override under the key, else the default; neither draws.
int WeightOf(const sim::AppParams& params, const char* key, int def) {
  // w starts as the default and the generator does nothing, so the default stands when the key has
  // no override. The random source is there only because the call needs one.
  int64_t w = def;
  sim::Rand unused(0);
  params.GetOrGenerate<int64_t>(key, &w, unused, [](sim::Rand&) {});
  return static_cast<int>(w);
}

// The result of one draw. skip starts as true so that each early return means "do not send";
// callers test noRecipient first because skip is also true in that case.
struct SendFields {
  sim::Account from, to;
  Coins coins;
  bool skip = true;
  bool noRecipient = false;  // every account has the sender's key
};

// Compares public keys, the same test the redraw loop uses, so a true result means that loop has a
// recipient to find. An empty list gives false.
bool HasOtherKey(const std::vector<sim::Account>& accs, const sim::Account& from) {
  return std::any_of(accs.begin(), accs.end(), [&](const sim::Account& a) { return !a.PubKey->Equals(*from.PubKey); });
}

// Draws the sender, then the recipient as often as needed, then the coins. The number of draws
// therefore depends on how often the sender's own key comes up.
SendFields RandomSendFields(sim::Rand& r, const ft::Context& ctx, const std::vector<sim::Account>& accs,
                            const types::AccountKeeper& ak, const keeper::BaseKeeper& bk) {
  SendFields f;
  f.from = sim::RandomAcc(r, accs).first;
  // Drawing again until the key differs would never end when no account
  // has another key: refuse instead.
  if (!HasOtherKey(accs, f.from)) {
    f.noRecipient = true;
    return f;
  }
  f.to = sim::RandomAcc(r, accs).first;
  while (f.to.PubKey->Equals(*f.from.PubKey)) f.to = sim::RandomAcc(r, accs).first;
  // An account unknown to the keeper leaves skip set and draws no coins. The signing code relies
  // on this check, as it reads the account's number and sequence without testing for null.
  if (!ak.GetAccount(ctx, f.from.Address)) return f;
  f.coins = sim::RandSubsetCoins(r, bk.SpendableCoins(ctx, f.from.Address));
  f.skip = f.coins.empty();
  return f;
}

// The fee comes only from what remains after the amount, so the sender can pay both: 100 spendable
// and 40 sent leave 60 to draw from. If the amount exceeds the spendable coins, the fee is empty
// and nothing is drawn.
errors::Result<Coins> FeeFor(sim::Rand& r, const ft::Context& ctx, const Coins& spendable, const Coins& amount) {
  auto [left, negative] = spendable.SafeSub(amount);
  if (negative) return Coins();
  return sim::RandomFees(r, &ctx, left);
}

// nums, seqs and keys are parallel lists: entry i of each belongs to the same signer. An empty
// error means the transaction was built and ran successfully.
errors::Error Deliver(sim::Rand& r, baseapp::BaseApp& app, const x::auth::tx::TxConfig& txConfig,
                      const x::auth::tx::MsgPtr& msg, const Coins& fee, const std::string& chainID,
                      const std::vector<uint64_t>& nums, const std::vector<uint64_t>& seqs,
                      const std::vector<crypto::keys::PrivKeyPtr>& keys) {
  auto tx = testutil::sims::GenSignedMockTx(r, txConfig, {msg}, fee, kSimGas, chainID, nums, seqs, keys);
  if (!tx) return tx.error();
  ft::RunTxOutcome out = app.SimTxFinalizeBlock(txConfig.GetTxEncoder(), *tx);
  return out.Err;
}

// Takes the sender and amount back out of the message, so the fee and the signer data match what
// is delivered. The sender must exist in the account keeper; SimulateMsgSend makes sure of that
// through RandomSendFields on the same context.
errors::Error SendMsgSend(sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx, const std::string& chainID,
                          const x::auth::tx::TxConfig& txConfig, const types::AccountKeeper& ak,
                          const keeper::BaseKeeper& bk, const std::shared_ptr<bpb::MsgSend>& msg,
                          const crypto::keys::PrivKeyPtr& key) {
  auto from = ft::AccAddressFromBech32(msg->from_address());
  if (!from) return from.error();
  auto account = ak.GetAccount(ctx, *from);
  const Coins spendable = bk.SpendableCoins(ctx, *from);
  auto amount = ft::CoinsFromProto(msg->amount());
  if (!amount) return amount.error();
  auto fee = FeeFor(r, ctx, spendable, *amount);
  if (!fee) return fee.error();
  return Deliver(r, app, txConfig, msg, *fee, chainID, {account->GetAccountNumber()}, {account->GetSequence()}, {key});
}

}  // namespace

// The returned operation holds its own copies of the keeper and the account keeper pointer, but
// only a raw pointer to the transaction config, which must outlive it.
sim::Operation SimulateMsgSend(const x::auth::tx::TxConfig* txConfig, std::shared_ptr<const types::AccountKeeper> ak,
                               keeper::BaseKeeper bk) {
  return [txConfig, ak, bk](sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx,
                            const std::vector<sim::Account>& accs, const std::string& chainID) -> sim::OperationResult {
    const std::string msgType = TypeURL(bpb::MsgSend::descriptor());
    SendFields f = RandomSendFields(r, ctx, accs, *ak, bk);
    if (f.noRecipient) return {sim::NoOpMsg(kRoute, msgType, kNoRecipient), {}, {}};
    if (f.skip) return {sim::NoOpMsg(kRoute, msgType, "empty coins slice"), {}, {}};
    // A disabled denomination is an expected outcome, so its message becomes the no-op's comment
    // and the error field stays empty.
    if (auto err = bk.IsSendEnabledCoins(ctx, f.coins)) return {sim::NoOpMsg(kRoute, msgType, err.Message()), {}, {}};
    auto msg = std::make_shared<bpb::MsgSend>();
    msg->set_from_address(f.from.Address.String());
    msg->set_to_address(f.to.Address.String());
    ft::CoinsToProto(f.coins, msg->mutable_amount());
    if (auto err = SendMsgSend(r, app, ctx, chainID, *txConfig, *ak, bk, msg, f.from.PrivKey)) {
      // Unlike the no-ops above, this one passes the error on, so the caller can tell a failed
      // delivery from a draw that had nothing to send.
      return {sim::NoOpMsg(kRoute, msgType, "invalid transfers"), {}, err};
    }
    return {sim::NewOperationMsg(*msg, true, ""), {}, {}};
  };
}

// Follows the same path as the single send, but collects inputs and outputs in lists first and
// builds the message once both are settled. The config pointer must outlive the operation here
// too.
sim::Operation SimulateMsgMultiSend(const x::auth::tx::TxConfig* txConfig,
                                    std::shared_ptr<const types::AccountKeeper> ak, keeper::BaseKeeper bk) {
  return [txConfig, ak, bk](sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx,
                            const std::vector<sim::Account>& accs, const std::string& chainID) -> sim::OperationResult {
    const std::string msgType = TypeURL(bpb::MsgMultiSend::descriptor());
    // Intn(1) can only give 0, so there is one input; the code below is still written for several.
    // The call remains part of the draw sequence.
    const int64_t numInputs = r.Intn(1) + 1;
    const int64_t numOutputs = r.Intn(3) + 1;

    std::set<std::string> used;
    std::vector<crypto::keys::PrivKeyPtr> keys;
    std::vector<std::pair<std::string, Coins>> inputs;
    Coins total;
    for (int64_t i = 0; i < numInputs; ++i) {
      SendFields f = RandomSendFields(r, ctx, accs, *ak, bk);
      while (used.contains(f.from.AddressBech32) && !f.noRecipient) f = RandomSendFields(r, ctx, accs, *ak, bk);
      if (f.noRecipient) return {sim::NoOpMsg(kRoute, msgType, kNoRecipient), {}, {}};
      if (f.skip) return {sim::NoOpMsg(kRoute, msgType, "skip all transfers"), {}, {}};
      used.insert(f.from.AddressBech32);
      keys.push_back(f.from.PrivKey);
      inputs.emplace_back(f.from.Address.String(), f.coins);
      total = total.Add(f.coins);
    }
    // Has to come before the output loop, which reduces total as it hands coins out.
    if (auto err = bk.IsSendEnabledCoins(ctx, total)) return {sim::NoOpMsg(kRoute, msgType, err.Message()), {}, {}};

    std::vector<std::pair<std::string, Coins>> outputs;
    for (int64_t o = 0; o < numOutputs; ++o) {
      // Drawn without comparing keys, so an output may go back to the sender or name the same
      // account twice.
      const sim::Account to = sim::RandomAcc(r, accs).first;
      Coins coins;
      // The last output takes the remainder, so the outputs add up to the inputs. With a total of
      // 100, a first draw of 30 leaves 70 for the second of two outputs.
      if (o == numOutputs - 1) {
        coins = total;
      } else {
        coins = sim::RandSubsetCoins(r, total);
        total = total.Sub(coins);
      }
      outputs.emplace_back(to.Address.String(), std::move(coins));
    }
    // Empty outputs go; the last one takes the place of each.
    for (size_t i = 0; i < outputs.size();) {
      // i stays put after a removal because the element moved in has not been checked yet. Order
      // is not kept: with A empty, the list A, B, C becomes C, B.
      if (outputs[i].second.empty()) {
        outputs[i] = std::move(outputs.back());
        outputs.pop_back();
      } else {
        ++i;
      }
    }

    auto msg = std::make_shared<bpb::MsgMultiSend>();
    for (const auto& [addr, coins] : inputs) {
      auto* in = msg->add_inputs();
      in->set_address(addr);
      ft::CoinsToProto(coins, in->mutable_coins());
    }
    for (const auto& [addr, coins] : outputs) {
      auto* out = msg->add_outputs();
      out->set_address(addr);
      ft::CoinsToProto(coins, out->mutable_coins());
    }

    // The first input pays the fee; every input signs.
    std::vector<uint64_t> nums, seqs;
    // Doubles as the loop's stop condition and the final result: once it is set, no fee is drawn
    // and nothing is delivered.
    errors::Error err;
    Coins firstSpendable;
    for (size_t i = 0; i < inputs.size() && !err; ++i) {
      auto addr = ak->AddressCodec().StringToBytes(inputs[i].first);
      if (!addr) {
        err = addr.error();
        break;
      }
      auto account = ak->GetAccount(ctx, ft::AccAddress(*addr));
      // Pushed in input order, the order in which keys was filled, so number, sequence and key
      // line up for each signer.
      nums.push_back(account->GetAccountNumber());
      seqs.push_back(account->GetSequence());
      if (i == 0) firstSpendable = bk.SpendableCoins(ctx, ft::AccAddress(*addr));
    }
    if (!err) {
      // Only the first input's own coins are subtracted, since that account alone pays. front() is
      // valid because there is at least one input.
      auto fee = FeeFor(r, ctx, firstSpendable, inputs.front().second);
      err = fee ? Deliver(r, app, *txConfig, msg, *fee, chainID, nums, seqs, keys) : fee.error();
    }
    if (err) return {sim::NoOpMsg(kRoute, msgType, "invalid transfers"), {}, err};
    return {sim::NewOperationMsg(*msg, true, ""), {}, {}};
  };
}

// Each weight is looked up once, when the list is built. The position in the list is fixed, so an
// override changes how heavy an operation is but not its place.
std::vector<std::shared_ptr<sim::WeightedOperation>> WeightedOperations(
    const sim::AppParams& appParams, const x::auth::tx::TxConfig* txConfig,
    std::shared_ptr<const types::AccountKeeper> ak, keeper::BaseKeeper bk) {
  const int send = WeightOf(appParams, OpWeightMsgSend, DefaultWeightMsgSend);
  const int multi = WeightOf(appParams, OpWeightMsgMultiSend, DefaultWeightMsgMultiSend);
  return {::framework::x::simulation::NewWeightedOperation(send, SimulateMsgSend(txConfig, ak, bk)),
          ::framework::x::simulation::NewWeightedOperation(multi, SimulateMsgMultiSend(txConfig, ak, bk))};
}

// Makes a single draw, for the default-send flag; context and accounts are there only to fit the
// signature that proposal messages share.
sim::MsgPtr SimulateMsgUpdateParams(sim::Rand& r, const ft::Context& /*ctx*/,
                                    const std::vector<sim::Account>& /*accounts*/) {
  auto msg = std::make_shared<bpb::MsgUpdateParams>();
  // The authority is derived from the module name alone, so no account lookup is needed and this
  // cannot be skipped the way the factory version can.
  msg->set_authority(ft::AccAddress(ft::Module("gov")).String());
  types::Params params = types::DefaultParams();
  params.set_default_send_enabled(r.Intn(2) == 0);
  params.clear_send_enabled();
  *msg->mutable_params() = std::move(params);
  return msg;
}

std::vector<std::shared_ptr<sim::WeightedProposalMsg>> ProposalMsgs() {
  // Passes the function itself and not a message, so the parameters are drawn when the proposal is
  // made, from the source supplied then.
  return {::framework::x::simulation::NewWeightedProposalMsg(OpWeightMsgUpdateParams, DefaultWeightMsgUpdateParams,
                                                 SimulateMsgUpdateParams)};
}

}  // namespace framework::x::bank::simulation
