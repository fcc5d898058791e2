// The chain data a message factory draws from: simulation accounts with
// their spendable balances (fetched on first use, then blocked as the
// factory spends them), module account addresses, the address codec and the
// run's source, with account and coin filters that narrow the random picks.
//
// Skips are reported to the reporter and the call goes on with the null
// account, an empty set, a zero coin or the empty text; the factory decides
// whether to give up. Everything runs on the thread that drives the run.
#ifndef FRAMEWORK_TESTUTIL_SIMSX_ENVIRONMENT_H_
#define FRAMEWORK_TESTUTIL_SIMSX_ENVIRONMENT_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/request_context.h"
#include "framework/core/time.h"
#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/context.h"
#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/types.h"
#include "framework/testutil/simsx/types.h"
#include "framework/testutil/simsx/xrand.h"
#include "framework/x/tx/signing/context.h"

namespace framework::testutil::simsx {

// The bank keeper's view for simulations.
class BalanceSource {
 public:
  virtual ~BalanceSource() = default;
  virtual bool IsSendEnabledDenom(const core::RequestContext& ctx, std::string_view denom) const = 0;
  virtual types::Coins SpendableCoins(const core::RequestContext& ctx, const types::AccAddress& addr) const = 0;
};

// A balance source bound to one block context.
class contextAwareBalanceSource {  // NOLINT: the system's own name
 public:
  contextAwareBalanceSource() = default;
  contextAwareBalanceSource(types::Context ctx, std::shared_ptr<const BalanceSource> bank)
      : ctx_(std::move(ctx)), bank_(std::move(bank)) {}
  types::Coins SpendableCoins(const types::AccAddress& addr) const { return bank_->SpendableCoins(ctx_, addr); }
  bool IsSendEnabledDenom(std::string_view denom) const { return bank_->IsSendEnabledDenom(ctx_, denom); }

 private:
  types::Context ctx_;
  std::shared_ptr<const BalanceSource> bank_;
};

// The account keeper's view for simulations.
class ModuleAccountSource {
 public:
  virtual ~ModuleAccountSource() = default;
  // Nothing for a name without a module account.
  virtual std::optional<types::AccAddress> GetModuleAddress(std::string_view moduleName) const = 0;
};

class SimsAccountBalance;

// A simulation account with its source and balance source. Copies made
// after the balance was fetched share the cached balance.
class SimAccount : public simtypes::Account {
 public:
  SimAccount() = default;
  SimAccount(simtypes::Account a, Rand* r, contextAwareBalanceSource bank)
      : simtypes::Account(std::move(a)), r_(r), bank_(std::move(bank)) {}

  // Fetched as the spendable coins on first use and cached.
  SimsAccountBalance& LiquidBalance();
  const contextAwareBalanceSource& Bank() const { return bank_; }

 private:
  friend class ChainDataSource;
  Rand* r_ = nullptr;
  std::shared_ptr<SimsAccountBalance> liquidBalance_;
  contextAwareBalanceSource bank_;
};

class CoinsFilter {
 public:
  virtual ~CoinsFilter() = default;
  virtual bool Accept(const types::Coins& coins) const = 0;
};
using CoinsFilterPtr = std::shared_ptr<CoinsFilter>;

// A coin filter that asks about the balance's owner, handed over by visit.
class statefulCoinsFilter final : public CoinsFilter {  // NOLINT: the system's own name
 public:
  explicit statefulCoinsFilter(std::function<bool(const SimAccount&, const types::Coins&)> fn) : do_(std::move(fn)) {}
  void visit(const SimAccount& owner) { s_ = owner; }
  // errors::Panic "account not set" before a visit.
  bool Accept(const types::Coins& coins) const override {
    if (!s_) throw errors::Panic(std::string("account not set"));
    return do_(*s_, coins);
  }

 private:
  std::optional<SimAccount> s_;
  std::function<bool(const SimAccount&, const types::Coins&)> do_;
};

// Accepts a coin set whose every denomination is send-enabled for the
// owner's bank (an empty set passes).
CoinsFilterPtr WithSendEnabledCoins();

// An account's spendable coins as one factory call uses them up.
class SimsAccountBalance : public types::Coins {
 public:
  SimsAccountBalance(types::Coins coins, SimAccount owner, Rand* r)
      : types::Coins(std::move(coins)), owner_(std::move(owner)), r_(r) {}

