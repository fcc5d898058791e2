// Block sync between reactors over the in-memory network: servers answer
// from chains of blocks signed by four validators, and a client verifies,
// saves and applies them (the pool routine) or hands them to a running
// consensus (the ingestor). The client's pool runs on a virtual clock that
// the test drives.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/blocksync/reactor.h"
#include "engine/blocksync/reactor_test_util.h"
#include "engine/consensus/state_test_util.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/p2p/conn/clock.h"
#include "engine/p2p/memnet/memnet.h"
#include "engine/state/execution_test_util.h"
#include "framework/core/wait_test.h"
#include "olvenar/blocksync/types.pb.h"

namespace engine::blocksync {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::WaitFor;
namespace bs = ::olvenar::blocksync;
namespace stt = ::engine::state::testing;

// `blocks` heights of two "k=v" transactions each.
std::unique_ptr<stt::Chain> SignedChain(int blocks) {
  auto c = std::make_unique<stt::Chain>(4);
  for (int h = 1; h <= blocks; ++h) {
    for (int i = 0; i < 2; ++i) (void)c->mempool->CheckTx(types::Tx(fmt::format("k{}-{}=v", h, i)), nullptr, {});
    c->Step();
  }
  return c;
}

// What the hand-over reached, in order: "txs" for EnableInOutTxs,
// "switch H skipWAL" for SwitchToConsensus; ingestion through `ingest`.
struct HandOverLog {
  void record(std::string e) {
    std::lock_guard l(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard l(mu);
    return events;
  }
  // The hand-over is done once consensus was switched to; the mempool is
  // enabled just before, so its event alone is only half of it.
  bool Switched() {
    std::lock_guard l(mu);
    return !events.empty() && events.back().starts_with("switch ");
  }
  std::mutex mu;
  std::vector<std::string> events;
  std::function<Error(consensus::IngestCandidatePtr)> ingest;
};

// The "CONSENSUS" side of the hand-over.
class ConsensusStandIn final : public p2p::BaseReactor, public ConsensusSwitcher, public BlockIngestor {
 public:
  explicit ConsensusStandIn(HandOverLog* log) : BaseReactor("ConsensusStandIn", this), log_(log) {}
  void SwitchToConsensus(const state::State& st, bool skipWAL) override {
    log_->record(fmt::format("switch {} {}", st.LastBlockHeight, skipWAL));
  }
  Error IngestVerifiedBlock(consensus::IngestCandidatePtr c) override { return log_->ingest(std::move(c)); }

 private:
  HandOverLog* log_;
};

// The "MEMPOOL" side.
class MempoolStandIn final : public p2p::BaseReactor, public MempoolTxsEnabler {
 public:
  explicit MempoolStandIn(HandOverLog* log) : BaseReactor("MempoolStandIn", this), log_(log) {}
  void EnableInOutTxs() override { log_->record("txs"); }

 private:
  HandOverLog* log_;
};

// The family's sample in a gathered text without labels.
double Sample(const std::string& gathered, const std::string& name) {
  const std::string key = "\n" + name + " ";
  const size_t at = gathered.find(key);
  return at == std::string::npos ? -1 : std::stod(gathered.substr(at + key.size()));
}

// A client that syncs from servers over the in-memory network.
struct SyncNet {
  explicit SyncNet(bool adaptive = false, std::string localAddr = "", int validators = 4) : client(validators) {
    (void)client.state_store->Save(client.state);  // what the handshake saves at genesis
    metrics = PrometheusMetrics("qv", {}, registry);
    reactor = std::make_shared<Reactor>(true, adaptive, client.state, client.exec, client.block_store,
                                        std::move(localAddr), 0, metrics, &clock);
    reactor->SetLogger(log);
    reactor->setIntervals(50ms, 1s);
    sw = net.AddSwitch("client");
    sw->SetLogger(log);
    sw->AddReactor("BLOCKSYNC", reactor);
    sw->AddReactor("CONSENSUS", std::make_shared<ConsensusStandIn>(handOver.get()));
    sw->AddReactor("MEMPOOL", std::make_shared<MempoolStandIn>(handOver.get()));
  }
  ~SyncNet() { net.Stop(); }

