// Module accounts, minting, burning, supply and metadata; delegation moves;
// deferred module-account credits.
#include <gtest/gtest.h>

#include "framework/store/rootmulti/store.h"
#include "framework/types/errors.h"
#include "framework/x/bank/keeper/testutil_test.h"

namespace framework::x::bank::keeper {
namespace {

using namespace testutil;  // NOLINT

// Drives the bank keeper through module names and checks three results: stored balances and
// supply, the events emitted, and the error or panic text. Events pile up in the context's event
// manager, so a test clears them with OverrideEvents before counting those of the next step. The
// deferred-credit tests need a fixed order: open a transaction branch with Tx, run the sends, call
// pendingWrite, then CreditVirtualAccounts on the block context, and last write and commit the
// block. State carries over between the steps of a test, so most amounts depend on the lines
// before them.
std::vector<std::string> Types(const framework::types::Events& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(e.Type);
  return out;
}

// Keeps level and text of each log call so a test can compare them. The fields passed with a call
// are dropped.
class CaptureLogger final : public core::Logger {
 public:
  // The message is copied into a string because the view is only good for the duration of the
  // call.
  void Log(core::LogLevel level, std::string_view msg, std::span<const core::LogField>) override {
    lines.emplace_back(level, std::string(msg));
  }
  // Hands back this same logger, so lines logged through a derived logger land in the same list.
  // The context fields are ignored.
  std::shared_ptr<core::Logger> With(std::vector<core::LogField>) override { return self.lock(); }
  std::vector<std::pair<core::LogLevel, std::string>> lines;
  // Has to be set by the test after make_shared, or With returns null. It is weak because a shared
  // pointer to itself would keep the logger alive forever.
  std::weak_ptr<CaptureLogger> self;
};

// One supply is followed down to nothing: 1000 minted, 400 moved to gov and burned, the remaining
// 600 moved to burner_only and burned.
TEST(BankSupply, MintAndBurn) {
  Fixture f;
  const AccAddress mint = ModuleAddr("mint"), gov = ModuleAddr("gov");
  ASSERT_FALSE(f.keeper.MintCoins(f.ctx, "mint", Coins{NewInt64Coin("stake", 1000)}));
  EXPECT_TRUE(f.keeper.HasSupply(f.ctx, "stake"));
  EXPECT_EQ(f.keeper.GetSupply(f.ctx, "stake"), NewInt64Coin("stake", 1000));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, mint, "stake"), NewInt64Coin("stake", 1000));
  // The credit to the module account is announced before the mint itself, which is why the
  // coinbase event is read at index 1 below.
  EXPECT_EQ(Types(f.Events()), (std::vector<std::string>{"coin_received", "coinbase"}));
  EXPECT_EQ(f.Events()[1].Attributes[0].Value, mint.String());

  // Burning: the module needs "burner" and funds of its own.
  ASSERT_FALSE(f.keeper.SendCoinsFromModuleToModule(f.ctx, "mint", "gov", Coins{NewInt64Coin("stake", 400)}));
  // Drops the events of the mint and the transfer. The refused burn that follows adds none either,
  // since the list checked after the good burn holds just two.
  f.ctx.EventManager()->OverrideEvents({});
  // One more than gov holds. The supply still reads 1000 afterwards, so the refusal comes before
  // any change to it.
  EXPECT_EQ(f.keeper.BurnCoins(f.ctx, "gov", Coins{NewInt64Coin("stake", 401)}).Message(),
            "spendable balance 400stake is smaller than 401stake: insufficient funds");
  EXPECT_EQ(f.keeper.GetSupply(f.ctx, "stake"), NewInt64Coin("stake", 1000));
  ASSERT_FALSE(f.keeper.BurnCoins(f.ctx, "gov", Coins{NewInt64Coin("stake", 400)}));
  EXPECT_EQ(Types(f.Events()), (std::vector<std::string>{"coin_spent", "burn"}));
  EXPECT_EQ(f.Events()[1].Attributes[0], (framework::types::EventAttribute{"burner", gov.String(), false}));
  EXPECT_EQ(f.keeper.GetSupply(f.ctx, "stake"), NewInt64Coin("stake", 600));
  // Burning the whole supply removes its entry.
  ASSERT_FALSE(f.keeper.SendCoinsFromModuleToModule(f.ctx, "mint", "burner_only", Coins{NewInt64Coin("stake", 600)}));
  ASSERT_FALSE(f.keeper.BurnCoins(f.ctx, "burner_only", Coins{NewInt64Coin("stake", 600)}));
  EXPECT_FALSE(f.keeper.HasSupply(f.ctx, "stake"));
  // A denomination without an entry reads as a zero coin, not as an error, so only HasSupply can
  // tell the two apart.
  EXPECT_EQ(f.keeper.GetSupply(f.ctx, "stake"), NewInt64Coin("stake", 0));

