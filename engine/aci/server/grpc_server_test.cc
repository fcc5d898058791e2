#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <thread>

#include "engine/aci/server/server.h"
#include "engine/aci/server/testutil_test.h"
#include "engine/db/testutil_test.h"
#include "olvenar/aci/types.grpc.pb.h"

#if defined(__SANITIZE_THREAD__)
// Debian's gRPC and abseil are not instrumented: the memory their threads
// hand each other (buffers, slices, call state) is synchronised where
// ThreadSanitizer cannot see it. Their own copies, allocations and socket
// calls are left out; every access by our code is still checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace engine::aci::server {
namespace {

namespace pb = ::olvenar::aci;
using testing::CountingApp;

class ACIGRPCServer : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<CountingApp>();
    path_ = dir_.path() + "/aci.sock";
    server_ = NewGRPCServer("unix://" + path_, app_);
    ASSERT_FALSE(server_->Start());
  }
  void TearDown() override {
    if (server_->IsRunning()) {
      EXPECT_FALSE(server_->Stop());
    }
  }
  std::unique_ptr<pb::ACI::Stub> Stub() {
    return pb::ACI::NewStub(::grpc::CreateChannel("unix:" + path_, ::grpc::InsecureChannelCredentials()));
  }

  engine::db::testing::TempDir dir_;
  std::string path_;
  std::shared_ptr<CountingApp> app_;
  std::shared_ptr<Server> server_;
};

TEST_F(ACIGRPCServer, ServesTheCalls) {
  EXPECT_EQ(server_->ListenAddr(), "unix://" + path_);
  auto stub = Stub();
  {
    ::grpc::ClientContext ctx;
    pb::RequestEcho req;
    req.set_message("hi");
    pb::ResponseEcho resp;
    ASSERT_TRUE(stub->Echo(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.message(), "hi");
  }
  {
    ::grpc::ClientContext ctx;
    pb::ResponseFlush resp;
    ASSERT_TRUE(stub->Flush(&ctx, pb::RequestFlush(), &resp).ok());
  }
  {
    ::grpc::ClientContext ctx;
    pb::RequestFinalizeBlock req;
    req.set_height(1);
    req.add_txs("a=1");
    pb::ResponseFinalizeBlock resp;
    ASSERT_TRUE(stub->FinalizeBlock(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.tx_results_size(), 1);
    ::grpc::ClientContext cctx;
    pb::ResponseCommit commit;
    ASSERT_TRUE(stub->Commit(&cctx, pb::RequestCommit(), &commit).ok());
  }
  {
    ::grpc::ClientContext ctx;
    pb::ResponseInfo resp;
    ASSERT_TRUE(stub->Info(&ctx, pb::RequestInfo(), &resp).ok());
    EXPECT_EQ(resp.last_block_height(), 1);
  }
  // An application error fails the call with its text; a throwing
  // application too, and the next call is served.
  for (const char* how : {"fail", "throw"}) {
    SCOPED_TRACE(how);
    ::grpc::ClientContext ctx;
    pb::RequestInfo req;
    req.set_version(how);
    pb::ResponseInfo resp;
    ::grpc::Status st = stub->Info(&ctx, req, &resp);
    EXPECT_EQ(st.error_code(), ::grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(st.error_message(), std::string(how) == "fail" ? "info failed" : "recovered from panic: boom");
  }
  ::grpc::ClientContext ctx;
  pb::ResponseCheckTx resp;
  pb::RequestCheckTx check;
  check.set_tx("bad");
  ASSERT_TRUE(stub->CheckTx(&ctx, check, &resp).ok());
  EXPECT_EQ(resp.code(), 1u);
}

TEST_F(ACIGRPCServer, TwoClientsAtOnceNeverOverlapInTheApplication) {
  // One client finalises and commits blocks while the other asks for Info
  // (which reads what Commit writes) and checks transactions: serial calls
  // in the application, and no race for ThreadSanitizer to see.
  constexpr int kBlocks = 100;
  std::thread blocks([this] {
    auto stub = Stub();
    for (int h = 1; h <= kBlocks; ++h) {
      pb::RequestFinalizeBlock block;
      block.set_height(h);
      block.add_txs("k" + std::to_string(h) + "=v");
      ::grpc::ClientContext fctx, cctx;
      pb::ResponseFinalizeBlock fresp;
      ASSERT_TRUE(stub->FinalizeBlock(&fctx, block, &fresp).ok());
      pb::ResponseCommit cresp;
      ASSERT_TRUE(stub->Commit(&cctx, pb::RequestCommit(), &cresp).ok());
    }
  });
  std::thread reads([this] {
    auto stub = Stub();
    pb::RequestCheckTx check;
    check.set_tx("k=v");
    for (int i = 0; i < 2 * kBlocks; ++i) {
      ::grpc::ClientContext ictx, cctx;
      pb::ResponseInfo info;
      ASSERT_TRUE(stub->Info(&ictx, pb::RequestInfo(), &info).ok());
      pb::ResponseCheckTx resp;
      ASSERT_TRUE(stub->CheckTx(&cctx, check, &resp).ok());
    }
  });
  blocks.join();
  reads.join();
  EXPECT_FALSE(app_->overlapped.load());
  EXPECT_EQ(app_->kv.Checks(), 2u * kBlocks);
  EXPECT_EQ(app_->kv.Height(), kBlocks);
}

TEST_F(ACIGRPCServer, ListenFailuresAndStop) {
  // The path is taken by the running server.
  auto again = NewGRPCServer("unix://" + path_, app_);
  EXPECT_EQ(again->Start().Message(), "listen unix " + path_ + ": bind: address already in use");
  auto tcp = NewGRPCServer("127.0.0.1:0", app_);
  ASSERT_FALSE(tcp->Start());
  EXPECT_EQ(tcp->ListenAddr().rfind("tcp://127.0.0.1:", 0), 0u) << tcp->ListenAddr();
  EXPECT_NE(tcp->ListenAddr(), "tcp://127.0.0.1:0");
  EXPECT_FALSE(tcp->Stop());

  ASSERT_FALSE(server_->Stop());
  auto stub = Stub();
  ::grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
  pb::ResponseFlush resp;
  EXPECT_FALSE(stub->Flush(&ctx, pb::RequestFlush(), &resp).ok());
}

}  // namespace
}  // namespace engine::aci::server
