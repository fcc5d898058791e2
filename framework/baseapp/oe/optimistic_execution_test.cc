// The optimistic executor on its own: the background run, its cancellation,
// the hash comparison and what it hands back.
#include "framework/baseapp/oe/optimistic_execution.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/baseapp/testutil_test.h"
#include "framework/errors/panic.h"

namespace framework::baseapp::oe {
namespace {

using baseapp::testing::RecordingLogger;

// Every field that FinalizeRequestFromProposal copies is filled, and the numbers differ (round 3,
// misbehaviour height 4) so that a value landing in the wrong field would show.
olvenar::aci::RequestProcessProposal Proposal(int64_t height, std::string hash) {
  olvenar::aci::RequestProcessProposal req;
  req.set_height(height);
  req.set_hash(std::move(hash));
  req.add_txs("tx-1");
  req.add_txs("tx-2");
  req.mutable_time()->set_seconds(1700000000);
  req.mutable_proposed_last_commit()->set_round(3);
  req.add_misbehavior()->set_height(4);
  req.set_next_validators_hash("nvh");
  req.set_proposer_address("proposer");
  return req;
}

// Puts the request's hash into the app hash, so a test can tell which block a result came from:
// hash "first" gives "ran first".
errors::Result<olvenar::aci::ResponseFinalizeBlock> Answer(const olvenar::aci::RequestFinalizeBlock& req) {
  olvenar::aci::ResponseFinalizeBlock res;
  res.set_app_hash("ran " + req.hash());
  return res;
}

TEST(OptimisticExecution, BuildsTheBlockFromTheProposal) {
  olvenar::aci::RequestFinalizeBlock seen;
  OptimisticExecution oe(nullptr, [&seen](const core::RequestContextRef&, const olvenar::aci::RequestFinalizeBlock& req) {
    // Written on the worker thread and read by the test only after WaitResult, whose wait on the
    // run's signal orders the two accesses.
    seen = req;
    return Answer(req);
  });
  EXPECT_FALSE(oe.Initialized());
  oe.Execute(Proposal(5, "hash"));
  EXPECT_TRUE(oe.Initialized());
  ExecResult res = oe.WaitResult();
  ASSERT_TRUE(res.Response.has_value());
  EXPECT_EQ(res.Response->app_hash(), "ran hash");
  EXPECT_FALSE(res.Err);
  EXPECT_EQ(seen.height(), 5);
  EXPECT_EQ(seen.txs_size(), 2);
  EXPECT_EQ(seen.txs(1), "tx-2");
  EXPECT_EQ(seen.decided_last_commit().round(), 3);
  EXPECT_EQ(seen.misbehavior(0).height(), 4);
  EXPECT_EQ(seen.time().seconds(), 1700000000);
  EXPECT_EQ(seen.next_validators_hash(), "nvh");
  EXPECT_EQ(seen.proposer_address(), "proposer");
  oe.Reset();
  EXPECT_FALSE(oe.Initialized());
}

TEST(OptimisticExecution, AbortsInsideTheRunAreItsError) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    // Each case throws a different kind of value, because the executor reads the text of a
    // std::exception but has only a fixed text for anything else, such as an int.
    std::string text;
  } cases[] = {
      {"engine abort", [] { throw errors::Panic(std::string("begin blocker exploded")); }, "begin blocker exploded"},
      {"standard exception", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
      {"any other value", [] { throw 42; }, "unknown value"},
  };
  for (const Case& c : cases) {
    OptimisticExecution oe(nullptr, [&c](const core::RequestContextRef&, const olvenar::aci::RequestFinalizeBlock&)
                                        -> errors::Result<olvenar::aci::ResponseFinalizeBlock> {
      c.raise();
      return olvenar::aci::ResponseFinalizeBlock();
    });
    oe.Execute(Proposal(2, "h"));
    ExecResult res = oe.WaitResult();
    EXPECT_FALSE(res.Response.has_value()) << c.name;
    EXPECT_TRUE(errors::Is(res.Err, errors::ErrPanic)) << c.name;
    // Wrapping puts the thrown text before ErrPanic's own, so "disk gone" becomes "disk gone:
    // panic".
    EXPECT_EQ(res.Err.Message(), c.text + ": panic") << c.name;
  }
}

TEST(OptimisticExecution, AbortIfNeeded) {
  // The run's hash is 32 bytes. The cases below decide on an equal one, a different one of the
  // same length, a prefix of 31 bytes and an extension to 33, so both content and length must
  // count.
  const std::string hash(32, 'a');
  struct Case {
    const char* name;
    std::string decided;
    int abort_rate;
    bool aborted;
    std::string log;
  } cases[] = {
      {"same block", hash, 0, false, ""},
      {"other hash", std::string(32, 'b'), 0, true,
       "OE aborted due to hash mismatch module=oe oe_hash=" + core::HexLower(hash) + " req_hash=" + core::HexLower(std::string(32, 'b')) + " oe_height=7 req_height=8"},
      {"a prefix of the hash", hash.substr(0, 31), 0, true,
       "OE aborted due to hash mismatch module=oe oe_hash=" + core::HexLower(hash) +
           " req_hash=" + core::HexLower(hash.substr(0, 31)) + " oe_height=7 req_height=8"},
      {"the hash and more", hash + "a", 0, true,
       "OE aborted due to hash mismatch module=oe oe_hash=" + core::HexLower(hash) +
           " req_hash=" + core::HexLower(hash + "a") + " oe_height=7 req_height=8"},
      {"abort rate 100", hash, 100, true, "OE aborted due to test abort rate module=oe"},
  };
  for (const Case& c : cases) {
    // A new logger for each case, so the error lines checked below come from this case alone.
    auto logger = std::make_shared<RecordingLogger>();
    // The run lasts until cancelled, so that an abort is seen to cancel it.
    OptimisticExecution oe(
        logger,
        [](const core::RequestContextRef& ctx, const olvenar::aci::RequestFinalizeBlock&)
            -> errors::Result<olvenar::aci::ResponseFinalizeBlock> {
          ctx->Done()->Wait();
          return errors::Fail(ctx->Err());
        },
        {WithAbortRate(c.abort_rate)});
    oe.Execute(Proposal(7, hash));
    // The run is for height 7 and the call passes 8. The "same block" case still expects false,
    // which shows that the height is only logged and the hash alone decides.
    EXPECT_EQ(oe.AbortIfNeeded(c.decided, 8), c.aborted) << c.name;
    // Where AbortIfNeeded answered false nothing has cancelled the run, and it waits for just
    // that; without this call WaitResult would never return.
    if (!c.aborted) oe.Abort();
    ExecResult res = oe.WaitResult();
    // The run returns its context's error, so seeing ErrCanceled in each case proves that the
    // cancellation reached the block function.
    EXPECT_TRUE(errors::Is(res.Err, core::ErrCanceled)) << c.name;
    const std::vector<std::string> errors_logged = logger->At(core::LogLevel::kError);
    if (c.log.empty()) {
      EXPECT_TRUE(errors_logged.empty()) << c.name;
    } else {
      EXPECT_EQ(errors_logged, std::vector<std::string>{c.log}) << c.name;
    }
  }
}

TEST(OptimisticExecution, AbortWaitsForTheRun) {
  std::atomic<bool> finished{false};
  OptimisticExecution oe(nullptr, [&finished](const core::RequestContextRef& ctx,
                                              const olvenar::aci::RequestFinalizeBlock&)
                                      -> errors::Result<olvenar::aci::ResponseFinalizeBlock> {
    ctx->Done()->Wait();
    // The delay after cancellation makes the check below meaningful: an Abort that only cancelled,
    // without waiting, would most likely return while finished is still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = true;
    return errors::Fail(ctx->Err());
  });
  oe.Abort();  // never started: nothing to wait for
  oe.Execute(Proposal(3, "x"));
  oe.Abort();
  EXPECT_TRUE(finished);
  // A new run after the abort: one task at a time, its own result.
  OptimisticExecution quick(nullptr, [](const core::RequestContextRef&, const olvenar::aci::RequestFinalizeBlock& req) {
    return Answer(req);
  });
  quick.Execute(Proposal(3, "first"));
  // This block function ignores its context, so the first run ends normally and leaves "ran first"
  // behind. The next Execute has to drop that response, or the final check would see the wrong
  // one.
  quick.Abort();
  quick.Execute(Proposal(3, "second"));
  EXPECT_EQ(quick.WaitResult().Response->app_hash(), "ran second");
}

// Compares thread ids to show where a function ran: on the caller's thread before the first block,
// on the block's own thread afterwards.
TEST(OptimisticExecution, RunOnWorkerUsesTheBlocksTaskAndPassesAbortsBack) {
  std::thread::id block_thread;
  OptimisticExecution oe(nullptr, [&block_thread](const core::RequestContextRef&,
                                                  const olvenar::aci::RequestFinalizeBlock& req) {
    block_thread = std::this_thread::get_id();
    return Answer(req);
  });
  // Before any block there is no task: the caller runs it.
  std::thread::id ran_on;
  oe.RunOnWorker([&ran_on] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  oe.Execute(Proposal(4, "h"));
  // Waiting here also makes block_thread, written by the worker, readable without a lock.
  ASSERT_TRUE(oe.WaitResult().Response.has_value());
  oe.RunOnWorker([&ran_on] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, block_thread);
  EXPECT_NE(ran_on, std::this_thread::get_id());

  try {
    // The exception crosses threads as an exception_ptr and is rethrown with its type intact. It
    // is not wrapped as a block's error is, so the text below has no ": panic" ending.
    oe.RunOnWorker([] { throw errors::Panic(std::string("store write failed")); });
    ADD_FAILURE() << "nothing rethrown";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "store write failed");
  }
  // The task goes on serving blocks afterwards.
  oe.Execute(Proposal(4, "again"));
  // The worker caught the exception inside its loop, so the same thread is still there to take
  // this job.
  EXPECT_EQ(oe.WaitResult().Response->app_hash(), "ran again");
}

}  // namespace
}  // namespace framework::baseapp::oe
