// Test support for the RPC methods (never in the node): a chain driven
// without consensus over memdb stores with both key-value indexers, a
// mempool that asks the application and answers the callback, and the
// environment over all of it.
#ifndef ENGINE_RPC_CORE_CORE_TEST_UTIL_H_
#define ENGINE_RPC_CORE_CORE_TEST_UTIL_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/db/memdb.h"
#include "engine/db/prefix_db.h"
#include "engine/rpc/core/env.h"
#include "engine/rpc/core/routes.h"
#include "engine/state/execution_test_util.h"
#include "engine/state/forwarding_block_store_test_util.h"
#include "engine/state/indexer/block/kv/kv.h"
#include "engine/state/txindex/kv/kv.h"

namespace engine::rpc::core::testing {

namespace fe = framework::errors;

// Asks the application for every transaction through its mempool
// connection; accepted ones go to the FIFO mempool the chain's blocks are
// reaped from. With `silent` the callback is never called (an application
// mempool whose application call failed). `refuse` fails CheckTx itself.
class CheckingMempool final : public engine::mempool::Mempool {
 public:
  CheckingMempool(std::shared_ptr<engine::proxy::AppConnMempool> app,
                  std::shared_ptr<engine::state::testing::FifoMempool> inner)
      : app_(std::move(app)), inner_(std::move(inner)) {}

  // Runs in the order refusal, count, silence, application, callback. A refused call is therefore
  // not counted in `checks`, and a silent one is counted but never reaches the application. The
  // callback runs on the calling thread before the return, unless answers are held.
  Error CheckTx(engine::types::Tx tx, engine::mempool::CheckTxCallback cb,
                const engine::mempool::TxInfo& info) override {
    {
      std::lock_guard l(mu_);
      if (refuse) return refuse;
    }
    checks++;
    // The transaction still enters the inner mempool, so it can get into a block although its
    // check is never answered. The caller sees success and waits for a callback that does not
    // come.
    if (silent) return inner_->CheckTx(std::move(tx), nullptr, info);
    olvenar::aci::RequestCheckTx req;
    req.set_tx(tx.Bytes());
    auto res = app_->CheckTx(framework::core::Background(), req);
    // A failed application call is reported through the return value alone; the callback is not
    // called.
    if (!res) return res.error();
    // A nonzero code is not an error of this call: the transaction is left out and the callback
    // gets the code. The move is allowed because the request already has its bytes.
    if (res->code() == 0) (void)inner_->CheckTx(std::move(tx), nullptr, info);
    if (cb) {
      std::lock_guard l(mu_);
      if (held_) {
        // The result is copied into the closure, as `res` is gone by the time Release runs it.
        answers_.push_back([cb, r = *res] { cb(r); });
        return {};
      }
    }
    // Called without `mu_` held, so a callback may use this mempool again.
    if (cb) cb(*res);
    return {};
  }
  // While held, answers wait; Release hands them out.
  void Hold() {
    std::lock_guard l(mu_);
    held_ = true;
  }
  void Release() {
    std::vector<std::function<void()>> out;
    {
      // The lock covers only the swap. A callback that calls CheckTx would otherwise lock the same
      // non-recursive mutex twice. Answers go out in the order they were queued, and checks made
      // after this point are answered at once.
      std::lock_guard l(mu_);
      held_ = false;
      out.swap(answers_);
    }
    for (auto& f : out) f();
  }
  void EnableTxsAvailable() override {}
  void Flush() override { inner_->Flush(); }
  // CheckTx waits for the application's result itself, so no request is left outstanding to flush.
  Error FlushAppConn() override { return {}; }
  void Lock() override { inner_->Lock(); }
  engine::types::Txs ReapMaxBytesMaxGas(int64_t b, int64_t g) override { return inner_->ReapMaxBytesMaxGas(b, g); }
  engine::types::Txs ReapMaxTxs(int max) override { return inner_->ReapMaxTxs(max); }
  Error RemoveTxByKey(const engine::types::TxKey& k) override { return inner_->RemoveTxByKey(k); }
  int Size() override { return inner_->Size(); }
  // Summed anew on each call, so there is no running total to keep in step with Update and Flush.
  int64_t SizeBytes() override {
    int64_t n = 0;
    for (const auto& tx : inner_->ReapMaxTxs(-1)) n += static_cast<int64_t>(tx.size());
    return n;
  }
  std::shared_ptr<engine::mempool::TxsAvailableQueue> TxsAvailable() override { return nullptr; }
  void Unlock() override { inner_->Unlock(); }
  Error Update(int64_t h, const engine::types::Txs& txs, const engine::mempool::ExecTxResults& r,
               engine::mempool::PreCheckFunc pre, engine::mempool::PostCheckFunc post) override {
    return inner_->Update(h, txs, r, std::move(pre), std::move(post));
  }
  // Every later CheckTx fails with this error; passing an empty Error lifts the refusal.
  void Refuse(Error err) {
    std::lock_guard l(mu_);
    refuse = std::move(err);
  }

