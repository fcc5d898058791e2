// Authorisation queries over gRPC from eight clients while blocks prune 200
// expired grants each: run under ThreadSanitizer.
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
#include "halvoro/authz/v1beta1/query.pb.h"

namespace app::authz_concurrency {
namespace {

namespace at = ::app::testing;
namespace apb = ::halvoro::authz::v1beta1;
using feegrant_testing::kChain;
using feegrant_testing::OpenMem;

// Blocks run while the clients are querying; one more is committed before they start.
constexpr int kBlocks = 10;
// Must not exceed 256, because the index within a block is stored in a single address byte and
// larger values would repeat.
constexpr int kPerBlock = 200;
constexpr int kClients = 8;
constexpr int64_t kStart = 1700000000;

// Sends one unary request through a generic stub and blocks until the callback has set the status.
// The call works on pointers to local buffers and the context, so returning earlier would leave it
// with dangling ones. With a failed status the response stays at its defaults.
template <typename Resp, typename Req>
std::pair<grpc::Status, Resp> Call(grpc::GenericStub& stub, const std::string& method, const Req& req) {
  const std::string bz = req.SerializeAsString();
  grpc::Slice slice(bz);
  grpc::ByteBuffer in(&slice, 1), out;
  grpc::ClientContext ctx;
  // Bounds the wait below: at the latest, the callback arrives with a deadline error.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, "/halvoro.authz.v1beta1.Query/" + method, grpc::StubOptions(), &in, &out,
                 [&](grpc::Status st) { done.set_value(st); });
  grpc::Status st = done.get_future().get();
  Resp resp;
  if (st.ok()) {
    // A message may arrive in several slices, so they are joined before parsing.
    std::vector<grpc::Slice> slices;
    if (out.Dump(&slices).ok()) {
      std::string got;
      for (const auto& s : slices) got.append(reinterpret_cast<const char*>(s.begin()), s.size());
      (void)resp.ParseFromString(got);
    }
  }
  return {st, resp};
}

// The extra text goes in verbatim after the authorization object, so it must be empty or begin
// with a comma.
std::string Entry(const std::string& granter, const std::string& grantee, const std::string& extra) {
  return R"({"granter":")" + granter + R"(","grantee":")" + grantee +
         R"(","authorization":{"@type":"/halvoro.authz.v1beta1.GenericAuthorization",)"
         R"("msg":"/halvoro.bank.v1beta1.MsgSend"})" + extra + "}";
}

TEST(AuthzConcurrency, QueriesWhileBlocksPrune) {
  const at::Key granter = at::NewKey(1), grantee = at::NewKey(2);
  auto app = OpenMem();
  // The grantee's grant never expires; blocks 2 to 11 each find 200 queue
  // entries due (one pair each, expiring a second before the block).
  std::string section = R"("authz":{"authorization":[)" + Entry(granter.Text, grantee.Text, "");
  for (int b = 2; b <= kBlocks + 1; ++b) {
    // Block b has the time kStart + 5 * b. For b = 2 the grant expires at 1700000009, after block
    // 1 at 1700000005 and before block 2 at 1700000010.
    const std::string exp = framework::types::Time::Unix(kStart + 5 * b - 1, 0).FormatRFC3339Nano();
    for (int i = 0; i < kPerBlock; ++i) {
      // The first byte is the block and the second the index, so the 10 * 200 = 2000 grantees all
      // differ.
      framework::core::Bytes raw(20, '\x05');
      raw[0] = static_cast<char>(b);
      raw[1] = static_cast<char>(i);
      section += "," + Entry(granter.Text, framework::types::AccAddress(raw).String(), R"(,"expiration":")" + exp + "\"");
    }
  }
  section += "]}";
  std::string state = at::FundedAppState(*app, std::vector<std::string>{granter.Text, grantee.Text});
  const auto from = state.find("\"authz\":");
  ASSERT_NE(from, std::string::npos);
  // The default section is taken to end at the first brace after its empty list; that whole span
  // is replaced.
  const auto to = state.find('}', state.find("[]", from)) + 1;
  state.replace(from, to - from, section);
  olvenar::aci::RequestInitChain init;
  init.set_chain_id(kChain);
  init.set_initial_height(1);
  init.mutable_time()->set_seconds(kStart);
  init.set_app_state_bytes(state);
  ASSERT_TRUE(app->Base().InitChain(init).has_value());

  int64_t height = 0;
  auto block = [&] {
    olvenar::aci::RequestFinalizeBlock req;
    // Raises the height that the time and the hash below are computed from, so it has to come
    // first.
    req.set_height(++height);
    req.mutable_time()->set_seconds(kStart + 5 * height);
    req.set_hash(std::string(32, static_cast<char>(height)));
    auto fr = app->Base().FinalizeBlock(req);
    ASSERT_TRUE(fr.has_value()) << fr.error().Message();
    ASSERT_TRUE(app->Base().Commit().has_value());
  };
  block();  // committed state for the first queries

  auto server = framework::server::grpc::RegisterGRPCServer(app->Runtime().Base(), "127.0.0.1:0");
  ASSERT_TRUE(server.has_value()) << server.error().Message();
  const std::string target = "127.0.0.1:" + std::to_string((*server)->Port());

  std::atomic<bool> stop{false};
  std::atomic<int> ready{0}, failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    // The loop variable t is copied because it changes; the rest is shared by reference and must
    // outlive the threads.
    clients.emplace_back([&, t] {
      grpc::GenericStub stub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
      bool counted = false;
      while (!stop.load()) {
        bool ok;
        if (t % 2 == 0) {
          apb::QueryGranteeGrantsRequest req;
          req.set_grantee(grantee.Text);
          auto [st, resp] = Call<apb::QueryGranteeGrantsResponse>(stub, "GranteeGrants", req);
          // The lasting grant is the only one this grantee has, so the answer must be the same
          // before, during and after pruning.
          ok = st.ok() && resp.grants_size() == 1 && resp.grants(0).granter() == granter.Text;
        } else {
          apb::QueryGranterGrantsRequest req;
          req.set_granter(granter.Text);
          auto [st, resp] = Call<apb::QueryGranterGrantsResponse>(stub, "GranterGrants", req);
          // The total falls from 2001 to 1 as blocks run, so only the lower bound holds
          // throughout.
          ok = st.ok() && resp.pagination().total() >= 1;
        }
        if (!ok) failures.fetch_add(1);
        // Each client reports once, after its first answer, whether or not that answer was right.
        if (!counted) {
          counted = true;
          ready.fetch_add(1);
        }
      }
    });
  }
  // Waiting for a first answer from each client makes the pruning blocks overlap with live
  // queries.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (ready.load() < kClients && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(ready.load(), kClients);

  // These are blocks 2 to 11, the ones the expiry times were computed for.
  for (int b = 0; b < kBlocks; ++b) block();
  stop.store(true);
  for (auto& t : clients) t.join();

  // Every expiring grant is gone; the grantee's remains.
  grpc::GenericStub stub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
  apb::QueryGranterGrantsRequest req;
  req.set_granter(granter.Text);
  // Sent after the clients are joined and the last block is committed. The result is checked only
  // after Stop, so a failed check does not leave the server running.
  auto [st, resp] = Call<apb::QueryGranterGrantsResponse>(stub, "GranterGrants", req);
  (*server)->Stop();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(st.ok()) << st.error_message();
  // 2001 grants less the 2000 that expired leaves 1.
  EXPECT_EQ(resp.pagination().total(), 1u);
}

}  // namespace
}  // namespace app::authz_concurrency