  // An empty mint succeeds with empty amounts.
  f.ctx.EventManager()->OverrideEvents({});
  ASSERT_FALSE(f.keeper.MintCoins(f.ctx, "mint", Coins{}));
  EXPECT_EQ(Types(f.Events()), (std::vector<std::string>{"coin_received", "coinbase"}));
  EXPECT_EQ(f.Events()[1].Attributes[1].Value, "");
  // An empty set of coins is valid, but a set that lists a coin of amount zero is not.
  EXPECT_EQ(f.keeper.MintCoins(f.ctx, "mint", Coins{NewInt64Coin("stake", 0)}).Message(), "0stake: invalid coins");
}

// These faults are raised as panics, not returned. Several cases pass empty coins, which shows
// that the name or the permission alone decides, even when nothing would move.
TEST(BankSupply, MisuseByTheCallingModulePanics) {
  Fixture f;
  struct Case {
    std::string name;
    std::function<void()> op;
    std::string want;
  };
  std::vector<Case> cases = {
      {"mint without minter", [&] { (void)f.keeper.MintCoins(f.ctx, "gov", Coins{NewInt64Coin("stake", 1)}); },
       "module account gov does not have permissions to mint tokens: unauthorized"},
      {"mint by unknown module", [&] { (void)f.keeper.MintCoins(f.ctx, "nobody", Coins{}); },
       "module account nobody does not exist: unknown address"},
      {"burn without burner", [&] { (void)f.keeper.BurnCoins(f.ctx, "mint", Coins{}); },
       "module account mint does not have permissions to burn tokens: unauthorized"},
      {"send from unknown module",
       [&] { (void)f.keeper.SendCoinsFromModuleToAccount(f.ctx, "nobody", Addr('\x01'), Coins{}); },
       "module account nobody does not exist: unknown address"},
      {"send to unknown module", [&] { (void)f.keeper.SendCoinsFromModuleToModule(f.ctx, "mint", "nobody", Coins{}); },
       "module account nobody does not exist: unknown address"},
      {"delegate to a module without staking",
       [&] { (void)f.keeper.DelegateCoinsFromAccountToModule(f.ctx, Addr('\x01'), "mint", Coins{}); },
       "module account mint does not have permissions to receive delegated coins: unauthorized"},
      {"undelegate from a module without staking",
       [&] { (void)f.keeper.UndelegateCoinsFromModuleToAccount(f.ctx, "gov", Addr('\x01'), Coins{}); },
       "module account gov does not have permissions to undelegate coins: unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An operation that returns normally yields "<no panic>" here, so a panic that no longer
    // happens shows up as a mismatch.
    EXPECT_EQ(PanicText(c.op), c.want);
  }
}

// Restrictions form a chain in which the one added last runs first, and its error ends the chain.
TEST(BankSupply, MintRefusedByItsRestriction) {
  Fixture f;
  auto log = std::make_shared<CaptureLogger>();
  // Set before the keeper is built, so that a With call made during construction gets this logger
  // and not null.
  log->self = log;
  // A second keeper over the fixture's own key and accounts, needed for its capturing logger. Its
  // writes and events are still seen through Dump and Events.
  auto k = NewBaseKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(f.key), f.ak, f.blocked,
                         ModuleAddr("gov").String(), log);
  std::vector<std::string> order;
  // WithMintCoinsRestriction returns a new keeper and leaves k alone, which the last mint of this
  // test relies on. The first restriction returns an empty error, meaning no objection.
  auto refusing = k.WithMintCoinsRestriction([&](const core::RequestContext&, const Coins&) {
                     order.push_back("outer");
                     return errors::Error();
                   }).WithMintCoinsRestriction([&](const core::RequestContext&, const Coins&) {
    order.push_back("newest");
    return errors::New("minting is frozen");
  });
  // The permission is not even checked: "gov" cannot mint.
  auto err = refusing.MintCoins(f.ctx, "gov", Coins{NewInt64Coin("stake", 5)});
  // The restriction's error comes back as it is, with no text wrapped around it; the module name
  // and the amount appear only in the log line.
  EXPECT_EQ(err.Message(), "minting is frozen");
  // "outer" is missing because the newer restriction failed before the older one had its turn.
  EXPECT_EQ(order, std::vector<std::string>{"newest"});
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_EQ(log->lines[0].first, core::LogLevel::kError);
  EXPECT_EQ(log->lines[0].second,
            "Module \"gov\" attempted to mint coins 5stake it doesn't have permission for, error minting is frozen");
  EXPECT_TRUE(f.Dump().empty());
  EXPECT_TRUE(f.Events().empty());
  // The keeper it was derived from is unchanged.
  ASSERT_FALSE(k.MintCoins(f.ctx, "mint", Coins{NewInt64Coin("stake", 5)}));
  // Both keepers write to one logger, so this success line is the second entry after the refusal.
  ASSERT_EQ(log->lines.size(), 2u);
  EXPECT_EQ(log->lines[1].second, "minted coins from module account");
}

