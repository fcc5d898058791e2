#include "framework/store/snapshots/task_group.h"

#include <utility>

namespace framework::store::snapshots {

void TaskGroup::Go(std::function<void()> fn) {
  std::list<Task> finished;
  std::lock_guard lk(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  for (auto& t : finished) t.thread.join();  // already ended: returns at once
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([fn = std::move(fn), done] {
                          // The tasks turn their own failures into errors; an
                          // exception that still escapes must not end the process.
                          try {
                            fn();
                          } catch (...) {
                          }
                          done->store(true);
                        }),
                        done});
}

void TaskGroup::Wait() {
  for (;;) {
    std::list<Task> all;
    {
      std::lock_guard lk(mu_);
      if (tasks_.empty()) return;
      all.swap(tasks_);
    }
    for (auto& t : all) t.thread.join();
  }
}

}  // namespace framework::store::snapshots