  // Atomic, so a test can switch it while calls run on other threads.
  std::atomic<bool> silent{false};
  std::atomic<int> checks{0};

 private:
  std::mutex mu_;
  // Guarded by `mu_`, as are `held_` and `answers_`; set it through Refuse.
  Error refuse;
  bool held_ = false;
  std::vector<std::function<void()>> answers_;
  std::shared_ptr<engine::proxy::AppConnMempool> app_;
  std::shared_ptr<engine::state::testing::FifoMempool> inner_;
};

// Serves for both the consensus and the mempool reactor; a test sets `syncing` to act out a node
// that is catching up.
class FlagSync final : public syncReactor {
 public:
  bool WaitSync() const override { return syncing; }
  std::atomic<bool> syncing{false};
};

// Accepts or refuses as told; counts what it was given.
class FakeEvidencePool final : public engine::state::EvidencePool {
 public:
  Error AddEvidence(engine::types::EvidencePtr) override {
    // Counted before the verdict, so refused evidence is included.
    added++;
    return refuse;
  }
  Error CheckEvidence(const engine::types::EvidenceList&) override { return {}; }
  std::pair<engine::types::EvidenceList, int64_t> PendingEvidence(int64_t) override { return {}; }
  void Update(const engine::state::State&, const engine::types::EvidenceList&) override {}
  // Not synchronized, unlike the counter: set it before calls start. Empty means accept.
  Error refuse;
  std::atomic<int> added{0};
};

// A peer set without peers.
class NoPeers final : public engine::p2p::IPeerSet {
 public:
  std::vector<engine::p2p::PeerPtr> Copy() const override { return {}; }
  void ForEach(const std::function<void(const engine::p2p::PeerPtr&)>&) const override {}
  engine::p2p::PeerPtr Get(const engine::p2p::ID&) const override { return nullptr; }
  bool Has(const engine::p2p::ID&) const override { return false; }
  engine::p2p::PeerPtr Random() const override { return nullptr; }
  int Size() const override { return 0; }
};

// Records what the methods ask of the switch, in order.
class RecordingSwitch final : public peers {
 public:
  Error AddPersistentPeers(const std::vector<std::string>& a) override { return note("persistent", a); }
  Error AddPrivatePeerIDs(const std::vector<std::string>& a) override { return note("private", a); }
  Error AddUnconditionalPeerIDs(const std::vector<std::string>& a) override { return note("unconditional", a); }
  Error DialPeersAsync(const std::vector<std::string>& a) override { return note("dial", a); }
  // Hands out a reference to a member, valid only as long as this switch lives.
  const engine::p2p::IPeerSet& Peers() const override { return none; }
  std::vector<std::string> calls;
  NoPeers none;