// Balances to follow: the user starts with 10 and mint with 10. The fee collector ends with 3 + 2
// = 5 and the user with 10 - 3 + 8 = 15.
TEST(BankSupply, ModuleAccountTransfers) {
  Fixture f;
  AccAddress user = Addr('\x01');
  f.Fund(user, Coins{NewInt64Coin("stake", 10)});
  ASSERT_FALSE(f.keeper.MintCoins(f.ctx, "mint", Coins{NewInt64Coin("stake", 10)}));
  // A blocked recipient is refused from a module...
  const AccAddress fee = ModuleAddr("fee_collector");
  // mint holds 10 and sends 1, so the refusal can only come from the fixture's blocked list, which
  // contains this address.
  auto err = f.keeper.SendCoinsFromModuleToAccount(f.ctx, "mint", fee, Coins{NewInt64Coin("stake", 1)});
  EXPECT_EQ(err.Message(), "halvoro17xpfvakm2amg962yls6f84z3kell8c5l22r5mj is not allowed to receive funds: unauthorized");
  EXPECT_TRUE(errors::Is(err, framework::types::ErrUnauthorized));
  // ...but receives from accounts and from modules.
  ASSERT_FALSE(f.keeper.SendCoinsFromAccountToModule(f.ctx, user, "fee_collector", Coins{NewInt64Coin("stake", 3)}));
  ASSERT_FALSE(f.keeper.SendCoinsFromModuleToModule(f.ctx, "mint", "fee_collector", Coins{NewInt64Coin("stake", 2)}));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, fee, "stake"), NewInt64Coin("stake", 5));
  // The module account was created on first use, as a module account.
  auto acc = std::dynamic_pointer_cast<bt::ModuleAccountI>(f.ak->GetAccount(f.ctx, fee));
  // The cast gives null for a plain account, so this also proves the kind of account that was
  // created.
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->GetName(), "fee_collector");
  ASSERT_FALSE(f.keeper.SendCoinsFromModuleToAccount(f.ctx, "mint", user, Coins{NewInt64Coin("stake", 8)}));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, user, "stake"), NewInt64Coin("stake", 15));
}

