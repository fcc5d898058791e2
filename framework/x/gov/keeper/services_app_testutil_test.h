// The governance services inside the engine: a BaseApp over the real
// account, bank, staking, distribution and governance keepers, the real
// ante chain (fees, signatures, sequences, gas), the two message services on
// the message router and the query service on the gRPC query router.
// Transactions are signed by test keys and delivered in blocks; queries go
// through ACI on the latest committed version.
//
// Genesis: each key's account with 10^9 stake and 10^6 zzz; validators of
// keys 'V' (1000 tokens) and 'W' (500), delegations of 'm' to V (200) and
// 'n' to W (100); the governance parameters with a minimum deposit of
// 100stake (500 expedited), the counter at 1, the constitution "c".
#ifndef FRAMEWORK_X_GOV_KEEPER_SERVICES_APP_TESTUTIL_TEST_H_
#define FRAMEWORK_X_GOV_KEEPER_SERVICES_APP_TESTUTIL_TEST_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/baseapp/testutil/fixture.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "framework/x/auth/types/params.h"
#include "framework/x/bank/types/params.h"
#include "framework/x/gov/keeper/genesis.h"
#include "framework/x/gov/keeper/grpc_query.h"
#include "framework/x/gov/keeper/legacy_msg_server.h"
#include "framework/x/gov/keeper/msg_server.h"
#include "framework/x/gov/keeper/testutil_test.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::gov::keeper::apptest {

namespace au = ::framework::x::auth::ante::testutil;
namespace bt = ::framework::baseapp::testutil;
using testutil::Fixture;

// The bank as the ante chain sees it.
class AnteBank final : public auth::ante::BankKeeper {
 public:
  // Takes the keeper by value and keeps its own copy, so the adapter does not depend on the
  // lifetime of the caller's object.
  explicit AnteBank(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  // This call and the two below pass straight through to the real bank, so a fee that cannot be
  // paid fails with the bank's own error and not with one made up for the test.
  errors::Error IsSendEnabledCoins(const Context& ctx, const Coins& c) const override {
    return k_.IsSendEnabledCoins(ctx, c);
  }
  errors::Error SendCoins(const Context& ctx, const AccAddress& a, const AccAddress& b, const Coins& c) const override {
    return k_.SendCoins(ctx, a, b, c);
  }
  errors::Error SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& a, std::string_view m,
                                             const Coins& c) const override {
    return k_.SendCoinsFromAccountToModule(ctx, a, m, c);
  }

 private:
  bank::keeper::BaseKeeper k_;
};

// One character for each test key, walked up to the terminating zero. InitChain uses 'V', 'W', 'm'
// and 'n', and Key throws for a character that is not listed, so those four must stay. A character
// added here also gets an account and coins at genesis.
inline constexpr char kSeeds[] = "pdVWmnxz";

struct AppOptions {
  // The governance genesis: the fixed one above when unset, else this
  // import (with the module account given these coins first).
  std::optional<types::v1::GenesisState> Import;
  // Read only when Import is set; when empty, nothing is minted.
  Coins ImportBalance;
};

