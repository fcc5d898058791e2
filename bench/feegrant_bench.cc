// The fee deduction paid through a fee allowance against the same
// deduction paid by the payer, and the end-block pruning of due grants.
//
// State: a cache store over memdb with the real account, bank and
// fee-allowance keepers; a payer and a granter with 10^12 stake each, the
// granter's BasicAllowance for the payer with a spend limit of 10^12 stake.
// One send of 1stake, fee 5000stake, decoded once.
//   BM_DeductFeePlain              DeductFeeDecorator, the payer pays, on a
//                                  fresh branch per iteration
//   BM_DeductFeeWithGrant          the same fee with the granter named: the
//                                  allowance is read, accepted, rewritten,
//                                  and the granter pays
//   BM_RemoveExpiredAllowances/200 200 due grants pruned on a fresh branch:
//                                  reported
// Target: BM_DeductFeeWithGrant at most 2.5x BM_DeductFeePlain.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/bank/accounts/adapter.h"
#include "framework/x/bank/keeper/keeper.h"
#include "framework/x/feegrant/codec.h"
#include "framework/x/feegrant/keeper/keeper.h"
#include "framework/x/feegrant/keys.h"
#include "framework/x/feegrant/module/module.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace ante = ::framework::x::auth::ante;
namespace au = ::framework::x::auth::ante::testutil;
namespace sdk = ::framework::types;
namespace fg = ::framework::x::feegrant;
namespace st = ::framework::store;

// Runs the fee decorator with and without a granter, and the pruning of expired grants, over one
// hand-wired set of keepers. State builds the stores, context and keepers, then funds both
// accounts and records the grant on its base context. Each timed iteration works on a branch of
// that context and leaves the returned write function uncalled, so every iteration starts from the
// same balances and grants. Errors are thrown as panics, so a failed deduction cannot pass for a
// fast one.
sdk::Coins Stake(int64_t n) { return sdk::Coins{sdk::NewInt64Coin("stake", n)}; }

