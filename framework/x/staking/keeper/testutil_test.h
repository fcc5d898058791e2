// Test support: a staking keeper over an in-memory multistore branch with
// the real account and bank keepers, a recording hooks fake that can fail
// at any event, a logger that keeps its lines, and small builders.
#ifndef FRAMEWORK_X_STAKING_KEEPER_TESTUTIL_TEST_H_
#define FRAMEWORK_X_STAKING_KEEPER_TESTUTIL_TEST_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/core/logger.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/address_hash.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/testing_test.h"
#include "framework/x/bank/accounts/adapter.h"
#include "framework/x/bank/keeper/keeper.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::staking::keeper::testutil {

namespace bt = ::framework::x::bank::types;
using framework::types::NewInt64Coin;

// Builds a complete staking environment in memory and puts thin wrappers between the staking
// keeper and its collaborators, so a test can count, refuse or watch what passes between them.
// Fixture wires the parts in member order, and its Context carries the branch in which the tests'
// writes land. Accounts and Bank are shared between the fixture and the keeper, so a fault or name
// set through the fixture acts on the keeper's next call. Setup helpers throw a Panic when a step
// fails, so a test does not go on with half-built state.
inline constexpr char kAuthority[] = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";

// The staking views of the real keepers.
class Accounts final : public AccountKeeper {
 public:
  explicit Accounts(std::shared_ptr<const bt::AccountKeeper> k) : k_(std::move(k)) {}
  const x::tx::signing::AddressCodec& AddressCodec() const override { return k_->AddressCodec(); }
  bt::AccountPtr GetAccount(const Context& ctx, const AccAddress& a) const override { return k_->GetAccount(ctx, a); }
  bt::ModuleAccountPtr GetModuleAccount(const Context& ctx, std::string_view name) const override {
    // Counted before the `missing` check, so a read answered with null still counts as a read.
    ++module_account_reads;
    // Hides the account without touching stored state; erasing the name brings it back.
    // GetModuleAddress does not look at this set, so the address of a hidden account still
    // resolves.
    if (missing.contains(std::string(name))) return nullptr;
    return k_->GetModuleAccount(ctx, name);
  }
  std::optional<AccAddress> GetModuleAddress(std::string_view name) const override {
    return k_->GetModuleAddress(name);
  }
  void IterateAccounts(const Context& ctx, const std::function<bool(const bt::AccountPtr&)>& cb) const override {
    k_->IterateAccounts(ctx, cb);
  }
  void SetModuleAccount(const Context& ctx, const bt::ModuleAccountPtr& acc) const override {
    k_->SetModuleAccount(ctx, acc);
  }
  // Mutable because the overrides are const and still have to count.
  mutable int module_account_reads = 0;
  // Module accounts this view answers as never set.
  std::set<std::string> missing;

 private:
  std::shared_ptr<const bt::AccountKeeper> k_;
};

