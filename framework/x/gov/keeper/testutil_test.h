// The governance keeper over one committing multistore with the real
// account, bank, staking and distribution keepers behind its views, and a
// message router holding the bank's service and a small legacy-content
// service, so proposal messages meet a real router.
#ifndef FRAMEWORK_X_GOV_KEEPER_TESTUTIL_TEST_H_
#define FRAMEWORK_X_GOV_KEEPER_TESTUTIL_TEST_H_

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/baseapp/msgservice_router.h"
#include "framework/codec/service.h"
#include "framework/store/rootmulti/store.h"
#include "framework/types/coin_proto.h"
#include "framework/x/bank/keeper/msg_server.h"
#include "framework/x/bank/types/codec.h"
#include "framework/x/distribution/keeper/testutil_test.h"
#include "framework/x/gov/keeper/calculator.h"
#include "framework/x/gov/keeper/keeper.h"
#include "framework/x/gov/keeper/time_util.h"
#include "framework/x/gov/types/errors.h"
#include "framework/x/gov/types/v1/codec.h"
#include "framework/x/gov/types/v1/msgs.h"
#include "framework/x/gov/types/v1/params.h"
#include "framework/x/gov/types/v1beta1/codec.h"
#include "framework/x/gov/types/vectors_test.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::x::gov::keeper::testutil {

namespace bt = ::framework::x::bank::types;
namespace sk = ::framework::x::staking::keeper;
namespace st = ::framework::x::staking::types;
namespace dk = ::framework::x::distribution::keeper;
namespace gt = ::framework::x::gov::types;
namespace beta = ::framework::x::gov::types::v1beta1;
using framework::types::NewInt64Coin;
using sk::testutil::Addr;
using sk::testutil::PanicText;

// Passes each call on to the account keeper the bank uses. A test sets `missing` to act out a
// chain where a module account was never set up.
class Accounts final : public AccountKeeper {
 public:
  explicit Accounts(std::shared_ptr<const bt::AccountKeeper> k) : k_(std::move(k)) {}
  const x::tx::signing::AddressCodec& AddressCodec() const override { return k_->AddressCodec(); }
  bt::AccountPtr GetAccount(const Context& ctx, const AccAddress& a) const override { return k_->GetAccount(ctx, a); }
  bt::ModuleAccountPtr GetModuleAccount(const Context& ctx, std::string_view name) const override {
    return k_->GetModuleAccount(ctx, name);
  }
  std::optional<AccAddress> GetModuleAddress(std::string_view name) const override {
    // Only the address lookup honours `missing`; GetModuleAccount still finds the account under
    // that name. Tests may change the field at any time, as it is read on each call.
    if (missing == name) return std::nullopt;
    return k_->GetModuleAddress(name);
  }
  void SetModuleAccount(const Context& ctx, const bt::ModuleAccountPtr& acc) const override {
    k_->SetModuleAccount(ctx, acc);
  }
  // A module account this view answers as never set.
  std::string missing;

 private:
  std::shared_ptr<const bt::AccountKeeper> k_;
};

// Records every burn asked of it.
class Bank final : public BankKeeper {
 public:
  explicit Bank(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  errors::Error BurnCoins(const Context& ctx, std::string_view m, const Coins& amt) const override {
    // The amount is noted before the bank is asked, so a burn the bank refuses is in the list too.
    // The module name is not kept.
    burns.push_back(amt);
    return k_.BurnCoins(ctx, m, amt);
  }
  Coins GetAllBalances(const Context& ctx, const AccAddress& a) const override { return k_.GetAllBalances(ctx, a); }
  Coin GetBalance(const Context& ctx, const AccAddress& a, std::string_view d) const override {
    return k_.GetBalance(ctx, a, d);
  }
  Coins LockedCoins(const Context& ctx, const AccAddress& a) const override { return k_.LockedCoins(ctx, a); }
  errors::Error SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& from, std::string_view m,
                                             const Coins& amt) const override {
    return k_.SendCoinsFromAccountToModule(ctx, from, m, amt);
  }
  errors::Error SendCoinsFromModuleToAccount(const Context& ctx, std::string_view m, const AccAddress& to,
                                             const Coins& amt) const override {
    return k_.SendCoinsFromModuleToAccount(ctx, m, to, amt);
  }
  Coins SpendableCoins(const Context& ctx, const AccAddress& a) const override { return k_.SpendableCoins(ctx, a); }
  // Mutable because the interface declares BurnCoins const. It is a plain member, so rolling back
  // a store branch does not shorten it.
  mutable std::vector<Coins> burns;