  // A server that answers from `chain` (serving only), linked to the client.
  void AddServer(const std::string& id, stt::Chain& chain) {
    auto r = std::make_shared<Reactor>(false, false, chain.state, chain.exec, chain.block_store, "", 0, NopMetrics());
    servers.push_back(r);
    auto s = net.AddSwitch(id);
    s->AddReactor("BLOCKSYNC", r);
    ASSERT_FALSE(s->Start());
    ASSERT_FALSE(net.Connect(id, "client"));
  }
  void Start() {
    Error err = sw->Start();
    ASSERT_FALSE(err) << err.Message();
    clock.Advance(3s);  // the pool's start delay
  }
  // Drives the virtual clock until `cond` holds.
  bool Until(const std::function<bool()>& cond, Duration step = 2ms) {
    return WaitFor([&] {
      clock.Advance(step);
      return cond();
    });
  }
  std::string Gathered() const { return registry.Gather(); }
  // What a failed wait prints: the peers stopped and why, and the last log
  // lines (a stall seen only under load is read from these).
  std::string Trail(size_t n = 80) {
    std::string out = "stopped:";
    for (const auto& [id, why] : sw->StoppedForError()) out += fmt::format(" [{}: {}]", id, why);
    out += fmt::format("\nstate at {}, pool: {}", client.state_store->Load()->LastBlockHeight, reactor->Pool().Summary());
    std::lock_guard l(log->mu);
    const size_t from = log->lines.size() > n ? log->lines.size() - n : 0;
    out += fmt::format("\nlast {} of {} log lines:", log->lines.size() - from, log->lines.size());
    for (size_t i = from; i < log->lines.size(); ++i) out += "\n  " + log->lines[i];
    return out;
  }