// Counts the bank calls so tests can tell which ones a path made.
class Bank final : public BankKeeper {
 public:
  explicit Bank(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  errors::Error BurnCoins(const Context& ctx, std::string_view m, const Coins& amt) const override {
    ++calls;
    return k_.BurnCoins(ctx, m, amt);
  }
  errors::Error DelegateCoinsFromAccountToModule(const Context& ctx, const AccAddress& from, std::string_view m,
                                                 const Coins& amt) const override {
    ++calls;
    return k_.DelegateCoinsFromAccountToModule(ctx, from, m, amt);
  }
  // Not counted, and neither are LockedCoins and SpendableCoins, so an unchanged `calls` does not
  // rule out these reads.
  Coins GetAllBalances(const Context& ctx, const AccAddress& a) const override { return k_.GetAllBalances(ctx, a); }
  Coin GetBalance(const Context& ctx, const AccAddress& a, std::string_view d) const override {
    ++calls;
    return k_.GetBalance(ctx, a, d);
  }
  Coin GetSupply(const Context& ctx, std::string_view d) const override {
    ++calls;
    return k_.GetSupply(ctx, d);
  }
  Coins LockedCoins(const Context& ctx, const AccAddress& a) const override { return k_.LockedCoins(ctx, a); }
  errors::Error SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& from, std::string_view m,
                                             const Coins& amt) const override {
    ++calls;
    return k_.SendCoinsFromAccountToModule(ctx, from, m, amt);
  }
  errors::Error SendCoinsFromModuleToModule(const Context& ctx, std::string_view from, std::string_view to,
                                            const Coins& amt) const override {
    ++calls;
    return k_.SendCoinsFromModuleToModule(ctx, from, to, amt);
  }
  Coins SpendableCoins(const Context& ctx, const AccAddress& a) const override { return k_.SpendableCoins(ctx, a); }
  errors::Error UndelegateCoinsFromModuleToAccount(const Context& ctx, std::string_view m, const AccAddress& to,
                                                   const Coins& amt) const override {
    // Counted before the fault is asked, so a refused payout still adds one to `calls`. An error
    // from the fault returns before the real bank is reached, so no coins move; an answer without
    // error lets the payout go on as usual.
    ++calls;
    if (payout_fault) {
      if (auto err = payout_fault(amt)) return err;
    }
    return k_.UndelegateCoinsFromModuleToAccount(ctx, m, to, amt);
  }
  // The way round the counter: Fund and PoolBalance use it, so preparing or inspecting balances
  // leaves `calls` as the tested path set it.
  const bank::keeper::BaseKeeper& Base() const { return k_; }
  // One running total over the counted methods, not split by method. Compare two readings: a burn
  // followed by a supply read moves it by 2.
  mutable int calls = 0;
  // Asked before every payout out of a pool; an error refuses it.
  std::function<errors::Error(const Coins&)> payout_fault;

 private:
  bank::keeper::BaseKeeper k_;
};

// Keeps every line with its fields, the "module" field of With included.
class RecLogger final : public core::Logger {
 public:
  // Owns its strings, as the views passed to Log need not outlive that call.
  struct Line {
    core::LogLevel level;
    std::string msg;
    std::map<std::string, std::string> fields;
  };
  RecLogger() : lines_(std::make_shared<std::vector<Line>>()) {}
  void Log(core::LogLevel level, std::string_view msg, std::span<const core::LogField> fields) override {
    Line l{level, std::string(msg), {}};
    // Base fields go in first and the call's own fields second, so on a shared key the value given
    // with the call wins.
    for (const auto& f : base_) l.fields[f.key] = f.value;
    for (const auto& f : fields) l.fields[f.key] = f.value;
    lines_->push_back(std::move(l));
  }
  std::shared_ptr<core::Logger> With(std::vector<core::LogField> fields) override {
    // Copying *this copies the pointer to the lines but gives the child its own base_. A child's
    // lines therefore show up in the parent's Lines(), while the fields added here stay off the
    // parent's own lines.
    auto out = std::make_shared<RecLogger>(*this);
    out->base_.insert(out->base_.end(), fields.begin(), fields.end());
    return out;
  }
  // A reference to the live list. Later Log calls, also those through a logger made by With, may
  // reallocate it, so do not hold a reference to a single line across them.
  const std::vector<Line>& Lines() const { return *lines_; }

 private:
  std::shared_ptr<std::vector<Line>> lines_;
  std::vector<core::LogField> base_;
};

// Records every event as "Name(args)" and fails the event named in
// `fail`, returning "<Name> failed". Each event writes one key of its own
// to the staking store first, so a test can see that a failing member's
// earlier members kept their writes.
class RecHooks final : public st::StakingHooks {
 public:
  // The tag goes in front of the recorded text only. With tag "a:" an event is kept as
  // "a:AfterValidatorCreated(...)", while `fail` and the error text use the bare name.
  explicit RecHooks(std::string tag = "") : tag_(std::move(tag)) {}
  std::vector<std::string> events;
  // Holds bare event names, without tag or arguments, so an entry fails that event whichever
  // validator or delegator it is about.
  std::set<std::string> fail;
  // Gets the caller's Context and runs even for an event that then fails, so it can read or write
  // state at that point. Left empty, it is skipped.
  std::function<void(const Context&)> on_event;  // runs before the answer

