#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "engine/aci/server/server.h"
#include "engine/aci/server/testutil_test.h"
#include "framework/core/blocked_test.h"
#include "engine/aci/testapp/testapp.h"
#include "engine/db/memdb.h"
#include "engine/db/testutil_test.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::server {
namespace {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;
namespace log = ::engine::libs::log;
using namespace std::chrono_literals;
using testing::Peer;
using testing::WaitFor;

using App = testing::CountingApp;

class ACISocketServer : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>();
    server_ = NewSocketServer("unix://" + dir_.path() + "/aci.sock", app_);
    server_->SetLogger(log::NewOVJSONLogger(logs_));
    ASSERT_FALSE(server_->Start());
  }
  void TearDown() override {
    if (server_->IsRunning()) {
      EXPECT_FALSE(server_->Stop());
    }
  }
  bool Logged(const std::string& text) {
    return WaitFor([&] { return logs_->Contents().find(text) != std::string::npos; });
  }

  engine::db::testing::TempDir dir_;
  std::shared_ptr<App> app_;
  std::shared_ptr<log::BufferWriter> logs_ = std::make_shared<log::BufferWriter>();
  std::shared_ptr<Server> server_;
};

pb::Request InfoRequest(const std::string& version = "") {
  pb::Request r;
  r.mutable_info()->set_version(version);
  return r;
}

pb::Request FlushRequest() {
  pb::Request r;
  r.mutable_flush();
  return r;
}

TEST(ACISocketServerKinds, NewServerByTransport) {
  struct Case {
    std::string transport;
    std::string err;
  } cases[] = {{"socket", ""}, {"grpc", ""}, {"Socket", "unknown server type Socket"}, {"", "unknown server type "},
               {"GRPC", "unknown server type GRPC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transport);
    auto s = NewServer("tcp://127.0.0.1:0", c.transport, std::make_shared<types::BaseApplication>());
    if (c.err.empty()) {
      ASSERT_TRUE(s);
      EXPECT_EQ((*s)->String(), "ACIServer");
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), c.err);
    const auto* typed = fe::As<ErrUnknownServerType>(s.error());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->ServerType, c.transport);
  }
}

TEST(ACISocketServerKinds, ListenAddresses) {
  engine::db::testing::TempDir dir;
  const std::string path = dir.path() + "/s.sock";
  auto app = std::make_shared<types::BaseApplication>();
  struct Case {
    std::string listen;
    std::string prefix;  // of the address listened on
  } cases[] = {
      {"unix://" + path, "unix://" + path},
      {"127.0.0.1:0", "tcp://127.0.0.1:"},  // no "://": tcp
      {"tcp://127.0.0.1:0", "tcp://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    auto s = NewSocketServer(c.listen, app);
    ASSERT_FALSE(s->Start());
    const std::string at = s->ListenAddr();
    EXPECT_EQ(at.rfind(c.prefix, 0), 0u) << at;
    Peer peer(at);
    ASSERT_FALSE(peer.Send(FlushRequest()));
    pb::Response r;
    ASSERT_FALSE(peer.Read(r));
    EXPECT_TRUE(r.has_flush());
    EXPECT_FALSE(s->Stop());
  }
  // The socket's path exists now: a second server cannot listen there.
  auto again = NewSocketServer("unix://" + path, app);
  Error err = again->Start();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "listen unix " + path + ": bind: address already in use");
  EXPECT_EQ(NewSocketServer("udp://127.0.0.1:0", app)->Start().Message(),
            "listen udp 127.0.0.1:0: unknown network udp");
}