 private:
  // A copy of the fixture's keeper. Balances are read and written through the ctx of each call, so
  // this view and Fixture::bankBase agree on them.
  bank::keeper::BaseKeeper k_;
};

class Distribution final : public DistributionKeeper {
 public:
  explicit Distribution(dk::Keeper k) : k_(std::move(k)) {}
  errors::Error FundCommunityPool(const Context& ctx, const Coins& amount, const AccAddress& sender) const override {
    return k_.FundCommunityPool(ctx, amount, sender);
  }

 private:
  dk::Keeper k_;
};

// Not owning: staking holds hooks that may reach back to governance's
// neighbours, and an owning view would keep them all alive.
class Staking final : public StakingKeeper {
 public:
  // Only the address is kept, so the staking keeper must outlive the view. In the fixture the
  // `staking` member does this, which means a governance keeper must not be used after its fixture
  // is gone.
  explicit Staking(const sk::Keeper& k) : k_(&k) {}
  errors::Error IterateBondedValidatorsByPower(
      const Context& ctx, const std::function<bool(int64_t, const st::ValidatorI&)>& cb) const override {
    return k_->IterateBondedValidatorsByPower(ctx, cb);
  }
  errors::Error IterateDelegations(const Context& ctx, BytesView del,
                                   const std::function<bool(int64_t, const st::DelegationI&)>& cb) const override {
    return k_->IterateDelegations(ctx, del, cb);
  }
  const x::tx::signing::AddressCodec& ValidatorAddressCodec() const override { return k_->ValidatorAddressCodec(); }

 private:
  const sk::Keeper* k_;
};

// Records the hook calls; fails the one named in `fail`.
struct RecordingHooks : gt::GovHooks {
  std::vector<std::string> calls;
  std::string fail;
  errors::Error Note(std::string call) {
    // `fail` is matched as a prefix: "vote" fails each vote hook, and "deposit 1" fails the
    // deposits of proposal 1 but also of 10 or 12. The empty check is needed because every string
    // starts with an empty one. The match is worked out before `call` is moved into the list, and
    // a failing call is recorded as well.
    const bool failing = call.starts_with(fail) && !fail.empty();
    calls.push_back(std::move(call));
    return failing ? errors::New("hook failed") : errors::Error();
  }
  errors::Error AfterProposalDeposit(const gt::HooksCtx&, uint64_t id, const AccAddress& a) override {
    return Note("deposit " + std::to_string(id) + " " + a.String());
  }
  errors::Error AfterProposalFailedMinDeposit(const gt::HooksCtx&, uint64_t id) override {
    return Note("failed_min " + std::to_string(id));
  }
  errors::Error AfterProposalSubmission(const gt::HooksCtx&, uint64_t id, const AccAddress& a) override {
    return Note("submission " + std::to_string(id) + " " + a.String());
  }
  errors::Error AfterProposalVote(const gt::HooksCtx&, uint64_t id, const AccAddress& a) override {
    return Note("vote " + std::to_string(id) + " " + a.String());
  }
  errors::Error AfterProposalVotingPeriodEnded(const gt::HooksCtx&, uint64_t id) override {
    return Note("ended " + std::to_string(id));
  }
};

