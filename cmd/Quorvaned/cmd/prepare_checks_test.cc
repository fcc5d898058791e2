// New checks of the chain's application are prepared (decoded, their
// signatures verified into the ante's cache) in the submitting threads
// before the engine's lock, beside locked checks and committed blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/testutil_test.h"
#include "cmd/Quorvaned/cmd/server_app.h"
#include "engine/aci/client/local_client.h"
#include "framework/errors/panic.h"
#include "framework/server/aci_wrapper.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "olvenar/aci/types.pb.h"

namespace cmd::quorvaned::cmd {
namespace {

namespace fs = std::filesystem;
constexpr char kChain[] = "prepare-checks";
constexpr int kThreads = 8;
constexpr int kAccountsPerThread = 4;
constexpr int kVariants = 6;  // different sends of one sequence per account

TEST(PreparedChecks, ManyThreadsBesideBlocksAnswerAsTheLockedCheckAlone) {
  const fs::path home = fs::temp_directory_path() / ("qv-prepare-checks-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  ASSERT_TRUE(db);
  auto opts = std::make_shared<framework::server::types::MapAppOptions>();
  opts->Set("home", home.string());
  opts->Set("pruning", std::string("nothing"));
  opts->Set("chain-id", std::string(kChain));
  opts->Set("mempool.max-txs", int64_t{-1});
  auto app = std::static_pointer_cast<ServerApp>(NewServerApp(
      framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)), opts));

  std::vector<app::testing::Key> keys;
  std::vector<std::string> addrs;
  for (int i = 0; i < kThreads * kAccountsPerThread; ++i) {
    keys.push_back(app::testing::NewKey(static_cast<uint32_t>(i)));
    addrs.push_back(keys.back().Text);
  }
  olvenar::aci::RequestInitChain init;
  init.set_chain_id(kChain);
  init.set_initial_height(1);
  init.mutable_time()->set_seconds(1700000000);
  init.set_app_state_bytes(app::testing::FundedAppState(app->App(), addrs));
  ASSERT_TRUE(app->InitChain(init));

  // Every account's sequence-0 send, in variants: each check passes, or
  // meets the sequence an earlier variant took in the check state (until the
  // next commit resets it). A bad signature never passes.
  std::vector<std::vector<std::string>> sends(keys.size());
  for (size_t a = 0; a < keys.size(); ++a) {
    for (int v = 0; v < kVariants; ++v) {
      sends[a].push_back(app::testing::SignedSend(*app->App().TxConfig(), kChain, keys[a], a, 0,
                                                  addrs[(a + 1) % addrs.size()], std::to_string(v + 1)));
    }
  }
  std::string forged = sends[0][0];
  forged[forged.size() - 5] ^= 0x01;  // inside the signature, the last field

  auto mtx = std::make_shared<std::mutex>();
  auto aci = framework::server::NewZarvACIWrapper(app);
  auto mempool = engine::aci::client::NewLocalClient(mtx, aci);
  auto consensus = engine::aci::client::NewLocalClient(mtx, aci);
  const auto ctx = framework::core::Background();

  // The genesis accounts are in the check state from the first commit on.
  olvenar::aci::RequestFinalizeBlock first;
  first.set_height(1);
  first.mutable_time()->set_seconds(1700000001);
  ASSERT_TRUE(consensus->FinalizeBlock(ctx, first));
  ASSERT_TRUE(consensus->Commit(ctx, {}));

  std::atomic<bool> stop{false};
  std::atomic<int> passed{0}, seq_refused{0}, other{0}, forged_passed{0};
  std::thread blocks([&] {
    for (int64_t h = 2; !stop; ++h) {
      olvenar::aci::RequestFinalizeBlock b;
      b.set_height(h);
      b.mutable_time()->set_seconds(1700000000 + h);
      ASSERT_TRUE(consensus->FinalizeBlock(ctx, b));
      ASSERT_TRUE(consensus->Commit(ctx, {}));
      // Blocks between checks, not in place of them: a thread that takes
      // the lock again at once can keep the checks from it.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::vector<std::thread> checkers;
  for (int t = 0; t < kThreads; ++t) {
    checkers.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int v = 0; v < kVariants; ++v) {
          for (int k = 0; k < kAccountsPerThread; ++k) {
            olvenar::aci::RequestCheckTx req;
            req.set_tx(sends[static_cast<size_t>(t * kAccountsPerThread + k)][static_cast<size_t>(v)]);
            auto r = mempool->CheckTxAsync(ctx, req);
            ASSERT_TRUE(r);
            const auto& res = (*r)->Response->check_tx();
            if (res.code() == 0) {
              passed.fetch_add(1);
            } else if (res.log().find("account sequence mismatch") != std::string::npos) {
              seq_refused.fetch_add(1);
            } else {
              other.fetch_add(1);
              ADD_FAILURE() << res.log();
            }
          }
          olvenar::aci::RequestCheckTx bad;
          bad.set_tx(forged);
          auto r = mempool->CheckTxAsync(ctx, bad);
          ASSERT_TRUE(r);
          if ((*r)->Response->check_tx().code() == 0) forged_passed.fetch_add(1);
        }
      }
    });
  }
  for (auto& c : checkers) c.join();
  stop = true;
  blocks.join();
  EXPECT_GT(passed.load(), 0);
  EXPECT_EQ(passed.load() + seq_refused.load() + other.load(), 3 * kThreads * kVariants * kAccountsPerThread);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(forged_passed.load(), 0);
  (void)app->Close();
  fs::remove_all(home);
}

}  // namespace
}  // namespace cmd::quorvaned::cmd
