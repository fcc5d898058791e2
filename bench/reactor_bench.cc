// The consensus reactor: a peer's vote through Receive beside its decoding
// alone; choosing a vote a peer lacks beside the same bit-array work on bare
// arrays; and one height of four validators over the in-memory network.
//
//   build/bench/reactor_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <shared_mutex>

#include "engine/consensus/reactor.h"
#include "engine/consensus/reactor_test_util.h"
#include "engine/types/validation.h"
#include "olvenar/consensus/types.pb.h"

namespace {

namespace et = ::engine::types;
namespace ec = ::engine::consensus;
namespace bits = ::engine::libs::bits;
using namespace ec::testutil;

// Owns the consensus channels on the far side and drops what arrives.
class SinkReactor final : public engine::p2p::BaseReactor {
 public:
  explicit SinkReactor(std::vector<engine::p2p::ChannelDescriptor> chs) : BaseReactor("Sink", this), chs_(std::move(chs)) {}
  std::vector<engine::p2p::ChannelDescriptor> GetChannels() override { return chs_; }

 private:
  std::vector<engine::p2p::ChannelDescriptor> chs_;
};

// A running reactor whose State's loop is held at its lock, so the peer
// queue only fills; the benchmark empties it.
struct ReceiveSetup {
  Harness h;
  memnet::MemNetwork net{memnet::Options{std::chrono::milliseconds(200)}};
  std::shared_ptr<ec::Reactor> reactor;
  std::shared_ptr<memnet::MemSwitch> sw;
  engine::p2p::PeerPtr peer;
  std::shared_ptr<const google::protobuf::Message> vote;

  ReceiveSetup() {
    reactor = std::make_shared<ec::Reactor>(h.cs.get(), false);
    sw = net.AddSwitch("node");
    sw->AddReactor("CONSENSUS", reactor);
    auto other = net.AddSwitch("remote");
    other->AddReactor("R", std::make_shared<SinkReactor>(reactor->GetChannels()));
    (void)sw->Start();
    (void)other->Start();
    (void)net.Connect("node", "remote");
    peer = sw->Peers().Get("remote");
    auto ps = ec::GetPeerState(*peer);
    ec::NewRoundStepMessage step;
    step.Height = 1;
    step.Step = ec::types::RoundStepNewHeight;
    step.LastCommitRound = -1;
    ps->ApplyNewRoundStepMessage(step);
    ec::VoteMessage m;
    m.Vote = h.Vote(2, et::PrevoteType, {}, 0);
    vote = std::shared_ptr<const google::protobuf::Message>(std::move(*ec::MsgToProto(&m)));
  }
};

void BM_ReactorReceiveVote(benchmark::State& state) {
  ReceiveSetup s;
  std::unique_lock hold(s.h.cs->Mutex());
  engine::p2p::Envelope e{s.peer, s.vote, ec::VoteChannel};
  size_t n = 0;
  for (auto _ : state) {
    s.reactor->Receive(e);
    if (++n % 256 == 0) s.h.cs->DrainPeerQueue();
  }
  s.h.cs->DrainPeerQueue();
  hold.unlock();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReactorReceiveVote);

void BM_VoteMsgFromProto(benchmark::State& state) {
  ReceiveSetup s;
  for (auto _ : state) {
    auto m = ec::MsgFromProto(s.vote.get());
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VoteMsgFromProto);

// A commit of `n` validators as a vote set.
et::VoteSetPtr Precommits(int n) {
  engine::state::testing::Chain chain(n);
  const et::BlockID id{et::HexBytes(std::string(32, 'b')), {1, et::HexBytes(std::string(32, 'p'))}};
  auto ec = chain.Sign(*chain.state.Validators, id, 1, framework::core::Time::Unix(1700000000, 0));
  return *et::CommitToVoteSet(chain.genesis.ChainID, *ec.ToCommit(), chain.state.Validators);
}

void BM_PickVoteToSend(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto votes = Precommits(n);
  ec::PeerState ps(std::make_shared<FakePeer>());
  ec::NewRoundStepMessage step;
  step.Height = 1;
  step.Round = 0;
  step.Step = ec::types::RoundStepPrecommit;
  step.LastCommitRound = -1;
  ps.ApplyNewRoundStepMessage(step);
  ps.EnsureVoteBitArrays(1, n);
  auto prs = ps.GetRoundState();
  for (int i = 0; i < n; i += 2) prs.Precommits->SetIndex(i, true);  // it lacks half
  for (auto _ : state) {
    auto v = ps.PickVoteToSend(*votes);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PickVoteToSend)->Arg(150);

void BM_BitArraySubPickRandom(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto own = bits::NewBitArray(n);
  auto peer = bits::NewBitArray(n);
  for (int i = 0; i < n; ++i) own->SetIndex(i, true);
  for (int i = 0; i < n; i += 2) peer->SetIndex(i, true);
  for (auto _ : state) {
    auto lacking = own->Sub(*peer);
    auto pick = lacking->PickRandom();
    benchmark::DoNotOptimize(pick);
  }
}
BENCHMARK(BM_BitArraySubPickRandom)->Arg(150);

// Four validators over memnet, gossip pause 1 ms, no commit timeout: the
// time per decided height.
void BM_FourValidatorsHeight(benchmark::State& state) {
  Network n(4, {}, [](engine::config::ConsensusConfig& c) {
    c.PeerGossipSleepDuration = std::chrono::milliseconds(1);
    c.TimeoutCommit = std::chrono::nanoseconds::zero();
  });
  auto nop = engine::libs::log::NewNopLogger();
  for (auto& node : n.nodes) {
    node->cs->SetLogger(nop);
    node->reactor->SetLogger(nop);
    node->sw->SetLogger(nop);
  }
  n.Start();
  int64_t target = 1;
  for (auto _ : state) {
    if (!n.WaitHeight({0, 1, 2, 3}, target, std::chrono::seconds(60))) {
      state.SkipWithError("no progress");
      break;
    }
    ++target;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FourValidatorsHeight)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