  // A random subset of the whole balance, removed from it; an empty result
  // also skips "got empty amounts".
  types::Coins RandSubsetCoins(SimulationReporter& reporter, const std::vector<CoinsFilterPtr>& filters = {});
  // A random amount of one denomination, blocked in the balance; "no such
  // coin: %s" or "empty coin" skip with a zero coin.
  types::Coin RandSubsetCoin(SimulationReporter& reporter, std::string_view denom,
                             const std::vector<CoinsFilterPtr>& filters = {});
  // Subtracts the coin when the balance holds a positive amount of its
  // denomination of at least the coin's amount; otherwise false, unchanged.
  bool BlockAmount(const types::Coin& coin);
  // RandomFees over the balance (an error gives none); not subtracted.
  types::Coins RandFees() const;

 private:
  types::Coins randomAmount(int retries, SimulationReporter& reporter, const types::Coins& candidates,
                            const std::vector<CoinsFilterPtr>& filters);
  SimAccount owner_;  // a copy without the cached balance (no cycle)
  Rand* r_;
};

class SimAccountFilter {
 public:
  virtual ~SimAccountFilter() = default;
  // May fetch and cache the candidate's balance.
  virtual bool Accept(SimAccount& a) const = 0;
};
using SimAccountFilterPtr = std::shared_ptr<SimAccountFilter>;

class SimAccountFilterFn final : public SimAccountFilter {
 public:
  explicit SimAccountFilterFn(std::function<bool(SimAccount&)> fn) : fn_(std::move(fn)) {}
  bool Accept(SimAccount& a) const override { return fn_(a); }

 private:
  std::function<bool(SimAccount&)> fn_;
};

SimAccountFilterPtr ExcludeAccounts(std::vector<simtypes::Account> accounts);
// Rejects an account it accepted before (by bech32 text).
SimAccountFilterPtr UniqueAccounts();
SimAccountFilterPtr WithDenomBalance(std::string denom);
// Covers every coin given (none: accepted).
SimAccountFilterPtr WithLiquidBalanceGTE(types::Coins coins);
SimAccountFilterPtr WithSpendableBalance();

class ChainDataSource {
 public:
  // Accounts are indexed by their bech32 text; the context binds the bank.
  ChainDataSource(const types::Context& ctx, simtypes::Rand* r, std::shared_ptr<const ModuleAccountSource> ak,
                  std::shared_ptr<const BalanceSource> bk, std::shared_ptr<const x::tx::signing::AddressCodec> codec,
                  const std::vector<simtypes::Account>& accounts);

  // At most two draws; "failed to find a matching account" and the null
  // account when none passed.
  SimAccount AnyAccount(SimulationReporter& reporter, const std::vector<SimAccountFilterPtr>& filters = {});
  // At most retries + 1 draws.
  SimAccount AnyAccountN(int retries, SimulationReporter& reporter,
                         const std::vector<SimAccountFilterPtr>& filters = {});
  SimAccount GetAccountbyAccAddr(SimulationReporter& reporter, core::BytesView addr);
  SimAccount GetAccount(SimulationReporter& reporter, std::string_view bech32);
  bool HasAccount(std::string_view bech32) const;
  std::string ModuleAccountAddress(SimulationReporter& reporter, std::string_view moduleName) const;
  const x::tx::signing::AddressCodec& AddressCodec() const { return *addressCodec_; }
  XRand Rand() const { return XRand(r_); }
  bool IsSendEnabledDenom(std::string_view denom) const { return bank_.IsSendEnabledDenom(denom); }
  std::vector<simtypes::Account> AllAccounts() const;
  size_t AccountsCount() const { return accounts_.size(); }
  SimAccount AccountAt(SimulationReporter& reporter, int64_t i);

 private:
  SimAccount nullAccount() const;
  SimAccount randomAccount(SimulationReporter& reporter, int retries, const std::vector<SimAccountFilterPtr>& filters);

  simtypes::Rand* r_;
  std::map<std::string, size_t, std::less<>> addressToAccountsPosIndex_;
  std::vector<SimAccount> accounts_;
  std::shared_ptr<const ModuleAccountSource> accountSource_;
  std::shared_ptr<const x::tx::signing::AddressCodec> addressCodec_;
  contextAwareBalanceSource bank_;
};

// The element at Intn(count); errors::Panic "OneOf: empty list" for none.
template <typename T>
const T& OneOf(Rand& r, const std::vector<T>& list) {
  if (list.empty()) throw errors::Panic(std::string("OneOf: empty list"));
  return list[static_cast<size_t>(r.Intn(static_cast<int64_t>(list.size())))];
}

// The block time of the framework context the request context carries.
core::Time BlockTime(const core::RequestContext& ctx);

}  // namespace framework::testutil::simsx

#endif  // FRAMEWORK_TESTUTIL_SIMSX_ENVIRONMENT_H_
