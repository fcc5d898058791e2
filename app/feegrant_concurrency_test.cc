// Fee-allowance queries over gRPC while blocks of fee-granted sends
// finalise, commit and prune expired grants: run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/feegrant_testutil_test.h"
#include "framework/server/grpc/block_height.h"
#include "framework/server/grpc/server.h"
#include "halvoro/feegrant/v1beta1/query.pb.h"

namespace app::feegrant_concurrency {
namespace {

using feegrant_testing::Chain;
using feegrant_testing::GrantedSend;
namespace fpb = ::halvoro::feegrant::v1beta1;

// The last height run: block 1 before the server starts, blocks 2 to 50 while the clients query.
// Each pays a fee of 1stake, so the closing figures are 1000000 - 50 = 999950.
constexpr int kBlocks = 50;
constexpr int kClients = 16;

// One unary call through a generic stub; the status and the answer.
template <typename Resp, typename Req>
std::pair<grpc::Status, Resp> Call(grpc::GenericStub& stub, const std::string& method, const Req& req) {
  const std::string bz = req.SerializeAsString();
  grpc::Slice slice(bz);
  grpc::ByteBuffer in(&slice, 1), out;
  grpc::ClientContext ctx;
  // Bounds the wait on the future below: a server that never answers ends the call with an error
  // status instead of holding up the thread and the final join.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, "/halvoro.feegrant.v1beta1.Query/" + method, grpc::StubOptions(), &in, &out,
                 [&](grpc::Status st) { done.set_value(st); });
  // Blocks until the callback has delivered the status. The call uses ctx, in and out by address,
  // so this frame must not be left before then.
  grpc::Status st = done.get_future().get();
  Resp resp;
  if (st.ok()) {
    std::vector<grpc::Slice> slices;
    if (out.Dump(&slices).ok()) {
      std::string got;
      for (const auto& s : slices) got.append(reinterpret_cast<const char*>(s.begin()), s.size());
      (void)resp.ParseFromString(got);
    }
  }
  return {st, resp};
}

TEST(FeegrantConcurrency, QueriesWhileBlocksPayFeesAndPrune) {
  // Besides the grantee's allowance, one grant per block to its own
  // address, each expiring at that block's time, so every block prunes.
  std::string more;
  std::vector<std::string> expiring;
  for (int i = 1; i <= kBlocks; ++i) {
    // Keys 101 to 150, clear of keys 1 to 3 that Chain uses, so no entry repeats the grantee's own
    // grant.
    expiring.push_back(app::testing::NewKey(100 + i).Text);
    // Same formula as the block time in Chain::Run: grant 3 expires at 1700000015, the time of
    // block 3.
    const int64_t at = 1700000000 + 5 * i;
    // The granter is key 1, Chain's own, so the by-granter query covers records that the blocks
    // delete while it runs.
    more += R"(,{"granter":")" + app::testing::NewKey(1).Text + R"(","grantee":")" + expiring.back() +
            R"(","allowance":{"@type":"/halvoro.feegrant.v1beta1.BasicAllowance","spend_limit":[{"denom":"stake","amount":"1"}],)"
            R"("expiration":")" + framework::types::Time::Unix(at, 0).FormatRFC3339Nano() + R"("}})";
  }
  Chain c(1000000, more);
  // Block 1 first, so that queries find committed state.
  ASSERT_EQ(c.Run(GrantedSend(*c.app->TxConfig(), c.grantee, 1, 0, c.other.Text, 1, 1, c.granter)).code(), 0u);

  auto server = framework::server::grpc::RegisterGRPCServer(c.app->Runtime().Base(), "127.0.0.1:0");
  ASSERT_TRUE(server.has_value()) << server.error().Message();
  const std::string target = "127.0.0.1:" + std::to_string((*server)->Port());

  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
      grpc::GenericStub stub(channel);
      bool counted = false;
      while (!stop.load()) {
        bool ok;
        if (t % 2 == 0) {
          fpb::QueryAllowancesRequest req;
          req.set_grantee(c.grantee.Text);
          auto [st, resp] = Call<fpb::QueryAllowancesResponse>(stub, "Allowances", req);
          // Exactly one: the expiring grants go to other addresses, and this grantee's has no
          // expiration.
          ok = st.ok() && resp.allowances_size() == 1;
        } else {
          fpb::QueryAllowancesByGranterRequest req;
          req.set_granter(c.granter.Text);
          auto [st, resp] = Call<fpb::QueryAllowancesByGranterResponse>(stub, "AllowancesByGranter", req);
          // A lower bound, as the count falls while blocks prune; the grantee's unexpiring grant
          // keeps it at one or more.
          ok = st.ok() && resp.allowances_size() >= 1;
        }
        if (!ok) failures.fetch_add(1);
        if (!counted) {
          counted = true;
          ready.fetch_add(1);
        }
      }
    });
  }
  // Every client has answered once before the blocks start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (ready.load() < kClients && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(ready.load(), kClients);

  for (int h = 2; h <= kBlocks; ++h) {
    // The account sequence goes up with each send: block 1 used 0, so block h signs with h - 1.
    auto r = c.Run(GrantedSend(*c.app->TxConfig(), c.grantee, 1, static_cast<uint64_t>(h - 1), c.other.Text, 1, 1,
                               c.granter));
    ASSERT_EQ(r.code(), 0u) << r.log();
  }
  stop.store(true);
  // Joined before the server stops, so a call cut off by the shutdown cannot be counted as a
  // failure.
  for (auto& t : clients) t.join();
  (*server)->Stop();
  EXPECT_EQ(failures.load(), 0);
  // Fees: 50 blocks of 1stake from the granter; the expired grants pruned
  // up to the last block's time.
  EXPECT_EQ(c.Balance(c.granter), std::to_string(1000000 - kBlocks));
  EXPECT_EQ(c.Left(), std::to_string(1000000 - kBlocks) + "stake");
  int left = 0;
  for (const auto& text : expiring) {
    auto addr = framework::types::AccAddressFromBech32(text);
    if (c.app->FeegrantKeeper->GetAllowance(c.Ctx(), c.granter.Address, *addr)) ++left;
  }
  // The last grant expires at 1700000250, exactly block 50's time, so zero also demands that a
  // grant expiring at the block time itself is gone.
  EXPECT_EQ(left, 0);
}

}  // namespace
}  // namespace app::feegrant_concurrency
