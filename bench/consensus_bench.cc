// The consensus state machine, beside its floor.
//
// BM_SingleValidatorHeight: one validator deciding heights on its running
// receive loop (commit timeout 0, 100 transactions a block, stores on
// memdb, the write-ahead log in a temporary directory); one iteration is
// one height. Beside it BM_ExecutorAndWALHeight: the same blocks through
// CreateProposalBlock, a signed commit and ApplyVerifiedBlock, plus four
// WriteSync calls of the same records (proposal, prevote, precommit, end of
// height) on a bare log in the same directory. Target <= 1.5x.
//
// BM_HandleVote/150: one peer prevote handled by a state of 150 validators
// (signature check, tally, steps). Reported.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engine/consensus/state.h"
#include "engine/consensus/wal.h"
#include "engine/state/execution_test_util.h"
#include "engine/types/vote_test_util.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace et = ::engine::types;
namespace ec = ::engine::consensus;
using engine::state::testing::Chain;
using framework::errors::Error;

constexpr int kTxsPerBlock = 100;

// Hands out 100 new 100-byte "k=v" transactions at every reap.
class GeneratingMempool final : public engine::mempool::Mempool {
 public:
  Error CheckTx(et::Tx, engine::mempool::CheckTxCallback, const engine::mempool::TxInfo&) override { return {}; }
  void EnableTxsAvailable() override {}
  void Flush() override {}
  Error FlushAppConn() override { return {}; }
  void Lock() override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !held_; });
    held_ = true;
  }
  void Unlock() override {
    {
      std::lock_guard l(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  et::Txs ReapMaxBytesMaxGas(int64_t, int64_t) override { return ReapMaxTxs(kTxsPerBlock); }
  et::Txs ReapMaxTxs(int max) override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !held_; });
    et::Txs out;
    for (int i = 0; i < max; ++i) {
      std::string s = fmt::format("k{}=", next_++);
      s.resize(100, 'v');
      out.emplace_back(std::move(s));
    }
    return out;
  }
  Error RemoveTxByKey(const et::TxKey&) override { return {}; }
  int Size() override { return kTxsPerBlock; }
  int64_t SizeBytes() override { return 100 * kTxsPerBlock; }
  std::shared_ptr<engine::mempool::TxsAvailableQueue> TxsAvailable() override { return nullptr; }
  Error Update(int64_t, const et::Txs&, const engine::mempool::ExecTxResults&, engine::mempool::PreCheckFunc,
               engine::mempool::PostCheckFunc) override {
    return {};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int64_t next_ = 0;
};

// A ticker that drops every timeout: the vote benchmark drives the rounds.
class NoTicker final : public ec::TimeoutTicker {
 public:
  framework::core::Queue<ec::timeoutInfo>& Chan() override { return chan_; }
  void ScheduleTimeout(ec::timeoutInfo) override {}
  void SetLogger(engine::libs::log::LoggerRef) override {}
  Error Start() override { return {}; }
  Error Stop() override { return {}; }

 private:
  framework::core::Queue<ec::timeoutInfo> chan_{1};
};

// A chain of one validator whose executor reaps from the generating mempool.
std::unique_ptr<Chain> oneValidator() {
  auto c = std::make_unique<Chain>(1);
  (void)c->state_store->Save(c->state);
  c->genesis_saved = true;
  c->exec = engine::state::NewBlockExecutor(c->state_store, nullptr, c->conns->Consensus(),
                                            std::make_shared<GeneratingMempool>(),
                                            std::make_shared<engine::state::EmptyEvidencePool>(), c->block_store);
  return c;
}

std::string tempDir(const char* name) {
  auto d = std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, ::getpid());
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d.string();
}