TEST_F(ACISocketServer, AnswersStayBufferedUntilAFlush) {
  Peer peer(server_->ListenAddr());
  ASSERT_FALSE(peer.Send(InfoRequest()));
  EXPECT_FALSE(peer.Readable(200ms));  // the info answer is still buffered
  ASSERT_FALSE(peer.Send(FlushRequest()));
  pb::Response r;
  ASSERT_FALSE(peer.Read(r));
  EXPECT_TRUE(r.has_info());
  EXPECT_EQ(r.info().data(), "{\"size\":0}");
  ASSERT_FALSE(peer.Read(r));
  EXPECT_TRUE(r.has_flush());

  // Echo, a block and a commit, answered in order.
  pb::Request echo;
  echo.mutable_echo()->set_message("hello");
  pb::Request block;
  block.mutable_finalize_block()->set_height(1);
  block.mutable_finalize_block()->add_txs("a=1");
  block.mutable_finalize_block()->add_txs("nope");
  pb::Request commit;
  commit.mutable_commit();
  for (const auto* m : {&echo, &block, &commit}) ASSERT_FALSE(peer.Send(*m));
  ASSERT_FALSE(peer.Send(FlushRequest()));
  ASSERT_FALSE(peer.Read(r));
  EXPECT_EQ(r.echo().message(), "hello");
  ASSERT_FALSE(peer.Read(r));
  ASSERT_EQ(r.finalize_block().tx_results_size(), 2);
  EXPECT_EQ(r.finalize_block().tx_results(1).code(), 1u);
  ASSERT_FALSE(peer.Read(r));
  EXPECT_TRUE(r.has_commit());
  ASSERT_FALSE(peer.Read(r));
  EXPECT_TRUE(r.has_flush());
}

TEST_F(ACISocketServer, ExceptionsReachTheClientAndCloseOnlyTheirConnection) {
  struct Case {
    std::string name;
    pb::Request req;
    std::string text;
  } cases[] = {
      {"no alternative", pb::Request(), "unknown request from client: *types.Request"},
      {"application error", InfoRequest("fail"), "info failed"},
  };
  Peer bystander(server_->ListenAddr());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(server_->ListenAddr());
    // No flush: the exception is pushed out by itself.
    ASSERT_FALSE(peer.Send(c.req));
    pb::Response r;
    ASSERT_FALSE(peer.Read(r));
    ASSERT_TRUE(r.has_exception());
    EXPECT_EQ(r.exception().error(), c.text);
    // Then the server closes the connection.
    EXPECT_EQ(peer.Read(r), engine::libs::protoio::ErrEOF);
    EXPECT_TRUE(Logged("\"_msg\":\"Connection error\",\"err\":\"" + c.text + "\""));
  }
  // A reserved field alone is a request with no alternative too.
  {
    Peer peer(server_->ListenAddr());
    ASSERT_FALSE(peer.SendRaw(std::string("\x02\x20\x01", 3)));
    pb::Response r;
    ASSERT_FALSE(peer.Read(r));
    EXPECT_EQ(r.exception().error(), "unknown request from client: *types.Request");
  }
  // The other connection goes on.
  ASSERT_FALSE(bystander.Send(FlushRequest()));
  pb::Response r;
  ASSERT_FALSE(bystander.Read(r));
  EXPECT_TRUE(r.has_flush());
}

TEST_F(ACISocketServer, ConnectionsGetIdsInOrderAndNeverOverlapInTheApplication) {
  auto a = std::make_unique<Peer>(server_->ListenAddr());
  auto b = std::make_unique<Peer>(server_->ListenAddr());
  ASSERT_TRUE(WaitFor([&] { return server_->ConnIDs() == std::vector<int64_t>{0, 1}; }));
  auto run = [](Peer& p) {
    pb::Request check;
    check.mutable_check_tx()->set_tx("k=v");
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(p.Send(check));
    ASSERT_FALSE(p.Send(FlushRequest()));
    pb::Response r;
    for (int i = 0; i < 200; ++i) {
      ASSERT_FALSE(p.Read(r));
      ASSERT_EQ(r.check_tx().code(), 0u);
    }
    ASSERT_FALSE(p.Read(r));
    ASSERT_TRUE(r.has_flush());
  };
  std::thread ta([&] { run(*a); });
  std::thread tb([&] { run(*b); });
  ta.join();
  tb.join();
  EXPECT_FALSE(app_->overlapped.load());

  // A clean hang-up is logged and leaves the table; ids are not reused.
  a.reset();
  EXPECT_TRUE(Logged("Connection was closed by client"));
  ASSERT_TRUE(WaitFor([&] { return server_->ConnIDs() == std::vector<int64_t>{1}; }));
  Peer c(server_->ListenAddr());
  EXPECT_TRUE(WaitFor([&] { return server_->ConnIDs() == std::vector<int64_t>{1, 2}; }));
}

