// A shared pointer that several threads read and replace in one step.
//
// A mutex rather than std::atomic<std::shared_ptr>: libstdc++ 12 releases
// that one's internal lock with relaxed order after a load, which is not a
// happens-before edge, so a reader can see the pointer before the object.
#ifndef QUORVANE_FRAMEWORK_CORE_SHARED_REF_H_
#define QUORVANE_FRAMEWORK_CORE_SHARED_REF_H_

#include <memory>
#include <mutex>

namespace framework::core {

template <typename T>
class SharedRef {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard lk(mu_);
    return p_;
  }
  // The previous object is released after the lock.
  void store(std::shared_ptr<T> p) {
    {
      std::lock_guard lk(mu_);
      p_.swap(p);
    }
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> p_;
};

}  // namespace framework::core

#endif  // QUORVANE_FRAMEWORK_CORE_SHARED_REF_H_