TEST(BankSupply, PagesAndMetadata) {
  Fixture f;
  // The zero padding makes byte order equal to number order, d000 to d119. Each amount is the
  // index plus one, so a coin such as 115d114 shows its place in the walk.
  for (int i = 0; i < 120; ++i) f.keeper.setSupply(f.ctx, NewInt64Coin(fmt::format("d{:03d}", i), i + 1));
  // A null request gets the default page: 100 entries and a total. The next key names the first
  // entry not returned, here d100.
  auto page = f.keeper.GetPaginatedTotalSupply(f.ctx, nullptr);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->first.size(), 100u);
  EXPECT_EQ(page->first[0], NewInt64Coin("d000", 1));
  EXPECT_EQ(page->second.total(), 120u);
  EXPECT_EQ(page->second.next_key(), "d100");
  PageRequest req;
  req.set_key(page->second.next_key());
  req.set_limit(15);
  auto next = f.keeper.GetPaginatedTotalSupply(f.ctx, &req);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->first.size(), 15u);
  // The key is inclusive: 15 entries from d100 end at d114, and d115 is next. No total is counted
  // when a page starts from a key.
  EXPECT_EQ(next->first.back(), NewInt64Coin("d114", 115));
  EXPECT_EQ(next->second.next_key(), "d115");
  EXPECT_EQ(next->second.total(), 0u);
  // The key set earlier is still in the request, so adding an offset makes the two ways of
  // choosing a start collide.
  req.set_offset(1);
  EXPECT_EQ(f.keeper.GetPaginatedTotalSupply(f.ctx, &req).error().Message(),
            "invalid request, either offset or key is expected, got both");
  // An offset past the end: an empty page whose total counts the entries
  // there are, not the offset.
  PageRequest past;
  past.set_offset(200);
  past.set_limit(10);
  past.set_count_total(true);
  auto none = f.keeper.GetPaginatedTotalSupply(f.ctx, &past);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->first.empty());
  EXPECT_EQ(none->second.total(), 120u);
  EXPECT_EQ(none->second.next_key(), "");
  // Reverse from a key: the key itself, then downwards.
  PageRequest rev;
  rev.set_key("d005");
  rev.set_limit(3);
  rev.set_reverse(true);
  auto down = f.keeper.GetPaginatedTotalSupply(f.ctx, &rev);
  ASSERT_TRUE(down);
  // The page keeps the order of the walk, so the coins come out descending here, unlike a normally
  // sorted coin set.
  EXPECT_EQ(down->first.String(), "6d005,5d004,4d003");
  EXPECT_EQ(down->second.next_key(), "d002");
  std::vector<std::string> walked;
  f.keeper.IterateTotalSupply(f.ctx, [&](const Coin& c) {
    walked.push_back(c.String());
    // Returning true stops the walk. The coin is recorded before the test, so the second coin is
    // still in the list and the third is never visited.
    return walked.size() == 2;
  });
  EXPECT_EQ(walked, (std::vector<std::string>{"1d000", "2d001"}));

  Metadata m;
  m.set_base("ustake");
  m.set_display("stake");
  EXPECT_FALSE(f.keeper.GetDenomMetaData(f.ctx, "ustake").second);
  f.keeper.SetDenomMetaData(f.ctx, m);
  // The same message is stored again under another base. Records are keyed by base, so this adds a
  // second one and leaves ustake in place.
  m.set_base("atom");
  f.keeper.SetDenomMetaData(f.ctx, m);
  auto [got, found] = f.keeper.GetDenomMetaData(f.ctx, "ustake");
  EXPECT_TRUE(found);
  EXPECT_EQ(got.display(), "stake");
  EXPECT_TRUE(f.keeper.HasDenomMetaData(f.ctx, "atom"));
  auto all = f.keeper.GetAllDenomMetaData(f.ctx);
  ASSERT_EQ(all.size(), 2u);
  // Listed by base denomination and not by time of storing: atom was set second but comes first.
  EXPECT_EQ(all[0].base(), "atom");
}

