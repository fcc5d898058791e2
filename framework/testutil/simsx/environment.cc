/*
 * Supplies message factories with random accounts and with coin amounts taken from those accounts'
 * balances. ChainDataSource keeps one stored entry per given account and hands out copies; a copy
 * fetches its balance from the bank when first asked and shrinks it as coins are drawn. Filters
 * see a candidate before it is returned, and a candidate that passes keeps the balance they
 * fetched. Accounts, amounts and fees are drawn from one shared random source, so the number and
 * order of draws decide what later calls produce. Two separate lookups of one account do not see
 * each other's spending.
 */
#include "framework/testutil/simsx/environment.h"

#include "framework/types/simulation/rand_util.h"

namespace framework::testutil::simsx {

namespace sim = ::framework::types::simulation;

// ---- accounts and balances ---------------------------------------------------

SimsAccountBalance& SimAccount::LiquidBalance() {
  // The owner is copied while liquidBalance_ is still null. Had it held the pointer, the balance
  // would own itself through owner_ and would not be freed.
  if (!liquidBalance_) {
    SimAccount owner = *this;  // without a cached balance: no cycle
    liquidBalance_ = std::make_shared<SimsAccountBalance>(bank_.SpendableCoins(Address), std::move(owner), r_);
  }
  return *liquidBalance_;
}

// Draws from the candidates until one result passes the filters in turn. With retries 1 the
// counter runs 1, 0, -1, which gives two draws and then the skip. An empty balance ends the loop
// before anything is drawn.
types::Coins SimsAccountBalance::randomAmount(int retries, SimulationReporter& reporter,
                                              const types::Coins& candidates,
                                              const std::vector<CoinsFilterPtr>& filters) {
  for (;; --retries) {
    if (retries < 0 || empty()) {
      reporter.Skip("failed to find matching amount");
      return {};
    }
    types::Coins amounts = sim::RandSubsetCoins(*r_, candidates);
    bool accepted = true;
    for (const auto& f : filters) {
      // A stateful filter must get its owner before Accept, which throws without one. The visit
      // overwrites the previous owner, so one filter object can serve the balances of several
      // accounts in turn.
      if (auto* s = dynamic_cast<statefulCoinsFilter*>(f.get())) s->visit(owner_);
      if (!f->Accept(amounts)) {
        accepted = false;
        break;
      }
    }
    if (accepted) return amounts;
  }
}

types::Coins SimsAccountBalance::RandSubsetCoins(SimulationReporter& reporter,
                                                 const std::vector<CoinsFilterPtr>& filters) {
  // The copy keeps the starting balance, so the draw and the subtraction work on the same amounts.
  const types::Coins whole = *this;
  types::Coins amounts = randomAmount(1, reporter, whole, filters);
  auto [left, negative] = whole.SafeSub(amounts);
  if (negative) throw errors::Panic(std::string("negative coin amount"));
  // The cast assigns just the Coins part of this object; owner_ and r_ stay as they are.
  static_cast<types::Coins&>(*this) = std::move(left);
  if (amounts.empty()) reporter.Skip("got empty amounts");
  return amounts;
}

// The candidate set holds the one coin found, so filters judge a set of that denomination and not
// the whole balance. When they refuse both draws, two skips are reported: "failed to find matching
// amount" and then "empty coin".
types::Coin SimsAccountBalance::RandSubsetCoin(SimulationReporter& reporter, std::string_view denom,
                                               const std::vector<CoinsFilterPtr>& filters) {
  auto [found, coin] = Find(denom);
  if (!found) {
    reporter.Skipf("no such coin: {}", denom);
    return types::Coin{std::string(denom), math::ZeroInt()};
  }
  types::Coins amounts = randomAmount(1, reporter, types::Coins{std::vector<types::Coin>{coin}}, filters);
  if (amounts.empty()) {
    reporter.Skip("empty coin");
    return types::Coin{std::string(denom), math::ZeroInt()};
  }
  // The amount is part of the coin found above, so the balance covers it and the result of
  // BlockAmount is not needed.
  BlockAmount(amounts[0]);
  return amounts[0];
}

// With 10aaa held, blocking 11aaa returns false and changes nothing. Blocking 10aaa succeeds and
// removes the denomination, so a further 1aaa is then refused as not found.
bool SimsAccountBalance::BlockAmount(const types::Coin& coin) {
  auto [found, have] = Find(coin.Denom);
  if (!found || !have.Amount.IsPositive() || have.Amount.LT(coin.Amount)) return false;
  static_cast<types::Coins&>(*this) = Sub(coin);
  return true;
}

types::Coins SimsAccountBalance::RandFees() const {
  auto fees = sim::RandomFees(*r_, nullptr, *this);
  return fees ? *fees : types::Coins{};
}

// ---- filters -----------------------------------------------------------------

CoinsFilterPtr WithSendEnabledCoins() {
  // One denomination that is not send-enabled rejects the whole set; the coin is not dropped from
  // it. The caller's loop then draws a new set.
  return std::make_shared<statefulCoinsFilter>([](const SimAccount& owner, const types::Coins& coins) {
    for (const auto& c : coins) {
      if (!owner.Bank().IsSendEnabledDenom(c.Denom)) return false;
    }
    return true;
  });
}

SimAccountFilterPtr ExcludeAccounts(std::vector<simtypes::Account> accounts) {
  return std::make_shared<SimAccountFilterFn>([accounts = std::move(accounts)](SimAccount& a) {
    for (const auto& x : accounts) {
      if (a.Address.Equals(x.Address)) return false;
    }
    return true;
  });
}

// The set sits behind a shared pointer, so copies of the function record into the same one. An
// account is recorded as soon as this filter sees it, even if a later filter rejects it, so the
// position in the filter list matters. To keep several picks distinct, pass the same filter object
// to each of them.
SimAccountFilterPtr UniqueAccounts() {
  auto seen = std::make_shared<std::set<std::string>>();
  return std::make_shared<SimAccountFilterFn>([seen](SimAccount& a) { return seen->insert(a.AddressBech32).second; });
}

SimAccountFilterPtr WithDenomBalance(std::string denom) {
  return std::make_shared<SimAccountFilterFn>(
      [denom = std::move(denom)](SimAccount& a) { return a.LiquidBalance().AmountOf(denom).IsPositive(); });
}

SimAccountFilterPtr WithLiquidBalanceGTE(types::Coins coins) {
  return std::make_shared<SimAccountFilterFn>([coins = std::move(coins)](SimAccount& a) {
    // An empty requirement passes before LiquidBalance is called, so it costs no bank fetch.
    if (coins.empty()) return true;
    return a.LiquidBalance().IsAllGTE(coins);
  });
}

SimAccountFilterPtr WithSpendableBalance() {
  return std::make_shared<SimAccountFilterFn>([](SimAccount& a) { return !a.LiquidBalance().empty(); });
}

// ---- the chain data source ---------------------------------------------------

ChainDataSource::ChainDataSource(const types::Context& ctx, simtypes::Rand* r,
                                 std::shared_ptr<const ModuleAccountSource> ak,
                                 std::shared_ptr<const BalanceSource> bk,
                                 std::shared_ptr<const x::tx::signing::AddressCodec> codec,
                                 const std::vector<simtypes::Account>& accounts)
    : r_(r), accountSource_(std::move(ak)), addressCodec_(std::move(codec)), bank_(ctx, std::move(bk)) {
  // The accounts are built in the body since bank_ is declared after accounts_ and is initialized
  // later. The index entry is made first, while size() is still the position of the account about
  // to be added. For a repeated address emplace keeps the first position, though both entries can
  // be drawn at random.
  accounts_.reserve(accounts.size());
  for (const auto& a : accounts) {
    addressToAccountsPosIndex_.emplace(a.AddressBech32, accounts_.size());
    accounts_.emplace_back(a, r_, bank_);
  }
}

// The empty balance is set in advance, so LiquidBalance on this account does not ask the bank
// about an empty address. The balance's owner is a copy of n taken before the pointer is assigned,
// which again avoids a cycle.
SimAccount ChainDataSource::nullAccount() const {
  SimAccount n(simtypes::Account{}, r_, accounts_.empty() ? bank_ : accounts_.front().bank_);
  n.liquidBalance_ = std::make_shared<SimsAccountBalance>(types::Coins{}, n, r_);
  return n;
}

// Draws with replacement: the same account can come up twice while a matching one is missed, so
// the skip does not prove that none matches. A negative retries gives the skip without a draw.
SimAccount ChainDataSource::randomAccount(SimulationReporter& reporter, int retries,
                                          const std::vector<SimAccountFilterPtr>& filters) {
  if (accounts_.empty()) throw errors::Panic(std::string("ChainDataSource: no accounts"));
  for (;; --retries) {
    if (retries < 0) {
      reporter.Skip("failed to find a matching account");
      return nullAccount();
    }
    // A copy, so a balance fetched by a filter stays out of the stored entry. A rejected copy is
    // dropped with its balance.
    SimAccount acc = accounts_[static_cast<size_t>(r_->Intn(static_cast<int64_t>(accounts_.size())))];
    bool accepted = true;
    for (const auto& f : filters) {
      if (!f->Accept(acc)) {
        accepted = false;
        break;
      }
    }
    if (accepted) return acc;
  }
}

SimAccount ChainDataSource::AnyAccount(SimulationReporter& reporter, const std::vector<SimAccountFilterPtr>& filters) {
  return randomAccount(reporter, 1, filters);
}

SimAccount ChainDataSource::AnyAccountN(int retries, SimulationReporter& reporter,
                                        const std::vector<SimAccountFilterPtr>& filters) {
  return randomAccount(reporter, retries, filters);
}

// The index is keyed by text, so the bytes are encoded first. The codec must give the same text as
// the account's AddressBech32, or the lookup reports "no account".
SimAccount ChainDataSource::GetAccountbyAccAddr(SimulationReporter& reporter, core::BytesView addr) {
  if (addr.empty()) {
    reporter.Skip("can not find account for empty address");
    return nullAccount();
  }
  auto text = addressCodec_->BytesToString(addr);
  if (!text) {
    reporter.Skipf("can not convert account address to string: {}", text.error().Message());
    return nullAccount();
  }
  return GetAccount(reporter, *text);
}

SimAccount ChainDataSource::GetAccount(SimulationReporter& reporter, std::string_view bech32) {
  auto it = addressToAccountsPosIndex_.find(bech32);
  if (it == addressToAccountsPosIndex_.end()) {
    reporter.Skipf("no account: {}", bech32);
    return nullAccount();
  }
  return accounts_[it->second];
}

bool ChainDataSource::HasAccount(std::string_view bech32) const {
  return addressToAccountsPosIndex_.find(bech32) != addressToAccountsPosIndex_.end();
}

std::string ChainDataSource::ModuleAccountAddress(SimulationReporter& reporter, std::string_view moduleName) const {
  auto addr = accountSource_->GetModuleAddress(moduleName);
  // A module known under an empty address is treated like an unknown one.
  if (!addr || addr->Empty()) {
    reporter.Skipf("unknown module account: {}", moduleName);
    return "";
  }
  auto text = addressCodec_->BytesToString(addr->Bytes());
  if (!text) {
    reporter.Skipf("failed to encode module address: {}", text.error().Message());
    return "";
  }
  return *text;
}

std::vector<simtypes::Account> ChainDataSource::AllAccounts() const {
  std::vector<simtypes::Account> out;
  out.reserve(accounts_.size());
  // The cast copies just the base account, leaving out balance and bank.
  for (const auto& a : accounts_) out.push_back(static_cast<const simtypes::Account&>(a));
  return out;
}

SimAccount ChainDataSource::AccountAt(SimulationReporter& reporter, int64_t i) {
  if (i < 0 || static_cast<size_t>(i) >= accounts_.size()) {
    reporter.Skipf("account index out of range: {}", i);
    return nullAccount();
  }
  return accounts_[static_cast<size_t>(i)];
}

core::Time BlockTime(const core::RequestContext& ctx) { return types::UnwrapSDKContext(ctx).BlockTime(); }

}  // namespace framework::testutil::simsx
