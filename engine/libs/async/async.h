// Parallel: runs a handful of tasks at once, each on its own thread, and
// collects what each produced.
//
// Parallel returns when every task has finished or as soon as one asks to
// abort. Nothing is cancelled: after an abort the other tasks run to their
// end in the background, owning everything they touch (their results land
// in slots the returned set shares), and are never blocked. A task that
// throws fails alone: its result's error reads "panic in task <what> :
// <the thread's stack>" and sits at the task's position in the set.
#ifndef ENGINE_LIBS_ASYNC_ASYNC_H_
#define ENGINE_LIBS_ASYNC_ASYNC_H_

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "framework/errors/errors.h"

namespace engine::libs::async {

using framework::errors::Error;

struct TaskResult {
  std::any Value;  // empty: no value
  framework::errors::Error Error;
};

// What a task returns: its value (or none), the abort flag and its error.
struct TaskOutcome {
  std::any value;
  bool abort = false;
  framework::errors::Error err;
};

using Task = std::function<TaskOutcome(int index)>;

// The receiving end of one task's result queue: at most one result, then
// closed.
class TaskResultCh {
 public:
  // Blocks until the result arrives; it can be taken once.
  std::optional<TaskResult> Receive();
  // Without waiting.
  std::optional<TaskResult> TryReceive();
  bool ReceiveFor(std::chrono::nanoseconds timeout, TaskResult* out);

  // Task side.
  void SendAndClose(TaskResult r);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<TaskResult> slot_;
  bool closed_ = false;
};

struct taskResultOK {
  TaskResult result;
  bool OK = false;
};

class TaskResultSet {
 public:
  // The queues, one per task in task order; a late task's result can still
  // be received from them.
  std::vector<std::shared_ptr<TaskResultCh>> chz;
  std::vector<taskResultOK> results;

  // The error of the lowest-indexed collected result that has one.
  Error FirstError() const;
  // The value of the lowest-indexed collected result that has one.
  std::any FirstValue() const;
  // The collected result of task i, or nullopt.
  std::optional<TaskResult> LatestResult(size_t i) const;
};

// ok is true when no task asked to abort and none threw.
std::pair<TaskResultSet, bool> Parallel(std::vector<Task> tasks);

}  // namespace engine::libs::async

#endif  // ENGINE_LIBS_ASYNC_ASYNC_H_