TEST_F(ACISocketServer, AThrowingApplicationClosesItsConnectionWithoutAnAnswer) {
  Peer peer(server_->ListenAddr());
  ASSERT_FALSE(peer.Send(InfoRequest("throw")));
  ASSERT_FALSE(peer.Send(FlushRequest()));
  pb::Response r;
  EXPECT_EQ(peer.Read(r), engine::libs::protoio::ErrEOF);
  EXPECT_TRUE(Logged("\"_msg\":\"Connection error\",\"err\":\"recovered from panic: boom\\n"));
  // The lock was let go: another connection is served.
  Peer next(server_->ListenAddr());
  ASSERT_FALSE(next.Send(InfoRequest()));
  ASSERT_FALSE(next.Send(FlushRequest()));
  ASSERT_FALSE(next.Read(r));
  EXPECT_TRUE(r.has_info());
}

TEST_F(ACISocketServer, AHugePrefixReservesNothing) {
  const uint64_t base = testing::ResetPeakResident() ? testing::ResidentBytes() : 0;
  {
    Peer hostile(server_->ListenAddr());
    ASSERT_FALSE(hostile.SendRaw(std::string("\xff\xff\xff\xff\x07", 5) + "0123456789"));
    ASSERT_TRUE(WaitFor([&] { return server_->ConnIDs().size() == 1; }));
  }
  EXPECT_TRUE(Logged("\"err\":\"error reading message: unexpected EOF\""));
  // The peak, not only what is left: a body buffer freed at the hang-up
  // would no longer show.
  EXPECT_LT(testing::PeakResidentBytes() - base, uint64_t{64} << 20);
  Peer next(server_->ListenAddr());
  ASSERT_FALSE(next.Send(FlushRequest()));
  pb::Response r;
  ASSERT_FALSE(next.Read(r));
  EXPECT_TRUE(r.has_flush());
  // Past the largest length: refused before any body byte.
  Peer over(server_->ListenAddr());
  ASSERT_FALSE(over.SendRaw(std::string("\x80\x80\x80\x80\x08", 5)));
  EXPECT_TRUE(Logged("error reading message: message exceeds max size (2147483648 > 2147483647)"));
}

TEST_F(ACISocketServer, AClientThatStopsReadingHoldsOthersOnlyUntilItLeaves) {
  // The greedy client sends large echoes and reads nothing: the server's
  // writer stalls on the socket, its answer queue fills, and its reader
  // waits with the application lock held.
  auto greedy = std::make_unique<Peer>(server_->ListenAddr());
  std::atomic<int> sent{0};
  framework::core::testing::PublishedID flooding{0};
  std::thread flood([&] {
    flooding = framework::core::testing::ThreadID();
    pb::Request echo;
    echo.mutable_echo()->set_message(std::string(16 << 10, 'x'));
    for (int i = 0; i < 4000; ++i) {
      if (greedy->Send(echo)) return;  // the socket was shut down
      sent.fetch_add(1);
    }
  });
  // Stuck once the server stops reading it: its reader waits on the full
  // queue, and the flood sleeps in a send that no longer moves.
  ASSERT_TRUE(WaitFor([&] {
    const int before = sent.load();
    if (before <= 1000 || !framework::core::testing::Asleep(flooding)) return false;
    std::this_thread::sleep_for(200ms);
    return sent.load() == before && framework::core::testing::Asleep(flooding);
  }));
  Peer other(server_->ListenAddr());
  ASSERT_FALSE(other.Send(InfoRequest()));
  ASSERT_FALSE(other.Send(FlushRequest()));
  // Held up meanwhile (the price of one lock for all connections)...
  EXPECT_FALSE(other.Readable(300ms));
  // ...but not for ever: the greedy client leaves, and the others go on.
  greedy->ShutdownBoth();
  flood.join();
  greedy.reset();
  ASSERT_TRUE(other.Readable(framework::core::testing::kWaitLimit));
  pb::Response r;
  ASSERT_FALSE(other.Read(r));
  EXPECT_TRUE(r.has_info());
}

TEST_F(ACISocketServer, StopClosesLiveConnections) {
  Peer a(server_->ListenAddr());
  Peer b(server_->ListenAddr());
  ASSERT_TRUE(WaitFor([&] { return server_->ConnIDs().size() == 2; }));
  ASSERT_FALSE(server_->Stop());
  pb::Response r;
  EXPECT_EQ(a.Read(r), engine::libs::protoio::ErrEOF);
  EXPECT_EQ(b.Read(r), engine::libs::protoio::ErrEOF);
  EXPECT_TRUE(server_->ConnIDs().empty());
}

}  // namespace
}  // namespace engine::aci::server
