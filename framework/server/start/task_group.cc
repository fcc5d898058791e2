#include "framework/server/start/task_group.h"

#include <utility>

namespace framework::server::start {

TaskGroup::TaskGroup(core::RequestContextRef parent) { std::tie(ctx_, cancel_) = core::WithCancel(std::move(parent)); }

TaskGroup::~TaskGroup() {
  cancel_();
  (void)Wait();
}

void TaskGroup::Go(std::function<errors::Error()> task) {
  std::lock_guard lock(mu_);
  if (waited_) return;
  threads_.emplace_back([this, task = std::move(task)] {
    errors::Error err = task();
    if (!err) return;
    {
      std::lock_guard lock(mu_);
      if (!first_) first_ = err;
    }
    cancel_();
  });
}

TaskAdder TaskGroup::Adder() {
  return [this](std::function<errors::Error()> task) { Go(std::move(task)); };
}

errors::Error TaskGroup::Wait() {
  // Tasks may add tasks while the earlier ones are joined: take the list
  // until it stays empty.
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(mu_);
      if (threads_.empty()) {
        waited_ = true;
        break;
      }
      batch.swap(threads_);
    }
    for (auto& t : batch) t.join();
  }
  cancel_();
  std::lock_guard lock(mu_);
  return first_;
}

}  // namespace framework::server::start
