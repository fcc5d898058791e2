#include "engine/aci/client/local_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "engine/aci/testapp/testapp.h"
#include "engine/db/memdb.h"
#include "framework/core/blocked_test.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::client {
namespace {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;
using namespace std::chrono_literals;

const CallContext kCtx = framework::core::Background();

// Counts how many calls are inside it at once, and can hold FinalizeBlock
// until released.
class Probe final : public types::BaseApplication {
 public:
  Result<pb::ResponseQuery> Query(const CallContext& ctx, const pb::RequestQuery& req) override {
    Enter e(*this);
    return BaseApplication::Query(ctx, req);
  }
  Result<pb::ResponseFinalizeBlock> FinalizeBlock(const CallContext& ctx,
                                                  const pb::RequestFinalizeBlock& req) override {
    Enter e(*this);
    if (hold) {
      entered.set_value();
      release.get_future().wait();
    }
    return BaseApplication::FinalizeBlock(ctx, req);
  }
  Result<pb::ResponseCheckTx> CheckTx(const CallContext&, const pb::RequestCheckTx& req) override {
    checks.fetch_add(1);
    if (req.tx() == "bad") return fe::Fail(kBad);
    if (req.tx() == "throw") throw fe::Panic("check panicked");
    pb::ResponseCheckTx r;
    r.set_code(static_cast<uint32_t>(req.tx().size()));
    return r;
  }
  Result<pb::ResponseInfo> Info(const CallContext&, const pb::RequestInfo&) override {
    throw fe::Panic("info panicked");
  }
  Result<pb::ResponseInsertTx> InsertTx(const CallContext&, const pb::RequestInsertTx&) override {
    return pb::ResponseInsertTx();
  }

  inline static const fe::Error kBad = fe::New("bad transaction");
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> checks{0};
  bool hold = false;
  std::promise<void> entered;
  std::promise<void> release;

 private:
  struct Enter {
    explicit Enter(Probe& p) : p(p) {
      const int now = p.inside.fetch_add(1) + 1;
      int seen = p.most.load();
      while (now > seen && !p.most.compare_exchange_weak(seen, now)) {
      }
      // Long enough for another caller to arrive inside if it could.
      std::this_thread::sleep_for(50us);
    }
    ~Enter() { p.inside.fetch_sub(1); }
    Probe& p;
  };
};

TEST(LocalClient, OneLockAcrossClientsNeverOverlapsInTheApplication) {
  // Shared lock: never two at once. Separate locks: the probe sees overlap,
  // which shows it would catch a missing lock. Each side makes at least 400
  // calls, and with a lock each goes on until the overlap is seen: on a
  // loaded machine one thread may run all of its first 400 alone.
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared lock" : "a lock each");
    auto app = std::make_shared<Probe>();
    auto mtx = shared ? std::make_shared<std::mutex>() : nullptr;
    auto query = NewLocalClient(mtx, app);
    auto consensus = NewLocalClient(mtx, app);
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> queries{0}, blocks{0};
    std::thread a([&] {
      while (!go) {
      }
      for (; !stop; queries.fetch_add(1)) ASSERT_TRUE(query->Query(kCtx, {}));
    });
    std::thread b([&] {
      while (!go) {
      }
      for (; !stop; blocks.fetch_add(1)) ASSERT_TRUE(consensus->FinalizeBlock(kCtx, {}));
    });
    go = true;
    const bool ran = framework::core::testing::WaitFor(
        [&] { return queries.load() >= 400 && blocks.load() >= 400 && (shared || app->most.load() > 1); });
    stop = true;
    a.join();
    b.join();
    EXPECT_TRUE(ran) << queries.load() << " queries, " << blocks.load() << " blocks";
    EXPECT_EQ(app->most.load() == 1, shared);
  }
}

