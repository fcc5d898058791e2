// Background tasks that can always be joined: every task started through a
// TaskGroup is joined by Wait or by the group's destructor. Finished tasks
// are reaped when the next one starts, so a long-lived group holds only the
// tasks still running.
//
// Thread safety: Go and Wait may be called from any thread, but not from a
// task of the same group (it would join itself).
#ifndef FRAMEWORK_STORE_SNAPSHOTS_TASK_GROUP_H_
#define FRAMEWORK_STORE_SNAPSHOTS_TASK_GROUP_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace framework::store::snapshots {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  void Go(std::function<void()> fn);
  // Joins every task started so far.
  void Wait();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace framework::store::snapshots

#endif  // FRAMEWORK_STORE_SNAPSHOTS_TASK_GROUP_H_
