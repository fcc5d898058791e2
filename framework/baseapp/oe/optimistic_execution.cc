/*
 * Passes a proposal's block to a single worker thread and hands the outcome to whichever caller
 * waits for it. Execute copies the request into a Job, workerLoop picks it up, and run stores the
 * response or error before closing that run's StopSignal, on which Abort, Wait and WaitResult
 * block. mtx_ covers the request, result and cancel function, while jobMu_ covers the slots that
 * feed the worker. A StopSignal must not be waited on with mtx_ held, because run needs that lock
 * to finish.
 */
#include "framework/baseapp/oe/optimistic_execution.h"

#include <chrono>
#include <random>
#include <utility>

#include "engine/types/params.h"
#include "framework/core/time.h"

namespace framework::baseapp::oe {

namespace {

std::string ValueText(const std::exception_ptr& value) {
  try {
    std::rethrow_exception(value);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown value";
}

}  // namespace

Option WithAbortRate(int rate) {
  return [rate](OptimisticExecution& oe) { oe.setAbortRate(rate); };
}

olvenar::aci::RequestFinalizeBlock FinalizeRequestFromProposal(const olvenar::aci::RequestProcessProposal& req) {
  olvenar::aci::RequestFinalizeBlock out;
  *out.mutable_txs() = req.txs();
  *out.mutable_decided_last_commit() = req.proposed_last_commit();
  *out.mutable_misbehavior() = req.misbehavior();
  out.set_hash(req.hash());
  out.set_height(req.height());
  // Calling mutable_time() would create the field, so an absent time stays absent instead of
  // becoming a present zero.
  if (req.has_time()) *out.mutable_time() = req.time();
  out.set_next_validators_hash(req.next_validators_hash());
  out.set_proposer_address(req.proposer_address());
  return out;
}

void OptimisticExecution::StopSignal::Close() {
  {
    std::lock_guard l(mu);
    // Set under mu so that a waiter between its check and its sleep cannot miss the change. It is
    // never set back, so a later Wait returns at once.
    closed = true;
  }
  cv.notify_all();
}

void OptimisticExecution::StopSignal::Wait() {
  std::unique_lock l(mu);
  cv.wait(l, [this] { return closed; });
}

OptimisticExecution::OptimisticExecution(std::shared_ptr<core::Logger> logger, FinalizeBlockFunc fn,
                                         const std::vector<Option>& options)
    : finalizeBlockFunc_(std::move(fn)),
      logger_(logger ? logger->With({{"module", "oe"}}) : core::NewNopLogger()) {
  for (const Option& option : options) option(*this);
}

OptimisticExecution::~OptimisticExecution() {
  // Cancelling first keeps the join below short, but a block function that ignores its context
  // still holds the destructor until it returns.
  Abort();
  {
    std::lock_guard l(jobMu_);
    quit_ = true;
  }
  jobCv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool OptimisticExecution::Initialized() const {
  std::lock_guard l(mtx_);
  return initialized_;
}

void OptimisticExecution::workerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock l(jobMu_);
      jobCv_.wait(l, [this] { return quit_ || job_.has_value() || task_ != nullptr; });
      // Looked at before quit_ and job_, so a caller in RunOnWorker is not left waiting. Clearing
      // the pointer under the lock frees the slot before the function runs.
      if (task_ != nullptr) {
        Task* task = task_;
        task_ = nullptr;
        l.unlock();
        try {
          (*task->fn)();
        } catch (...) {
          task->thrown = std::current_exception();
        }
        l.lock();
        // The Task lives on the caller's stack and may be gone once the lock is released, so this
        // is its last use. All waiters are woken because some wait for done and others for a free
        // slot.
        task->done = true;
        taskDoneCv_.notify_all();
        continue;
      }
      // No job here means quit_ is set. A job queued before that is still run, so its signal gets
      // closed.
      if (!job_) return;
      job = std::move(*job_);
      job_.reset();
    }
    run(std::move(job));
  }
}

void OptimisticExecution::RunOnWorker(const std::function<void()>& fn) {
  Task task;
  task.fn = &fn;
  {
    std::unique_lock l(jobMu_);
    if (!worker_.joinable()) {
      l.unlock();
      fn();
      return;
    }
    // One task in the slot at a time: a second caller waits until the
    // worker has finished the first's.
    taskDoneCv_.wait(l, [this] { return task_ == nullptr; });
    task_ = &task;
    jobCv_.notify_all();
    taskDoneCv_.wait(l, [&task] { return task.done; });
  }
  if (task.thrown) std::rethrow_exception(task.thrown);
}