 private:
  Error note(const std::string& what, const std::vector<std::string>& a) {
    // Notes the number of entries and not their text: dialing two addresses gives "dial:2". The
    // vector has no lock, so read it once the calls are done.
    calls.push_back(what + ":" + std::to_string(a.size()));
    return {};
  }
};

class FixedTransport final : public transport {
 public:
  bool IsListening() const override { return true; }
  std::vector<std::string> Listeners() const override { return {"Listener(@127.0.0.1:26656)"}; }
  // Builds a fresh record with the same values on each call, so an answer can be compared with
  // constants.
  std::shared_ptr<const engine::p2p::NodeInfo> NodeInfo() const override {
    auto ni = std::make_shared<engine::p2p::DefaultNodeInfo>();
    ni->Moniker = "node0";
    ni->Other.TxIndex = "on";
    return ni;
  }
};

class FixedConsensus final : public Consensus {
 public:
  // The text is already JSON, as the interface hands the state over in encoded form.
  Result<std::string> GetRoundStateJSON() const override { return std::string(R"({"height":"3"})"); }
  Result<std::string> GetRoundStateSimpleJSON() const override { return std::string(R"({"height/round/step":"3/0/1"})"); }
};

// `n` transactions of `txBytes` bytes, 100 a height from height 1, straight
// into a key-value index over memdb.
inline std::shared_ptr<engine::state::txindex::kv::TxIndex> IndexOfTxs(int64_t n, size_t txBytes) {
  auto idx = engine::state::txindex::kv::NewTxIndex(std::shared_ptr<engine::db::DB>(engine::db::NewMemDB()));
  constexpr int kPerHeight = 100;
  // Heights are filled whole, so `n` is rounded up to a multiple of 100: 250 runs heights 1 to 3
  // and indexes 300 transactions.
  for (int64_t h = 1; (h - 1) * kPerHeight < n; ++h) {
    engine::state::txindex::Batch b(kPerHeight);
    for (int i = 0; i < kPerHeight; ++i) {
      olvenar::aci::TxResult r;
      r.set_height(h);
      r.set_index(static_cast<uint32_t>(i));
      std::string tx = fmt::format("h{}i{}=", h, i);
      // Pads the unique head, such as "h1i0=", to the wanted size. `txBytes` must leave room for
      // the longest head: a cut one could make two transactions equal, and so give them the same
      // hash.
      tx.resize(txBytes, 'x');
      r.set_tx(std::move(tx));
      (void)b.Add(r);
    }
    // The helper has no error to return, so a failed setup ends the test by exception.
    if (Error err = idx->AddBatch(b)) throw fe::Panic(err);
  }
  return idx;
}

using ForwardingBlockStore = engine::state::testing::ForwardingBlockStore;

// The transaction "k<i>=v<i>" of block h.
inline std::string KV(int64_t h, int i) { return fmt::format("h{}k{}=v{}", h, i, i); }

// Members are built in the order they are declared, and later ones use earlier ones: the indexers
// need `index_db`, and the mempool needs the connections and the FIFO mempool of `chain`. Keep
// that order when adding fields.
struct ChainEnv {
  engine::state::testing::Chain chain{1};
  std::shared_ptr<engine::db::DB> index_db{engine::db::NewMemDB()};
  std::shared_ptr<engine::state::txindex::kv::TxIndex> txidx = engine::state::txindex::kv::NewTxIndex(index_db);
  // Shares one database with the transaction index; the prefix keeps the two sets of keys apart.
  std::shared_ptr<engine::state::indexer::block::kv::BlockerIndexer> blkidx =
      engine::state::indexer::block::kv::New(engine::db::NewPrefixDB(index_db, "block_events"));
  // Wraps the chain's own mempool, so what a broadcast method gets accepted here is reaped into
  // the next block.
  std::shared_ptr<CheckingMempool> mempool = std::make_shared<CheckingMempool>(chain.conns->Mempool(), chain.mempool);
  std::shared_ptr<FlagSync> consensusSync = std::make_shared<FlagSync>();
  std::shared_ptr<FlagSync> mempoolSync = std::make_shared<FlagSync>();
  std::shared_ptr<FakeEvidencePool> evidence = std::make_shared<FakeEvidencePool>();
  engine::types::EventBusPtr bus = engine::types::NewEventBus();
  std::shared_ptr<Environment> env = std::make_shared<Environment>();