// Fits the bank keeper to the interface the fee decorator takes, passing each call through
// unchanged. It holds the keeper by value, so the caller's object need not outlive it.
class Bank final : public ante::BankKeeper {
 public:
  explicit Bank(framework::x::bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  framework::errors::Error IsSendEnabledCoins(const sdk::Context& ctx, const sdk::Coins& c) const override {
    return k_.IsSendEnabledCoins(ctx, c);
  }
  framework::errors::Error SendCoins(const sdk::Context& ctx, const sdk::AccAddress& a, const sdk::AccAddress& b,
                                     const sdk::Coins& c) const override {
    return k_.SendCoins(ctx, a, b, c);
  }
  framework::errors::Error SendCoinsFromAccountToModule(const sdk::Context& ctx, const sdk::AccAddress& a,
                                                        std::string_view m, const sdk::Coins& c) const override {
    return k_.SendCoinsFromAccountToModule(ctx, a, m, c);
  }

 private:
  framework::x::bank::keeper::BaseKeeper k_;
};

// Members are initialized in the order they are declared, and later ones use earlier ones: root
// needs the keys, ctx needs root, auth needs env and accKey, bank needs bankAccounts, and fees
// needs auth, bank and feegrant. Moving a member above one it uses would read an object that is
// not yet constructed.
struct State {
  st::types::StoreKeyRef accKey = st::types::NewKVStoreKey("acc");
  st::types::StoreKeyRef bankKey = st::types::NewKVStoreKey("bank");
  st::types::StoreKeyRef fgKey = st::types::NewKVStoreKey("feegrant");
  // Each store key gets a database of its own. The same key objects are handed to the keepers'
  // store services below, which is how a keeper reaches its store through the context.
  std::shared_ptr<st::cachemulti::Store> root = st::cachemulti::NewStore(
      st::cachemulti::StoreMap{{accKey, st::dbadapter::NewStore(st::db::NewMemDB())},
                               {bankKey, st::dbadapter::NewStore(st::db::NewMemDB())},
                               {fgKey, st::dbadapter::NewStore(st::db::NewMemDB())}});
  // This block time is the "now" of the benchmarks; the pruning benchmark picks its expiry times
  // to fall before it.
  sdk::Context ctx = sdk::NewContext(root, olvenar::types::Header(), false, framework::core::NewNopLogger())
                         .WithBlockTime(sdk::Time::Unix(1'700'000'000, 0));
  au::Env env;  // the transaction configuration
  // The "minter" permission lets the constructor mint through the "mint" module account.
  // "fee_collector" is listed without permissions, as it only has to receive coins.
  std::shared_ptr<framework::x::auth::keeper::AccountKeeper> auth = std::make_shared<framework::x::auth::keeper::AccountKeeper>(
      framework::codec::ProtoCodec(env.Registry), framework::runtime::services::NewKVStoreService(accKey),
      framework::x::auth::types::ProtoBaseAccount,
      framework::x::auth::keeper::PermissionMap{{"fee_collector", {}}, {"mint", {"minter"}}},
      std::make_shared<framework::x::auth::tx::Bech32AddressCodec>("halvoro"), "halvoro",
      "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu");
  std::shared_ptr<framework::x::bank::accounts::AuthAccountKeeper> bankAccounts =
      framework::x::bank::accounts::NewAuthAccountKeeper(auth);
  framework::x::bank::keeper::BaseKeeper bank = framework::x::bank::keeper::NewBaseKeeper(
      framework::codec::ProtoCodec(), framework::runtime::services::NewKVStoreService(bankKey), bankAccounts,
      std::make_shared<framework::x::bank::keeper::BlockedAddrs>(), bankAccounts->GetModuleAddress("mint")->String(),
      framework::core::NewNopLogger());
  fg::keeper::Keeper feegrant =
      fg::keeper::NewKeeper(framework::codec::ProtoCodec(), framework::runtime::services::NewKVStoreService(fgKey),
                            fg::module::NewAccountKeeperView(auth))
          .SetBankKeeper(fg::module::NewBankKeeperView(bank));
  ante::DeductFeeDecorator fees{ante::NewAccountKeeperView(auth), std::make_shared<Bank>(bank),
                                fg::module::NewAnteFeegrantKeeper(feegrant), nullptr};
  au::TestKey payer = au::NewTestKey(1), granter = au::NewTestKey(2);

  State() {
    for (const auto* k : {&payer, &granter}) {
      // The account is stored before any coins are sent to its address.
      auth->SetAccount(ctx, auth->NewAccountWithAddress(ctx, k->Address));
      // Coins are minted to the module account and then moved on in full, so each pass leaves
      // nothing behind in "mint".
      Must(bank.MintCoins(ctx, "mint", Stake(1'000'000'000'000)));
      Must(bank.SendCoinsFromModuleToAccount(ctx, "mint", k->Address, Stake(1'000'000'000'000)));
    }
    // The granter comes first and the payer is the grantee. With nullopt the allowance has no
    // expiry, so pruning does not remove it. The limit would cover 200 million fees of 5000stake,
    // and since branches are dropped, each iteration sees it unspent.
    Must(feegrant.GrantAllowance(ctx, granter.Address, payer.Address, fg::BasicAllowance(Stake(1'000'000'000'000), std::nullopt)));
  }
  // Turns a returned error into an exception, so that a failed setup step ends the run instead of
  // leaving a half-built state to be measured.
  static void Must(const framework::errors::Error& e) {
    if (e) throw framework::errors::Panic(e);
  }
  // Builds the same transaction for both cases except for the granter field, so the measured
  // difference comes from the allowance path. The payer signs in both.
  std::shared_ptr<ante::Tx> NewTx(bool granted) const {
    au::TxPlan plan;
    plan.WithFee(Stake(5000)).SignedBy(au::Signer(payer, 0));
    if (granted) plan.WithGranter(granter.Address.Bytes());
    return au::BuildTx(*env.TxConfig, std::move(plan));
  }
};

void Deduct(benchmark::State& state, bool granted) {
  State s;
  auto tx = s.NewTx(granted);
  for (auto _ : state) {
    // Calling write would carry the deduction into s.ctx, and the balances and the allowance would
    // shrink from one iteration to the next. Opening the branch is timed on both sides, so its
    // cost is part of the ratio.
    auto [branch, write] = s.ctx.CacheContext();
    auto r = au::RunDecorator(s.fees, branch, *tx);
    if (r.Err) throw framework::errors::Panic(r.Err);
    benchmark::DoNotOptimize(r);
  }
}

void BM_DeductFeePlain(benchmark::State& state) { Deduct(state, false); }
void BM_DeductFeeWithGrant(benchmark::State& state) { Deduct(state, true); }

void BM_RemoveExpiredAllowances(benchmark::State& state) {
  State s;
  const int n = static_cast<int>(state.range(0));
  // The grants are made under an earlier block time. Their expiry near 1'650'000'000 lies after
  // this time and before that of s.ctx, so they are still valid when granted and already due when
  // pruned.
  auto past = s.ctx.WithBlockTime(sdk::Time::Unix(1'600'000'000, 0));
  for (int i = 0; i < n; ++i) {
    framework::core::Bytes b(20, '\0');
    // The first two bytes hold i with the high byte first, which keeps grantees distinct up to
    // 65536 grants: i = 199 gives 0 and 199, i = 300 gives 1 and 44.
    b[0] = static_cast<char>(i >> 8);
    b[1] = static_cast<char>(i);
    b[19] = 7;
    State::Must(s.feegrant.GrantAllowance(past, s.granter.Address, sdk::AccAddress(b),
                                          fg::BasicAllowance(Stake(10), sdk::Time::Unix(1'650'000'000, i))));
  }
  for (auto _ : state) {
    // Dropping the branch brings the pruned grants back, so each iteration finds the same number
    // due.
    auto [branch, write] = s.ctx.CacheContext();
    State::Must(s.feegrant.RemoveExpiredAllowances(branch, fg::kEndBlockPruneLimit));
  }
}

BENCHMARK(BM_DeductFeePlain);
BENCHMARK(BM_DeductFeeWithGrant);
BENCHMARK(BM_RemoveExpiredAllowances)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
