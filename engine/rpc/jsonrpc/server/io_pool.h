// Where the server's connections run. Each I/O thread has an io_context of
// its own, so every step of one request (read, handler, route function,
// write) stays on one thread: handing a request to another thread and back
// costs two wake-ups, several times what the whole loopback exchange costs.
//
// Route functions therefore run on their connection's thread. One that runs
// longer than kRouteStall (a commit broadcast waiting for its block) would
// stall the other connections of that thread, so a watchdog lends the
// thread's io_context a spare thread for as long as that route runs. Each
// connection has its own strand, so the two threads never run one
// connection's handlers at once. Only when every spare is held by a slow
// route do further slow routes stall their neighbours.
//
// Included by the server's .cc files only.
#ifndef ENGINE_RPC_JSONRPC_SERVER_IO_POOL_H_
#define ENGINE_RPC_JSONRPC_SERVER_IO_POOL_H_

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine::rpc::jsonrpc::server {

class IOPool {
 public:
  // How long a route may hold its thread before a spare takes over the
  // thread's other connections.
  static constexpr std::chrono::milliseconds kRouteStall{2};

  // `threads` I/O threads (at least one) and `spares` spare threads for
  // slow routes; all start at once.
  IOPool(unsigned threads, size_t spares);
  // Stop() then waits for every thread.
  ~IOPool();
  IOPool(const IOPool&) = delete;
  IOPool& operator=(const IOPool&) = delete;

  // A new strand on the next I/O thread, round-robin: one per connection.
  boost::asio::any_io_executor NewStrand();

  // Runs `f` on the calling thread, marked as a route: if it runs past
  // kRouteStall, a spare thread serves this thread's io_context until it
  // returns. Any thread; off the pool's threads it just calls `f`.
  template <typename F>
  void RunRoute(F&& f) {
    Slot* s = tls_slot_;
    if (s == nullptr || s->pool != this) {
      f();
      return;
    }
    struct End {
      Slot* s;
      ~End() {
        s->done.fetch_add(1, std::memory_order_release);
        s->since.store(0, std::memory_order_release);
      }
    } end{s};
    s->since.store(NowNs(), std::memory_order_release);
    f();
  }

  // Lets the I/O threads end once their io_contexts run out of work; after
  // `grace` what is still pending is dropped. Then waits for every thread.
  // Idempotent.
  void Finish(std::chrono::milliseconds grace);

 private:
  // What the watchdog knows of one thread.
  struct Slot {
    IOPool* pool = nullptr;
    std::atomic<int64_t> since{0};        // steady ns when its route began; 0: none running
    std::atomic<uint64_t> done{0};        // routes finished
    std::atomic<boost::asio::io_context*> ioc{nullptr};  // what the thread serves
    uint64_t rescued = UINT64_MAX;        // watchdog only: the `done` count last rescued
  };
  struct Worker {
    boost::asio::io_context ioc{1};  // one thread runs it, but for a spare's visits
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::thread thread;
  };

  static int64_t NowNs();
  void Watch();
  void Rescue(Slot* stuck, uint64_t done, boost::asio::io_context* ioc);

  static thread_local Slot* tls_slot_;

  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Slot>> slots_;  // the I/O threads', then the spares'
  std::atomic<size_t> next_worker_{0};
  std::atomic<size_t> next_spare_slot_;
  boost::asio::thread_pool spares_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool finishing_ = false;
  unsigned running_ = 0;  // I/O threads still in their run loop
  std::thread watchdog_;
  bool finished_ = false;
};

}  // namespace engine::rpc::jsonrpc::server

#endif  // ENGINE_RPC_JSONRPC_SERVER_IO_POOL_H_
