// AdaptiveMutex: a mutex that retries for a short while before it sleeps,
// for sections of a few dozen instructions that many threads take in turn
// (an index, a cache, a list's tail). A plain mutex puts each thread that
// finds it held to sleep and wakes it with a system call, which costs far
// more than the section itself. Usable wherever std::mutex is.
#ifndef FRAMEWORK_CORE_ADAPTIVE_MUTEX_H_
#define FRAMEWORK_CORE_ADAPTIVE_MUTEX_H_

#include <pthread.h>

namespace framework::core {

class AdaptiveMutex {
 public:
  AdaptiveMutex() {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_, &a);
    pthread_mutexattr_destroy(&a);
  }
  ~AdaptiveMutex() { pthread_mutex_destroy(&m_); }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() { pthread_mutex_lock(&m_); }
  bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
  void unlock() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_;
};

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_ADAPTIVE_MUTEX_H_