void OptimisticExecution::Execute(const olvenar::aci::RequestProcessProposal& req) {
  // One run at a time: a run still going (the engine always aborts it
  // first) is waited for.
  Wait();
  Job job;
  {
    std::lock_guard l(mtx_);
    // A closed signal stays closed, so each run needs a new one. Waiters of the earlier run keep
    // theirs alive through their own shared_ptr.
    stopCh_ = std::make_shared<StopSignal>();
    request_ = FinalizeRequestFromProposal(req);
    response_.reset();
    err_ = {};
    const core::Time time = core::Time::Unix(request_.time().seconds(), request_.time().nanos());
    logger_->Debug("OE started", {{"height", std::to_string(request_.height())},
                                  {"hash", core::HexLower(request_.hash())},
                                  {"time", time.String()}});
    auto [ctx, cancel] = core::WithCancel(core::Background());
    cancelFunc_ = std::move(cancel);
    initialized_ = true;
    job = Job{stopCh_, std::move(ctx), request_};
  }
  {
    std::lock_guard l(jobMu_);
    job_ = std::move(job);
    if (!worker_.joinable()) worker_ = std::thread(&OptimisticExecution::workerLoop, this);
  }
  jobCv_.notify_one();
}

void OptimisticExecution::run(Job job) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<olvenar::aci::ResponseFinalizeBlock> response;
  errors::Error err;
  try {
    errors::Result<olvenar::aci::ResponseFinalizeBlock> res = finalizeBlockFunc_(job.ctx, job.req);
    if (res) {
      response = std::move(*res);
    } else {
      err = res.error();
    }
  } catch (...) {
    err = errors::Wrap(errors::ErrPanic, ValueText(std::current_exception()));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  std::lock_guard l(mtx_);
  logger_->Debug("OE finished", {{"duration", engine::types::FormatDuration(elapsed.count())},
                                 {"height", std::to_string(job.req.height())},
                                 {"hash", core::HexLower(job.req.hash())}});
  // Nothing newer can have started: Execute waits for this signal first.
  response_ = std::move(response);
  err_ = std::move(err);
  // Closed last, so whoever wakes finds the response and error already stored.
  job.stop->Close();
}

bool OptimisticExecution::AbortIfNeeded(core::BytesView hash, int64_t height) {
  std::lock_guard l(mtx_);
  if (core::BytesView(request_.hash()) != hash) {
    logger_->Error("OE aborted due to hash mismatch", {{"oe_hash", core::HexLower(request_.hash())},
                                                       {"req_hash", core::HexLower(hash)},
                                                       {"oe_height", std::to_string(request_.height())},
                                                       {"req_height", std::to_string(height)}});
    if (cancelFunc_) cancelFunc_();
    return true;
  }
  if (abortRate_ > 0) {
    thread_local std::mt19937 rng{std::random_device{}()};
    // The draw is 0 to 99: a rate of 25 aborts on 0 to 24, a rate of 100 on every draw.
    if (static_cast<int>(std::uniform_int_distribution<int>(0, 99)(rng)) < abortRate_) {
      if (cancelFunc_) cancelFunc_();
      logger_->Error("OE aborted due to test abort rate");
      return true;
    }
  }
  return false;
}

void OptimisticExecution::Abort() {
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard l(mtx_);
    if (!cancelFunc_) return;
    cancelFunc_();
    stop = stopCh_;
  }
  if (stop) stop->Wait();
}

void OptimisticExecution::Wait() const {
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard l(mtx_);
    stop = stopCh_;
  }
  if (stop) stop->Wait();
}

ExecResult OptimisticExecution::WaitResult() {
  Wait();
  std::lock_guard l(mtx_);
  // The response is moved but the error is copied. A moved-from optional still counts as holding a
  // value, hence the reset below; a second call returns the same error and no response.
  ExecResult out{std::move(response_), err_};
  response_.reset();
  return out;
}

// Call it once the run has finished, since run would otherwise store its result over the cleared
// fields. The signal and cancel function stay, so a later Abort or Wait returns at once.
void OptimisticExecution::Reset() {
  std::lock_guard l(mtx_);
  request_.Clear();
  response_.reset();
  err_ = {};
  initialized_ = false;
}

}  // namespace framework::baseapp::oe
