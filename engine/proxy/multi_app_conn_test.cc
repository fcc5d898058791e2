/*
 * Tests the four connections as a service, mostly over in-process clients. Recorder is an
 * application that notes what reaches it and whether two calls were ever inside it together; the
 * timing tests read the results back as text from a registry of their own. Wrapped and Creator
 * stand between the service and the real local clients, so that a chosen client can fail to be
 * made, fail to start or seem to have crashed. An fe::Error is true when it holds an error and a
 * Result is true when it holds a value, so EXPECT_FALSE on an Error means success.
 */
#include "engine/proxy/multi_app_conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "engine/aci/client/local_client.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"
#include "engine/state/state.h"
#include "engine/types/header.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::proxy {
namespace {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;
namespace metrics = ::engine::libs::metrics;
namespace log = ::engine::libs::log;
using engine::aci::client::ReqRes;

const CallContext kCtx = framework::core::Background();

// Records what reaches it; Info fails, Query throws.
class Recorder final : public engine::aci::types::BaseApplication {
 public:
  Result<pb::ResponseCommit> Commit(const CallContext&, const pb::RequestCommit& req) override {
    commit_request_bytes = req.SerializeAsString();
    ++commits;
    return pb::ResponseCommit();
  }
  Result<pb::ResponseInfo> Info(const CallContext&, const pb::RequestInfo&) override {
    return fe::Fail(fe::New("no info"));
  }
  Result<pb::ResponseQuery> Query(const CallContext&, const pb::RequestQuery&) override {
    throw fe::Panic("query panicked");
  }
  // `inside` counts the calls now in FinalizeBlock or CheckTx. A second call entering before the
  // first has left sees 2 and sets `overlapped`, which is never cleared, so one overlap at any
  // moment shows at the end of the test.
  Result<pb::ResponseFinalizeBlock> FinalizeBlock(const CallContext& ctx, const pb::RequestFinalizeBlock& req) override {
    const int now = inside.fetch_add(1) + 1;
    if (now > 1) overlapped = true;
    auto r = BaseApplication::FinalizeBlock(ctx, req);
    inside.fetch_sub(1);
    return r;
  }
  Result<pb::ResponseCheckTx> CheckTx(const CallContext&, const pb::RequestCheckTx&) override {
    const int now = inside.fetch_add(1) + 1;
    if (now > 1) overlapped = true;
    inside.fetch_sub(1);
    return pb::ResponseCheckTx();
  }

