// The bank keeper over the real account keeper and vesting accounts: module
// accounts and new accounts land in the auth store, a blocked module is
// refused as a recipient, and delegation tracking is stored on the vesting
// record itself.
#include "framework/x/bank/accounts/adapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/address_hash.h"
#include "framework/types/errors.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/testing_test.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "framework/x/auth/vesting/types/vesting.h"
#include "framework/x/bank/keeper/keeper.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::bank::accounts {
namespace {

namespace vt = ::framework::x::auth::vesting::types;
using framework::types::Coins;
using framework::types::NewInt64Coin;
using framework::types::Time;

// Twenty copies of one byte give each test short, distinct plain addresses that come from no
// module name.
AccAddress Addr(char b) { return AccAddress(core::Bytes(20, b)); }
// Derives the address from the module name without asking the keeper, so comparisons with the
// keeper's answers rest on a separate calculation.
AccAddress ModuleAddr(std::string_view name) { return AccAddress(framework::types::Module(name)); }
Coins Stake(int64_t n) { return Coins{NewInt64Coin("stake", n)}; }

// Joins the two keepers over in-memory stores. Members are initialised in the order they are
// declared and later ones use earlier ones: keys, the store that holds both, context, auth keeper,
// adapter, then bank. Reordering them would read members that don't exist yet.
struct Fixture {
  store::types::StoreKeyRef accKey = store::types::NewKVStoreKey("acc");
  std::shared_ptr<store::types::KVStoreKey> bankKey = store::types::NewKVStoreKey("bank");
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {accKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {bankKey, store::dbadapter::NewStore(store::db::NewMemDB())}});
  // The block time is 1000 seconds, before the 2000 to 3000 schedules used below, so nothing has
  // vested under this context.
  framework::types::Context ctx =
      framework::types::NewContext(root, olvenar::types::Header(), false, core::NewNopLogger())
          .WithBlockTime(Time::Unix(1000, 0));
  // The vesting types are registered because the delegation test stores such an account and reads
  // it back as its concrete type, which the codec can't do for a type it doesn't know.
  std::shared_ptr<const auth::keeper::AccountKeeper> auth = std::make_shared<auth::keeper::AccountKeeper>(
      codec::ProtoCodec(auth::testing::NewAuthRegistry(&vt::RegisterInterfaces)),
      runtime::services::NewKVStoreService(accKey), at::ProtoBaseAccount,
      auth::keeper::PermissionMap{{"fee_collector", {}},
                                  {"mint", {"minter"}},
                                  {"bonded_tokens_pool", {"burner", "staking"}},
                                  {"gov", {"burner"}}},
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro"), "halvoro",
      "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu");
  std::shared_ptr<AuthAccountKeeper> ak = NewAuthAccountKeeper(auth);
  // Blocks fee_collector and bonded_tokens_pool as recipients and makes gov the authority. The
  // addresses are dereferenced without a check, so each name used here must be in the permission
  // table above.
  keeper::BaseKeeper bank = keeper::NewBaseKeeper(
      codec::ProtoCodec(), runtime::services::NewKVStoreService(bankKey), ak,
      std::make_shared<keeper::BlockedAddrs>(keeper::BlockedAddrs{ak->GetModuleAddress("fee_collector")->String(),
                                                                  ak->GetModuleAddress("bonded_tokens_pool")->String()}),
      ak->GetModuleAddress("gov")->String(), core::NewNopLogger());

  // An error converts to true, so ASSERT_FALSE means success. ASSERT needs a void function and on
  // failure leaves only Mint: the calling test runs on.
  void Mint(int64_t n) { ASSERT_FALSE(bank.MintCoins(ctx, "mint", Stake(n))); }
};