// The legacy-content message as the message service runs it: the content
// through the keeper's legacy router.
inline codec::ServiceDesc LegacyContentService(std::shared_ptr<codec::types::InterfaceRegistry> registry,
                                               const Keeper* keeper) {
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.gov.v1.Msg";
  desc.Metadata = "halvoro/gov/v1/tx.proto";
  // The handler holds the keeper by plain pointer, since the keeper is itself built with the
  // router that will hold this handler, and an owning pointer would close a ring. The keeper must
  // therefore be alive whenever the message is run.
  desc.Methods.push_back(codec::Unary<v1::gpb::MsgExecLegacyContent, v1::gpb::MsgExecLegacyContentResponse>(
      "ExecLegacyContent",
      [registry, keeper](const core::RequestContextRef& rc,
                         const v1::gpb::MsgExecLegacyContent* msg) -> errors::Result<v1::gpb::MsgExecLegacyContentResponse> {
        const Context ctx = framework::types::UnwrapSDKContext(*rc);
        v1::MsgExecLegacyContent m(*msg);
        // The content travels packed inside the message and has to be resolved against the
        // registry before it can be read as content, so its type must have been registered by
        // then.
        if (auto err = m.UnpackInterfaces(*registry)) return errors::Fail(err);
        auto content = v1::LegacyContentFromMessage(m);
        if (!content) return errors::Fail(content.error());
        // The legacy router is fetched on each call and not when the service is built, so the
        // order of SetLegacyRouter and RegisterService does not matter here.
        const auto* router = keeper->LegacyRouter();
        const std::string route = (*content)->ProposalRoute();
        // A keeper with no legacy router and a router without this route give the same error,
        // which names the route. With Options::GovRoute unset, content routed to "gov" ends here.
        if (router == nullptr || !router->HasRoute(route)) return errors::Fail(gt::ErrNoProposalHandlerExists.Wrap(route));
        if (auto err = router->GetRoute(route)(ctx, **content)) return errors::Fail(err);
        return v1::gpb::MsgExecLegacyContentResponse();
      }));
  return desc;
}

// Given as authority to the auth, bank, staking and distribution keepers, and to the governance
// keeper unless NewGovKeeper is told another.
inline constexpr char kAuthority[] = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";

struct Options {
  // Goes into the keeper's Config as it is. Zero does not lift the limit: the vote tests leave it
  // at 0 and still see 256 bytes of metadata refused.
  uint64_t MaxMetadataLen = 0;
  // The handler of the "gov" legacy route; none leaves the route out.
  std::optional<beta::Handler> GovRoute = beta::ProposalHandler;
  // Further registrations, before anything is decoded.
  std::function<void(codec::types::InterfaceRegistry&)> Interfaces;
};