// Follows one vesting account through a delegation and an undelegation, then shows what differs
// for a plain account.
TEST(BankDelegation, VestingAndBaseAccounts) {
  Fixture f;
  const auto later = framework::types::Time::Unix(2000, 0);
  AccAddress vest = Addr('\x02'), plain = Addr('\x01');
  // Kept in a variable because the account keeper hands out this very object, so the keeper's
  // tracking can be read from it directly. All 100 are still vesting, as the fixture's clock
  // stands at 1000 and the end is 2000.
  auto va = std::make_shared<LockedUntil>(vest, 1, Coins{NewInt64Coin("stake", 100)}, later);
  f.ak->Put(va);
  f.Fund(vest, Coins{NewInt64Coin("stake", 100)});
  EXPECT_EQ(f.keeper.SpendableCoins(f.ctx, vest), Coins{});
  // Nothing is spendable, yet the delegation succeeds: locked coins may be delegated, only not
  // spent.
  ASSERT_FALSE(f.keeper.DelegateCoinsFromAccountToModule(f.ctx, vest, "bonded_tokens_pool", Coins{NewInt64Coin("stake", 100)}));
  // The vesting part takes min(100 - 0, 100) = 100, so nothing is left to count as free.
  EXPECT_EQ(va->delegatedVesting, Coins{NewInt64Coin("stake", 100)});
  EXPECT_EQ(f.keeper.GetAllBalances(f.ctx, vest), Coins{});
  EXPECT_EQ(f.keeper.SpendableCoins(f.ctx, vest), Coins{});
  const AccAddress pool = ModuleAddr("bonded_tokens_pool");
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, pool, "stake"), NewInt64Coin("stake", 100));
  EXPECT_EQ(Types(f.Events()), (std::vector<std::string>{"coin_spent", "coin_received"}));
  EXPECT_EQ(f.Events()[0].Attributes[0].Value, vest.String());
  EXPECT_EQ(f.Events()[1].Attributes[0].Value, pool.String());

  // Undelegation: the pool pays, the account's record shrinks.
  f.ctx.EventManager()->OverrideEvents({});
  ASSERT_FALSE(f.keeper.UndelegateCoinsFromModuleToAccount(f.ctx, "bonded_tokens_pool", vest, Coins{NewInt64Coin("stake", 30)}));
  // No free delegation was recorded, so all 30 come off the vesting part: 100 - 30 = 70.
  EXPECT_EQ(va->delegatedVesting, Coins{NewInt64Coin("stake", 70)});
  EXPECT_EQ(Types(f.Events()), (std::vector<std::string>{"coin_spent", "coin_received"}));
  EXPECT_EQ(f.Events()[0].Attributes[0].Value, pool.String());

  // A base account is not rewritten.
  f.Fund(plain, Coins{NewInt64Coin("stake", 5)});
  // Only SetAccount raises this counter, so an equal value afterwards proves that the keeper
  // stored no account.
  const int sets = f.ak->sets;
  ASSERT_FALSE(f.keeper.DelegateCoinsFromAccountToModule(f.ctx, plain, "bonded_tokens_pool", Coins{NewInt64Coin("stake", 5)}));
  EXPECT_EQ(f.ak->sets, sets);

  // Undelegating to a blocked address or of a disabled denomination works.
  f.keeper.SetSendEnabled(f.ctx, "stake", false);
  (void)f.ak->GetModuleAccount(f.ctx, "fee_collector");
  // Takes addresses instead of module names, so the recipient's account is created beforehand for
  // the tracking step to find. The pool holds 100 - 30 + 5 = 75, enough for this 1.
  ASSERT_FALSE(f.keeper.UndelegateCoins(f.ctx, pool, ModuleAddr("fee_collector"), Coins{NewInt64Coin("stake", 1)}));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, ModuleAddr("fee_collector"), "stake"), NewInt64Coin("stake", 1));
}

