// The start command's task group: long-running tasks started together over
// one shared cancellable context. The first task that fails cancels the
// context (so the others stop) and its error is the group's; Wait joins
// every task. Each task runs on its own thread.
#ifndef FRAMEWORK_SERVER_START_TASK_GROUP_H_
#define FRAMEWORK_SERVER_START_TASK_GROUP_H_

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/server/start_grpc.h"

namespace framework::server::start {

class TaskGroup {
 public:
  // The group's context is cancelled with `parent`, on the first task
  // error, and when Wait returns.
  explicit TaskGroup(core::RequestContextRef parent);
  // Cancels and joins what still runs; the error is dropped.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `task` on its own thread. A task added once Wait has returned
  // does not run: nothing would join it.
  void Go(std::function<errors::Error()> task);
  // Go as the servers' TaskAdder.
  TaskAdder Adder();
  const core::RequestContextRef& Ctx() const { return ctx_; }
  // Cancels the group's context: the tasks are asked to end.
  void Cancel() { cancel_(); }
  // Joins every task (those added while waiting too), cancels the context
  // and returns the first error, or none.
  errors::Error Wait();

 private:
  core::RequestContextRef ctx_;
  core::CancelFunc cancel_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
  errors::Error first_;
  bool waited_ = false;
};

}  // namespace framework::server::start

#endif  // FRAMEWORK_SERVER_START_TASK_GROUP_H_