  errors::Error AfterDelegationModified(const Context& c, BytesView d, BytesView v) override {
    return Rec(c, "AfterDelegationModified", Hex2(d, v));
  }
  errors::Error AfterUnbondingInitiated(const Context& c, uint64_t id) override {
    return Rec(c, "AfterUnbondingInitiated", std::to_string(id));
  }
  errors::Error AfterValidatorBeginUnbonding(const Context& c, BytesView cons, BytesView v) override {
    return Rec(c, "AfterValidatorBeginUnbonding", Hex2(cons, v));
  }
  errors::Error AfterValidatorBonded(const Context& c, BytesView cons, BytesView v) override {
    return Rec(c, "AfterValidatorBonded", Hex2(cons, v));
  }
  errors::Error AfterValidatorConsKeyUpdated(const Context& c, BytesView o, BytesView n, BytesView v) override {
    return Rec(c, "AfterValidatorConsKeyUpdated", Hex2(o, n) + "," + core::HexLower(v));
  }
  errors::Error AfterValidatorCreated(const Context& c, BytesView v) override {
    return Rec(c, "AfterValidatorCreated", core::HexLower(v));
  }
  errors::Error AfterValidatorRemoved(const Context& c, BytesView cons, BytesView v) override {
    return Rec(c, "AfterValidatorRemoved", Hex2(cons, v));
  }
  errors::Error BeforeDelegationCreated(const Context& c, BytesView d, BytesView v) override {
    return Rec(c, "BeforeDelegationCreated", Hex2(d, v));
  }
  errors::Error BeforeDelegationRemoved(const Context& c, BytesView d, BytesView v) override {
    return Rec(c, "BeforeDelegationRemoved", Hex2(d, v));
  }
  errors::Error BeforeDelegationSharesModified(const Context& c, BytesView d, BytesView v) override {
    return Rec(c, "BeforeDelegationSharesModified", Hex2(d, v));
  }
  errors::Error BeforeValidatorModified(const Context& c, BytesView v) override {
    return Rec(c, "BeforeValidatorModified", core::HexLower(v));
  }
  errors::Error BeforeValidatorSlashed(const Context& c, BytesView v, const LegacyDec& f) override {
    return Rec(c, "BeforeValidatorSlashed", core::HexLower(v) + "," + f.String());
  }

  // The names only, in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    // Cuts at the first parenthesis, so a tag stays part of the name.
    for (const auto& e : events) out.push_back(e.substr(0, e.find('(')));
    return out;
  }

 private:
  static std::string Hex2(BytesView a, BytesView b) { return core::HexLower(a) + "," + core::HexLower(b); }
  errors::Error Rec(const Context& c, const std::string& name, const std::string& args) {
    // Recording comes first, so an event that fails is still listed. The name stays in `fail`, and
    // the event keeps failing until a test erases it.
    events.push_back(tag_ + name + "(" + args + ")");
    if (on_event) on_event(c);
    if (fail.contains(name)) return errors::New(name + " failed");
    return {};
  }
  std::string tag_;
};

// Forwards every call to the store it wraps: a base for fakes that watch
// or refuse some calls.
class PassThroughStore : public ::core::store::KVStore {
 public:
  explicit PassThroughStore(std::shared_ptr<::core::store::KVStore> inner) : inner_(std::move(inner)) {}
  errors::Result<core::OptBytes> Get(BytesView k) override { return inner_->Get(k); }
  errors::Result<bool> Has(BytesView k) override { return inner_->Has(k); }
  errors::Error Set(BytesView k, BytesView v) override { return inner_->Set(k, v); }
  errors::Error Delete(BytesView k) override { return inner_->Delete(k); }
  // Iterators come straight from the inner store, so a fake that overrides Get alone does not see
  // the values read through them.
  errors::Result<std::unique_ptr<::core::store::Iterator>> Iterator(core::OptView s, core::OptView e) override {
    return inner_->Iterator(s, e);
  }
  errors::Result<std::unique_ptr<::core::store::Iterator>> ReverseIterator(core::OptView s, core::OptView e) override {
    return inner_->ReverseIterator(s, e);
  }

