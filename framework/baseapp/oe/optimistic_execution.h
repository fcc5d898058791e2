// OptimisticExecution: runs an accepted proposal's block in a background
// task while the consensus engine still votes on it, so that FinalizeBlock
// of that block only waits for the result. A FinalizeBlock of another block
// cancels the background run and discards it.
//
// Lifecycle: never started; running (Execute started it); finished (its
// response or error stored); reset (Reset cleared the request). Execute may
// start from any state; the engine always cancels and waits for the
// previous run first (Abort), so at most one background task exists.
//
// Every abort raised inside the background run (any thrown value) is caught
// there and stored as its error, ErrPanic with the value's text: a thrown
// value leaving the task would end the process.
//
// Thread safety: all operations may be called from any thread. `mtx_`
// guards every field; the block itself runs without it. Abort and
// WaitResult wait without it.
#ifndef FRAMEWORK_BASEAPP_OE_OPTIMISTIC_EXECUTION_H_
#define FRAMEWORK_BASEAPP_OE_OPTIMISTIC_EXECUTION_H_

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/core/logger.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp::oe {

// The block execution run in the background; it observes the context's
// cancellation at its own points.
using FinalizeBlockFunc = std::function<errors::Result<olvenar::aci::ResponseFinalizeBlock>(
    const core::RequestContextRef& ctx, const olvenar::aci::RequestFinalizeBlock& req)>;

class OptimisticExecution;
using Option = std::function<void(OptimisticExecution&)>;

// Aborts that share of the runs whose hash matched (percent, 0..100).
Option WithAbortRate(int rate);

// What the background run left: its response (absent on error or while
// never run) and its error.
struct ExecResult {
  std::optional<olvenar::aci::ResponseFinalizeBlock> Response;
  errors::Error Err;
};

// The block request built from a proposal: transactions, the proposed last
// commit as the decided one, misbehaviour, hash, height, time, next
// validators hash and proposer, all copied.
olvenar::aci::RequestFinalizeBlock FinalizeRequestFromProposal(const olvenar::aci::RequestProcessProposal& req);

class OptimisticExecution {
 public:
  // The logger gets "module" = "oe"; the options are applied in order.
  OptimisticExecution(std::shared_ptr<core::Logger> logger, FinalizeBlockFunc fn,
                      const std::vector<Option>& options = {});
  // Cancels a run still going and waits for it.
  ~OptimisticExecution();
  OptimisticExecution(const OptimisticExecution&) = delete;
  OptimisticExecution& operator=(const OptimisticExecution&) = delete;

  // Whether a run has been started and not reset since.
  bool Initialized() const;
  // Starts the background run of the proposal's block.
  void Execute(const olvenar::aci::RequestProcessProposal& req);
  // True (after cancelling the run) when the run's block hash differs from
  // `hash` (bytes and length), or, with an abort rate, for that share of
  // matching runs; false otherwise.
  bool AbortIfNeeded(core::BytesView hash, int64_t height);
  // Cancels the run and waits until it has finished; nothing when never
  // started.
  void Abort();
  // Waits until the run has finished, leaving its result in place.
  void Wait() const;
  // Waits until the run has finished; hands over its response (a second
  // call answers none) and its error.
  ExecResult WaitResult();
  // Clears the request, response and error; not initialized afterwards.
  void Reset();
  // Runs `fn` on the task that runs the blocks, after any run still going,
  // and waits for it; what `fn` throws is rethrown here. Inline when no
  // block was ever run. Never call it from inside a block's run (it would
  // wait for itself). The finished block's writes are still in that
  // task's processor caches, so work over them (the working hash) runs
  // there faster than on the caller's.
  void RunOnWorker(const std::function<void()>& fn);

  void setAbortRate(int rate) { abortRate_ = rate; }

 private:
  struct StopSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    void Close();
    void Wait();
  };
  struct Job {
    std::shared_ptr<StopSignal> stop;
    core::RequestContextRef ctx;
    olvenar::aci::RequestFinalizeBlock req;
  };
  // A caller's function for the worker; the caller waits until done.
  struct Task {
    const std::function<void()>* fn = nullptr;
    std::exception_ptr thrown;
    bool done = false;
  };
  void run(Job job);
  void workerLoop();

  const FinalizeBlockFunc finalizeBlockFunc_;
  const std::shared_ptr<core::Logger> logger_;
  mutable std::mutex mtx_;
  std::shared_ptr<StopSignal> stopCh_;
  olvenar::aci::RequestFinalizeBlock request_;
  std::optional<olvenar::aci::ResponseFinalizeBlock> response_;
  errors::Error err_;
  core::CancelFunc cancelFunc_;
  bool initialized_ = false;
  int abortRate_ = 0;
  // One long-lived task runs every block in turn: the block's memory then
  // comes from, and returns to, the same thread's allocator pools, which
  // keeps the working hash after it as fast as after a run in place.
  std::mutex jobMu_;
  std::condition_variable jobCv_;
  std::optional<Job> job_;
  Task* task_ = nullptr;
  std::condition_variable taskDoneCv_;
  bool quit_ = false;
  std::thread worker_;
};

// Whether the engine has an executor.
inline bool Enabled(const OptimisticExecution* oe) { return oe != nullptr; }

}  // namespace framework::baseapp::oe

#endif  // FRAMEWORK_BASEAPP_OE_OPTIMISTIC_EXECUTION_H_
