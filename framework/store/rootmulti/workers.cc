#include "framework/store/rootmulti/workers.h"

#include <system_error>

namespace framework::store::rootmulti {

Workers::Workers(size_t threads) {
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void Workers::drain(std::unique_lock<std::mutex>& l) {
  while (part_ && next_ < parts_) {
    const auto* part = part_;
    size_t i = next_++;
    l.unlock();
    (*part)(i);
    l.lock();
    if (++finished_ == parts_) done_.notify_one();
  }
}

void Workers::work() {
  std::unique_lock<std::mutex> l(mu_);
  // Counted from construction, not from when this thread first runs: a job
  // posted before the thread got here is still joined (drain finds nothing
  // to do once it has finished).
  uint64_t seen = 0;
  for (;;) {
    wake_.wait(l, [&] { return stop_ || job_ != seen; });
    if (stop_) return;
    seen = job_;
    drain(l);
  }
}

void Workers::Run(size_t n, const std::function<void(size_t)>& part) {
  if (n == 0) return;
  std::unique_lock<std::mutex> l(mu_);
  part_ = &part;
  parts_ = n;
  next_ = 0;
  finished_ = 0;
  ++job_;
  if (!threads_.empty()) wake_.notify_all();
  drain(l);
  done_.wait(l, [&] { return finished_ == parts_; });
  part_ = nullptr;
}

}  // namespace framework::store::rootmulti
