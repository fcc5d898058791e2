// The assembled application finalising blocks while gRPC clients read the
// consensus parameters and the epochs: every answer is a whole committed
// state (old or new parameters, all five epochs), under ThreadSanitizer
// too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/types/params.h"
#include "framework/core/wait_test.h"
#include "framework/server/node_testutil_test.h"
#include "halvoro/consensus/v1/query.pb.h"
#include "halvoro/consensus/v1/tx.pb.h"
#include "halvoro/epochs/v1beta1/query.pb.h"

#if defined(__SANITIZE_THREAD__)
// Debian's gRPC and abseil are not instrumented: their threads synchronise
// where ThreadSanitizer cannot see it. Their own accesses are left out;
// every access by our code is still checked. One definition per program.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace app {
namespace {

namespace fs = ::framework::server;
constexpr char kChain[] = "quorvane-epochs";
constexpr int64_t kGenesis = 1700000000;
constexpr int64_t kBlocks = 50;
constexpr int64_t kNewMaxBytes = 3333333;

TEST(EpochsConsensusConcurrency, ClientsReadWhileBlocksFinalise) {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  ASSERT_TRUE(db.has_value());
  auto a = App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)), true,
                    std::make_shared<framework::server::types::MapAppOptions>(),
                    {framework::baseapp::SetChainID(kChain)});
  const testing::Key alice = testing::NewKey(1);

  // Alice is the chain-wide authority, so her signed update is accepted;
  // "tick" of one second ends in every block (blocks are a second apart).
  olvenar::aci::RequestInitChain init;
  init.set_chain_id(kChain);
  init.set_initial_height(1);
  init.mutable_time()->set_seconds(kGenesis);
  *init.mutable_consensus_params() = engine::types::DefaultConsensusParams().ToProto();
  init.mutable_consensus_params()->mutable_authority()->set_authority(alice.Text);
  std::string state = testing::FundedAppState(*a, alice.Text);
  const std::string list = R"("epochs":{"epochs":[)";
  const auto at = state.find(list);
  ASSERT_NE(at, std::string::npos) << state;
  state.insert(at + list.size(), R"({"identifier":"tick","duration":"1s"},)");
  init.set_app_state_bytes(state);
  ASSERT_TRUE(a->Base().InitChain(init));
  auto block = [&](int64_t h, std::vector<std::string> txs) {
    return testing::FinalizeAndCommit(*a, h, kGenesis + h, std::move(txs));
  };
  block(1, {});

  fs::testing::TaskThreads tasks;
  const framework::client::Context cctx = testing::ClientContextOf(*a, kChain);
  framework::server::config::GRPCConfig cfg;
  cfg.Address = "127.0.0.1:0";
  auto started = fs::StartGrpcServer(tasks.Ctx(), tasks.Adder(), fs::testing::NopServerContext(), cctx,
                                     std::shared_ptr<framework::baseapp::BaseApp>(std::shared_ptr<void>(), &a->Base()),
                                     cfg);
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return started->Server->Port() != 0; }));
  const framework::client::Context& conn = started->ClientCtx;

  std::atomic<bool> done{false};
  std::atomic<int> calls{0}, wrong{0};
  std::vector<std::string> firstWrong(16);
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&, i] {
      while (!done.load()) {
        halvoro::consensus::v1::QueryParamsRequest preq;
        halvoro::consensus::v1::QueryParamsResponse presp;
        auto err = conn.Invoke(framework::core::Background(), "/halvoro.consensus.v1.Query/Params", &preq, &presp, {});
        const int64_t mb = presp.params().block().max_bytes();
        halvoro::epochs::v1beta1::QueryEpochInfosRequest ereq;
        halvoro::epochs::v1beta1::QueryEpochInfosResponse eresp;
        auto err2 =
            conn.Invoke(framework::core::Background(), "/halvoro.epochs.v1beta1.Query/EpochInfos", &ereq, &eresp, {});
        std::string bad;
        if (err) bad = "Params: " + err.Message();
        else if (mb != kNewMaxBytes && mb != init.consensus_params().block().max_bytes()) bad = "max_bytes " + std::to_string(mb);
        else if (err2) bad = "EpochInfos: " + err2.Message();
        else if (eresp.epochs_size() != 5) bad = "epochs " + std::to_string(eresp.epochs_size());
        if (!bad.empty() && wrong.fetch_add(1) == 0) firstWrong[i] = bad;
        calls.fetch_add(1);
      }
    });
  }

  // The clients are calling before the first block and go on through all.
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return calls.load() >= 16; }));
  for (int64_t h = 2; h <= kBlocks + 1; ++h) {
    std::vector<std::string> txs;
    if (h == 25) {
      auto m = std::make_shared<halvoro::consensus::v1::MsgUpdateParams>();
      const auto d = engine::types::DefaultConsensusParams().ToProto();
      m->set_authority(alice.Text);
      *m->mutable_block() = d.block();
      m->mutable_block()->set_max_bytes(kNewMaxBytes);
      *m->mutable_evidence() = d.evidence();
      *m->mutable_validator() = d.validator();
      txs.push_back(testing::SignedMsg(*a->TxConfig(), kChain, alice, 0, 0, m));
    }
    auto r = block(h, std::move(txs));
    if (h == 25) {
      ASSERT_EQ(r.tx_results_size(), 1);
      EXPECT_EQ(r.tx_results(0).code(), 0u) << r.tx_results(0).log();
    }
  }
  // Every client has answered after the last block before they stop.
  const int seen = calls.load();
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return calls.load() >= seen + 16; }));
  done = true;
  for (auto& t : clients) t.join();
  tasks.CancelAndJoin();

  EXPECT_EQ(wrong.load(), 0) << [&] {
    std::string s;
    for (const auto& w : firstWrong) s += w;
    return s;
  }();
  halvoro::consensus::v1::QueryParamsRequest preq;
  halvoro::consensus::v1::QueryParamsResponse presp;
  olvenar::aci::RequestQuery q;
  q.set_path("/halvoro.consensus.v1.Query/Params");
  auto answer = a->Base().Query(nullptr, q);
  ASSERT_EQ(answer.code(), 0u) << answer.log();
  ASSERT_TRUE(presp.ParseFromString(answer.value()));
  EXPECT_EQ(presp.params().block().max_bytes(), kNewMaxBytes);
  q.set_path("/halvoro.epochs.v1beta1.Query/CurrentEpoch");
  halvoro::epochs::v1beta1::QueryCurrentEpochRequest creq;
  creq.set_identifier("tick");
  q.set_data(creq.SerializeAsString());
  answer = a->Base().Query(nullptr, q);
  halvoro::epochs::v1beta1::QueryCurrentEpochResponse cresp;
  ASSERT_TRUE(cresp.ParseFromString(answer.value())) << answer.log();
  // One second per block, one second per epoch: each block starts the next.
  EXPECT_EQ(cresp.current_epoch(), kBlocks + 1);
}

}  // namespace
}  // namespace app
