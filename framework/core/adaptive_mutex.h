// AdaptiveMutex: a mutex that retries for a short while before it sleeps,
// for sections of a few dozen instructions that many threads take in turn
// (an index, a cache, a list's tail). A plain mutex puts each thread that
// finds it held to sleep and wakes it with a system call, which costs far
// more than the section itself. Usable wherever std::mutex is.
//
// LockSpinning gives the same to a plain mutex at the places where it
// guards such sections (std::mutex::native_handle()).
#ifndef FRAMEWORK_CORE_ADAPTIVE_MUTEX_H_
#define FRAMEWORK_CORE_ADAPTIVE_MUTEX_H_

#include <pthread.h>

namespace framework::core {

// Takes `m`: while it is held, watches it for a bounded while (a few
// microseconds) before sleeping on it. The watch only reads, so that the
// holder keeps its cache line until it lets go; the library's own adaptive
// spin is far shorter and starts from nothing for every new mutex.
inline void LockSpinning(pthread_mutex_t* m) {
  if (pthread_mutex_trylock(m) == 0) return;
  for (int i = 0; i < 256; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
#ifdef __GLIBC__
    if (__atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) != 0) continue;
#endif
    if (pthread_mutex_trylock(m) == 0) return;
  }
  pthread_mutex_lock(m);
}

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

  void lock() { LockSpinning(&m_); }
  bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
  // Whether it was held when looked at (a hint, for a watch that only
  // reads; false where that cannot be seen).
  bool LooksHeld() const {
#ifdef __GLIBC__
    return __atomic_load_n(&m_.__data.__lock, __ATOMIC_RELAXED) != 0;
#else
    return false;
#endif
  }
  void unlock() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_;
};

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_ADAPTIVE_MUTEX_H_
