/*
 * Runs each task on its own detached thread and gathers the outcomes through two paths: a slot per
 * task for the result, and one shared queue of abort flags. A thread fills its slot before it
 * posts its flag, so once Parallel has taken a flag per task, all results can be collected without
 * waiting. An abort flag ends that wait early, and slots still empty then leave OK false.
 */
#include "engine/libs/async/async.h"

#include <atomic>
#include <deque>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/errors/stack.h"

namespace engine::libs::async {

namespace errors = framework::errors;

namespace {

constexpr size_t kMaxTraceBytes = 65536;

// The shared done queue; room for one flag per task, so senders never block.
struct DoneQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<bool> flags;
  void Put(bool f) {
    std::lock_guard lk(mu);
    flags.push_back(f);
    cv.notify_one();
  }
  bool Take() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !flags.empty(); });
    bool f = flags.front();
    flags.pop_front();
    return f;
  }
};

// The size is tested after each frame is added, so the text may overshoot and is then cut to the
// limit, possibly in mid-line.
std::string ownStack() {
  std::string trace;
  for (uintptr_t pc : errors::CaptureStack(1)) {
    errors::Frame f = errors::Symbolize(pc);
    trace += fmt::format("{}\n\t{}:{}\n", f.function, f.file, f.line);
    if (trace.size() >= kMaxTraceBytes) {
      trace.resize(kMaxTraceBytes);
      break;
    }
  }
  return trace;
}

// Rethrowing is how the type behind the exception_ptr is recovered; a thrown object of neither
// listed type, such as an int, gets the fixed text.
std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const errors::Panic& p) {
    return p.text();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void TaskResultCh::SendAndClose(TaskResult r) {
  std::lock_guard lk(mu_);
  slot_ = std::move(r);
  closed_ = true;
  cv_.notify_all();
}

std::optional<TaskResult> TaskResultCh::Receive() {
  std::unique_lock lk(mu_);
  // Waits on closed_ rather than on slot_, so a second Receive returns nullopt instead of blocking
  // for good.
  cv_.wait(lk, [&] { return closed_; });
  std::optional<TaskResult> r = std::move(slot_);
  // A moved-from optional still counts as holding a value, so without the reset the result could
  // be taken twice.
  slot_.reset();
  return r;
}

std::optional<TaskResult> TaskResultCh::TryReceive() {
  std::lock_guard lk(mu_);
  std::optional<TaskResult> r = std::move(slot_);
  slot_.reset();
  return r;
}

bool TaskResultCh::ReceiveFor(std::chrono::nanoseconds timeout, TaskResult* out) {
  std::unique_lock lk(mu_);
  // False means either that the time ran out or that the result was already taken; *out is
  // untouched in both cases.
  if (!cv_.wait_for(lk, timeout, [&] { return closed_; }) || !slot_) return false;
  *out = std::move(*slot_);
  slot_.reset();
  return true;
}

Error TaskResultSet::FirstError() const {
  for (const auto& r : results) {
    if (r.OK && r.result.Error) return r.result.Error;
  }
  return Error();
}

std::any TaskResultSet::FirstValue() const {
  for (const auto& r : results) {
    if (r.OK && r.result.Value.has_value()) return r.result.Value;
  }
  return {};
}

std::optional<TaskResult> TaskResultSet::LatestResult(size_t i) const {
  if (i >= results.size() || !results[i].OK) return std::nullopt;
  return results[i].result;
}

std::pair<TaskResultSet, bool> Parallel(std::vector<Task> tasks) {
  const size_t n = tasks.size();
  // Shared ownership keeps the queue and the counter alive for threads still running after an
  // abort has let this call return.
  auto done = std::make_shared<DoneQueue>();
  auto failures = std::make_shared<std::atomic<int>>(0);
  TaskResultSet set;
  set.chz.reserve(n);
  for (size_t i = 0; i < n; ++i) set.chz.push_back(std::make_shared<TaskResultCh>());

  for (size_t i = 0; i < n; ++i) {
    // Each thread owns its task and shares only the queues, so it may
    // outlive this call.
    std::thread([task = std::move(tasks[i]), i, ch = set.chz[i], done, failures] {
      try {
        TaskOutcome out = task(static_cast<int>(i));
        ch->SendAndClose(TaskResult{std::move(out.value), std::move(out.err)});
        done->Put(out.abort);
      } catch (...) {
        // Counted before the flag is posted, so the load after the last Take sees every failure.
        failures->fetch_add(1);
        std::string what = describe(std::current_exception());
        ch->SendAndClose(TaskResult{std::any(), errors::Newf("panic in task {} : {}", what, ownStack())});
        // A throw is not an abort: the false flag lets the wait go on for the other tasks.
        done->Put(false);
      }
    }).detach();
  }

  bool ok = true;
  bool aborted = false;
  for (size_t i = 0; i < n; ++i) {
    if (done->Take()) {
      aborted = true;
      ok = false;
      break;
    }
  }
  if (!aborted) ok = failures->load() == 0;

  set.results.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // This empties the slot, so a collected result can no longer be received from chz. After an
    // abort it also picks up tasks that finished but whose flags were not taken.
    if (auto r = set.chz[i]->TryReceive()) set.results[i] = taskResultOK{std::move(*r), true};
  }
  return {std::move(set), ok};
}

}  // namespace engine::libs::async
