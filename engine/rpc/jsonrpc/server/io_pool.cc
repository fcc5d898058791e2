#include "engine/rpc/jsonrpc/server/io_pool.h"

#include <algorithm>

namespace engine::rpc::jsonrpc::server {

namespace asio = boost::asio;

namespace {

// How often the watchdog looks, and how long a spare waits at a time
// before checking whether the route it covers for has ended.
constexpr std::chrono::milliseconds kWatchPeriod{1};
constexpr std::chrono::milliseconds kSparePoll{2};

}  // namespace

thread_local IOPool::Slot* IOPool::tls_slot_ = nullptr;

int64_t IOPool::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

IOPool::IOPool(unsigned threads, size_t spares)
    : next_spare_slot_(std::max(threads, 1u)), spares_(std::max<size_t>(spares, 1)) {
  threads = std::max(threads, 1u);
  for (size_t i = 0; i < threads + std::max<size_t>(spares, 1); ++i) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->pool = this;
  }
  running_ = threads;
  for (unsigned i = 0; i < threads; ++i) {
    auto w = std::make_unique<Worker>();
    w->guard = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(w->ioc.get_executor());
    Slot* slot = slots_[i].get();
    slot->ioc.store(&w->ioc);
    w->thread = std::thread([this, slot, ioc = &w->ioc] {
      tls_slot_ = slot;
      ioc->run();
      tls_slot_ = nullptr;
      std::lock_guard lock(mu_);
      --running_;
      cv_.notify_all();
    });
    workers_.push_back(std::move(w));
  }
  watchdog_ = std::thread([this] { Watch(); });
}

IOPool::~IOPool() { Finish(std::chrono::seconds(5)); }

asio::any_io_executor IOPool::NewStrand() {
  const size_t i = next_worker_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
  return asio::make_strand(workers_[i]->ioc);
}

void IOPool::Watch() {
  std::unique_lock lock(mu_);
  while (!finishing_) {
    cv_.wait_for(lock, kWatchPeriod);
    const int64_t now = NowNs();
    const int64_t stall = std::chrono::duration_cast<std::chrono::nanoseconds>(kRouteStall).count();
    for (auto& s : slots_) {
      const int64_t since = s->since.load(std::memory_order_acquire);
      if (since == 0 || now - since < stall) continue;
      const uint64_t done = s->done.load(std::memory_order_acquire);
      if (done == s->rescued) continue;  // a spare already covers this route
      asio::io_context* ioc = s->ioc.load(std::memory_order_acquire);
      if (ioc == nullptr) continue;
      s->rescued = done;
      asio::post(spares_, [this, stuck = s.get(), done, ioc] { Rescue(stuck, done, ioc); });
    }
  }
}

void IOPool::Rescue(Slot* stuck, uint64_t done, asio::io_context* ioc) {
  if (tls_slot_ == nullptr) {
    // Each spare thread takes a slot of its own on its first visit; there
    // are as many slots as spare threads.
    tls_slot_ = slots_[next_spare_slot_.fetch_add(1)].get();
  }
  tls_slot_->ioc.store(ioc, std::memory_order_release);
  // A route this spare runs may itself stall; the watchdog then sends
  // another spare.
  while (stuck->done.load(std::memory_order_acquire) == done && !ioc->stopped()) ioc->run_one_for(kSparePoll);
  tls_slot_->ioc.store(nullptr, std::memory_order_release);
  // The io_context's own thread may be asleep waiting for handlers while
  // the spare held the reactor: a post from outside wakes it.
  asio::post(*ioc, [] {});
}

void IOPool::Finish(std::chrono::milliseconds grace) {
  if (finished_) return;
  finished_ = true;
  for (auto& w : workers_) w->guard.reset();
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, grace, [&] { return running_ == 0; })) {
      lock.unlock();
      for (auto& w : workers_) w->ioc.stop();
    }
  }
  for (auto& w : workers_) w->thread.join();
  // Spares still covering end with their io_context.
  for (auto& w : workers_) w->ioc.stop();
  spares_.join();
  {
    std::lock_guard lock(mu_);
    finishing_ = true;
  }
  cv_.notify_all();
  watchdog_.join();
}

}  // namespace engine::rpc::jsonrpc::server