 private:
  std::shared_ptr<::core::store::KVStore> inner_;
};

// One byte repeated: Addr('d') is twenty bytes of 0x64. Addresses of equal length sort by their
// letter, which lets tests predict the order of store keys.
inline Bytes Addr(char c, size_t n = 20) { return Bytes(n, c); }
// Tokens per unit of consensus power.
inline constexpr int64_t M = 1000000;

// Members are initialised in the order they are declared, and later ones use earlier ones: ctx
// needs root and logger, and the keepers need cdc, the store keys and the codecs. Moving a member
// above one it uses would read that one before it is built.
struct Fixture {
  store::types::StoreKeyRef accKey = store::types::NewKVStoreKey("acc");
  std::shared_ptr<store::types::KVStoreKey> bankKey = store::types::NewKVStoreKey("bank");
  std::shared_ptr<store::types::KVStoreKey> stakingKey = store::types::NewKVStoreKey("staking");
  // Each key gets a database of its own, so a walk over the staking store does not meet account or
  // bank entries.
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {accKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {bankKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {stakingKey, store::dbadapter::NewStore(store::db::NewMemDB())}});
  // Handed to ctx, so lines logged through the context can be read here. The bank keeper is built
  // with a no-op logger instead.
  std::shared_ptr<RecLogger> logger = std::make_shared<RecLogger>();
  // A branch of the root, as a transaction sees it.
  Context ctx = framework::types::NewContext(root->CacheMultiStore(), olvenar::types::Header(), false, logger)
                    .WithBlockTime(core::Time::Unix(1000, 0))
                    .WithBlockHeight(10);
  std::shared_ptr<codec::types::InterfaceRegistry> registry = auth::testing::NewAuthRegistry();
  codec::ProtoCodec cdc{registry};
  // This codec and the next two differ only in their prefix, so the same twenty bytes give a
  // different text as an account, an operator or a consensus address.
  std::shared_ptr<const x::tx::signing::AddressCodec> accCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
  std::shared_ptr<const x::tx::signing::AddressCodec> valCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
  std::shared_ptr<const x::tx::signing::AddressCodec> consCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovalcons");
  std::shared_ptr<const auth::keeper::AccountKeeper> auth = std::make_shared<auth::keeper::AccountKeeper>(
      cdc, runtime::services::NewKVStoreService(accKey), auth::types::ProtoBaseAccount, Perms(), accCodec, "halvoro",
      kAuthority);
  std::shared_ptr<bank::accounts::AuthAccountKeeper> bankAccounts = bank::accounts::NewAuthAccountKeeper(auth);
  // The bank below is given bankAccounts and not this view, so a name put in `missing` is hidden
  // from the staking keeper alone.
  std::shared_ptr<Accounts> accounts = std::make_shared<Accounts>(bankAccounts);
  std::shared_ptr<Bank> bank = std::make_shared<Bank>(bank::keeper::NewBaseKeeper(
      codec::ProtoCodec(), runtime::services::NewKVStoreService(bankKey), bankAccounts,
      std::make_shared<bank::keeper::BlockedAddrs>(), kAuthority, core::NewNopLogger()));
  std::shared_ptr<Keeper> keeper = std::make_shared<Keeper>(cdc, runtime::services::NewKVStoreService(stakingKey),
                                                            accounts, bank, kAuthority, valCodec, consCodec);

  // Names the module accounts the auth keeper knows, with their permissions. "mint" is the one
  // entry with "minter", and Fund creates its coins there.
  static auth::keeper::PermissionMap Perms() {
    return {{"fee_collector", {}},
            {"mint", {"minter"}},
            {"bonded_tokens_pool", {"burner", "staking"}},
            {"not_bonded_tokens_pool", {"burner", "staking"}},
            {"key_rotation_fee_pool", {"burner"}},
            {"gov", {"burner"}}};
  }

