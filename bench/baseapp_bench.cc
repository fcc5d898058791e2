// The application engine's routers and transaction contexts.
//
// BM_MsgRouterDispatch   one testpb.MsgCreateDog through the message router
//                        (lookup, fresh event manager, stateless check,
//                        handler, response packed into the Result)
// BM_RawMsgDispatch      the same implementation called directly, its
//                        response packed in an Any: the floor of the above
// BM_QueryRouterEcho     "/testpb.Query/Echo" with a 64-byte message through
//                        the query router (route, decode, run, encode)
// BM_RawEchoProto        a table lookup, parse, direct call, serialise
// BM_GetContextForTx     a Check transaction context from the check state
// BM_ContextCopy         copying the check state's Context, the floor of it
//
// The transaction road, over the engine's fixture application (tree stores
// on an in-memory database, 10^4 funded accounts, one committed block):
// BM_FinalizeBlock/1000       FinalizeBlock of 1,000 sends (no ante handler,
//                             the default runner), the state reset untimed
// BM_FinalizeBlockParts/1000  its floor: per send the decoder, one cache
//                             branch, the message handler on a Context over
//                             it and the write-back; then the same working
//                             hash
// BM_Commit/1000              Commit after a block of 1,000 sends
// BM_CheckTxNoAnte            CheckTx of one send without an ante handler
// BM_SenderNonceInsert        inserting pooled sends (10 per sender)
// BM_SenderNonceSelectAll/N   a SelectBy walk over N pooled sends of N/10
//                             senders (compare per transaction)
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/types/mempool/sender_nonce.h"
#include "framework/baseapp/oe/optimistic_execution.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "framework/x/auth/types/codec.h"
#include "olvenar/aci/types.pb.h"
#include "framework/x/auth/tx/builder.h"
#include "olvenar/types/types.pb.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/store/db/memdb.h"
#include "framework/testutil/testdata/testdata.h"
#include "olvenar/aci/types.pb.h"
#include "testpb/query.pb.h"
#include "testpb/tx.pb.h"