TEST(LocalClient, LockFreeCheckTxRunsBesideAHeldFinalizeBlock) {
  auto app = std::make_shared<Probe>();
  app->hold = true;
  auto mtx = std::make_shared<std::mutex>();
  auto consensus = NewLocalClient(mtx, app);
  auto mempool = NewLocalClient(mtx, app);
  std::thread block([&] { EXPECT_TRUE(consensus->FinalizeBlock(kCtx, {})); });
  app->entered.get_future().wait();

  // Marked: answers while FinalizeBlock holds the lock.
  pb::RequestCheckTx req;
  req.set_tx("abc");
  auto free_ctx = LockFreeContext(kCtx);
  EXPECT_TRUE(IsLockFreeContext(free_ctx));
  EXPECT_TRUE(IsLockFreeContext(LockFreeContext(nullptr)));
  EXPECT_FALSE(IsLockFreeContext(kCtx));
  EXPECT_FALSE(IsLockFreeContext(nullptr));
  auto r = mempool->CheckTx(free_ctx, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code(), 3u);
  // So do InsertTx and ReapTxs.
  EXPECT_TRUE(mempool->InsertTx(kCtx, {}));
  EXPECT_TRUE(mempool->ReapTxs(kCtx, {}));

  // Unmarked: waits for the lock (asleep in the call, not through it).
  framework::core::testing::PublishedID checking{0};
  auto waiting = std::async(std::launch::async, [&] {
    checking = framework::core::testing::ThreadID();
    return mempool->CheckTx(kCtx, req);
  });
  EXPECT_TRUE(framework::core::testing::WaitUntilAsleepOr(
      checking, [&] { return waiting.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  app->release.set_value();
  EXPECT_TRUE(waiting.get());
  block.join();
}

TEST(LocalClient, LockFreeChecksOnTheTestApplicationBesideBlocksAndCommits) {
  // The application's own safety for unlocked calls, seen by ThreadSanitizer:
  // checks, inserts and reaps run while blocks are finalised and committed.
  auto app = std::make_shared<testapp::Application>(engine::db::NewMemDB());
  auto mtx = std::make_shared<std::mutex>();
  auto consensus = NewLocalClient(mtx, app);
  auto mempool = NewLocalClient(mtx, app);
  constexpr int kRounds = 300;
  std::atomic<bool> go{false}, checked{false};
  std::thread checks([&] {
    const auto free_ctx = LockFreeContext(kCtx);
    pb::RequestCheckTx ok, bad;
    ok.set_tx("k=v");
    bad.set_tx("novalue");
    pb::RequestInsertTx insert;
    insert.set_tx("p=1");
    pb::RequestReapTxs reap;
    reap.set_max_bytes(64);
    // Set however the loop ends, so that the blocks stop too.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{checked};
    while (!go.load()) {
    }
    for (int i = 0; i < kRounds; ++i) {
      auto a = mempool->CheckTx(free_ctx, ok);
      auto b = mempool->CheckTx(free_ctx, bad);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->code(), 0u);
      EXPECT_EQ(b->code(), 1u);
      ASSERT_TRUE(mempool->InsertTx(kCtx, insert));
      ASSERT_TRUE(mempool->ReapTxs(kCtx, reap));
    }
  });
  go = true;
  // Blocks at least until the checks are over.
  int64_t h = 0;
  while (!checked.load() || h < 10) {
    pb::RequestFinalizeBlock block;
    block.set_height(++h);
    block.add_txs("k" + std::to_string(h) + "=v");
    ASSERT_TRUE(consensus->FinalizeBlock(kCtx, block));
    ASSERT_TRUE(consensus->Commit(kCtx, {}));
  }
  checks.join();
  EXPECT_EQ(app->Height(), h);
  EXPECT_EQ(app->Checks(), 2u * kRounds);
}

TEST(LocalClient, ErrorsPassUnchangedAndAnExceptionReleasesTheLock) {
  auto app = std::make_shared<Probe>();
  auto mtx = std::make_shared<std::mutex>();
  auto a = NewLocalClient(mtx, app);
  auto b = NewLocalClient(mtx, app);
  pb::RequestCheckTx bad;
  bad.set_tx("bad");
  auto r = a->CheckTx(kCtx, bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fe::Is(r.error(), Probe::kBad));
  EXPECT_EQ(r.error().Message(), "bad transaction");

  EXPECT_THROW(a->Info(kCtx, {}), fe::Panic);
  // The other client is not left waiting.
  EXPECT_TRUE(b->Query(kCtx, {}));
  EXPECT_TRUE(mtx->try_lock());
  mtx->unlock();
  EXPECT_FALSE(a->Error());
}

TEST(LocalClient, CheckTxAsyncCallsTheGlobalCallbackUnderTheLockBeforeItReturns) {
  auto app = std::make_shared<Probe>();
  auto mtx = std::make_shared<std::mutex>();
  auto client = NewLocalClient(mtx, app);
  int calls = 0;
  bool locked_inside = false;
  pb::Response seen;
  client->SetResponseCallback([&](const pb::Request& req, const pb::Response& resp) {
    ++calls;
    EXPECT_EQ(req.check_tx().tx(), "abcd");
    seen = resp;
    // Another thread cannot take the shared lock now.
    std::thread([&] {
      locked_inside = !mtx->try_lock();
      if (!locked_inside) mtx->unlock();
    }).join();
  });

  pb::RequestCheckTx req;
  req.set_tx("abcd");
  auto rr = client->CheckTxAsync(kCtx, req);
  ASSERT_TRUE(rr);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(locked_inside);
  EXPECT_EQ(seen.check_tx().code(), 4u);
  EXPECT_EQ((*rr)->Request->check_tx().tx(), "abcd");
  // Delivered already: the answer can be taken without a callback.
  ASSERT_NE((*rr)->DeliveredResponse(), nullptr);
  EXPECT_EQ((*rr)->DeliveredResponse()->SerializeAsString(), seen.SerializeAsString());
  // A per-request callback given now runs at once with the same answer.
  int later = 0;
  (*rr)->SetCallback([&](const pb::Response& resp) {
    ++later;
    EXPECT_EQ(resp.SerializeAsString(), seen.SerializeAsString());
  });
  EXPECT_EQ(later, 1);

  // A failing check: the error, no record, no callback.
  pb::RequestCheckTx bad;
  bad.set_tx("bad");
  auto failed = client->CheckTxAsync(kCtx, bad);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(fe::Is(failed.error(), Probe::kBad));
  EXPECT_EQ(calls, 1);
  // A throwing check leaves the lock free.
  pb::RequestCheckTx thrower;
  thrower.set_tx("throw");
  EXPECT_THROW(client->CheckTxAsync(kCtx, thrower), fe::Panic);
  EXPECT_TRUE(mtx->try_lock());
  mtx->unlock();
  EXPECT_EQ(calls, 1);
}

// An application that prepares checks has each new one prepared before the
// lock is taken, in the caller's thread; rechecks are not prepared.
TEST(LocalClient, NewChecksArePreparedBeforeTheLock) {
  struct Preparing final : types::BaseApplication, types::CheckTxPreparer {
    explicit Preparing(std::shared_ptr<std::mutex> m) : mtx(std::move(m)) {}
    void PrepareCheckTx(const pb::RequestCheckTx& req) override {
      // Not under the lock: another caller could take it now.
      const bool free = mtx->try_lock();
      if (free) mtx->unlock();
      prepared.push_back({req.tx(), free});
    }
    Result<pb::ResponseCheckTx> CheckTx(const CallContext&, const pb::RequestCheckTx& req) override {
      checked.push_back(req.tx());
      return pb::ResponseCheckTx();
    }
    std::shared_ptr<std::mutex> mtx;
    std::vector<std::pair<std::string, bool>> prepared;
    std::vector<std::string> checked;
  };
  auto mtx = std::make_shared<std::mutex>();
  auto app = std::make_shared<Preparing>(mtx);
  auto client = NewLocalClient(mtx, app);
  pb::RequestCheckTx fresh, again;
  fresh.set_tx("a");
  again.set_tx("b");
  again.set_type(pb::RECHECK);
  ASSERT_TRUE(client->CheckTxAsync(kCtx, fresh));
  ASSERT_TRUE(client->CheckTxAsync(kCtx, again));
  fresh.set_tx("c");
  ASSERT_TRUE(client->CheckTx(kCtx, fresh));
  EXPECT_EQ(app->prepared, (std::vector<std::pair<std::string, bool>>{{"a", true}, {"c", true}}));
  EXPECT_EQ(app->checked, (std::vector<std::string>{"a", "b", "c"}));
}

// A block call waiting for the lock goes ahead of the checks that come
// after it: a stream of checks from many threads would otherwise take the
// lock each time it is let go, and hold the chain's height back. Of eight
// threads checking without pause, each has at most one check in front of a
// waiting block call (the one it started before the call came).
TEST(LocalClient, ABlockCallWaitingGoesAheadOfLaterChecks) {
  struct Busy final : types::BaseApplication {
    Result<pb::ResponseCommit> Commit(const CallContext&, const pb::RequestCommit&) override {
      aheadOfCommits.push_back(ahead);
      ahead = 0;
      return pb::ResponseCommit();
    }
    Result<pb::ResponseCheckTx> CheckTx(const CallContext&, const pb::RequestCheckTx&) override {
      if (BlockCallsWaiting(mtx) > 0) ++ahead;
      ++checks;
      // About as long as a real check's locked part.
      const auto until = std::chrono::steady_clock::now() + 20us;
      while (std::chrono::steady_clock::now() < until) {
      }
      return pb::ResponseCheckTx();
    }
    std::shared_ptr<std::mutex> mtx = std::make_shared<std::mutex>();
    std::atomic<long> checks{0};
    int ahead = 0;                  // under the lock
    std::vector<int> aheadOfCommits;  // under the lock
  };
  constexpr int kThreads = 8;
  auto app = std::make_shared<Busy>();
  auto consensus = NewLocalClient(app->mtx, app);
  auto mempool = NewLocalClient(app->mtx, app);
  std::atomic<bool> stop{false};
  std::vector<std::thread> checkers;
  for (int t = 0; t < kThreads; ++t) {
    checkers.emplace_back([&] {
      while (!stop) ASSERT_TRUE(mempool->CheckTx(kCtx, {}));
    });
  }
  for (int round = 0; round < 20; ++round) {
    const long seen = app->checks.load();
    ASSERT_TRUE(framework::core::testing::WaitFor([&] { return app->checks.load() >= seen + 50; }));
    ASSERT_TRUE(consensus->Commit(kCtx, {}));
  }
  stop = true;
  for (auto& t : checkers) t.join();
  ASSERT_EQ(app->aheadOfCommits.size(), 20u);
  for (size_t i = 0; i < app->aheadOfCommits.size(); ++i) {
    EXPECT_LE(app->aheadOfCommits[i], kThreads) << "commit " << i;
  }
  EXPECT_EQ(BlockCallsWaiting(app->mtx), 0);
}

TEST(LocalClient, ReqResDeliversOnce) {
  auto req = std::make_shared<pb::Request>();
  req->mutable_check_tx()->set_tx("t");
  auto rr = NewReqRes(req);
  EXPECT_EQ(rr->Response, nullptr);
  EXPECT_FALSE(rr->GetCallback());
  auto resp = std::make_shared<pb::Response>();
  resp->mutable_check_tx()->set_code(7);
  rr->Response = resp;
  // A response set but not delivered is not handed out: the callback to be
  // stored is still the one that gets it.
  EXPECT_EQ(rr->DeliveredResponse(), nullptr);

  std::vector<uint32_t> first;
  rr->SetCallback([&](const pb::Response& r) { first.push_back(r.check_tx().code()); });
  EXPECT_TRUE(first.empty());  // stored, not called
  EXPECT_TRUE(rr->GetCallback());
  EXPECT_EQ(rr->DeliveredResponse(), nullptr);
  rr->InvokeCallback();
  EXPECT_EQ(first, std::vector<uint32_t>{7});
  EXPECT_EQ(rr->DeliveredResponse(), resp);
  std::vector<uint32_t> second;
  rr->SetCallback([&](const pb::Response& r) { second.push_back(r.check_tx().code()); });
  EXPECT_EQ(second, std::vector<uint32_t>{7});  // called at once
  EXPECT_EQ(first.size(), 1u);
}

TEST(LocalClient, OwnCallsAndLifecycle) {
  auto app = std::make_shared<Probe>();
  auto client = NewLocalClient(nullptr, app);
  auto echo = client->Echo(kCtx, "abc");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->message(), "abc");
  EXPECT_FALSE(client->Flush(kCtx));
  EXPECT_EQ(app->checks.load(), 0);  // Echo reached nothing

  EXPECT_EQ(client->String(), "localClient");
  EXPECT_FALSE(client->IsRunning());
  EXPECT_TRUE(client->Query(kCtx, {}));  // calls work before a start
  ASSERT_FALSE(client->Start());
  EXPECT_TRUE(client->IsRunning());
  auto quit = client->Quit();
  EXPECT_FALSE(quit->IsNotified());
  ASSERT_FALSE(client->Stop());
  EXPECT_TRUE(quit->IsNotified());
  EXPECT_TRUE(client->Query(kCtx, {}));
  EXPECT_FALSE(client->Error());
}

}  // namespace
}  // namespace engine::aci::client