  // Passing false leaves the params unset, for tests of a keeper that has none stored. Otherwise
  // the defaults are written into ctx before the test body starts.
  explicit Fixture(bool with_params = true) {
    if (!with_params) return;
    if (auto err = keeper->SetParams(ctx, DefaultParams())) throw errors::Panic(err);
  }
  // A running total that includes what setup used, so the cost of one call is the difference
  // between two readings.
  uint64_t Gas() const { return ctx.GasMeter()->GasConsumed(); }

  std::string AccText(BytesView a) const { return accCodec->BytesToString(a).value(); }
  std::string ValText(BytesView a) const { return valCodec->BytesToString(a).value(); }

  // Mints `amount` of "stake" into a module account.
  void Fund(std::string_view module, int64_t amount) {
    // Works in two steps: the coins are created in "mint" and then moved, so the "mint" balance
    // ends where it began.
    const Coins c{NewInt64Coin("stake", amount)};
    if (auto err = bank->Base().MintCoins(ctx, "mint", c)) throw errors::Panic(err);
    if (auto err = bank->Base().SendCoinsFromModuleToModule(ctx, "mint", module, c)) throw errors::Panic(err);
  }
  Int PoolBalance(std::string_view module) {
    // The name must resolve to a module address, since the optional is dereferenced directly.
    return bank->Base().GetBalance(ctx, *accounts->GetModuleAddress(module), "stake").Amount;
  }

  // A validator record of operator Addr(c) with its key from `c`, stored
  // with its consensus-address and power index entries.
  st::Validator NewVal(char c, int64_t tokens, st::BondStatus status = st::Unbonded, bool store = true) {
    auto v = st::NewValidator(ValText(Addr(c)), crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, c)),
                              st::NewDescription(std::string("v") + c, "", "", "", ""))
                 .value();
    v.Tokens = math::NewInt(tokens);
    // Shares equal tokens, so one share is worth one token: NewVal('a', 5 * M) has 5000000 of
    // both. For another rate, pass store = false, change the returned record and call Store.
    v.DelegatorShares = math::LegacyNewDec(tokens);
    v.Status = status;
    if (store) Store(v);
    return v;
  }
  void Store(const st::Validator& v) {
    // The braced list is evaluated in full, left to right, before the loop looks at it. The three
    // writes are thus attempted even if an earlier one fails, and the first error in that order is
    // thrown.
    for (auto err : {keeper->SetValidator(ctx, v), keeper->SetValidatorByConsAddr(ctx, v),
                     keeper->SetValidatorByPowerIndex(ctx, v)}) {
      if (err) throw errors::Panic(err);
    }
  }

  st::Delegation Del(char d, char v, int64_t shares) {
    // Only builds the record; storing it is left to the test. The first letter gives the
    // delegator, the second the validator.
    return st::NewDelegation(AccText(Addr(d)), ValText(Addr(v)), math::LegacyNewDec(shares));
  }

  // Every key of the staking store under `prefix`, in order.
  std::vector<Bytes> Keys(BytesView prefix = "") const {
    std::vector<Bytes> out;
    auto s = ctx.MultiStore()->GetKVStore(stakingKey);
    // Walks the whole store and filters, so no range end has to be worked out. Going through ctx
    // shows the branch's own writes.
    for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      if (it->Key().starts_with(prefix)) out.emplace_back(it->Key());
    }
    return out;
  }
};

template <class F>
std::string PanicText(F&& f) {
  // Catches errors::Panic alone; another exception passes on to the caller. The fixed text for a
  // normal return lets a test compare one string for either outcome.
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "no panic";
}

}  // namespace framework::x::staking::keeper::testutil

#endif  // FRAMEWORK_X_STAKING_KEEPER_TESTUTIL_TEST_H_
