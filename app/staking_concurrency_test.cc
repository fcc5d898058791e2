// The assembled application finalising blocks of staking messages while
// gRPC and REST clients query the staking service: every answer is a whole
// committed state, under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/base64.h"
#include "framework/core/wait_test.h"
#include "framework/server/api/server.h"
#include "framework/server/api/testutil_test.h"
#include "framework/server/config/config.h"
#include "framework/server/node_testutil_test.h"
#include "halvoro/staking/v1beta1/query.pb.h"
#include "halvoro/staking/v1beta1/tx.pb.h"

#if defined(__SANITIZE_THREAD__)
// Debian's gRPC and abseil are not instrumented: their threads synchronise
// where ThreadSanitizer cannot see it. Their own accesses are left out;
// every access by our code is still checked. One definition per program.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace app {
namespace {

namespace fs = ::framework::server;
namespace spb = ::halvoro::staking::v1beta1;
// Starts a chain with two validators in an in-memory database, puts a gRPC and a REST server in
// front of it, and lets sixteen client threads query while the main thread commits one delegation
// a block. The clients share nothing but atomics and a preallocated vector of messages, and judge
// each answer by arithmetic on the token count, since they can't know which height answered. The
// order matters: the servers must be up before the clients start, and the clients must be joined
// before the servers stop. Afterwards the stored validator is read directly to confirm that all
// delegations arrived.
constexpr char kChain[] = "quorvane-staking";
constexpr int64_t kGenesis = 1700000000;
constexpr int64_t kBlocks = 30;
// kSelfBond has to match the default power of 10 in FundedAppStateWithValidators, which bonds 10 *
// 1000000. Alice's 1000000 covers the 30 * 1000 she delegates.
constexpr int64_t kSelfBond = 10 * 1000000, kStep = 1000;

// Whole states only: both validators, the first with its self-bond and a
// whole number of delegations.
std::string CheckTokens(const std::string& first, int validators) {
  if (validators != 2) return "validators " + std::to_string(validators);
  const int64_t t = std::stoll(first);
  // With these constants 10005000 passes as five delegations, 10000500 fails the remainder check,
  // and anything above 10030000 exceeds what the blocks can add.
  if (t < kSelfBond || (t - kSelfBond) % kStep != 0 || t > kSelfBond + kBlocks * kStep) return "tokens " + first;
  return "";
}

TEST(StakingModule, QueriesDuringBlocks) {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  ASSERT_TRUE(db.has_value());
  auto a = App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)), true,
                    std::make_shared<framework::server::types::MapAppOptions>(),
                    {framework::baseapp::SetChainID(kChain)});
  const testing::Key alice = testing::NewKey(1);
  olvenar::aci::RequestInitChain init;
  init.set_chain_id(kChain);
  init.set_initial_height(1);
  init.mutable_time()->set_seconds(kGenesis);
  // Alice becomes account 0 and the two operators accounts 1 and 2. No chain is passed, so the
  // gentxs are signed for the id the application was opened with.
  init.set_app_state_bytes(testing::FundedAppStateWithValidators(
      *a, {alice.Text},
      {framework::core::Base64Encode(std::string(32, '\x01')), framework::core::Base64Encode(std::string(32, '\x02'))}));
  ASSERT_TRUE(a->Base().InitChain(init));
  auto block = [&](int64_t h, std::vector<std::string> txs) {
    return testing::FinalizeAndCommit(*a, h, kGenesis + h, std::move(txs));
  };
  // Block 1 is committed empty, so that the clients have a committed state to query before the
  // first delegation.
  block(1, {});
  const std::string valoper = *a->TxConfig()->SigningContext().GetValidatorAddressCodec().BytesToString(
      testing::GenesisOperator(0).Address.Bytes());

  fs::testing::TaskThreads tasks;
  const framework::client::Context cctx = testing::ClientContextOf(*a, kChain);
  fs::config::Config cfg = fs::config::DefaultConfig();
  // Port 0 lets the system pick a free port, so the real one is known only once the server
  // listens; hence the waits on Port() and Addr() below.
  cfg.GRPC.Address = "127.0.0.1:0";
  cfg.API.Enable = true;
  cfg.API.Address = "tcp://127.0.0.1:0";
  // The shared_ptr built on an empty owner points at the BaseApp without owning it. The
  // application in `a` must therefore outlive the servers.
  auto started = fs::StartGrpcServer(tasks.Ctx(), tasks.Adder(), fs::testing::NopServerContext(), cctx,
                                     std::shared_ptr<framework::baseapp::BaseApp>(std::shared_ptr<void>(), &a->Base()),
                                     cfg.GRPC);
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return started->Server->Port() != 0; }));
  auto api = std::make_unique<fs::api::Server>(started->ClientCtx, framework::core::NewNopLogger(), started->Server,
                                               a->Base().GetGRPCQueryRouter());
  tasks.Adder()([&] { return api->Start(tasks.Ctx(), cfg); });
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return !api->Addr().empty(); }));
  const int port = std::stoi(api->Addr().substr(api->Addr().rfind(':') + 1));
  const framework::client::Context& conn = started->ClientCtx;

  std::atomic<bool> done{false};
  std::atomic<int> calls{0}, wrong{0};
  // One slot per thread, sized before the threads start so that nothing reallocates under them. A
  // slot is written by its own thread and read after the join, so no lock is needed.
  std::vector<std::string> firstWrong(16);
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&, i] {
      while (!done.load()) {
        std::string bad;
        // Threads 0 to 7 use gRPC over one shared client context; threads 8 to 15 use REST.
        if (i < 8) {
          spb::QueryValidatorsRequest req;
          spb::QueryValidatorsResponse resp;
          auto err = conn.Invoke(framework::core::Background(), "/halvoro.staking.v1beta1.Query/Validators", &req,
                                 &resp, {});
          if (err) {
            bad = "Validators: " + err.Message();
          } else {
            std::string first;
            for (const auto& v : resp.validators()) {
              // The validator is picked by address, so the test does not depend on the order of
              // the list.
              if (v.operator_address() == valoper) first = v.tokens();
            }
            bad = first.empty() ? "no first validator" : CheckTokens(first, resp.validators_size());
          }
        } else {
          const std::string raw =
              fs::api::testing::Get(port, "/halvoro/staking/v1beta1/validators/" + valoper);
          const auto at = raw.find("\"tokens\":\"");
          if (raw.rfind("HTTP/1.1 200", 0) != 0 || at == std::string::npos) {
            bad = "REST: " + raw.substr(0, 200);
          } else {
            // The marker \"tokens\":\" without its escapes is 10 characters long, so the value
            // starts there and runs to the next quote. This answer describes a single validator,
            // so the count is given as 2 to pass that check.
            const auto from = at + 10;
            bad = CheckTokens(raw.substr(from, raw.find('"', from) - from), 2);
          }
        }
        // fetch_add returns the old value, so just the first thread to see a wrong answer keeps
        // its text.
        if (!bad.empty() && wrong.fetch_add(1) == 0) firstWrong[i] = bad;
        calls.fetch_add(1);
      }
    });
  }

  // The clients are calling before the first staking block and go on
  // through all of them.
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return calls.load() >= 16; }));
  for (int64_t h = 2; h <= kBlocks + 1; ++h) {
    auto m = std::make_shared<spb::MsgDelegate>();
    m->set_delegator_address(alice.Text);
    m->set_validator_address(valoper);
    m->mutable_amount()->set_denom("stake");
    m->mutable_amount()->set_amount(std::to_string(kStep));
    // Alice's sequence starts at 0 in block 2 and grows by one a block, up to 29 in block 31.
    auto r = block(h, {testing::SignedMsg(*a->TxConfig(), kChain, alice, 0, static_cast<uint64_t>(h - 2), m)});
    ASSERT_EQ(r.tx_results_size(), 1);
    EXPECT_EQ(r.tx_results(0).code(), 0u) << r.tx_results(0).log();
  }
  const int seen = calls.load();
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return calls.load() >= seen + 16; }));
  // The clients stop before the servers do; a call cut off by the shutdown would be counted as a
  // wrong answer.
  done = true;
  for (auto& t : clients) t.join();
  tasks.CancelAndJoin();

  EXPECT_EQ(wrong.load(), 0) << [&] {
    std::string s;
    for (const auto& w : firstWrong) s += w + " ";
    return s;
  }();
  auto ctx = a->Base().NewUncachedContext(false, olvenar::types::Header());
  auto op = a->StakingKeeper->ValidatorAddressCodec().StringToBytes(valoper);
  ASSERT_TRUE(op.has_value());
  auto v = a->StakingKeeper->GetValidator(ctx, *op);
  ASSERT_TRUE(v.has_value());
  // 10000000 of self-bond and 30 delegations of 1000 give 10030000.
  EXPECT_EQ(v->Tokens.String(), std::to_string(kSelfBond + kBlocks * kStep));
}

}  // namespace
}  // namespace app