// Each case gets past the checks that stopped another one, so each message belongs to a different
// check of DelegateCoins.
TEST(BankDelegation, Failures) {
  Fixture f;
  AccAddress d = Addr('\x01');
  f.Fund(d, Coins{NewInt64Coin("atom", 5), NewInt64Coin("stake", 2)});
  // This only derives the address. The lookup below creates the account, so the pool cases can get
  // past the check that the first case fails.
  const AccAddress pool = ModuleAddr("bonded_tokens_pool");
  (void)f.ak->GetModuleAccount(f.ctx, "bonded_tokens_pool");
  struct Case {
    std::string name;
    AccAddress module;
    AccAddress delegator;
    Coins amt;
    std::string want;
  };
  // In the short case 5atom is covered but 3stake exceeds the 2 held; the message gives the
  // balance of the failing denomination and the whole amount asked for. The last case uses empty
  // coins, so no balance check can stop it before the tracking step.
  std::vector<Case> cases = {
      {"no account at the module address", Addr('\x0c'), d, Coins{NewInt64Coin("stake", 1)},
       "module account " + Addr('\x0c').String() + " does not exist: unknown address"},
      {"second denomination short", pool, d, Coins{NewInt64Coin("atom", 5), NewInt64Coin("stake", 3)},
       "failed to delegate; 2stake is smaller than 5atom,3stake: insufficient funds"},
      {"invalid amount", pool, d, Coins{NewInt64Coin("stake", 0)}, "0stake: invalid coins"},
      {"delegator without account", pool, Addr('\x0d'), Coins{},
       "failed to track delegation: account " + Addr('\x0d').String() + " does not exist: unknown address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.keeper.DelegateCoins(f.ctx, c.delegator, c.module, c.amt).Message(), c.want);
  }
}

// A root multistore over memdb with the bank store and the object store, so
// a commit can be seen to empty the records.
struct VirtualFixture : Fixture {
  std::shared_ptr<store::rootmulti::Store> rms = store::rootmulti::NewStore(store::db::NewMemDB(), core::NewNopLogger());
  // Order matters: the stores are mounted before the version is loaded, and the first block
  // branches from the loaded stores. The base fixture's keeper knows no object store, so it is
  // replaced by a copy that does.
  VirtualFixture() {
    rms->MountStoreWithDB(key, store::types::StoreType::StoreTypeVARNEL, nullptr);
    rms->MountStoreWithDB(objKey, store::types::StoreType::StoreTypeObject, nullptr);
    if (auto err = rms->LoadLatestVersion()) throw errors::Panic(err);
    NewBlock();
    keeper = keeper.WithObjStoreKey(objKey);
  }
  // Writes stay in this branch until its Write is called. Dump still reads the base fixture's
  // root, not this store.
  std::shared_ptr<store::types::CacheMultiStore> block;
  framework::types::Context blockCtx;
  // Starts a block on top of what has been committed. Anything not written from the previous block
  // is dropped with its branch.
  void NewBlock() {
    block = rms->CacheMultiStore();
    blockCtx = framework::types::NewContext(block, olvenar::types::Header(), false, core::NewNopLogger());
    // Fund works on ctx, so it has to point at the new block for funded balances to be seen there.
    ctx = blockCtx;
  }
  // One transaction at `index`: its own branch, written back on success.
  framework::types::Context Tx(int64_t index) {
    // The index becomes part of the key of a deferred credit, so transactions of one block must
    // use different indexes to keep separate records.
    auto [txCtx, write] = blockCtx.WithTxIndex(index).CacheContext();
    pendingWrite = write;
    return txCtx;
  }
  // Holds only the latest transaction's write. Opening another with Tx before calling this loses
  // the earlier one's changes.
  std::function<void()> pendingWrite;
};

TEST(BankVirtualCredits, TwoTransactionsOneCredit) {
  VirtualFixture f;
  AccAddress u1 = Addr('\x01'), u2 = Addr('\x02');
  f.Fund(u1, Coins{NewInt64Coin("stake", 5)});
  f.Fund(u2, Coins{NewInt64Coin("stake", 5)});
  const AccAddress fee = ModuleAddr("fee_collector");
  for (int64_t i = 0; i < 2; ++i) {
    auto tx = f.Tx(i);
    ASSERT_FALSE(f.keeper.SendCoinsFromAccountToModuleVirtual(tx, i == 0 ? u1 : u2, "fee_collector",
                                                              Coins{NewInt64Coin("stake", 5)}));
    // There is no coin_received yet: the sender is charged at once, but the recipient is credited
    // later.
    EXPECT_EQ(Types(tx.EventManager()->events()), (std::vector<std::string>{"coin_spent", "transfer", "message"}));
    f.pendingWrite();
  }
  EXPECT_EQ(f.keeper.GetBalance(f.blockCtx, fee, "stake"), NewInt64Coin("stake", 0)) << "not credited yet";
  f.blockCtx.EventManager()->OverrideEvents({});
  ASSERT_FALSE(f.keeper.CreditVirtualAccounts(f.blockCtx));
  EXPECT_EQ(f.keeper.GetBalance(f.blockCtx, fee, "stake"), NewInt64Coin("stake", 10));
  // Two records of 5stake for one address are summed first, so there is a single credit, and a
  // single event, of 10stake.
  ASSERT_EQ(f.blockCtx.EventManager()->events().size(), 1u);
  EXPECT_EQ(f.blockCtx.EventManager()->events()[0].Type, "coin_received");
  EXPECT_EQ(f.blockCtx.EventManager()->events()[0].Attributes[1].Value, "10stake");

  // The commit empties the object store: no record outlives the block.
  f.block->Write();
  (void)f.rms->Commit();
  EXPECT_FALSE(f.rms->GetObjKVStore(f.objKey)->Iterator(std::nullopt, std::nullopt)->Valid());
  f.NewBlock();
  // With no records left the crediting does nothing. Had they survived the commit, the balance
  // would have grown again to 20.
  ASSERT_FALSE(f.keeper.CreditVirtualAccounts(f.blockCtx));
  EXPECT_EQ(f.keeper.GetBalance(f.blockCtx, fee, "stake"), NewInt64Coin("stake", 10));
}

// A module can pay from what was deferred to it in the same transaction: 10 in, 4 out, leaving 6
// to be credited.
TEST(BankVirtualCredits, PayingOutOfADeferredCredit) {
  VirtualFixture f;
  AccAddress u = Addr('\x01'), payee = Addr('\x03');
  f.Fund(u, Coins{NewInt64Coin("atom", 1), NewInt64Coin("stake", 10)});
  auto tx = f.Tx(3);
  ASSERT_FALSE(f.keeper.SendCoinsFromAccountToModuleVirtual(tx, u, "distribution", Coins{NewInt64Coin("stake", 10)}));
  ASSERT_FALSE(f.keeper.SendCoinsFromModuleToAccountVirtual(tx, "distribution", payee, Coins{NewInt64Coin("stake", 4)}));
  EXPECT_EQ(f.keeper.GetBalance(tx, payee, "stake"), NewInt64Coin("stake", 4));
  // The check is made against the transaction's record of 6stake, which holds no atom.
  EXPECT_EQ(f.keeper.SendCoinsFromModuleToAccountVirtual(tx, "distribution", payee, Coins{NewInt64Coin("atom", 1)})
                .Message(),
            "spendable balance 6stake is smaller than 1atom: insufficient funds");
  EXPECT_EQ(f.keeper.SendCoinsFromModuleToAccountVirtual(tx, "distribution", ModuleAddr("fee_collector"),
                                                         Coins{NewInt64Coin("stake", 1)})
                .Message(),
            ModuleAddr("fee_collector").String() + " is not allowed to receive funds: unauthorized");
  f.pendingWrite();
  // Another transaction deferred nothing and cannot pay out.
  auto other = f.Tx(4);
  // The record of transaction 3 is already written to the block with 6stake left, but index 4
  // looks under its own key and finds nothing.
  EXPECT_EQ(f.keeper.SendCoinsFromModuleToAccountVirtual(other, "distribution", payee, Coins{NewInt64Coin("stake", 1)})
                .Message(),
            "spendable balance 0 is smaller than 1stake: insufficient funds");
  ASSERT_FALSE(f.keeper.CreditVirtualAccounts(f.blockCtx));
  EXPECT_EQ(f.keeper.GetBalance(f.blockCtx, ModuleAddr("distribution"), "stake"), NewInt64Coin("stake", 6));

  // Paying out exactly what was deferred deletes the record.
  auto exact = f.Tx(5);
  ASSERT_FALSE(f.keeper.SendCoinsFromAccountToModuleVirtual(exact, u, "distribution", Coins{NewInt64Coin("atom", 1)}));
  ASSERT_FALSE(f.keeper.SendCoinsFromModuleToAccountVirtual(exact, "distribution", payee, Coins{NewInt64Coin("atom", 1)}));
  f.pendingWrite();
  // A record's key is the address followed by the index as 8 big-endian bytes. The length is given
  // because the text would otherwise end at its first zero byte.
  std::string key = ModuleAddr("distribution").Bytes() + std::string("\0\0\0\0\0\0\0\x05", 8);
  EXPECT_FALSE(f.block->GetObjKVStore(f.objKey)->Has(key));
}

TEST(BankVirtualCredits, KeyEdgeCases) {
  {
    Fixture f;  // no object-store key: nothing to do, nothing read
    auto before = f.Dump();
    ASSERT_FALSE(f.keeper.CreditVirtualAccounts(f.ctx));
    EXPECT_EQ(f.Dump(), before);
    // Dump reads the store directly and not through the context, so it adds no gas of its own and
    // zero speaks for the crediting alone.
    EXPECT_EQ(f.Gas(), 0u);
    EXPECT_THROW((void)f.keeper.SendCoinsToVirtual(f.ctx, Addr('\x01'), Addr('\x02'), Coins{}), errors::Panic);
  }
  VirtualFixture f;
  // Address A is a byte prefix of address B: their records interleave, A is
  // credited in two parts, each right, the total the same.
  AccAddress a(core::Bytes(20, 1)), b(core::Bytes(20, 1) + core::Bytes(1, 0));
  AccAddress u = Addr('\x09');
  f.Fund(u, Coins{NewInt64Coin("stake", 100)});
  // With A as the 20 bytes, the keys sort as A index 0, B index 0, B index 1, A index 1, because B
  // continues with a zero byte. Grouping neighbours gives credits of 10, 2 and 10, hence the three
  // events below.
  for (int64_t i : {0, 1}) {
    auto tx = f.Tx(i);
    ASSERT_FALSE(f.keeper.SendCoinsToVirtual(tx, u, a, Coins{NewInt64Coin("stake", 10)}));
    ASSERT_FALSE(f.keeper.SendCoinsToVirtual(tx, u, b, Coins{NewInt64Coin("stake", 1)}));
    f.pendingWrite();
  }
  f.blockCtx.EventManager()->OverrideEvents({});
  ASSERT_FALSE(f.keeper.CreditVirtualAccounts(f.blockCtx));
  EXPECT_EQ(f.keeper.GetBalance(f.blockCtx, a, "stake"), NewInt64Coin("stake", 20));
  EXPECT_EQ(f.keeper.GetBalance(f.blockCtx, b, "stake"), NewInt64Coin("stake", 2));
  EXPECT_EQ(f.blockCtx.EventManager()->events().size(), 3u);

  // A key of 8 bytes or less stops the crediting.
  f.block->GetObjKVStore(f.objKey)->Set(std::string("\x00\x01", 2), std::make_shared<std::any>(Coins{}));
  EXPECT_EQ(f.keeper.CreditVirtualAccounts(f.blockCtx).Message(), "unexpected key length: 0001");
}

}  // namespace
}  // namespace framework::x::bank::keeper