TEST(BankSupply, RealAccountKeeperModuleAccounts) {
  Fixture f;
  f.Mint(10);
  const AccAddress fee = ModuleAddr("fee_collector");
  // The refusal must leave the minted coins alone: of the 10, first 2 and then 8 are sent below,
  // and the last send would fall short if this 1 had moved.
  auto err = f.bank.SendCoinsFromModuleToAccount(f.ctx, "mint", fee, Stake(1));
  EXPECT_EQ(err.Message(), "halvoro17xpfvakm2amg962yls6f84z3kell8c5l22r5mj is not allowed to receive funds: unauthorized");
  EXPECT_TRUE(errors::Is(err, framework::types::ErrUnauthorized));
  EXPECT_EQ(f.ak->GetModuleAddress("fee_collector")->String(), "halvoro17xpfvakm2amg962yls6f84z3kell8c5l22r5mj");

  // A module-to-module send makes the recipient's module account in the
  // auth store; a send to an unknown address makes a base account there.
  ASSERT_FALSE(f.bank.SendCoinsFromModuleToModule(f.ctx, "mint", "fee_collector", Stake(2)));
  auto stored = std::dynamic_pointer_cast<at::ModuleAccountI>(f.auth->GetAccount(f.ctx, fee));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetName(), "fee_collector");
  // The address is on the blocked list yet now holds 2, so that list doesn't stop a transfer
  // between modules.
  EXPECT_EQ(f.bank.GetBalance(f.ctx, fee, "stake"), NewInt64Coin("stake", 2));
  const AccAddress user = Addr('\x01');
  // Without this check the lookup after the send could find an account that was there before.
  ASSERT_FALSE(f.auth->HasAccount(f.ctx, user));
  ASSERT_FALSE(f.bank.SendCoinsFromModuleToAccount(f.ctx, "mint", user, Stake(8)));
  auto base = f.auth->GetAccount(f.ctx, user);
  ASSERT_TRUE(base);
  EXPECT_TRUE(std::dynamic_pointer_cast<at::BaseAccount>(base));
  EXPECT_EQ(f.ak->GetAccount(f.ctx, user)->GetAccountNumber(), base->GetAccountNumber());
  EXPECT_EQ(f.bank.GetBalance(f.ctx, user, "stake"), NewInt64Coin("stake", 8));
  EXPECT_EQ(f.ak->GetAllAccounts(f.ctx).size(), 3u);  // mint, fee_collector, user
}

TEST(BankSupply, RealAccountKeeperViews) {
  Fixture f;
  // 7 and 3 differ, so a view that swapped account number and sequence would fail below.
  auto base = at::NewBaseAccount(Addr('\x01'), nullptr, 7, 3);
  auto module = f.auth->GetModuleAccount(f.ctx, "mint");
  auto continuous = vt::NewContinuousVestingAccount(*base, Stake(5), 2000, 3000).Account;
  auto locked = vt::NewPermanentLockedAccount(*base, Stake(5)).Account;
  struct Case {
    const char* name;
    at::AccountPtr account;
    bool isModule, isVesting;
  } cases[] = {{"base", base, false, false},
               {"module", module, true, false},
               {"continuous vesting", continuous, false, true},
               {"permanently locked", locked, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.account);
    auto view = Wrap(c.account);
    // Compares pointers, not contents: the view must lead back to the very object it was made
    // from, or changes made through it would not reach the account that SetAccount stores.
    EXPECT_EQ(Unwrap(*view), c.account);
    EXPECT_EQ(view->GetAddress(), c.account->GetAddress());
    EXPECT_EQ(view->GetAccountNumber(), c.account->GetAccountNumber());
    EXPECT_EQ(view->GetSequence(), c.account->GetSequence());
    // A wrapper that offered the module interface for every account would fail here for the base
    // and vesting cases.
    EXPECT_EQ(std::dynamic_pointer_cast<bt::ModuleAccountI>(view) != nullptr, c.isModule);
    EXPECT_EQ(bt::AsVesting(view.get()) != nullptr, c.isVesting);
  }
  auto [m, perms] = f.ak->GetModuleAccountAndPermissions(f.ctx, "mint");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetName(), "mint");
  EXPECT_TRUE(m->HasPermission("minter"));
  EXPECT_EQ(perms, (std::vector<std::string>{"minter"}));
  EXPECT_FALSE(f.ak->ValidatePermissions(*m));
  EXPECT_FALSE(f.ak->GetModuleAccount(f.ctx, "nobody"));
  EXPECT_EQ(f.ak->GetModulePermissions().at("bonded_tokens_pool").Address, ModuleAddr("bonded_tokens_pool"));

  // An account the keeper did not hand out is refused, not stored.
  struct Foreign final : bt::AccountI {
    // No other account in this test has this address, so finding it at the end would mean the
    // refused account was stored.
    AccAddress GetAddress() const override { return Addr('\x09'); }
    uint64_t GetAccountNumber() const override { return 0; }
    uint64_t GetSequence() const override { return 0; }
  };
  try {
    f.ak->SetAccount(f.ctx, std::make_shared<Foreign>());
    // Reached only if SetAccount returns. ADD_FAILURE records that and lets the store check below
    // still run.
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "account is not one of the account keeper's");
  }
  EXPECT_FALSE(f.auth->HasAccount(f.ctx, Addr('\x09')));
}

