// Long-lived worker threads that run the parts of one job side by side:
// the commit saves its tree stores on them, so that each block does not
// pay for starting threads.
//
// Thread safety: Run is called by one thread at a time (the committing
// one); the caller's thread takes parts too and Run returns once every part
// has finished. A part must not throw.
#ifndef FRAMEWORK_STORE_ROOTMULTI_WORKERS_H_
#define FRAMEWORK_STORE_ROOTMULTI_WORKERS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace framework::store::rootmulti {

class Workers {
 public:
  // Starts the threads; fewer (down to none, when the system refuses
  // them) leave more parts to the caller.
  explicit Workers(size_t threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  size_t Size() const { return threads_.size(); }
  // Calls part(i) for every i below n, on the workers and this thread.
  void Run(size_t n, const std::function<void(size_t)>& part);

 private:
  void work();
  // Takes and runs parts of the current job while there are any; called
  // with l held, returns with it held.
  void drain(std::unique_lock<std::mutex>& l);

  std::mutex mu_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* part_ = nullptr;
  size_t parts_ = 0, next_ = 0, finished_ = 0;
  uint64_t job_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace framework::store::rootmulti

#endif  // FRAMEWORK_STORE_ROOTMULTI_WORKERS_H_
