// Block execution, beside its floors.
//
// BM_ApplyVerifiedBlock/1000: a block of 1000 "k=v" transactions of 100
// bytes applied with ApplyVerifiedBlock (the test application, stores on
// memdb, the discarding event bus, 4 validators). Beside it
// BM_BareFinalizeCommit/1000: the same prebuilt FinalizeBlock request, then
// Commit, straight to the application. Target <= 1.5x. Each iteration of
// both is preceded, untimed, by the building and signing of a proposal of
// the same size: run back to back with nothing in between, the floor alone
// would find the application's working set still in the caches.
//
// BM_ValidateBlock/100: a block whose last commit holds 100 ed25519
// signatures, validated by a fresh executor (empty cache) each time. Beside
// it BM_VerifyCommit/100: VerifyCommit of that commit. Target <= 1.2x.
//
// BM_CreateProposalBlock/1000 and BM_HandshakeReplay/100 (a fresh
// application brought up to a 100-block chain): reported.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/consensus/handshake.h"
#include "engine/state/execution.h"
#include "engine/state/execution_test_util.h"
#include "engine/types/validation.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace pb = ::olvenar::aci;
using engine::state::testing::Chain;

// The i-th transaction: "k<i>=" padded with value bytes to 100 bytes.
std::string tx(int64_t i) {
  std::string s = "k" + std::to_string(i) + "=";
  s.resize(100, 'v');
  return s;
}

void fill(Chain& c, int64_t n) {
  for (int64_t i = 0; i < n; ++i) (void)c.mempool->CheckTx(engine::types::Tx(tx(i)), nullptr, {});
}

// The untimed part of an applying iteration without the block's save (the
// chain does not move on): the mempool filled, the next proposal built and
// signed; then the mempool emptied, as the applied block's update would.
void propose(Chain& c, int64_t n) {
  fill(c, n);
  auto block = c.NextBlock();
  const auto id = Chain::IDOf(*block);
  benchmark::DoNotOptimize(c.Sign(*c.state.Validators, id, block->Header.Height, block->Header.Time));
  c.mempool->Flush();
}

void BM_ApplyVerifiedBlock(benchmark::State& state) {
  Chain c(4);
  c.Step();
  for (auto _ : state) {
    state.PauseTiming();
    fill(c, state.range(0));
    auto [block, id] = c.Propose();
    state.ResumeTiming();
    auto next = c.exec->ApplyVerifiedBlock(c.state, id, block);
    state.PauseTiming();
    if (!next) state.SkipWithError(next.error().Message().c_str());
    c.state = std::move(*next);
    c.exec->WaitMempoolUpdate();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyVerifiedBlock)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_BareFinalizeCommit(benchmark::State& state) {
  Chain c(4);
  c.Step();
  fill(c, state.range(0));
  auto [block, id] = c.Propose();
  // The request the executor would send, built once.
  pb::RequestFinalizeBlock req;
  for (const auto& t : block->Data.Txs) req.add_txs(t.Bytes());
  req.set_hash(block->Hash().Bytes());
  req.set_proposer_address(block->Header.ProposerAddress.Bytes());
  req.set_next_validators_hash(block->Header.NextValidatorsHash.Bytes());
  auto app = std::make_shared<engine::aci::testapp::Application>(engine::db::NewMemDB());
  const auto ctx = framework::core::Background();
  int64_t height = 0;
  for (auto _ : state) {
    state.PauseTiming();
    propose(c, state.range(0));
    state.ResumeTiming();
    req.set_height(++height);
    auto r = app->FinalizeBlock(ctx, req);
    auto cm = app->Commit(ctx, pb::RequestCommit());
    if (!r || !cm) state.SkipWithError("application failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BareFinalizeCommit)->Arg(1000)->Unit(benchmark::kMillisecond);

// A chain of `n` validators at height 1 and its block 2, whose last commit
// holds n signatures.
struct CommitFixture {
  std::unique_ptr<Chain> chain;
  engine::types::BlockPtr block;
  explicit CommitFixture(int n) : chain(std::make_unique<Chain>(n)) {
    chain->Step();
    block = chain->NextBlock();
  }
};

void BM_ValidateBlock(benchmark::State& state) {
  CommitFixture f(static_cast<int>(state.range(0)));
  Chain& c = *f.chain;
  for (auto _ : state) {
    auto exec = engine::state::NewBlockExecutor(c.state_store, nullptr, c.conns->Consensus(), c.mempool,
                                                std::make_shared<engine::state::EmptyEvidencePool>(), c.block_store);
    if (auto err = exec->ValidateBlock(c.state, f.block)) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_ValidateBlock)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_VerifyCommit(benchmark::State& state) {
  CommitFixture f(static_cast<int>(state.range(0)));
  Chain& c = *f.chain;
  for (auto _ : state) {
    if (auto err = engine::types::VerifyCommit(c.state.ChainID, c.state.LastValidators.get(), c.state.LastBlockID,
                                               1, f.block->LastCommit.get())) {
      state.SkipWithError(err.Message().c_str());
    }
  }
}
BENCHMARK(BM_VerifyCommit)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_CreateProposalBlock(benchmark::State& state) {
  Chain c(4);
  c.Step();
  fill(c, state.range(0));
  for (auto _ : state) {
    auto block = c.exec->CreateProposalBlock(framework::core::Background(), 2, c.state, c.last_commit,
                                             c.state.Validators->GetProposer()->Address);
    if (!block || (*block)->Data.Txs.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("proposal failed");
    }
  }
}
BENCHMARK(BM_CreateProposalBlock)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_HandshakeReplay(benchmark::State& state) {
  Chain c(4);
  for (int64_t h = 0; h < state.range(0); ++h) {
    for (int t = 0; t < 10; ++t) {
      (void)c.mempool->CheckTx(engine::types::Tx("h" + std::to_string(h) + "t" + std::to_string(t) + "=v"),
                               nullptr, {});
    }
    c.Step();
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto app = std::make_shared<engine::aci::testapp::Application>(engine::db::NewMemDB());
    auto conns = engine::proxy::NewAppConns(engine::proxy::NewLocalClientCreator(app), engine::proxy::NopMetrics());
    (void)conns->Start();
    engine::consensus::Handshaker hs(c.state_store, *c.state_store->Load(), c.block_store, c.genesis);
    state.ResumeTiming();
    if (auto err = hs.Handshake(*conns)) state.SkipWithError(err.Message().c_str());
    state.PauseTiming();
    if (hs.NBlocks() != state.range(0)) state.SkipWithError("not every block replayed");
    (void)conns->Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandshakeReplay)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