// Owns the stores, keepers and engine of one chain. The members initialise in the order they are
// declared and later ones use earlier ones, so moving a declaration can hand out an empty pointer.
// The engine's callbacks capture `this`, so an instance must stay where it was constructed.
class GovApp {
 public:
  std::shared_ptr<store::types::KVStoreKey> accKey = store::types::NewKVStoreKey("acc");
  std::shared_ptr<store::types::KVStoreKey> balKey = store::types::NewKVStoreKey("balances");
  std::shared_ptr<store::types::KVStoreKey> stakingKey = store::types::NewKVStoreKey("staking");
  std::shared_ptr<store::types::KVStoreKey> distrKey = store::types::NewKVStoreKey("distribution");
  std::shared_ptr<store::types::KVStoreKey> govKey = store::types::NewKVStoreKey("gov");
  // Filled by a lambda that runs at once, because the codec and the transaction config below are
  // built from it and need the message types registered. The constructor registers the same bank
  // and governance types with the fixture; a new module's types belong in both places.
  std::shared_ptr<codec::types::InterfaceRegistry> registry = [] {
    auto reg = auth::testing::NewAuthRegistry();
    bank::types::RegisterInterfaces(*reg);
    testutil::beta::RegisterInterfaces(*reg);
    v1::RegisterInterfaces(*reg);
    return reg;
  }();
  codec::ProtoCodec cdc{registry};
  std::shared_ptr<x::auth::tx::TxConfig> txConfig = x::auth::tx::NewTxConfigWithOptions(cdc, {}).value();
  std::shared_ptr<const x::tx::signing::AddressCodec> accCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
  // The same address bytes read differently under each prefix: key 'V' appears as an account under
  // "halvoro" and as a validator operator under "halvorovaloper".
  std::shared_ptr<const x::tx::signing::AddressCodec> valCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
  std::shared_ptr<const x::tx::signing::AddressCodec> consCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovalcons");
  std::shared_ptr<auth::keeper::AccountKeeper> auth = std::make_shared<auth::keeper::AccountKeeper>(
      cdc, runtime::services::NewKVStoreService(accKey), auth::types::ProtoBaseAccount,
      testutil::dk::testutil::Perms(), accCodec, "halvoro", testutil::kAuthority);
  // One view of the accounts, which the bank, staking, distribution and governance adapters below
  // all wrap, so they agree on accounts and module addresses.
  std::shared_ptr<bank::accounts::AuthAccountKeeper> bankAccounts = bank::accounts::NewAuthAccountKeeper(auth);
  bank::keeper::BaseKeeper bankBase =
      bank::keeper::NewBaseKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(balKey), bankAccounts,
                                  std::make_shared<bank::keeper::BlockedAddrs>(), testutil::kAuthority,
                                  core::NewNopLogger());
  std::shared_ptr<testutil::sk::Keeper> staking = std::make_shared<testutil::sk::Keeper>(
      cdc, runtime::services::NewKVStoreService(stakingKey), std::make_shared<testutil::sk::testutil::Accounts>(bankAccounts),
      std::make_shared<testutil::sk::testutil::Bank>(bankBase), testutil::kAuthority, valCodec, consCodec);
  // Dereferences the staking keeper in its initialiser and therefore has to be declared after it.
  testutil::dk::Keeper distribution{cdc,
                                    runtime::services::NewKVStoreService(distrKey),
                                    std::make_shared<testutil::dk::testutil::Accounts>(bankAccounts),
                                    std::make_shared<testutil::dk::testutil::Bank>(bankBase),
                                    std::make_shared<testutil::dk::testutil::Staking>(*staking),
                                    "fee_collector",
                                    testutil::kAuthority};
  std::shared_ptr<testutil::Accounts> accounts = std::make_shared<testutil::Accounts>(bankAccounts);
  std::shared_ptr<testutil::Bank> bank = std::make_shared<testutil::Bank>(bankBase);
  // Null until Configure runs, because the keeper needs the message router of the app that the
  // fixture creates.
  std::shared_ptr<Keeper> keeper;
  std::map<char, au::TestKey> keys;
  // The next sequence of each signer, counted here and not read from the chain, which lets one
  // signer have several transactions in the same block. A signer seen for the first time starts at
  // 0.
  std::map<char, uint64_t> sequences;
  // The height of the next block to be finalised. The last committed version is therefore height -
  // 1.
  int64_t height = 1;
  // Runs once in the next block's end-of-block step, as governance's own
  // would (it is not part of these services).
  std::function<void(const Context&)> endBlock;

  explicit GovApp(AppOptions o = {}) : options_(std::move(o)) {
    // The keys must exist before the fixture is built and the chain initialised, since genesis
    // walks this map to create accounts.
    for (const char* s = kSeeds; *s != 0; ++s) keys.emplace(*s, au::NewTestKey(*s));
    bt::FixtureOptions fo;
    fo.WithInterfaces([](codec::types::InterfaceRegistry& reg) {
      bank::types::RegisterInterfaces(reg);
      testutil::beta::RegisterInterfaces(reg);
      v1::RegisterInterfaces(reg);
    });
    // Configure gets the app as an argument and must not go through App(), because fx_ may still
    // be empty when the fixture runs the callback.
    fo.WithConfigure([this](baseapp::BaseApp& app) { Configure(app); });
    fx_ = std::make_unique<bt::Fixture>(std::move(fo));
    olvenar::aci::RequestInitChain req = fx_->InitChainRequest(1);
    if (auto r = App().InitChain(req); !r) throw errors::Panic(r.error());
    // Commits an empty first block so that genesis is visible to Committed() and to queries. A new
    // GovApp thus starts with height at 2.
    Finish({});
  }

  baseapp::BaseApp& App() { return fx_->App(); }
  const Keeper& K() const { return *keeper; }
  const au::TestKey& Key(char c) const { return keys.at(c); }
  std::string Text(char c) const { return Key(c).Text; }
  AccAddress GovAddr() const { return *accounts->GetModuleAddress("gov"); }
  std::string GovText() const { return accCodec->BytesToString(GovAddr().Bytes()).value(); }
  static Coins Stake(int64_t n) { return Coins{{framework::types::NewInt64Coin("stake", n)}}; }

  // The messages signed by `signer` at its next sequence, fee 10stake.
  core::Bytes Tx(char signer, std::vector<v1::MsgPtr> msgs, uint64_t gas = 3000000) {
    const auto& k = Key(signer);
    // The account number goes into the signed bytes and is read from the last committed state; an
    // account not found there is signed for with number 0.
    auto acc = auth->GetAccount(Committed(), k.Address);
    // The sequence advances when the transaction is built, not when it is delivered. A transaction
    // that is built and then dropped leaves the signer one ahead of the chain, and its later
    // transactions no longer match.
    au::SignerPlan s = au::Signer(k, acc ? acc->GetAccountNumber() : 0, sequences[signer]++);
    s.ChainID = bt::kChainID;
    au::TxPlan plan;
    plan.WithMsgs(std::move(msgs)).WithGas(gas).WithFee(Stake(10)).SignedBy(s);
    return txConfig->GetTxEncoder()(*au::BuildTx(*txConfig, std::move(plan))).value();
  }
  // A block of these transactions, committed.
  olvenar::aci::ResponseFinalizeBlock Finish(const std::vector<core::Bytes>& txs) {
    // A refused transaction does not throw here: its code stands in tx_results for the caller to
    // check. What throws is a block that cannot be finalised or committed as a whole.
    auto r = App().FinalizeBlock(bt::Fixture::Block(height, txs));
    if (!r) throw errors::Panic(r.error());
    if (auto c = App().Commit(); !c) throw errors::Panic(c.error());
    // Moves on only after the commit, so a test that needs the height of the block it is about to
    // deliver must read it beforehand.
    ++height;
    return *r;
  }
  // One transaction in a block of its own; its result.
  olvenar::aci::ExecTxResult Deliver(char signer, std::vector<v1::MsgPtr> msgs) {
    return Finish({Tx(signer, std::move(msgs))}).tx_results(0);
  }

  // A query through ACI at the latest version; the code and the response.
  template <typename Resp>
  std::pair<uint32_t, Resp> Query(const std::string& method, const google::protobuf::Message& req) {
    olvenar::aci::RequestQuery q;
    q.set_path("/halvoro.gov.v1.Query/" + method);
    q.set_data(req.SerializeAsString());
    auto r = App().Query(nullptr, q);
    Resp out;
    // On a non-zero code the response is left default-constructed, so callers should look at the
    // code before trusting zero values in the second member.
    if (r.code() == 0 && !out.ParseFromString(r.value())) throw errors::Panic("undecodable response");
    return {r.code(), out};
  }

  Context Committed() const {
    // The header carries the chain id and nothing else. Code that depends on the block's height or
    // time should not be run on this context.
    olvenar::types::Header h;
    h.set_chain_id(bt::kChainID);
    return fx_->App().NewUncachedContext(false, h);
  }
  // Every committed entry of a store.
  std::map<Bytes, Bytes> Entries(const std::shared_ptr<store::types::KVStoreKey>& key) const {
    std::map<Bytes, Bytes> out;
    // Reads the root multistore and not a block's working state, so a change shows up once its
    // block is committed. Comparing two of these maps compares the store byte for byte.
    auto s = fx_->App().CommitMultiStore()->GetKVStore(key);
    for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      out[Bytes(it->Key())] = Bytes(*it->Value());
    }
    return out;
  }
  Int Balance(const AccAddress& a, const char* denom = "stake") const {
    return bankBase.GetBalance(Committed(), a, denom).Amount;
  }

 private:
  // Wires one app in order of dependency: stores first, then the keeper, then the services that
  // hold the keeper, and finally the ante chain and the block callbacks.
  void Configure(baseapp::BaseApp& app) {
    app.MountStores({accKey, balKey, stakingKey, distrKey, govKey});
    // The keeper receives the router while it is still empty and the services are added to it
    // below. That works because both sides share the router and handlers are looked up when a
    // proposal is submitted.
    keeper = NewKeeper(cdc, runtime::services::NewKVStoreService(govKey), accounts, bank,
                       std::make_shared<testutil::Distribution>(distribution), app.GetMsgServiceRouter(), Config{},
                       testutil::kAuthority,
                       NewDefaultCalculateVoteResultsAndVotingPower(std::make_shared<testutil::Staking>(*staking)));
    // Without this route, legacy content would be refused at submission for want of a handler.
    auto legacy = testutil::beta::NewRouter();
    legacy->AddRoute("gov", testutil::beta::ProposalHandler);
    keeper->SetLegacyRouter(std::shared_ptr<testutil::beta::Router>(std::move(legacy)));
    app.GetMsgServiceRouter()->RegisterService(bank::keeper::MsgServiceDesc(bank::keeper::NewMsgServerImpl(bankBase)));
    // One message server serves both versions: the legacy service wraps it, so legacy messages end
    // up in the same checks and state changes as current ones.
    auto msg = NewMsgServerImpl(keeper.get());
    app.GetMsgServiceRouter()->RegisterService(MsgServiceDesc(msg));
    app.GetMsgServiceRouter()->RegisterService(LegacyMsgServiceDesc(NewLegacyMsgServerImpl(GovText(), msg)));
    app.GetGRPCQueryRouter()->RegisterService(QueryServiceDesc(NewQueryServer(keeper.get())));

    auth::ante::HandlerOptions h;
    h.AccountKeeper = auth::ante::NewAccountKeeperView(auth);
    h.BankKeeper = std::make_shared<AnteBank>(bankBase);
    // Uses the aliasing form of shared_ptr: the pointer leads to the handler map inside the
    // transaction config but shares ownership of the config, so the map cannot outlive its owner.
    h.SignModeHandler = std::shared_ptr<const x::tx::signing::HandlerMap>(txConfig, &txConfig->SignModeHandler());
    auto ante = auth::ante::NewAnteHandler(std::move(h));
    if (!ante) throw errors::Panic(ante.error());
    app.SetAnteHandler(std::move(*ante));
    app.SetEndBlocker([this](Context ctx) -> errors::Result<framework::types::EndBlock> {
      if (endBlock) {
        // Moved out and cleared before it runs. The function therefore runs in one block only,
        // even if it throws, and may itself set a new function for the next block.
        auto fn = std::move(endBlock);
        endBlock = nullptr;
        fn(ctx);
      }
      return framework::types::EndBlock{};
    });
    app.SetInitChainer([this](Context ctx, const olvenar::aci::RequestInitChain&)
                           -> errors::Result<olvenar::aci::ResponseInitChain> {
      InitChain(ctx);
      return olvenar::aci::ResponseInitChain();
    });
  }

  static void Must(const errors::Error& err) {
    if (err) throw errors::Panic(err);
  }
  // Coins come into being in the "mint" module account and are then sent on, so the supply grows
  // together with the balances.
  void Mint(const AccAddress& to, const Coins& c) {
    Must(bankBase.MintCoins(ctx_, "mint", c));
    Must(bankBase.SendCoinsFromModuleToAccount(ctx_, "mint", to, c));
  }
  // Writes the validator's records directly, without moving coins. Shares equal tokens, so one
  // share is worth one token and the voting power in the tests can be added up by hand.
  void Validator(char c, int64_t tokens) {
    // The consensus key is the validator's character repeated 32 times, which keeps the keys, and
    // so the consensus addresses, of 'V' and 'W' apart.
    auto v = testutil::st::NewValidator(valCodec->BytesToString(Key(c).Address.Bytes()).value(),
                                        crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, c)),
                                        testutil::st::NewDescription(std::string("v") + c, "", "", "", ""))
                 .value();
    v.Tokens = math::NewInt(tokens);
    v.DelegatorShares = math::LegacyNewDec(tokens);
    v.Status = testutil::st::Bonded;
    // All three setters run before the first error is checked. The validator has to be found by
    // operator, by consensus address and by power, so a new index would need its own call here.
    for (auto err : {staking->SetValidator(ctx_, v), staking->SetValidatorByConsAddr(ctx_, v),
                     staking->SetValidatorByPowerIndex(ctx_, v)}) {
      Must(err);
    }
  }
  // Does not add to the validator's tokens: the delegation is a part of them. Of V's 1000, m's 200
  // leave 800 that follow V's own vote; of W's 500, n's 100 leave 400.
  void Delegate(char d, char v, int64_t shares) {
    Must(staking->SetDelegation(
        ctx_, testutil::st::NewDelegation(Text(d), valCodec->BytesToString(Key(v).Address.Bytes()).value(),
                                          math::LegacyNewDec(shares))));
  }
  void InitChain(const Context& ctx) {
    // Kept for Mint, Validator and Delegate, which take no context argument. It belongs to this
    // call, so those helpers must not be used once genesis is over.
    ctx_ = ctx;
    Must(auth->SetParams(ctx, auth::types::DefaultParams()));
    Must(bankBase.SetParams(ctx, bank::types::DefaultParams()));
    // The map iterates in character order, so accounts are created in the same order on every run.
    for (const auto& [c, k] : keys) {
      auth->SetAccount(ctx, auth->NewAccountWithAddress(ctx, k.Address));
      // The denominations are listed in sorted order, as a Coins value expects.
      Mint(k.Address, Coins{framework::types::NewInt64Coin("stake", 1000000000), framework::types::NewInt64Coin("zzz", 1000000)});
    }
    Must(staking->SetParams(ctx, testutil::sk::DefaultParams()));
    Must(distribution.FeePool.Set(ctx, testutil::dk::dt::FeePool()));
    Validator('V', 1000);
    Validator('W', 500);
    Delegate('m', 'V', 200);
    Delegate('n', 'W', 100);
    if (options_.Import) {
      (void)accounts->GetModuleAccount(ctx, "gov");
      // The coins go through "mint" to the governance account before InitGenesis, so the deposits
      // being imported already have their balance when they are read.
      if (!options_.ImportBalance.empty()) {
        Must(bankBase.MintCoins(ctx, "mint", options_.ImportBalance));
        Must(bankBase.SendCoinsFromModuleToModule(ctx, "mint", "gov", options_.ImportBalance));
      }
      // The import brings its own parameters, counter and constitution; the return below keeps the
      // fixed ones from overwriting them.
      InitGenesis(ctx, *accounts, *bank, *keeper, *options_.Import);
      return;
    }
    auto params = v1::DefaultParams();
    // The defaults already hold a minimum deposit. Adding to the repeated field without clearing
    // it would ask for both coins.
    params.clear_min_deposit();
    *params.add_min_deposit() = Fixture::ProtoCoin("stake", 100);
    params.clear_expedited_min_deposit();
    *params.add_expedited_min_deposit() = Fixture::ProtoCoin("stake", 500);
    Must(keeper->Params.Set(ctx, params));
    Must(keeper->ProposalID.Set(ctx, 1));
    Must(keeper->Constitution.Set(ctx, "c"));
  }

  // Read by InitChain while the constructor is still running, so it has to be initialised before
  // the chain is started.
  AppOptions options_;
  Context ctx_;
  // Declared last and so destroyed first: the engine and its callbacks go away while the keepers
  // and store keys they refer to still exist.
  std::unique_ptr<bt::Fixture> fx_;
};

}  // namespace framework::x::gov::keeper::apptest

#endif  // FRAMEWORK_X_GOV_KEEPER_SERVICES_APP_TESTUTIL_TEST_H_