  ChainEnv() {
    types::RegisterResultJSONTypes();
    // The bus runs before the executor is given it, so the first block's events already have
    // somewhere to go.
    if (Error err = bus->Start()) throw fe::Panic(err);
    chain.exec->SetEventBus(bus);
    // ConsensusState, P2PPeers and P2PTransport stay null here; a test of methods that read them
    // sets the fakes above first.
    env->ProxyAppQuery = chain.conns->Query();
    env->ProxyAppMempool = chain.conns->Mempool();
    env->StateStore = chain.state_store;
    env->BlockStore = chain.block_store;
    env->EvidencePool = evidence;
    env->ConsensusReactor = consensusSync;
    env->MempoolReactor = mempoolSync;
    env->PubKey = chain.signers[0]->Pub();
    env->GenDoc = std::make_shared<engine::types::GenesisDoc>(chain.genesis);
    env->TxIndexer = txidx;
    env->BlockIndexer = blkidx;
    env->EventBus = bus;
    env->Mempool = mempool;
    // Must come after GenDoc is set: without a document it returns success and cuts nothing.
    if (Error err = env->InitGenesisChunks()) throw fe::Panic(err);
  }
  ~ChainEnv() {
    // Drops the environment before the bus stops, so that its destructor, if this was the last
    // reference, ends the pumps while the bus is still running.
    env.reset();
    if (bus->IsRunning()) (void)bus->Stop();
  }

  // One height holding `txs` transactions (KV(h, i)); the block's results
  // and events are indexed as the indexer service would.
  void Step(int txs = 0) {
    // Taken before the chain steps, as stepping moves the next height on.
    const int64_t h = chain.NextHeight();
    // Goes straight to the FIFO mempool and past CheckingMempool, so `refuse`, `silent` and
    // `checks` play no part in growing the chain.
    for (int i = 0; i < txs; ++i) (void)chain.mempool->CheckTx(engine::types::Tx(KV(h, i)), nullptr, {});
    chain.Step();
    Index(h);
  }
  void Index(int64_t h) {
    auto block = chain.block_store->LoadBlock(h);
    auto resp = chain.state_store->LoadFinalizeBlockResponse(h);
    // Index works from the stores, so the block and its results must have been saved by the step
    // before.
    if (!block || !resp) throw fe::Panic("no block or results to index");
    engine::state::txindex::Batch batch(block->Data.Txs.size());
    for (size_t i = 0; i < block->Data.Txs.size(); ++i) {
      olvenar::aci::TxResult r;
      r.set_height(h);
      // The position in the block ties a transaction to its result: both are read with the same
      // `i`.
      r.set_index(static_cast<uint32_t>(i));
      r.set_tx(block->Data.Txs[i].Bytes());
      *r.mutable_result() = (*resp)->tx_results(static_cast<int>(i));
      (void)batch.Add(r);
    }
    if (Error err = txidx->AddBatch(batch)) throw fe::Panic(err);
    // Only the height and the count are filled in, so blocks are found by `block.height` and not
    // by application events.
    engine::types::EventDataNewBlockEvents ev;
    ev.Height = h;
    ev.NumTxs = static_cast<int64_t>(block->Data.Txs.size());
    if (Error err = blkidx->Index(ev)) throw fe::Panic(err);
  }
  void Grow(int heights, int txsEach = 0) {
    for (int i = 0; i < heights; ++i) Step(txsEach);
  }
};

// The text of a failed result, or "" when it succeeded.
template <typename T>
std::string ErrText(const Result<T>& r) {
  return r ? std::string() : r.error().Message();
}

}  // namespace engine::rpc::core::testing

#endif  // ENGINE_RPC_CORE_CORE_TEST_UTIL_H_