  stt::Chain client;
  // Before the switch and reactors, which point into it.
  std::unique_ptr<HandOverLog> handOver = std::make_unique<HandOverLog>();
  p2p::conn::VirtualClock clock;
  libs::metrics::Registry registry;
  MetricsPtr metrics;
  std::shared_ptr<consensus::testutil::LineLogger> log = consensus::testutil::NewLineLogger();
  p2p::memnet::MemNetwork net;
  std::shared_ptr<p2p::memnet::MemSwitch> sw;
  std::shared_ptr<Reactor> reactor;
  std::vector<std::shared_ptr<Reactor>> servers;
};

TEST(BlockSyncReactor, SyncsASignedChainAndHandsOverOnceCaughtUp) {
  auto source = SignedChain(102);
  SyncNet n;
  // The hand-over check only once every block that can be applied was: a
  // check between the last two would rightly hand over one block early.
  n.reactor->setIntervals(1h, 1s);
  n.Start();
  n.AddServer("server", *source);
  ASSERT_TRUE(n.Until([&] { return n.client.block_store->Height() == 101; }));
  EXPECT_TRUE(n.handOver->Events().empty());
  n.clock.Advance(1h);
  ASSERT_TRUE(n.Until([&] { return n.handOver->Switched(); }));

  // The last block waits for the commit its successor carries.
  EXPECT_EQ(n.handOver->Events(), (std::vector<std::string>{"txs", "switch 101 true"}));
  ASSERT_EQ(n.client.block_store->Height(), 101);
  for (int64_t h = 1; h <= 101; ++h) {
    ASSERT_EQ(n.client.block_store->LoadBlockMeta(h)->BlockID.Hash, source->block_store->LoadBlockMeta(h)->BlockID.Hash)
        << h;
  }
  auto st = n.client.state_store->Load();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->LastBlockHeight, 101);
  EXPECT_EQ(st->AppHash, source->block_store->LoadBlock(102)->Header.AppHash.Bytes());
  // The first block was validated in full, its successors without their
  // last commit: the seen commit of each saved block verifies it.
  EXPECT_TRUE(n.client.block_store->LoadSeenCommit(101));
  EXPECT_EQ(n.log->Count("Time to switch to consensus mode!"), 1);
  EXPECT_EQ(n.log->Count("Block Sync Rate"), 1);  // after the 100th block
  ASSERT_TRUE(WaitFor([&] { return Sample(n.Gathered(), "qv_blocksync_syncing") == 0; }));
  const std::string g = n.Gathered();
  EXPECT_EQ(Sample(g, "qv_blocksync_latest_block_height"), 101);
  EXPECT_EQ(Sample(g, "qv_blocksync_total_txs"), 202);
  EXPECT_EQ(Sample(g, "qv_blocksync_num_txs"), 2);
  // Block sync stays enabled after the hand-over.
  EXPECT_EQ(n.reactor->Enable(*st), ErrAlreadyEnabled);
}

// The routine's ticker paces the sync only while it has nothing to do: a
// block that arrives while it waits is taken at once. The virtual clock
// stands still once the responses are held, so no tick comes.
TEST(BlockSyncReactor, ABlockThatArrivesIsAppliedWithoutWaitingForTheTicker) {
  auto source = SignedChain(4);
  SyncNet n;
  testutil::ResponseGate gate;
  n.net.SetHook([&](const p2p::ID&, const p2p::ID&, uint8_t, google::protobuf::Message& env) { return gate.Pass(env); });
  n.reactor->setIntervals(1h, 1h);
  n.Start();
  n.AddServer("server", *source);
  // Requesters for heights 1 to 4, one every 2 virtual ms; then the
  // answers wait at the gate.
  const bool held = n.Until([&] { return gate.AllAsked(4); });
  gate.Open();  // before any assertion: a held delivery would block the network's stop
  ASSERT_TRUE(held) << n.Trail();
  ASSERT_TRUE(WaitFor([&] { return n.client.state_store->Load()->LastBlockHeight == 3; })) << n.Trail();
}

TEST(BlockSyncReactor, AThirdOfThePowerHeldLocallyHandsOverAtOnce) {
  const std::string local = stt::Chain(4).signers[0]->Pub()->Address().Bytes();
  const std::string outsider = stt::Chain(4).signers[7]->Pub()->Address().Bytes();
  // Validators of power 10: 10 is a third of 30, not of 40.
  struct Case {
    int validators;
    std::string addr;
    bool switches;
  } cases[] = {{3, local, true}, {4, local, false}, {3, outsider, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.validators);
    SyncNet n(false, c.addr, c.validators);
    // No peer at all: only the local power can make it hand over.
    n.Start();
    ASSERT_TRUE(n.Until([&] { return n.handOver->Switched() || n.log->Count("Consensus ticker") >= 5; }, 10ms));
    const std::vector<std::string> want =
        c.switches ? std::vector<std::string>{"txs", "switch 0 false"} : std::vector<std::string>{};
    EXPECT_EQ(n.handOver->Events(), want);
  }
}

// Rewrites the block of `height` that `from` sends: its header's
// application hash, so the block decodes and passes its basic checks but
// is not the block its successor's commit signed.
p2p::memnet::DeliveryHook TamperWith(std::string from, int64_t height) {
  return [from, height](const p2p::ID& src, const p2p::ID&, uint8_t ch, google::protobuf::Message& env) {
    auto* m = dynamic_cast<bs::Message*>(&env);
    if (src != from || ch != BlocksyncChannel || !m || !m->has_block_response()) return true;
    auto* header = m->mutable_block_response()->mutable_block()->mutable_header();
    if (header->height() == height) header->set_app_hash(std::string(32, 'x'));
    return true;
  };
}

TEST(BlockSyncReactor, ATamperedBlockStopsAndBansItsDelivererAndSyncGoesOnFromAnother) {
  auto source = SignedChain(12);
  struct Case {
    bool adaptive;
    std::string reason;
  } cases[] = {
      {false, "reactor validation error: "},
      {true, "reactor validation error: new ingest candidate: commit blockID mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adaptive);
    SyncNet n(c.adaptive);
    n.handOver->ingest = [&](consensus::IngestCandidatePtr cand) -> Error {
      n.client.block_store->SaveBlock(*cand->block, *cand->blockParts, *cand->commit);
      auto next = n.client.exec->ApplyVerifiedBlock(*n.client.state_store->Load(), cand->BlockID(), cand->block);
      return next ? Error{} : next.error();
    };
    n.net.SetHook(TamperWith("bad", 5));
    // The hand-over check only once an hour of the virtual clock: each poll
    // moves the clock on, and under load many polls may pass between two
    // blocks, which would rightly look like a minute without progress.
    n.reactor->setIntervals(1h, c.adaptive ? 1s : 10s);
    n.Start();
    n.AddServer("bad", *source);
    ASSERT_TRUE(n.Until([&] { return !n.sw->StoppedForError().empty(); })) << n.Trail();
    // Both blocks of the failed check came from it: stopped once.
    auto stopped = n.sw->StoppedForError();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].first, "bad");
    EXPECT_EQ(stopped[0].second.rfind(c.reason, 0), 0u) << stopped[0].second;
    EXPECT_TRUE(n.reactor->Pool().IsPeerBanned("bad"));
    EXPECT_EQ(n.client.block_store->Height(), 4);

    // Before the ban runs out: a minute without blocks and a peer would
    // rightly count as caught up, and hand over at height 4.
    n.AddServer("good", *source);
    ASSERT_TRUE(n.Until([&] { return n.client.state_store->Load()->LastBlockHeight == 11; })) << n.Trail();
    EXPECT_EQ(n.client.block_store->LoadBlockMeta(5)->BlockID.Hash,
              source->block_store->LoadBlockMeta(5)->BlockID.Hash);
    EXPECT_TRUE(n.reactor->Pool().IsPeerBanned("bad"));
    n.clock.Advance(60s);
    EXPECT_FALSE(n.reactor->Pool().IsPeerBanned("bad"));
  }
}