namespace {

namespace ba = framework::baseapp;
namespace ft = framework::types;
namespace td = framework::testutil::testdata;

// Both router benchmarks take their interface registry from here, each with its own instance
// holding the test message types.
std::shared_ptr<framework::codec::types::InterfaceRegistry> Registry() {
  auto reg = framework::codec::types::NewInterfaceRegistry();
  td::RegisterInterfaces(*reg);
  return reg;
}

// One fixed message for both dispatch benchmarks, so that they hand the same input to the same
// server code.
testpb::MsgCreateDog Dog() {
  testpb::MsgCreateDog m;
  m.mutable_dog()->set_name("rex");
  m.mutable_dog()->set_size("small");
  m.set_owner("owner");
  return m;
}

// Carries an event manager but sets no store, so handlers run on it must not need one.
ft::Context BaseContext() { return ft::Context().WithEventManager(std::make_shared<ft::EventManager>()); }

void BM_MsgRouterDispatch(benchmark::State& state) {
  ba::MsgServiceRouter router;
  router.SetInterfaceRegistry(Registry());
  router.RegisterService(td::MsgServiceDesc(std::make_shared<td::MsgServer>()));
  const testpb::MsgCreateDog msg = Dog();
  const ft::Context ctx = BaseContext();
  for (auto _ : state) {
    // The lookup stays inside the loop because it is part of the dispatch being measured. The
    // pointer is used unchecked, as the service handling this message was registered above.
    const ba::MsgServiceHandler* h = router.Handler(msg);
    auto res = (*h)(ctx, msg);
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_MsgRouterDispatch);

void BM_RawMsgDispatch(benchmark::State& state) {
  const td::MsgServer server;
  const testpb::MsgCreateDog msg = Dog();
  // The Context is wrapped once, outside the loop, so the floor has no context cost per call.
  const framework::core::RequestContextRef ctx = std::make_shared<const ft::Context>(BaseContext());
  for (auto _ : state) {
    auto resp = server.CreateDog(ctx, &msg);
    // The response is moved, not copied, into the shared message that the Any is built from.
    auto any = framework::codec::types::NewAnyWithValue(std::make_shared<testpb::MsgCreateDogResponse>(std::move(*resp)));
    benchmark::DoNotOptimize(any);
  }
}
BENCHMARK(BM_RawMsgDispatch);

// Builds the query for both echo benchmarks; its path has to match the route name under which the
// floor's table stores its function.
olvenar::aci::RequestQuery EchoQuery() {
  testpb::EchoRequest req;
  req.set_message(std::string(64, 'e'));
  olvenar::aci::RequestQuery q;
  q.set_data(req.SerializeAsString());
  q.set_path("/testpb.Query/Echo");
  q.set_height(10);
  return q;
}

void BM_QueryRouterEcho(benchmark::State& state) {
  ba::GRPCQueryRouter router;
  router.SetInterfaceRegistry(Registry());
  router.RegisterService(td::QueryServiceDesc(std::make_shared<td::QueryServer>()));
  const olvenar::aci::RequestQuery q = EchoQuery();
  const ft::Context ctx = BaseContext();
  for (auto _ : state) {
    // Routing by path is timed with the call, matching the table lookup in BM_RawEchoProto.
    const ba::GRPCQueryHandler* h = router.Route(q.path());
    auto resp = (*h)(ctx, q);
    benchmark::DoNotOptimize(resp);
  }
}
BENCHMARK(BM_QueryRouterEcho);

void BM_RawEchoProto(benchmark::State& state) {
  const td::QueryServer server;
  using Fn = std::function<std::string(const std::string&)>;
  // As many routes as the router above holds.
  std::map<std::string, Fn, std::less<>> table;
  // These entries hold empty functions and serve only to give the map five keys to search. Calling
  // one would throw std::bad_function_call, but the loop looks up nothing except the Echo path.
  for (const char* path : {"/halvoro.base.reflection.v1beta1.ReflectionService/ListAllInterfaces",
                           "/halvoro.base.reflection.v1beta1.ReflectionService/ListImplementations",
                           "/testpb.Query/SayHello", "/testpb.Query/TestAny"}) {
    table.emplace(path, Fn());
  }
  const framework::core::RequestContextRef ctx = std::make_shared<const ft::Context>(BaseContext());
  // Captures the server and the context by reference, so the table must not be used outside this
  // function.
  table.emplace("/testpb.Query/Echo", [&](const std::string& data) {
    testpb::EchoRequest req;
    req.ParseFromString(data);
    return server.Echo(ctx, &req)->SerializeAsString();
  });
  const olvenar::aci::RequestQuery q = EchoQuery();
  for (auto _ : state) {
    auto it = table.find(q.path());
    std::string out = it->second(q.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RawEchoProto);

// The store is mounted before the load, and a true result from the load is an error that ends the
// process. The database is in memory, so each call starts from an empty application.
std::shared_ptr<ba::BaseApp> LoadedApp() {
  auto app = ba::NewBaseApp("bench", nullptr, framework::store::db::NewMemDB(), nullptr, {ba::SetChainID("bench")});
  app->MountStores({framework::store::types::NewKVStoreKey("main")});
  if (app->LoadLatestVersion()) std::abort();
  return app;
}

void BM_GetContextForTx(benchmark::State& state) {
  auto app = LoadedApp();
  const std::string tx(200, 't');
  for (auto _ : state) {
    // Times the building of a context in check mode, which starts from the same check state that
    // BM_ContextCopy copies.
    ft::Context ctx = app->getContextForTx(ft::ExecMode::ExecModeCheck, tx, -1);
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_GetContextForTx);

void BM_ContextCopy(benchmark::State& state) {
  auto app = LoadedApp();
  // The Context is taken out of the check state once; the loop then measures just its copy and the
  // destruction of that copy.
  const ft::Context base = app->StateManager().GetState(ft::ExecMode::ExecModeCheck)->Context();
  for (auto _ : state) {
    ft::Context copy = base;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ContextCopy);

// ---- the transaction road ---------------------------------------------------

namespace bt = framework::baseapp::testutil;

// Also the modulus used by Sends, so the indexes it picks are always funded accounts.
constexpr uint32_t kAccounts = 10000;

// The fixture with 10^4 funded accounts and block 1 committed.
std::unique_ptr<bt::Fixture> CommittedFixture() {
  auto f = std::make_unique<bt::Fixture>();
  std::map<std::string, uint64_t> balances;
  // With 10^9 units each and sends of at most 5, no account runs dry in the benchmarks below.
  for (uint32_t i = 0; i < kAccounts; ++i) balances[bt::Account(i)] = 1000000000;
  if (!f->App().InitChain(f->InitChainRequest(1, balances))) std::abort();
  // Commit runs only if the empty block 1 was finalised. The chain then stands at height 1, which
  // is why the benchmarks start with block 2 and Reset rebuilds its header at height 1.
  if (!f->App().FinalizeBlock(bt::Fixture::Block(1, {})) || !f->App().Commit()) std::abort();
  return f;
}

// n sends, each between two of the funded accounts.
std::vector<std::string> Sends(const bt::Fixture& f, int n) {
  std::vector<std::string> txs;
  for (int i = 0; i < n; ++i) {
    // 7919 shares no factor with 10,000, so the first 10,000 sends have different senders.
    const uint32_t from = static_cast<uint32_t>(i * 7919) % kAccounts;
    // The offset from the sender lies between 1 and 9999, so sender and receiver always differ.
    // For i = 1 the sender is 7919, the offset is 1 + 104729 % 9999 = 4740, and the receiver is
    // 12659 % 10000 = 2659.
    const uint32_t to = (from + 1 + static_cast<uint32_t>(i) * 104729 % (kAccounts - 1)) % kAccounts;
    txs.push_back(f.SendTx(bt::Account(from), bt::Account(to), 1 + static_cast<uint64_t>(i) % 5));
  }
  return txs;
}

// Back to the committed state: the working state and the block's state
// dropped, a fresh check state.
void Reset(bt::Fixture& f) {
  ba::BaseApp& app = f.App();
  // Reloading returns to the last committed version, which is block 1 as long as the benchmark has
  // not called Commit. Without this step the next run of block 2 would start from the changes of
  // the previous one.
  if (app.CommitMultiStore()->LoadLatestVersion()) std::abort();
  app.StateManager().ClearState(ft::ExecMode::ExecModeFinalize);
  olvenar::types::Header h;
  h.set_chain_id(bt::kChainID);
  // Height 1 is the block that CommittedFixture and ChainNode leave committed.
  h.set_height(1);
  app.StateManager().SetState(ft::ExecMode::ExecModeCheck, app.CommitMultiStore(), h, app.Logger(), {});
}

void BM_FinalizeBlock(benchmark::State& state) {
  auto f = CommittedFixture();
  // The sends are encoded once and the same block 2 is finalised in each iteration, which Reset
  // makes possible.
  const auto req = bt::Fixture::Block(2, Sends(*f, static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto res = f->App().FinalizeBlock(req);
    if (!res || res->tx_results(0).code() != 0) state.SkipWithError("block failed");
    benchmark::DoNotOptimize(res);
    state.PauseTiming();
    Reset(*f);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FinalizeBlock)->Arg(1000)->Unit(benchmark::kMillisecond);

// Rebuilds block execution from its parts, leaving out what FinalizeBlock adds around them. It
// uses the same sends, the same height and the same reset, so the two times differ by the engine's
// own overhead.
void BM_FinalizeBlockParts(benchmark::State& state) {
  auto f = CommittedFixture();
  const std::vector<std::string> txs = Sends(*f, static_cast<int>(state.range(0)));
  ba::BaseApp& app = f->App();
  const auto& decode = app.TxDecoder();
  olvenar::types::Header header;
  header.set_chain_id(bt::kChainID);
  header.set_height(2);
  for (auto _ : state) {
    // Two levels of branches are used: this one collects the block, and each send gets its own on
    // top of it.
    auto block = app.CommitMultiStore()->CacheMultiStore();
    const ft::Context ctx = ft::NewContext(block, header, false, app.Logger());
    for (const std::string& raw : txs) {
      auto tx = decode(raw);
      if (!tx) state.SkipWithError("decode");
      auto msgs = (*tx)->GetMsgs();
      auto branch = static_cast<framework::store::types::MultiStore&>(*block).CacheMultiStore();
      const ba::MsgServiceHandler* h = app.GetMsgServiceRouter()->Handler(*msgs->front());
      auto res = (*h)(ctx.WithMultiStore(branch), *msgs->front());
      if (!res) state.SkipWithError("send");
      // Merges the send into the block's branch, so a later send sees the balances left by earlier
      // ones.
      branch->Write();
    }
    // The block's changes must reach the commit store before WorkingHash is taken, or the hash
    // would not cover the sends.
    block->Write();
    benchmark::DoNotOptimize(app.CommitMultiStore()->WorkingHash());
    state.PauseTiming();
    Reset(*f);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FinalizeBlockParts)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Commit(benchmark::State& state) {
  auto f = CommittedFixture();
  const std::vector<std::string> txs = Sends(*f, static_cast<int>(state.range(0)));
  // Heights run 2, 3, 4 and so on. Commit makes each block permanent, so there is no Reset here
  // and the chain grows by one block per iteration.
  int64_t height = 2;
  for (auto _ : state) {
    state.PauseTiming();
    // Finalising the block is preparation and stays untimed; it has to come before Commit on each
    // round, as it produces the state to be committed.
    if (!f->App().FinalizeBlock(bt::Fixture::Block(height++, txs))) std::abort();
    state.ResumeTiming();
    auto res = f->App().Commit();
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_Commit)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CheckTxNoAnte(benchmark::State& state) {
  auto f = CommittedFixture();
  olvenar::aci::RequestCheckTx req;
  // The same encoded send is checked over and over. That works because this fixture has no ante
  // handler that would demand a new sequence number.
  req.set_tx(Sends(*f, 1).front());
  for (auto _ : state) {
    auto res = f->App().CheckTx(req);
    if (!res || res->code() != 0) state.SkipWithError("check failed");
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_CheckTxNoAnte);

// n signed sends, ten per sender (sequences 0..9), senders' keys from their
// index.
std::vector<std::shared_ptr<ft::Tx>> PooledSends(const bt::Fixture& f, int n) {
  std::vector<std::shared_ptr<ft::Tx>> out;
  out.reserve(static_cast<size_t>(n));
  // n should be a multiple of ten to give exactly ten transactions per sender, and must be at
  // least 10, because the sender count is used as a divisor below.
  const int senders = n / 10;
  std::vector<framework::crypto::keys::PrivKeyPtr> keys;
  for (int s = 0; s < senders; ++s) {
    std::string seed(32, '\x01');
    // Writes the sender's index into the first four bytes, low byte first, so each sender gets its
    // own seed and the keys are the same on every run.
    for (int b = 0; b < 4; ++b) seed[static_cast<size_t>(b)] = static_cast<char>((s >> (8 * b)) & 0xff);
    keys.push_back(framework::crypto::keys::NewPrivKey(framework::crypto::keys::kSecp256k1, seed));
  }
  // All transactions share this one message; they differ only in signer key and sequence.
  auto msg = bt::Fixture::Send(bt::Account(1), bt::Account(2), 1);
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<framework::x::auth::tx::Wrapper> b = f.TxConfig().NewTxBuilder();
    (void)b->SetMsgs({msg});
    // Senders take turns. With n = 10,000 there are 1000 senders, so transaction 2345 belongs to
    // sender 345 with sequence 2345 / 1000 = 2. A sender's sequences therefore appear in rising
    // order. The signature bytes are a fixed filler, so these transactions suit pool operations
    // but not signature checks.
    const auto& key = keys[static_cast<size_t>(i % senders)];
    (void)b->SetSignatures({{key->PubKey(),
                             std::make_shared<framework::types::tx::signing::SingleSignatureData>(
                                 halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT, std::string(64, '\x01')),
                             static_cast<uint64_t>(i / senders)}});
    out.push_back(std::shared_ptr<ft::Tx>(std::move(b)));
  }
  return out;
}

void BM_SenderNonceInsert(benchmark::State& state) {
  bt::Fixture f;
  const auto txs = PooledSends(f, 10000);
  namespace mp = framework::types::mempool;
  const auto& ctx = *framework::core::Background();
  // Declared outside the loop so that the previous pool is destroyed by the assignment below,
  // while the clock is stopped.
  std::unique_ptr<mp::SenderNonceMempool> pool;
  for (auto _ : state) {
    state.PauseTiming();
    pool = std::make_unique<mp::SenderNonceMempool>(
        std::vector<mp::SenderNonceOption>{mp::SenderNonceMaxTxOpt(0), mp::SenderNonceSeedOpt(1)});
    state.ResumeTiming();
    for (const auto& tx : txs) {
      // Insert's result is true on an error. The third argument carries the gas figure that the
      // selection benchmark adds up again.
      if (pool->Insert(ctx, tx, {100000})) state.SkipWithError("insert");
    }
    benchmark::DoNotOptimize(pool->CountTx());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(txs.size()));
}
BENCHMARK(BM_SenderNonceInsert)->Unit(benchmark::kMillisecond);

void BM_SenderNonceSelectAll(benchmark::State& state) {
  bt::Fixture f;
  const auto txs = PooledSends(f, static_cast<int>(state.range(0)));
  namespace mp = framework::types::mempool;
  const auto& ctx = *framework::core::Background();
  mp::SenderNonceMempool pool({mp::SenderNonceMaxTxOpt(0), mp::SenderNonceSeedOpt(1)});
  // Filling the pool is done once and untimed; the walk leaves the pool as it is, so each
  // iteration sees the same transactions.
  for (const auto& tx : txs) {
    if (pool.Insert(ctx, tx, {100000})) std::abort();
  }
  for (auto _ : state) {
    uint64_t gas = 0;
    pool.SelectBy(ctx, {}, [&gas](const mp::PooledTx& p) {
      gas += p.GasWanted;
      // Returning true asks for the next transaction, so the walk goes on to the end of the pool.
      return true;
    });
    // Each transaction adds 100,000, so 10,000 of them must give 10^9. A skipped or repeated one
    // changes the sum. For 100,000 transactions it reaches 10^10, beyond 32 bits.
    if (gas != 100000ULL * txs.size()) state.SkipWithError("walk");
    benchmark::DoNotOptimize(gas);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SenderNonceSelectAll)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- proposals and optimistic execution over the real ante chain ----------------------

namespace at = framework::x::auth::ante::testutil;
namespace mp = framework::types::mempool;

// The engine fixture with the ante chain over the accounts keeper and the
// stub bank (the wiring of the chain's tests), with its own options; the
// genesis funds one account per key, and block 1 is committed.
struct ChainNode {
  // F is declared last and so destroyed first: the application, whose callbacks use the keepers
  // and keys here, goes before them.
  std::shared_ptr<framework::x::auth::tx::TxConfig> TxConfig;
  framework::types::StoreKeyRef AccKey = framework::store::types::NewKVStoreKey("acc");
  std::shared_ptr<framework::x::auth::keeper::AccountKeeper> Keeper;
  std::shared_ptr<framework::x::auth::ante::AccountKeeper> AK;
  std::shared_ptr<at::StubBank> Bank;
  std::shared_ptr<at::FakeFeegrantKeeper> Feegrant = std::make_shared<at::FakeFeegrantKeeper>();
  std::vector<at::TestKey> Keys;
  std::unique_ptr<bt::Fixture> F;

  ChainNode(int senders, std::vector<ba::BaseAppOption> options) {
    auto reg = framework::types::tx::testing::NewRegistry();
    framework::x::auth::types::RegisterInterfaces(*reg);
    TxConfig = framework::x::auth::tx::NewTxConfigWithOptions(framework::codec::ProtoCodec(reg), {}).value();
    Keeper = at::NewKeeper(AccKey);
    AK = framework::x::auth::ante::NewAccountKeeperView(Keeper);
    // The bank is created without a store key, since that key belongs to the fixture, which does
    // not exist yet. SetKey supplies it further down.
    Bank = std::make_shared<at::StubBank>(AK, nullptr);
    for (int i = 0; i < senders; ++i) {
      std::string seed(32, '\x02');
      // Four index bytes, low byte first, make the keys distinct and repeatable.
      for (int b = 0; b < 4; ++b) seed[static_cast<size_t>(b)] = static_cast<char>((i >> (8 * b)) & 0xff);
      auto priv = framework::crypto::keys::NewPrivKey(framework::crypto::keys::kSecp256k1, seed);
      at::TestKey k = at::KeyOf(priv->PubKey());
      // KeyOf is given just the public key, so the private key is added afterwards; SignedSends
      // needs it to sign.
      k.Priv = std::move(priv);
      Keys.push_back(std::move(k));
    }
    bt::FixtureOptions fo;
    for (auto& o : options) fo.WithOption(std::move(o));
    // The callbacks set up here capture this, so a ChainNode must stay at one address for as long
    // as its application is used.
    fo.WithConfigure([this](ba::BaseApp& app) {
      app.MountStores({AccKey});
      app.SetInitChainer([this](ft::Context ctx, const olvenar::aci::RequestInitChain&)
                             -> framework::errors::Result<olvenar::aci::ResponseInitChain> {
        // Parameters are stored before any account is created. A failure is returned as the result
        // of InitChain, which ends the process below.
        if (auto err = Keeper->SetParams(ctx, framework::x::auth::types::DefaultParams())) {
          return framework::errors::Fail(err);
        }
        // Each key gets an account and 10^9 units. This takes the place of the balance map that
        // CommittedFixture passes, so InitChainRequest is called without one.
        for (const at::TestKey& k : Keys) {
          Keeper->SetAccount(ctx, Keeper->NewAccountWithAddress(ctx, k.Address));
          Bank->SetBalance(ctx, k.Address, 1000000000);
        }
        return olvenar::aci::ResponseInitChain();
      });
      framework::x::auth::ante::HandlerOptions h;
      h.AccountKeeper = AK;
      h.BankKeeper = Bank;
      h.FeegrantKeeper = Feegrant;
      // An aliasing shared_ptr: it points at the handler map inside the TxConfig but shares
      // ownership of the TxConfig itself, so the map cannot disappear while the ante chain uses
      // it.
      h.SignModeHandler = std::shared_ptr<const framework::x::tx::signing::HandlerMap>(
          TxConfig, &TxConfig->SignModeHandler());
      auto ante = framework::x::auth::ante::NewAnteHandler(std::move(h));
      if (!ante) std::abort();
      app.SetAnteHandler(std::move(*ante));
    });
    F = std::make_unique<bt::Fixture>(std::move(fo));
    // Must come after the fixture is built, which creates the key, and before InitChain, whose
    // callback stores balances through the bank.
    Bank->SetKey(F->BankKey);
    if (!F->App().InitChain(F->InitChainRequest(1))) std::abort();
    if (!F->App().FinalizeBlock(bt::Fixture::Block(1, {})) || !F->App().Commit()) std::abort();
  }

  // `per_sender` signed sends of each key, sequences 0 up, in sender order
  // within each sequence.
  std::vector<std::shared_ptr<ft::Tx>> SignedSends(int per_sender) const {
    std::vector<std::shared_ptr<ft::Tx>> out;
    olvenar::types::Header h;
    h.set_chain_id(bt::kChainID);
    // Reads the committed state, where the accounts created at genesis are found with their
    // account numbers.
    const ft::Context committed = F->App().NewUncachedContext(false, h);
    // Sequences form the outer loop: all senders' sequence 0 come first, then all their sequence
    // 1. No transaction precedes one of the same sender that it depends on.
    for (int seq = 0; seq < per_sender; ++seq) {
      for (size_t i = 0; i < Keys.size(); ++i) {
        const at::TestKey& k = Keys[i];
        auto acc = Keeper->GetAccount(committed, k.Address);
        // The account number is read from the state, but the sequence comes from the loop, because
        // signing does not advance the stored one. The sends are valid only while the accounts
        // still stand at sequence 0.
        at::SignerPlan signer = at::Signer(k, acc->GetAccountNumber(), static_cast<uint64_t>(seq));
        // The signature covers the chain ID, so it must be the one the application runs under.
        signer.ChainID = bt::kChainID;
        at::TxPlan spec;
        // Each key pays one unit to the next, and the last one pays the first.
        spec.Msgs = {bt::Fixture::Send(k.Text, Keys[(i + 1) % Keys.size()].Text, 1)};
        spec.Signers = {signer};
        auto built = at::BuildTx(*TxConfig, spec);
        // Decoded as the engine decodes it.
        auto bz = TxConfig->GetTxEncoder()(*built);
        // The returned transactions come from decoding the encoded bytes, not from the builder, so
        // they have the form the application works with.
        auto tx = F->App().TxDecoder()(*bz);
        if (!tx) std::abort();
        out.push_back(std::move(*tx));
      }
    }
    return out;
  }
};

olvenar::aci::RequestPrepareProposal PrepareAt2() {
  olvenar::aci::RequestPrepareProposal req;
  // The height after the committed block 1.
  req.set_height(2);
  req.set_max_tx_bytes(int64_t{1} << 40);  // every transaction fits
  req.mutable_time()->set_seconds(1700000002);
  return req;
}

// The pool of 10,000 signed sends of 1,000 senders.
struct PoolNode {
  // Must stay declared before Node, whose initialiser hands this pool to the application. Filling
  // it here therefore fills the pool that PrepareProposal selects from.
  std::shared_ptr<mp::SenderNonceMempool> Pool = std::make_shared<mp::SenderNonceMempool>(
      std::vector<mp::SenderNonceOption>{mp::SenderNonceMaxTxOpt(0), mp::SenderNonceSeedOpt(1)});
  ChainNode Node{1000, {ba::SetMempool(Pool)}};
  explicit PoolNode(int n) {
    // The node has 1000 keys, so n = 10,000 means ten sends each. The division drops a remainder:
    // 10,500 would still insert 10,000.
    for (const auto& tx : Node.SignedSends(n / 1000)) {
      if (Pool->Insert(*framework::core::Background(), tx, {200000})) std::abort();
    }
  }
};

void BM_PrepareProposalMempool(benchmark::State& state) {
  PoolNode p(static_cast<int>(state.range(0)));
  const auto req = PrepareAt2();
  for (auto _ : state) {
    auto res = p.Node.F->App().PrepareProposal(req);
    // The block limit is far above the pool's size, so anything less than all n transactions means
    // that some were rejected, and the run is reported as an error.
    if (!res || res->txs_size() != state.range(0)) state.SkipWithError("selection");
    benchmark::DoNotOptimize(res);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrepareProposalMempool)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same verifications in the order the pool walk offers them, on a
// prepare-proposal state reset as PrepareProposal resets it.
void BM_PrepareProposalVerifyAll(benchmark::State& state) {
  PoolNode p(static_cast<int>(state.range(0)));
  ba::BaseApp& app = p.Node.F->App();
  std::vector<std::shared_ptr<ft::Tx>> order;
  // The order is recorded once, before timing, so the loop below measures verification without the
  // walk.
  p.Pool->SelectBy(*framework::core::Background(), {}, [&order](const mp::PooledTx& t) {
    order.push_back(t.Tx);
    return true;
  });
  olvenar::types::Header header;
  header.set_chain_id(bt::kChainID);
  header.set_height(2);
  for (auto _ : state) {
    // A new state per round is essential: verifying a send moves its sender's sequence on, and the
    // same sends would fail against a state already used.
    app.StateManager().SetState(ft::ExecMode::ExecModePrepareProposal, app.CommitMultiStore(), header, app.Logger(),
                                {});
    auto st = app.StateManager().GetState(ft::ExecMode::ExecModePrepareProposal);
    ft::Context ctx = st->Context().WithBlockHeight(2).WithExecMode(ft::ExecMode::ExecModePrepareProposal);
    // The order matters: the consensus parameters are read through ctx and put into it, and only
    // then is the block gas meter made from that same ctx and stored in the state.
    ctx = ctx.WithConsensusParams(app.GetConsensusParams(ctx));
    st->SetContext(ctx.WithBlockGasMeter(app.getBlockGasMeter(ctx)));
    size_t ok = 0;
    // Verification follows the pool's order because each sequence of a sender is valid only after
    // the one before it. All must pass for the round to count.
    for (const auto& tx : order) ok += app.PrepareProposalVerifyTx(tx) ? 1 : 0;
    if (ok != order.size()) state.SkipWithError("verification");
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrepareProposalVerifyAll)->Arg(10000)->Unit(benchmark::kMillisecond);

// Block 2 of n signed sends, one per sender.
olvenar::aci::RequestFinalizeBlock SendsBlock(const ChainNode& node) {
  std::vector<std::string> txs;
  // One send per sender means that all have sequence 0 and none waits for another. They are
  // encoded again because the block carries raw bytes.
  for (const auto& tx : node.SignedSends(1)) txs.push_back(*node.TxConfig->GetTxEncoder()(*tx));
  return bt::Fixture::Block(2, txs);
}

// Measures what is left of FinalizeBlock when the block has already been executed during
// ProcessProposal. Its counterpart is BM_WorkingHashOnly, which runs the same kind of block and
// times the hash alone.
void BM_FinalizeBlockAfterOE(benchmark::State& state) {
  ChainNode node(static_cast<int>(state.range(0)), {ba::SetOptimisticExecution()});
  ba::BaseApp& app = node.F->App();
  const auto block = SendsBlock(node);
  olvenar::aci::RequestProcessProposal proposal;
  *proposal.mutable_txs() = block.txs();
  // The proposal repeats the block's transactions, hash, height and time, so the early run and the
  // later FinalizeBlock concern the same block.
  proposal.set_hash(block.hash());
  proposal.set_height(block.height());
  *proposal.mutable_time() = block.time();
  // Each answer is dropped outside the timed part, as in the other side.
  framework::errors::Result<olvenar::aci::ResponseFinalizeBlock> res;
  for (auto _ : state) {
    state.PauseTiming();
    res = olvenar::aci::ResponseFinalizeBlock();
    // Returns to block 1 before the new proposal, since the previous round left the state of block
    // 2 behind.
    Reset(*node.F);
    if (!app.ProcessProposal(proposal)) std::abort();
    // ProcessProposal starts the execution in the background. Waiting for it here keeps that work
    // out of the timed part; without it, the result would depend on how far the run had got.
    app.OptimisticExecutor()->Wait();
    state.ResumeTiming();
    res = app.FinalizeBlock(block);
    if (!res || res->tx_results(0).code() != 0) state.SkipWithError("block failed");
    benchmark::DoNotOptimize(res);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FinalizeBlockAfterOE)->Arg(1000)->Unit(benchmark::kMillisecond);



void BM_WorkingHashOnly(benchmark::State& state) {
  // No options are passed, so optimistic execution is not switched on and the block is run
  // directly below.
  ChainNode node(static_cast<int>(state.range(0)), {});
  ba::BaseApp& app = node.F->App();
  const auto block = SendsBlock(node);
  framework::errors::Result<olvenar::aci::ResponseFinalizeBlock> res;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous response, with a thousand transaction results, is released while the clock is
    // stopped.
    res = olvenar::aci::ResponseFinalizeBlock();
    Reset(*node.F);
    // Executes the block untimed and leaves its changes in the working state, so that workingHash
    // below has the work of a full block to do.
    res = app.internalFinalizeBlock(framework::core::Background(), block);
    if (!res || res->tx_results(0).code() != 0) state.SkipWithError("block failed");
    state.ResumeTiming();
    // The sole timed step. Reset in the next round discards the uncommitted changes, so each hash
    // is computed over the same block.
    benchmark::DoNotOptimize(app.workingHash());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorkingHashOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