  // An empty request serializes to an empty string, so the start value has to differ from that for
  // the test to see that Commit was reached.
  std::string commit_request_bytes = "unset";
  int commits = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
};

// The exposition's lines that start with `prefix`.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// Gives a whole exposition line, labels in the registered order: the caller's chain_id, then
// method, then type.
std::string CountLine(const std::string& method, const std::string& type, int n) {
  return "zarvik_aci_connection_method_timing_seconds_count{chain_id=\"test-chain\",method=\"" + method +
         "\",type=\"" + type + "\"} " + std::to_string(n);
}

// A failed start is recorded as a test failure but does not end the test, and the service is
// returned all the same.
std::shared_ptr<AppConns> Started(std::shared_ptr<engine::aci::types::Application> app, std::shared_ptr<Metrics> m) {
  auto conns = NewAppConns(NewLocalClientCreator(std::move(app)), std::move(m));
  EXPECT_FALSE(conns->Start());
  return conns;
}

// Each case makes one call and then looks for its own series. check_tx appears twice, once for
// each type, and the two must be counted apart.
TEST(AppConns, EveryCallIsTimedUnderItsMethodAndKind) {
  metrics::Registry reg;
  auto app = std::make_shared<Recorder>();
  auto conns = Started(app, PrometheusMetrics("zarvik", {"chain_id", "test-chain"}, reg));
  auto cons = conns->Consensus();
  auto mem = conns->Mempool();
  auto q = conns->Query();
  auto snap = conns->Snapshot();
  mem->SetResponseCallback([](const pb::Request&, const pb::Response&) {});

  struct Case {
    std::string method;
    std::string type;
    std::function<void()> call;
  } cases[] = {
      {"init_chain", "sync", [&] { (void)cons->InitChain(kCtx, {}); }},
      {"prepare_proposal", "sync", [&] { (void)cons->PrepareProposal(kCtx, {}); }},
      {"process_proposal", "sync", [&] { (void)cons->ProcessProposal(kCtx, {}); }},
      {"extend_vote", "sync", [&] { (void)cons->ExtendVote(kCtx, {}); }},
      {"verify_vote_extension", "sync", [&] { (void)cons->VerifyVoteExtension(kCtx, {}); }},
      {"finalize_block", "sync", [&] { (void)cons->FinalizeBlock(kCtx, {}); }},
      {"commit", "sync", [&] { (void)cons->Commit(kCtx); }},
      {"flush", "sync", [&] { (void)mem->Flush(kCtx); }},
      {"check_tx", "sync", [&] { (void)mem->CheckTx(kCtx, {}); }},
      {"check_tx", "async", [&] { (void)mem->CheckTxAsync(kCtx, {}); }},
      {"insert_tx", "sync", [&] { (void)mem->InsertTx(kCtx, {}); }},
      {"reap_txs", "sync", [&] { (void)mem->ReapTxs(kCtx, {}); }},
      {"echo", "sync", [&] { (void)q->Echo(kCtx, "x"); }},
      // A failing call and a throwing one are timed too.
      {"info", "sync", [&] { EXPECT_FALSE(q->Info(kCtx, RequestInfo())); }},
      {"query", "sync", [&] { EXPECT_THROW((void)q->Query(kCtx, {}), fe::Panic); }},
      {"list_snapshots", "sync", [&] { (void)snap->ListSnapshots(kCtx, {}); }},
      {"offer_snapshot", "sync", [&] { (void)snap->OfferSnapshot(kCtx, {}); }},
      {"load_snapshot_chunk", "sync", [&] { (void)snap->LoadSnapshotChunk(kCtx, {}); }},
      {"apply_snapshot_chunk", "sync", [&] { (void)snap->ApplySnapshotChunk(kCtx, {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.type);
    // The line is built with count 0 and its last character cut off, leaving a prefix that ends in
    // a space and matches any count. Comparing the whole result with one line ending in 1 then
    // fails if the call was missed, timed twice or put under another label.
    const std::string prefix = CountLine(c.method, c.type, 0);
    const std::string series = prefix.substr(0, prefix.size() - 1);
    c.call();
    EXPECT_EQ(Lines(reg.Gather(), series), std::vector<std::string>{series + "1"});
  }
  // Error and SetResponseCallback are not timed: nothing else appeared.
  EXPECT_FALSE(cons->Error());
  EXPECT_FALSE(mem->Error());
  EXPECT_FALSE(q->Error());
  EXPECT_FALSE(snap->Error());
  // One series for each case and no more: 19 in all. A call timed under an unexpected label as
  // well as its own would add a line here.
  EXPECT_EQ(Lines(reg.Gather(), "zarvik_aci_connection_method_timing_seconds_count").size(), std::size(cases));

  // Commit reaches the application with an empty request.
  EXPECT_EQ(app->commits, 1);
  EXPECT_EQ(app->commit_request_bytes, "");
  EXPECT_FALSE(conns->Stop());
}

TEST(AppConns, Exposition) {
  metrics::Registry reg;
  auto conns = Started(std::make_shared<Recorder>(), PrometheusMetrics("zarvik", {"chain_id", "test-chain"}, reg));
  ASSERT_TRUE(conns->Consensus()->FinalizeBlock(kCtx, {}));
  const std::string text = reg.Gather();
  // Left without its closing brace: the bucket lines go on with the le label, and the count line
  // closes it with "} 1".
  const std::string s = "{chain_id=\"test-chain\",method=\"finalize_block\",type=\"sync\"";
  std::vector<std::string> want = {
      "# HELP zarvik_aci_connection_method_timing_seconds Timing for each ACI method.",
      "# TYPE zarvik_aci_connection_method_timing_seconds histogram",
  };
  EXPECT_EQ(Lines(text, "# "), want);
  // The buckets' bounds are fixed; which one a call lands in depends on the
  // machine (an unoptimised or sanitized build is slower), so the counts are
  // only checked to be cumulative, ending in the one call.
  const std::vector<std::string> got = Lines(text, "zarvik_aci_connection_method_timing_seconds_bucket" + s);
  const char* const bounds[] = {"0.0001", "0.0004", "0.002", "0.009", "0.02", "0.1", "0.65", "2", "6", "25", "+Inf"};
  // This has to be an ASSERT, since the loop below indexes `bounds` by the position in `got`.
  // There are eleven entries, the ten configured bounds and +Inf.
  ASSERT_EQ(got.size(), std::size(bounds));
  int previous = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string head = "zarvik_aci_connection_method_timing_seconds_bucket" + s + ",le=\"" + bounds[i] + "\"} ";
    ASSERT_TRUE(got[i].starts_with(head)) << got[i];
    const std::string count = got[i].substr(head.size());
    // With the count known to be a single digit, taking its first character as the number below is
    // exact.
    ASSERT_TRUE(count == "0" || count == "1") << got[i];
    // Buckets are cumulative, so the counts may run 0, 0, 1, 1 but never drop from 1 back to 0.
    EXPECT_GE(count[0] - '0', previous) << got[i];
    previous = count[0] - '0';
  }
  // The last bucket is +Inf, which takes in every observation however slow the call was.
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(Lines(text, "zarvik_aci_connection_method_timing_seconds_count" + s),
            std::vector<std::string>{"zarvik_aci_connection_method_timing_seconds_count" + s + "} 1"});

  // An odd label list binds "unknown" to its last name; the no-op metrics
  // record nothing anywhere.
  metrics::Registry odd;
  // The Metrics object is a temporary that is gone after this statement, yet the series is still
  // found in the registry on the next one.
  PrometheusMetrics("ns", {"chain_id"}, odd)->MethodTimingSeconds->With({"method", "m", "type", "t"})->Observe(1);
  EXPECT_EQ(Lines(odd.Gather(), "ns_aci_connection_method_timing_seconds_count"),
            std::vector<std::string>{
                "ns_aci_connection_method_timing_seconds_count{chain_id=\"unknown\",method=\"m\",type=\"t\"} 1"});
  auto nop = Started(std::make_shared<Recorder>(), NopMetrics());
  ASSERT_TRUE(nop->Consensus()->FinalizeBlock(kCtx, {}));
  EXPECT_FALSE(nop->Stop());
  EXPECT_FALSE(conns->Stop());
}

// A client around an in-process one whose start may fail and whose Error
// may be set.
class Wrapped final : public Client {
 public:
  // Nearly everything goes straight to the inner client, Quit and Stop included, so the watchdog
  // sees the real client's stop. Error does not: it returns a field the test sets, which lets an
  // in-process client pass for one that crashed.
  explicit Wrapped(std::shared_ptr<Client> inner) : inner_(std::move(inner)) {}

  bool IsRunning() const override { return inner_->IsRunning(); }
  fe::Error OnReset() override { return inner_->OnReset(); }
  fe::Error OnStart() override { return inner_->OnStart(); }
  void OnStop() override { inner_->OnStop(); }
  framework::core::NotificationRef Quit() const override { return inner_->Quit(); }
  fe::Error Reset() override { return inner_->Reset(); }
  void SetLogger(engine::libs::log::LoggerRef logger) override { inner_->SetLogger(std::move(logger)); }
  // With start_error set, the inner client is never started, so IsRunning stays false.
  fe::Error Start() override { return start_error ? start_error : inner_->Start(); }
  fe::Error Stop() override { return inner_->Stop(); }
  std::string String() const override { return inner_->String(); }
#define QV_FORWARD(Name, field)                                                                    \
  Result<pb::Response##Name> Name(const CallContext& ctx, const pb::Request##Name& req) override { \
    return inner_->Name(ctx, req);                                                                 \
  }
  // Expands to one forwarding override for each call in the list. CheckTxAsync, Echo and Flush are
  // written out below because their signatures do not fit the macro's pattern of a request in and
  // a response out.
  QV_ACI_CALLS(QV_FORWARD)
#undef QV_FORWARD
  Result<std::shared_ptr<ReqRes>> CheckTxAsync(const CallContext& ctx, const pb::RequestCheckTx& req) override {
    return inner_->CheckTxAsync(ctx, req);
  }
  Result<pb::ResponseEcho> Echo(const CallContext& ctx, std::string_view msg) override { return inner_->Echo(ctx, msg); }
  fe::Error Flush(const CallContext& ctx) override { return inner_->Flush(ctx); }
  // The watchdog thread calls this while the test thread may be setting the field, so both sides
  // take `mu`. It is mutable because this method is const.
  fe::Error Error() const override {
    std::lock_guard lock(mu);
    return error;
  }
  void SetResponseCallback(engine::aci::client::Callback cb) override { inner_->SetResponseCallback(std::move(cb)); }

  fe::Error start_error;
  mutable std::mutex mu;
  fe::Error error;

 private:
  std::shared_ptr<Client> inner_;
};

// Hands out wrapped clients; the n-th request (from 1) may fail.
class Creator final : public ClientCreator {
 public:
  // `made` is raised before the comparisons, so requests count from 1 and the default of 0 in
  // either fail field matches none. A failed creation leaves nothing in `clients`, while a client
  // due to fail its start is listed there. The n-th client is at clients[n - 1], in the service's
  // start order.
  Result<std::shared_ptr<Client>> NewACIClient() override {
    ++made;
    if (made == fail_create_at) return fe::Fail(cause);
    auto c = std::make_shared<Wrapped>(engine::aci::client::NewLocalClient(mtx, app));
    if (made == fail_start_at) c->start_error = cause;
    clients.push_back(c);
    return std::shared_ptr<Client>(c);
  }
  int made = 0;
  int fail_create_at = 0;
  int fail_start_at = 0;
  fe::Error cause = fe::New("boom");
  // Shared by all the clients made here, as the local creator does with its own.
  std::shared_ptr<std::mutex> mtx = std::make_shared<std::mutex>();
  std::shared_ptr<engine::aci::types::Application> app = std::make_shared<engine::aci::types::BaseApplication>();
  std::vector<std::shared_ptr<Wrapped>> clients;
};

// The cases fail the first, a middle or the last step, in creation or in start. Each must give the
// exact message, keep the cause and leave nothing running.
TEST(AppConns, AStartFailureStopsTheClientsAlreadyMade) {
  struct Case {
    std::string name;
    int create_at;
    int start_at;
    std::string want;
  } cases[] = {
      {"query creation", 1, 0, "error creating ACI client (query connection): boom"},
      {"snapshot creation", 2, 0, "error creating ACI client (snapshot connection): boom"},
      {"mempool creation", 3, 0, "error creating ACI client (mempool connection): boom"},
      {"consensus start", 0, 4, "error starting ACI client (consensus connection): boom"},
      {"query start", 0, 1, "error starting ACI client (query connection): boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto creator = std::make_shared<Creator>();
    creator->fail_create_at = c.create_at;
    creator->fail_start_at = c.start_at;
    // Stays 0 because a failed start never gets as far as creating the watchdog, the only caller
    // of the kill function.
    int kills = 0;
    auto conns = NewMultiAppConn(creator, NopMetrics(), [&] {
      ++kills;
      return fe::Error();
    });
    fe::Error err = conns->Start();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    // The message alone would not show this: the original error must still be reachable through
    // the wrapper.
    EXPECT_TRUE(fe::Is(err, creator->cause));
    EXPECT_FALSE(conns->IsRunning());
    EXPECT_EQ(conns->Consensus(), nullptr);
    EXPECT_EQ(conns->Query(), nullptr);
    // Every client made before the failure stopped; the failing one never ran.
    for (const auto& client : creator->clients) {
      EXPECT_FALSE(client->IsRunning());
      // This client's inner one was neither started nor stopped, so its Quit is not expected to be
      // notified. In the "consensus start" case it is the fourth; the three before it must have
      // been.
      if (client->start_error) continue;
      EXPECT_TRUE(client->Quit()->IsNotified());
    }
    EXPECT_EQ(kills, 0);
  }
}

TEST(AppConns, StopEndsTheWatchdogQuietly) {
  auto creator = std::make_shared<Creator>();
  auto buf = std::make_shared<log::BufferWriter>();
  // A plain int is enough, though the watchdog would be the one to raise it: Stop joins that
  // thread before the count is read.
  int kills = 0;
  auto conns = NewMultiAppConn(creator, NopMetrics(), [&] {
    ++kills;
    return fe::Error();
  });
  // Has to come before Start, which derives each client's logger from the service's at that time.
  conns->SetLogger(log::NewOVJSONLogger(buf));
  ASSERT_FALSE(conns->Start());
  ASSERT_EQ(creator->clients.size(), 4u);
  ASSERT_FALSE(conns->Stop());
  for (const auto& client : creator->clients) EXPECT_TRUE(client->Quit()->IsNotified());
  EXPECT_EQ(kills, 0);
  // Covers both sources of error lines: a client that fails to stop and a watchdog that takes the
  // stop for a crash.
  EXPECT_EQ(buf->Contents().find("\"level\":\"error\""), std::string::npos) << buf->Contents();
  // The clients carry the connection's name in their lines.
  EXPECT_NE(buf->Contents().find("\"connection\":\"mempool\""), std::string::npos) << buf->Contents();
  EXPECT_NE(buf->Contents().find("\"module\":\"aci-client\""), std::string::npos);
}

// Run twice, since the watchdog logs one line more when the kill function returns an error. The
// kill function here only records the call, so the test process lives on.
TEST(AppConns, AFailedClientEndsTheProcess) {
  for (bool kill_fails : {false, true}) {
    SCOPED_TRACE(kill_fails ? "the kill fails" : "the kill works");
    auto creator = std::make_shared<Creator>();
    auto buf = std::make_shared<log::BufferWriter>();
    std::atomic<int> kills{0};
    std::promise<void> killed;
    auto conns = NewMultiAppConn(creator, NopMetrics(), [&] {
      kills.fetch_add(1);
      // A second set_value on the same promise would throw, so this also relies on the watchdog
      // calling the kill function just once.
      killed.set_value();
      return kill_fails ? fe::New("no such process") : fe::Error();
    });
    conns->SetLogger(log::NewOVJSONLogger(buf));
    ASSERT_FALSE(conns->Start());
    // The mempool client (the third made) fails and stops.
    auto mempool = creator->clients[2];
    {
      // The error must be in place before the client stops. The watchdog wakes on the stop and
      // reads Error right away, and on finding none it would return quietly and the wait below
      // would run out.
      std::lock_guard lock(mempool->mu);
      mempool->error = fe::New("socket closed");
    }
    ASSERT_FALSE(mempool->Stop());
    // Waiting here shows that the mempool's stop alone woke the watchdog. Had the service been
    // stopped at once, several clients could have quit by the time it looked, and it might have
    // picked one without an error.
    ASSERT_EQ(killed.get_future().wait_for(framework::core::testing::kWaitLimit), std::future_status::ready);
    // Joins the watchdog, so the buffer read below also holds what it logged after the promise was
    // set, namely the failed kill. Stop itself succeeds even though one client cannot be stopped
    // again.
    ASSERT_FALSE(conns->Stop());
    EXPECT_EQ(kills.load(), 1);
    const std::string lines = buf->Contents();
    EXPECT_NE(lines.find("\"_msg\":\"mempool connection terminated. Did the application crash? Please restart Zarvik\""),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("\"err\":\"socket closed\""), std::string::npos) << lines;
    // Compares two truths: the line must be there when the kill fails and absent when it works.
    EXPECT_EQ(lines.find("Failed to kill this process - please do so manually") != std::string::npos, kill_fails);
    // Stop then logs the client it cannot stop again.
    EXPECT_NE(lines.find("error while stopping mempool client"), std::string::npos);
  }
}

TEST(AppConns, RequestInfoIsTheEnginesVersions) {
  const pb::RequestInfo& info = RequestInfo();
  // The request holds its own literals, so this and the block version check below catch an engine
  // constant that changes without them.
  EXPECT_EQ(info.version(), engine::state::kSoftwareVersion);
  EXPECT_EQ(info.version(), "0.39.0");
  EXPECT_EQ(info.block_version(), engine::types::BlockProtocol);
  EXPECT_EQ(info.p2p_version(), 8u);
  EXPECT_EQ(info.aci_version(), "2.0.0");
}

// Puts two threads on each connection, so calls compete both within a connection and between
// connections for the one lock the clients share.
TEST(AppConns, FourConnectionsFromEightThreads) {
  metrics::Registry reg;
  auto app = std::make_shared<Recorder>();
  auto conns = Started(app, PrometheusMetrics("zarvik", {"chain_id", "test-chain"}, reg));
  conns->Mempool()->SetResponseCallback([](const pb::Request&, const pb::Response&) {});
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it. The rest is captured by reference, which
    // holds because every thread is joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Threads 0 and 4 use consensus, 1 and 5 the mempool, 2 and 6 the query connection, 3 and
        // 7 snapshot. A failed ASSERT returns only from its own thread's lambda; the others carry
        // on.
        switch (t % 4) {
          case 0:
            ASSERT_TRUE(conns->Consensus()->FinalizeBlock(kCtx, {}));
            break;
          case 1:
            ASSERT_TRUE(conns->Mempool()->CheckTx(kCtx, {}));
            ASSERT_TRUE(conns->Mempool()->CheckTxAsync(kCtx, {}));
            break;
          case 2:
            ASSERT_TRUE(conns->Query()->Echo(kCtx, "x"));
            ASSERT_FALSE(conns->Query()->Info(kCtx, RequestInfo()));
            break;
          default:
            ASSERT_TRUE(conns->Snapshot()->ListSnapshots(kCtx, {}));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Recorder counts FinalizeBlock and CheckTx together, so a block running alongside a transaction
  // check would show here, not just two calls of the same kind.
  EXPECT_FALSE(app->overlapped.load());
  // Two threads of 300 rounds make 600 calls, and the count must be exactly that: no observation
  // is lost when threads record at once. The count is part of the prefix, and comparing whole
  // lines rules out a longer number such as 6001.
  EXPECT_EQ(Lines(reg.Gather(), CountLine("finalize_block", "sync", 2 * kRounds)),
            std::vector<std::string>{CountLine("finalize_block", "sync", 2 * kRounds)});
  EXPECT_FALSE(conns->Stop());
}

}  // namespace
}  // namespace engine::proxy