void BM_SingleValidatorHeight(benchmark::State& state) {
  auto c = oneValidator();
  const std::string home = tempDir("consensus-bench");
  engine::config::ConsensusConfig cfg;
  cfg.RootDir = home;
  cfg.TimeoutCommit = std::chrono::nanoseconds::zero();
  cfg.SkipTimeoutCommit = true;
  ec::State cs(cfg, c->state, c->exec, c->block_store, nullptr, nullptr);
  cs.SetPrivValidator(c->signers[0]);
  auto bus = et::NewEventBus();
  (void)bus->Start();
  cs.SetEventBus(bus);
  // Heights finished, counted on the receive loop.
  std::mutex mu;
  std::condition_variable cv;
  int64_t finished = 0;
  (void)cs.EventSwitch()->AddListenerForEvent("bench", ec::EventNewRoundStep, [&](const std::any& d) {
    if (std::any_cast<std::shared_ptr<ec::RoundState>>(d)->Step != ec::types::RoundStepNewHeight) return;
    {
      std::lock_guard l(mu);
      ++finished;
    }
    cv.notify_one();
  });
  // What the reactor does with the added votes and parts.
  auto quit = std::make_shared<framework::core::Notification>();
  std::thread stats([&] {
    while (cs.StatsMsgQueue().Receive(nullptr, quit).ok()) {
    }
  });
  if (Error err = cs.Start()) {
    state.SkipWithError(err.Message().c_str());
    quit->Notify();
    stats.join();
    return;
  }
  int64_t seen = 0;
  for (auto _ : state) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return finished > seen; });
    seen = finished;
  }
  (void)cs.Stop();
  cs.Wait();
  quit->Notify();
  stats.join();
  c->exec->WaitMempoolUpdate();
  (void)bus->Stop();
  state.counters["txs_per_block"] = static_cast<double>(c->block_store->LoadBlock(c->block_store->Height())->Data.Txs.size());
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_SingleValidatorHeight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecutorAndWALHeight(benchmark::State& state) {
  auto c = oneValidator();
  const std::string home = tempDir("consensus-bench-floor");
  auto w = ec::NewWAL(home + "/data/cs.wal/wal");
  if (!w || (*w)->Start()) {
    state.SkipWithError("cannot open the log");
    return;
  }
  auto wal = std::move(*w);
  for (auto _ : state) {
    auto [block, id] = c->Propose();
    // The records the state writes synced for a height of its own.
    auto proposal = et::NewProposal(block->Header.Height, 0, -1, id, block->Header.Time);
    auto pm = std::make_shared<ec::ProposalMessage>();
    pm->Proposal = proposal;
    (void)wal->WriteSync(ec::msgInfo{pm, ""});
    for (int32_t type : {et::PrevoteType, et::PrecommitType}) {
      auto v = std::make_shared<et::Vote>();
      v->Type = type;
      v->Height = block->Header.Height;
      v->BlockID = id;
      v->Timestamp = block->Header.Time;
      v->ValidatorAddress = c->state.Validators->Validators[0]->Address;
      v->Signature = std::string(64, 's');
      auto vm = std::make_shared<ec::VoteMessage>();
      vm->Vote = v;
      (void)wal->WriteSync(ec::msgInfo{vm, ""});
    }
    (void)wal->WriteSync(ec::EndHeightMessage{block->Header.Height});
    auto next = c->exec->ApplyVerifiedBlock(c->state, id, block);
    if (!next) {
      state.SkipWithError(next.error().Message().c_str());
      break;
    }
    c->state = std::move(*next);
  }
  c->exec->WaitMempoolUpdate();
  (void)wal->Stop();
  wal->Wait();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ExecutorAndWALHeight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandleVote(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto f = et::testutil::MakeValidators(n);
  // A chain whose genesis holds the fixture's validators.
  Chain c(0);
  c.state.Validators = f.vals;
  c.state.NextValidators = f.vals->Copy();
  ec::State cs(engine::config::ConsensusConfig{}, c.state, c.exec, c.block_store, nullptr, nullptr);
  cs.SetWAL(std::make_shared<ec::nilWAL>());
  cs.SetTimeoutTicker(std::make_shared<NoTicker>());
  const auto id = et::testutil::MakeBlockID('b');
  int32_t round = 0;
  std::vector<et::VotePtr> votes;
  size_t next = 0;
  auto sign = [&] {
    votes.clear();
    for (int i = 0; i < n; ++i) votes.push_back(et::testutil::SignedVote(f, i, et::PrevoteType, id, 1, round));
    next = 0;
  };
  {
    std::unique_lock l(cs.Mutex());
    cs.enterNewRound(1, 0);
  }
  sign();
  for (auto _ : state) {
    if (next == votes.size()) {
      state.PauseTiming();
      ++round;
      while (cs.StatsMsgQueue().TryReceive()) {
      }
      {
        std::unique_lock l(cs.Mutex());
        cs.enterNewRound(1, round);
      }
      sign();
      state.ResumeTiming();
    }
    auto m = std::make_shared<ec::VoteMessage>();
    m->Vote = votes[next++];
    cs.handleMsg(ec::msgInfo{m, "peer"});
  }
}
BENCHMARK(BM_HandleVote)->Arg(150)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