// The switch removes a stopped peer from the pool at once, and its blocks'
// requests are redone: another peer may deliver the same heights before the
// reactor's own removal runs. That removal is the stopped peer's, not that
// of whoever holds those heights by then.
TEST(BlockSyncReactor, APeerThatRedeliversTheFailedHeightsIsNotBannedForThem) {
  auto source = SignedChain(12);
  SyncNet n;
  n.net.SetHook(TamperWith("bad", 5));
  n.reactor->setIntervals(1h, 10s);
  std::atomic<bool> fired{false}, redelivered{false};
  // On the reactor's thread, as it stops the bad peer: the good one joins
  // and delivers heights 5 and 6 anew before the reactor goes on.
  n.log->on_line = [&](const std::string& line) {
    if (line.rfind("error|Stopping peer for error", 0) != 0 || fired.exchange(true)) return;
    n.reactor->Pool().RemovePeer("bad");
    n.AddServer("good", *source);
    redelivered = WaitFor([&] {
      n.clock.Advance(2ms);
      auto p = n.reactor->Pool().PeekTwoBlocks();
      return p.first && p.second && p.first->Header.Height == 5;
    });
  };
  n.Start();
  n.AddServer("bad", *source);
  ASSERT_TRUE(n.Until([&] { return n.client.state_store->Load()->LastBlockHeight == 11; })) << n.Trail();
  EXPECT_TRUE(redelivered);
  EXPECT_FALSE(n.reactor->Pool().IsPeerBanned("good"));
  EXPECT_TRUE(n.reactor->Pool().IsPeerBanned("bad"));
  // The bad peer may be stopped a second time here, for a response that
  // found its request gone: this test takes it out of the pool itself.
  for (const auto& [id, why] : n.sw->StoppedForError()) EXPECT_EQ(id, "bad") << why;
}

TEST(BlockIngestion, CountsBlocksConsensusCommittedOnItsOwn) {
  auto source = SignedChain(12);
  SyncNet n(true);
  std::mutex mu;
  std::vector<int64_t> ingested;
  // What consensus does with a block it decided itself.
  auto commitOwn = [&](int64_t h) {
    auto block = source->block_store->LoadBlock(h);
    auto parts = *block->MakePartSet(types::BlockPartSizeBytes);
    n.client.block_store->SaveBlock(*block, *parts, *source->block_store->LoadSeenCommit(h));
    auto next = n.client.exec->ApplyVerifiedBlock(*n.client.state_store->Load(),
                                                  types::BlockID{block->Hash(), parts->Header()}, block);
    ASSERT_TRUE(next);
  };
  n.handOver->ingest = [&](consensus::IngestCandidatePtr c) -> Error {
    const int64_t h = c->Height();
    {
      std::lock_guard l(mu);
      ingested.push_back(h);
    }
    if (h == 8) {
      // Decided by consensus while the candidate waited.
      commitOwn(8);
      return consensus::ErrAlreadyIncluded;
    }
    n.client.block_store->SaveBlock(*c->block, *c->blockParts, *c->commit);
    auto next = n.client.exec->ApplyVerifiedBlock(*n.client.state_store->Load(), c->BlockID(), c->block);
    if (!next) return next.error();
    // Consensus also decided the next height before the ingestor's turn.
    if (h == 5) commitOwn(6);
    return {};
  };
  n.Start();
  n.AddServer("server", *source);
  // The state moves within the ingest call, the counts once it returned
  // (the duration last).
  ASSERT_TRUE(n.Until(
      [&] {
        return n.client.state_store->Load()->LastBlockHeight == 11 &&
               Sample(n.Gathered(), "qv_blocksync_ingested_block_duration_count") >= 9;
      },
      10ms));
  {
    std::lock_guard l(mu);
    EXPECT_EQ(ingested, (std::vector<int64_t>{1, 2, 3, 4, 5, 7, 8, 9, 10, 11}));
  }
  const std::string g = n.Gathered();
  EXPECT_EQ(Sample(g, "qv_blocksync_already_included_blocks"), 2);
  EXPECT_EQ(Sample(g, "qv_blocksync_ingested_blocks"), 9);
  EXPECT_EQ(Sample(g, "qv_blocksync_ingested_block_duration_count"), 9);
  EXPECT_EQ(n.log->Count("Block was included concurrently. Skipping"), 1);
  // Consensus runs already: no hand-over.
  EXPECT_TRUE(n.handOver->Events().empty());
  for (int64_t h = 1; h <= 11; ++h) {
    EXPECT_EQ(n.client.block_store->LoadBlockMeta(h)->BlockID.Hash,
              source->block_store->LoadBlockMeta(h)->BlockID.Hash);
  }
}

}  // namespace
}  // namespace engine::blocksync