TEST(BankDelegation, FullyLockedContinuousVestingAccount) {
  Fixture f;
  const AccAddress vest = Addr('\x02');
  // Taking the base account from the keeper gives it an account number from the store, which the
  // delegation must keep. The cast is needed because the vesting constructor takes a BaseAccount.
  auto base = std::dynamic_pointer_cast<at::BaseAccount>(f.auth->NewAccountWithAddress(f.ctx, vest));
  ASSERT_TRUE(base);
  // Starts after the block time: everything is still vesting.
  auto made = vt::NewContinuousVestingAccount(*base, Stake(100), 2000, 3000);
  ASSERT_FALSE(made.Err);
  // Stored before any coins arrive: a send to an address without an account would create a plain
  // base account there, with nothing locked.
  f.auth->SetAccount(f.ctx, made.Account);
  f.Mint(100);
  ASSERT_FALSE(f.bank.SendCoinsFromModuleToAccount(f.ctx, "mint", vest, Stake(100)));
  // 100 held minus 100 locked leaves nothing to spend, yet the delegation below succeeds, since
  // locked coins may be delegated.
  EXPECT_EQ(f.bank.SpendableCoins(f.ctx, vest), Coins{});
  EXPECT_EQ(f.bank.LockedCoins(f.ctx, vest), Stake(100));

  ASSERT_FALSE(f.bank.DelegateCoinsFromAccountToModule(f.ctx, vest, "bonded_tokens_pool", Stake(100)));
  // Reads the auth store anew at each call, so the checks see what was saved and not the object
  // built above. It uses EXPECT because ASSERT can't stand in a lambda that returns a value.
  auto reread = [&] {
    auto acc = std::dynamic_pointer_cast<vt::ContinuousVestingAccount>(f.auth->GetAccount(f.ctx, vest));
    EXPECT_TRUE(acc);
    return acc;
  };
  auto acc = reread();
  ASSERT_TRUE(acc);
  // All 100 were still vesting and none was delegated yet, so the whole delegation counts as
  // vesting and the free part stays empty.
  EXPECT_EQ(acc->GetDelegatedVesting(), Stake(100));
  EXPECT_EQ(acc->GetDelegatedFree(), Coins{});
  EXPECT_EQ(acc->GetAccountNumber(), base->GetAccountNumber());
  EXPECT_EQ(f.bank.GetAllBalances(f.ctx, vest), Coins{});
  EXPECT_EQ(f.bank.SpendableCoins(f.ctx, vest), Coins{});
  EXPECT_EQ(f.bank.GetBalance(f.ctx, ModuleAddr("bonded_tokens_pool"), "stake"), NewInt64Coin("stake", 100));

  // Undelegating 30 back: the stored record shrinks and the returned coins
  // are still locked.
  ASSERT_FALSE(f.bank.UndelegateCoinsFromModuleToAccount(f.ctx, "bonded_tokens_pool", vest, Stake(30)));
  acc = reread();
  ASSERT_TRUE(acc);
  // The free part is empty, so all 30 come off the vesting part: 100 - 30 = 70.
  EXPECT_EQ(acc->GetDelegatedVesting(), Stake(70));
  EXPECT_EQ(f.bank.GetAllBalances(f.ctx, vest), Stake(30));
  // Of the 100 still vesting 70 are delegated, so 30 stay locked, which is all the account holds.
  EXPECT_EQ(f.bank.SpendableCoins(f.ctx, vest), Coins{});

  // Halfway through the schedule half has vested: 50 of the 70 delegated
  // count against the 50 still vesting, so the 30 held are spendable.
  auto later = f.ctx.WithBlockTime(Time::Unix(2500, 0));
  // The later time lives in a separate context over the same stores; f.ctx stays at 1000 for the
  // checks that follow.
  EXPECT_EQ(f.bank.SpendableCoins(later, vest), Stake(30));
  // A delegation beyond the balance is refused and leaves the record alone.
  EXPECT_EQ(f.bank.DelegateCoinsFromAccountToModule(f.ctx, vest, "bonded_tokens_pool", Stake(31)).Message(),
            "failed to delegate; 30stake is smaller than 31stake: insufficient funds");
  EXPECT_EQ(reread()->GetDelegatedVesting(), Stake(70));
}

}  // namespace
}  // namespace framework::x::bank::accounts
