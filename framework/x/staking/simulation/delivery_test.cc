// The staking operations and factories driven through the assembled
// application: blocks of weighted operations from a fixed seed, with the
// staking pools and the bonded set checked after every block, and every
// factory's message delivered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The signing headers first: they name framework::types as "types".
#include "framework/x/auth/tx/config.h"
#include "framework/x/simulation/util.h"
// NOLINT(build/include_order)
#include "framework/testutil/simsx/testing_test.h"
#include "framework/x/staking/simulation/app_fixture_test.h"
#include "framework/x/staking/simulation/testutil_test.h"

namespace framework::x::staking::simulation {
namespace {

namespace ft = ::framework::types;

using testing::SimChain;
namespace xs = ::framework::x::simulation;

// Every way an operation gives up, and the delivery's own.
const std::set<std::string>& Reasons() {
  // Built once, on the first call. Comments are compared as whole strings, so a new or reworded
  // reason in an operation has to be entered here too, or the run reports it as unknown.
  static const std::set<std::string> r = {
      "validator already exists", "bond denom not found", "balance is negative", "unable to generate positive amount",
      "unable to generate fees", "unable to create CreateValidator message", "unable to get validators",
      "number of validators equal zero", "unable to pick a validator", "invalid commission rate",
      "error getting validator address bytes", "unable to find account", "validator's invalid exchange rate",
      "validator is not ok", "error getting validator delegations", "keeper does have any delegation entries",
      "error getting delegator address bytes", "error getting max unbonding delegation entries",
      "keeper does have a max unbonding delegation entries", "total bond is negative", "invalid unbond amount",
      "unbond amount is zero", "account private key is nil", "unable to pick validator",
      "error getting receiving redelegation", "receiving redelegation is not allowed",
      "error getting max redelegation entries", "checks failed", "amount is zero", "can not redelegate all",
      "invalid shares", "shares truncate to zero", "validator is jailed", "account does have any unbonding delegation",
      "unbonding delegation is already processed", "delegator receiving balance is negative",
      "cancelBondAmt amount is zero", "account not found", "message doesn't leave room for fees"};
  return r;
}

// The validator-set invariant over the committed state: the bonded pool
// holds the bonded validators' tokens, the not-bonded pool the others' and
// every unbonding entry's balance; the last powers are exactly the bonded
// validators', at their power, within MaxValidators, summing to the total.
void CheckPoolsAndBondedSet(SimChain& c) {
  // Reads the committed state, so it has to be called after Finish; while a block is open its
  // changes are not what is checked here.
  const ft::Context ctx = c.Committed();
  math::Int bonded = math::ZeroInt(), notBonded = math::ZeroInt();
  std::map<std::string, int64_t> wantPowers;
  // Splits the tokens by status. For example, two bonded validators of 100 each, an unbonded one
  // of 40 and one unbonding entry of 10 require pools of exactly 200 and 50.
  for (const auto& v : must(c.k->GetAllValidators(ctx))) {
    if (v.IsBonded()) {
      bonded = bonded.Add(v.Tokens);
      wantPowers[*v.OperatorAddress] = v.ConsensusPower(c.k->PowerReduction());
    } else {
      notBonded = notBonded.Add(v.Tokens);
    }
  }
  // The callback returns false to go on to the next record. The balance of each entry is added,
  // not the amount it started with. A failed assertion only leaves this function, so the callers
  // look at HasFailure themselves.
  ASSERT_FALSE(c.k->IterateUnbondingDelegations(ctx, [&](int64_t, const st::UnbondingDelegation& u) {
    for (const auto& e : u.Entries) notBonded = notBonded.Add(e.Balance);
    return false;
  }));
  // Balances are compared as decimal text, which makes a mismatch readable in the failure message.
  auto pool = [&](const char* name) {
    return c.bk->GetBalance(ctx, ft::AccAddress(ft::Module(name)), "stake").Amount.String();
  };
  EXPECT_EQ(pool("bonded_tokens_pool"), bonded.String()) << "height " << c.height;
  EXPECT_EQ(pool("not_bonded_tokens_pool"), notBonded.String()) << "height " << c.height;

  std::map<std::string, int64_t> powers;
  int64_t total = 0;
  // The stored keys are address bytes; they are turned into text so that this map has the same
  // keys as wantPowers.
  ASSERT_FALSE(c.k->IterateLastValidatorPowers(ctx, [&](core::BytesView op, int64_t p) {
    powers[c.k->ValidatorAddressCodec().BytesToString(op).value()] = p;
    total += p;
    return false;
  }));
  // Equality of the maps catches a bonded validator without a power, a power left behind by one
  // that is no longer bonded, and a power that is out of date.
  EXPECT_EQ(powers, wantPowers) << "height " << c.height;
  EXPECT_LE(powers.size(), must(c.k->MaxValidators(ctx)));
  EXPECT_EQ(must(c.k->GetLastTotalPower(ctx)).Int64(), total);
}

// What one run leaves for comparison: the application hashes, the text of each operation's outcome
// in order, successful or not, and the number of successes by message name.
struct SimRun {
  std::vector<std::string> appHashes;
  std::vector<std::string> records;
  std::map<std::string, int> okByType;
};

// Drives a fresh chain through the given number of blocks. All randomness comes from the seed, so
// two calls with the same arguments must return equal results.
SimRun Simulate(int64_t seed, int blocks, int opsPerBlock) {
  SimChain c(seed, 20, 5);
  const auto ops = WeightedOperations({}, c.app->TxConfig().get(), c.ak, c.bk, c.k);
  int64_t totalWeight = 0;
  for (const auto& op : ops) totalWeight += op->Weight();
  // The operations draw from a generator of their own, seeded one higher than the chain, so both
  // streams are fixed by the one seed.
  sim::Rand r(seed + 1);
  SimRun run;
  for (int b = 0; b < blocks; ++b) {
    const ft::Context ctx = c.Begin();
    for (int i = 0; i < opsPerBlock; ++i) {
      // Weighted choice: the draw is below the total, and each weight is taken off until the rest
      // falls within one. With weights 100, 100 and 5, a draw of 203 leaves 103, then 3, and
      // selects the third operation. Because the draw is smaller than the sum, the walk can't run
      // past the end.
      int64_t pick = r.Intn(totalWeight);
      size_t at = 0;
      while (pick >= ops[at]->Weight()) pick -= ops[at++]->Weight();
      sim::OperationResult res = ops[at]->Op()(r, c.app->Base(), ctx, c.accounts, SimChain::kChain);
      // Recorded before the outcome is looked at, so operations that gave up are part of the
      // comparison as well.
      run.records.push_back(res.Msg.String());
      EXPECT_TRUE(res.FutureOps.empty());
      if (res.Msg.OK) {
        EXPECT_FALSE(res.Err);
        ++run.okByType[res.Msg.Name];
        continue;
      }
      // An operation that does nothing has to say so with a known comment and no error; an error
      // here means that a message was built and then refused.
      EXPECT_FALSE(res.Err) << res.Msg.Comment << ": " << res.Err.Message();
      EXPECT_TRUE(Reasons().contains(res.Msg.Comment)) << res.Msg.Comment;
      EXPECT_EQ(res.Msg.Route, "staking");
    }
    // The block has to be finished first, since the check reads committed state.
    c.Finish();
    CheckPoolsAndBondedSet(c);
    // HasFailure covers the whole test, so the first broken block ends the run before later blocks
    // bury its messages.
    if (::testing::Test::HasFailure()) break;
  }
  run.appHashes = c.appHashes;
  return run;
}

TEST(StakingSimDelivery, TwoHundredBlocksKeepTheSetAndRepeatFromTheSeed) {
  const SimRun first = Simulate(7, 200, 5);
  // Stops before the second run: a run that was cut short would have fewer hashes and possibly
  // fewer than the 50 records sliced below.
  ASSERT_FALSE(::testing::Test::HasFailure());
  // Every kind of message got through at least once.
  EXPECT_EQ(first.okByType.size(), 6u) << ::testing::PrintToString(first.okByType);
  const SimRun second = Simulate(7, 200, 5);
  // One hash more than the 200 blocks, so the list also holds one from outside the loop.
  ASSERT_EQ(first.appHashes.size(), 201u);
  EXPECT_EQ(first.appHashes, second.appHashes);
  // Equal hashes alone would miss a difference in operations that gave up, as these change no
  // state; the records show it.
  EXPECT_EQ(first.records, second.records);

  // The first 50 records as committed (QV_STAKING_SIM_REGOLD=1 rewrites
  // them after a deliberate change of the draws).
  const std::string path = std::string(QV_STAKING_SIM_TESTDATA) + "/operations_seed7.txt";
  // When the variable is set, the file is rewritten and then read back below, so that run compares
  // the records with themselves and proves nothing about the old file.
  if (std::getenv("QV_STAKING_SIM_REGOLD")) {
    std::ofstream out(path);
    for (size_t i = 0; i < 50; ++i) out << first.records[i] << "\n";
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing golden";
  std::vector<std::string> golden;
  for (std::string line; std::getline(in, line);) golden.push_back(line);
  // The golden file is read line by line, so it matches only if it holds exactly 50 lines and no
  // record contains a line break.
  EXPECT_EQ(std::vector<std::string>(first.records.begin(), first.records.begin() + 50), golden);
}

// ---- the factories' messages delivered -----------------------------------

class BankSource final : public simsx::BalanceSource {
 public:
  // Answers the data source's balance questions from the application's bank keeper. The
  // application is held by reference and has to outlive this object; the same goes for the two
  // adapters below.
  explicit BankSource(const ::app::App& a) : a_(a) {}
  bool IsSendEnabledDenom(const core::RequestContext& ctx, std::string_view denom) const override {
    return a_.BankKeeper->IsSendEnabledDenom(ctx, denom);
  }
  ft::Coins SpendableCoins(const core::RequestContext& ctx, const ft::AccAddress& addr) const override {
    return a_.BankKeeper->SpendableCoins(ctx, addr);
  }

 private:
  const ::app::App& a_;
};

class ModuleSource final : public simsx::ModuleAccountSource {
 public:
  // Resolves module accounts through the application's auth keeper; a name without an account
  // gives an empty optional.
  explicit ModuleSource(const ::app::App& a) : a_(a) {}
  std::optional<ft::AccAddress> GetModuleAddress(std::string_view name) const override {
    return a_.AuthKeeper->GetModuleAddress(name);
  }

 private:
  const ::app::App& a_;
};

class StoredAccounts final : public xs::AccountKeeper {
 public:
  // Hands the delivery helper the accounts as stored under the given context instead of a copy
  // taken at the start.
  explicit StoredAccounts(const ::app::App& a) : a_(a) {}
  auth::types::AccountPtr GetAccount(const ft::Context& ctx, const ft::AccAddress& addr) const override {
    return a_.AuthKeeper->GetAccount(ctx, addr);
  }

 private:
  const ::app::App& a_;
};

// Asks each factory for a message once per block and delivers it through the application. A
// message that was not skipped must be accepted, and over 60 blocks each of the six types has to
// succeed at least once.
TEST(StakingMsgFactories, DeliveredMessagesSucceed) {
  SimChain c(11, 20, 5);
  testing::Weights weights;
  testing::Reg reg;
  WeightedOperationsX(weights, reg, c.k);
  ASSERT_EQ(reg.factories.size(), 6u);
  auto bank = std::make_shared<BankSource>(*c.app);
  auto modules = std::make_shared<ModuleSource>(*c.app);
  auto stored = std::make_shared<StoredAccounts>(*c.app);
  // Shared by the data source and the delivery below, so the order in which the factories are
  // asked is part of what the seed fixes.
  sim::Rand r(12);
  std::map<std::string, int> delivered;
  for (int b = 0; b < 60; ++b) {
    const ft::Context ctx = c.Begin();
    for (size_t i = 0; i < reg.factories.size(); ++i) {
      const auto& f = reg.factories[i];
      // A fresh data source per message: the cached balances belong to it.
      simsx::ChainDataSource data(ctx, &r, modules, bank, c.app->TxConfig()->SigningContext().AddressCodecPtr(),
                                  c.accounts);
      // Also new for each message: a skip marked by one factory would otherwise silence those
      // after it.
      simsx::testing::RecordingReporter reporter;
      auto [signers, msg] = f->Create()(ctx, data, reporter);
      // A lookup may mark the skip and still hand back a message: never
      // delivered.
      if (reporter.IsSkipped()) continue;
      ASSERT_EQ(signers.size(), 1u);
      ASSERT_TRUE(msg);
      // The context is that of the open block, the same one the factory read, so the message is
      // judged against the state it was made for.
      xs::OperationInput in;
      in.R = &r;
      in.App = &c.app->Base();
      in.TxGen = c.app->TxConfig().get();
      in.Msg = msg;
      in.Context = ctx;
      in.SimAccount = signers[0];
      in.AccountKeeper = stored;
      in.ModuleName = "staking";
      sim::OperationResult res = xs::GenAndDeliverTx(in, {});
      // The factory's own handler decides whether a delivery error counts. An error it lets pass
      // is not a failure, but such a message isn't counted as delivered either, since that goes by
      // the OK flag.
      const errors::Error counted = f->DeliveryResultHandler()(res.Err);
      EXPECT_FALSE(counted) << msg->GetDescriptor()->name() << ": " << counted.Message();
      if (res.Msg.OK) ++delivered[std::string(msg->GetDescriptor()->name())];
    }
    c.Finish();
    CheckPoolsAndBondedSet(c);
    if (::testing::Test::HasFailure()) break;
  }
  // Guards against a factory that skips every time, which the assertions in the loop would not
  // notice.
  EXPECT_EQ(delivered.size(), 6u) << ::testing::PrintToString(delivered);
}

}  // namespace
}  // namespace framework::x::staking::simulation