// Member order matters, because the initialisers build on each other: cdc takes registry, auth
// takes cdc, accKey and accCodec, bankAccounts takes auth, and bankBase takes bankKey and
// bankAccounts. Moving one above what it uses would read an object not yet constructed. Members
// that need loaded stores or registered types start empty and are filled in the constructor body.
struct Fixture {
  store::types::StoreKeyRef accKey = store::types::NewKVStoreKey("acc");
  std::shared_ptr<store::types::KVStoreKey> bankKey = store::types::NewKVStoreKey("bank");
  std::shared_ptr<store::types::KVStoreKey> stakingKey = store::types::NewKVStoreKey("staking");
  std::shared_ptr<store::types::KVStoreKey> distrKey = store::types::NewKVStoreKey("distribution");
  std::shared_ptr<store::types::KVStoreKey> govKey = store::types::NewKVStoreKey("gov");
  // Backed by memory, so each fixture starts from an empty chain and shares nothing with other
  // tests.
  std::shared_ptr<store::rootmulti::Store> root =
      store::rootmulti::NewStore(std::shared_ptr<store::db::DB>(store::db::NewMemDB()), core::NewNopLogger());
  Context ctx;
  std::shared_ptr<codec::types::InterfaceRegistry> registry = auth::testing::NewAuthRegistry();
  codec::ProtoCodec cdc{registry};
  std::shared_ptr<const x::tx::signing::AddressCodec> accCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
  std::shared_ptr<const x::tx::signing::AddressCodec> valCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
  std::shared_ptr<const x::tx::signing::AddressCodec> consCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovalcons");
  std::shared_ptr<const auth::keeper::AccountKeeper> auth = std::make_shared<auth::keeper::AccountKeeper>(
      cdc, runtime::services::NewKVStoreService(accKey), auth::types::ProtoBaseAccount, dk::testutil::Perms(),
      accCodec, "halvoro", kAuthority);
  std::shared_ptr<bank::accounts::AuthAccountKeeper> bankAccounts = bank::accounts::NewAuthAccountKeeper(auth);
  bank::keeper::BaseKeeper bankBase =
      bank::keeper::NewBaseKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(bankKey), bankAccounts,
                                  std::make_shared<bank::keeper::BlockedAddrs>(), kAuthority, core::NewNopLogger());
  // Held by pointer so that its address stays fixed: the governance view of staking keeps that
  // address and not a copy.
  std::shared_ptr<sk::Keeper> staking;
  std::optional<dk::Keeper> distribution;
  std::shared_ptr<Accounts> accounts;
  std::shared_ptr<Bank> bank;
  std::shared_ptr<baseapp::MsgServiceRouter> router = std::make_shared<baseapp::MsgServiceRouter>();
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  std::shared_ptr<Keeper> keeper;

  explicit Fixture(Options o = {}) {
    for (const store::types::StoreKeyRef& key :
         std::vector<store::types::StoreKeyRef>{accKey, bankKey, stakingKey, distrKey, govKey}) {
      // Each store has to be mounted before LoadLatestVersion below, and the first block branch
      // can only be taken once the root is loaded. A keeper added to the fixture needs its key in
      // this list.
      root->MountStoreWithDB(key, store::types::StoreType::StoreTypeVARNEL, nullptr);
    }
    if (auto err = root->LoadLatestVersion()) throw errors::Panic(err);
    ctx = Block(1);
    bank::types::RegisterInterfaces(*registry);
    beta::RegisterInterfaces(*registry);
    v1::RegisterInterfaces(*registry);
    if (o.Interfaces) o.Interfaces(*registry);
    staking = std::make_shared<sk::Keeper>(cdc, runtime::services::NewKVStoreService(stakingKey),
                                           std::make_shared<sk::testutil::Accounts>(bankAccounts),
                                           std::make_shared<sk::testutil::Bank>(bankBase), kAuthority, valCodec,
                                           consCodec);
    distribution.emplace(cdc, runtime::services::NewKVStoreService(distrKey),
                         std::make_shared<dk::testutil::Accounts>(bankAccounts),
                         std::make_shared<dk::testutil::Bank>(bankBase),
                         std::make_shared<dk::testutil::Staking>(*staking), "fee_collector", kAuthority);
    accounts = std::make_shared<Accounts>(bankAccounts);
    bank = std::make_shared<Bank>(bankBase);
    // NewGovKeeper reads staking, distribution, accounts and bank, so it can run only after the
    // lines above have filled them. Earlier it would dereference a null staking pointer and an
    // empty optional.
    keeper = NewGovKeeper(o.MaxMetadataLen);
    // Hooks and legacy router are set on this keeper alone. One made by a later NewGovKeeper call
    // has neither until the test sets them.
    keeper->SetHooks(hooks);
    auto legacy = beta::NewRouter();
    if (o.GovRoute) legacy->AddRoute("gov", *o.GovRoute);
    keeper->SetLegacyRouter(std::shared_ptr<beta::Router>(std::move(legacy)));
    router->SetInterfaceRegistry(registry);
    router->RegisterService(bank::keeper::MsgServiceDesc(bank::keeper::NewMsgServerImpl(bankBase)));
    // Must follow the creation of the keeper, or the handler would capture a null pointer. Keepers
    // made later share this router, so their legacy content still runs through the legacy router
    // of this first keeper.
    router->RegisterService(LegacyContentService(registry, keeper.get()));

    // No genesis is run, so the state the keepers start from is stored by hand from here on.
    Must(staking->SetParams(ctx, sk::DefaultParams()));
    Must(distribution->FeePool.Set(ctx, dk::dt::FeePool()));
    auto params = v1::DefaultParams();
    // The field is repeated, so the default coin is cleared first; otherwise the new coin would
    // stand beside it and a deposit would face two denominations. The amounts, 100stake and
    // 500stake for expedited proposals, are repeated in Active and must change together with it.
    params.clear_min_deposit();
    *params.add_min_deposit() = ProtoCoin("stake", 100);
    params.clear_expedited_min_deposit();
    *params.add_expedited_min_deposit() = ProtoCoin("stake", 500);
    Must(keeper->Params.Set(ctx, params));
    // The first proposal submitted gets id 1, which expected messages such as "1: inactive
    // proposal" rely on.
    Must(keeper->ProposalID.Set(ctx, 1));
    // Tests start in the block after the setup, at height 2 and still at Unix time 1000, with the
    // setup committed as its own version.
    Commit();
  }

  // The default calculator unless one is given.
  std::shared_ptr<Keeper> NewGovKeeper(uint64_t max_metadata_len = 0, std::string authority = kAuthority,
                                       CalculateVoteResultsAndVotingPowerFn calculate = nullptr) const {
    // An empty function selects the default calculator, which gets its own non-owning view of
    // staking.
    if (!calculate) calculate = NewDefaultCalculateVoteResultsAndVotingPower(std::make_shared<Staking>(*staking));
    // Each keeper made here works on the same governance store and the same accounts and bank
    // views. A second one with another authority or calculator sees the proposals of the first,
    // and its burns land in the same list.
    return NewKeeper(cdc, runtime::services::NewKVStoreService(govKey), accounts, bank,
                     std::make_shared<Distribution>(*distribution), router, Config{max_metadata_len},
                     std::move(authority), std::move(calculate));
  }

  // Throws instead of using a gtest assertion, because fatal assertions cannot be used in
  // constructors or in helpers that return a value. It is meant for setup steps, not for the
  // result under test.
  static void Must(const errors::Error& err) {
    if (err) throw errors::Panic(err);
  }
  static ::halvoro::base::v1beta1::Coin ProtoCoin(const char* denom, int64_t amount) {
    ::halvoro::base::v1beta1::Coin c;
    c.set_denom(denom);
    c.set_amount(std::to_string(amount));
    return c;
  }

  // A new block branch of the latest version at a height and time.
  Context Block(int64_t height, core::Time time = core::Time::Unix(1000, 0)) {
    // Writes stay in the returned branch until Commit or Hash writes them down. Assigning a fresh
    // Block to ctx without either drops what the old branch held.
    return framework::types::NewContext(root->CacheMultiStore(), olvenar::types::Header(), false, core::NewNopLogger())
        .WithBlockHeight(height)
        .WithBlockTime(time);
  }
  // Writes the block branch and commits it; the next block starts at the
  // same time.
  void Commit() {
    // Relies on ctx having come from Block: the cast gives null for a store that is not a cache
    // branch. The branch must be written before root->Commit, or the new version would lack the
    // changes of this block.
    std::dynamic_pointer_cast<store::types::CacheMultiStore>(ctx.MultiStore())->Write();
    root->Commit();
    ctx = Block(ctx.BlockHeight() + 1, ctx.BlockTime());
  }
  // The hash the block branch would commit.
  Bytes Hash() {
    // The branch is written into the root but no version is committed, so the working hash covers
    // it. The new branch keeps height and time and sees the same state. After this call the
    // changes can no longer be dropped by taking another Block.
    std::dynamic_pointer_cast<store::types::CacheMultiStore>(ctx.MultiStore())->Write();
    ctx = Block(ctx.BlockHeight(), ctx.BlockTime());
    return root->WorkingHash();
  }
  // `op` in a transaction of the block: written back only when it succeeds.
  errors::Error Tx(const std::function<errors::Error(const Context&)>& op) {
    // An error or an exception from `op` leaves `write` uncalled, so its store changes vanish.
    // hooks->calls and bank->burns lie outside the store and keep what a failed transaction added.
    auto [tx, write] = ctx.CacheContext();
    auto err = op(tx);
    if (!err) write();
    return err;
  }

  const Keeper& K() const { return *keeper; }
  AccAddress Acc(char c, size_t n = 20) const { return AccAddress(Addr(c, n)); }
  // Goes through the `accounts` view, so it must not be called while accounts->missing is "gov":
  // the optional it dereferences would be empty. TextContent depends on it too.
  AccAddress GovAddr() const { return *accounts->GetModuleAddress("gov"); }
  AccAddress DistrAddr() const { return *accounts->GetModuleAddress("distribution"); }
  std::string Text(const AccAddress& a) const { return accCodec->BytesToString(a.Bytes()).value(); }
  Coins Stake(int64_t n) const { return Coins{{NewInt64Coin("stake", n)}}; }

  // Mints coins to an account.
  void Fund(const AccAddress& to, const Coins& c) {
    // Coins are created in the "mint" module account and then moved, so each call raises the total
    // supply by `c`. A test comparing supplies should take its first reading after funding.
    Must(bankBase.MintCoins(ctx, "mint", c));
    Must(bankBase.SendCoinsFromModuleToAccount(ctx, "mint", to, c));
  }
  Int Balance(const AccAddress& a, const char* denom = "stake") { return bankBase.GetBalance(ctx, a, denom).Amount; }
  Int Supply(const char* denom = "stake") { return bankBase.GetSupply(ctx, denom).Amount; }

  // A bank send signed by `from`, moving 1stake from the governance account
  // when `from` is it.
  MsgPtr Send(const AccAddress& from, const AccAddress& to) const {
    auto m = std::make_shared<::halvoro::bank::v1beta1::MsgSend>();
    m->set_from_address(Text(from));
    m->set_to_address(Text(to));
    *m->add_amount() = ProtoCoin("stake", 1);
    return m;
  }
  MsgPtr TextContent(const std::string& title = "Title", const std::string& description = "Desc") const {
    auto m = v1::NewLegacyContent(beta::NewTextProposal(title, description), Text(GovAddr()));
    if (!m) throw errors::Panic(m.error());
    // The pointer aims at the record inside the wrapper but shares ownership of the whole wrapper,
    // so the record stays valid for as long as the message is held.
    return MsgPtr(*m, &(*m)->Record());
  }

  errors::Result<Proposal> Submit(std::vector<MsgPtr> msgs = {}, bool expedited = false, char proposer = 'p') {
    // No deposit is made and the metadata is empty, so the proposal waits in its deposit period.
    // The result is returned unchecked, which lets tests look at refusals.
    return keeper->SubmitProposal(ctx, msgs, "", "title", "summary", Acc(proposer), expedited);
  }
  // A proposal in its voting period: submitted and funded to the minimum.
  uint64_t Active(bool expedited = false, char depositor = 'd') {
    auto p = Submit({}, expedited);
    if (!p) throw errors::Panic(p.error());
    // Exactly the minimum is minted and all of it deposited, so the depositor's balance ends where
    // it began: Active(true) mints 500stake and deposits 500stake. This also lets one depositor
    // open several proposals.
    const Coins min = Stake(expedited ? 500 : 100);
    Fund(Acc(depositor), min);
    auto started = keeper->AddDeposit(ctx, p->Record.id(), Acc(depositor), min);
    // AddDeposit answers whether this deposit started the voting period. A plain false counts as a
    // failure here, since callers rely on the proposal accepting votes.
    if (!started || !*started) throw errors::Panic("not activated");
    return p->Record.id();
  }

  // A validator of operator Addr(c) with `tokens` (and as many delegator
  // shares unless told), in the power index.
  st::Validator Val(char c, int64_t tokens, int64_t shares = 0, bool bonded = true) {
    // The consensus key is 32 bytes of `c`, so different letters give different validators, and
    // using a letter again writes over the first one's record.
    auto v = st::NewValidator(valCodec->BytesToString(Addr(c)).value(),
                              crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, c)),
                              st::NewDescription(std::string("v") + c, "", "", "", ""))
                 .value();
    v.Tokens = math::NewInt(tokens);
    // Zero or negative `shares` means one share per token. Val('a', 100, 200) gives 200 shares
    // over 100 tokens, so each share is worth half a token.
    v.DelegatorShares = math::LegacyNewDec(shares > 0 ? shares : tokens);
    v.Status = bonded ? st::Bonded : st::Unbonded;
    // All three writes run, in this order, before the first error is looked at. The record alone
    // is not enough: iteration by power depends on the power index entry.
    for (auto err : {staking->SetValidator(ctx, v), staking->SetValidatorByConsAddr(ctx, v),
                     staking->SetValidatorByPowerIndex(ctx, v)}) {
      Must(err);
    }
    // A copy of what was stored; changing it has no effect until it is set again.
    return v;
  }
  // A delegation of `shares` from account Addr(d) to operator Addr(v).
  void Delegate(char d, char v, const math::LegacyDec& shares) {
    // Stores the delegation alone. No coins move and the validator's tokens and shares stay as Val
    // made them, so the delegated shares should fit within the shares given there.
    Must(staking->SetDelegation(
        ctx, st::NewDelegation(Text(Acc(d)), valCodec->BytesToString(Addr(v)).value(), shares)));
  }
  void Vote(uint64_t id, char voter, const std::string& options) {
    // Takes full enum names with weights, as in "VOTE_OPTION_YES=0.6,VOTE_OPTION_NO=0.4". A
    // refused vote throws, so tests of refusals call AddVote directly.
    Must(keeper->AddVote(ctx, id, Acc(voter), WeightedVoteOptionsFromString(options).value(), ""));
  }
  size_t StoredVotes(uint64_t id) {
    size_t n = 0;
    const auto range = collections::NewPrefixedPairRange<uint64_t, AccAddress>(id);
    // Votes are keyed by proposal and then voter, so the range covers one proposal and the count
    // is its number of voters. Returning false means carry on; true would stop the walk at the
    // first vote.
    Must(keeper->Votes.Walk(ctx, &range, [&](const PairKey&, const v1::Vote&) -> errors::Result<bool> {
      ++n;
      return false;
    }));
    return n;
  }

  // Every (key, value) of the governance store under `prefix`, in order.
  std::vector<std::pair<Bytes, Bytes>> Entries(BytesView prefix = "") const {
    std::vector<std::pair<Bytes, Bytes>> out;
    // Reads through the current block branch, so writes not yet committed are included.
    auto s = ctx.MultiStore()->GetKVStore(govKey);
    for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      // Key and value are copied because the list outlives the iterator. The whole store is walked
      // and filtered, and an empty prefix keeps every entry.
      if (it->Key().starts_with(prefix)) out.emplace_back(Bytes(it->Key()), Bytes(*it->Value()));
    }
    return out;
  }
};

#ifdef GOV_TALLY_FILE
// The figures of tests/oracles/gov_tally.py, by name.
inline const std::string& Figure(const std::string& name) {
  // The file is read once, on the first call. The map is never freed, so the references returned
  // stay valid until the program ends.
  static const auto* v = new std::map<std::string, std::string>(gt::testing::ReadVectors(GOV_TALLY_FILE));
  return gt::testing::VectorIn(*v, name);
}
#endif

}  // namespace framework::x::gov::keeper::testutil

#endif  // FRAMEWORK_X_GOV_KEEPER_TESTUTIL_TEST_H_
