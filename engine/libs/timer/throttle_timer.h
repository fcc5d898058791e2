// ThrottleTimer: once set, delivers at most one notification per period,
// however often it is set.
//
// The owner waits on Ch. A notification is delivered only to an owner that
// is waiting at the moment the period ends; otherwise it is retried one
// period later, until taken, unset or stopped. Nothing is queued. The timer
// keeps one background thread (its system timer) for its whole life.
#ifndef ENGINE_LIBS_TIMER_THROTTLE_TIMER_H_
#define ENGINE_LIBS_TIMER_THROTTLE_TIMER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace engine::libs::timer {

using Duration = std::chrono::nanoseconds;

// A notification queue of capacity 0: a send succeeds only while a receiver
// is waiting.
class Rendezvous {
 public:
  // Blocks until a notification is handed over.
  void Receive();
  // As Receive, giving up after `timeout`; true when one was handed over.
  bool ReceiveFor(Duration timeout);
  // Hands one notification to a waiting receiver; false when none waits.
  bool TrySend();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int pending_ = 0;
};

class ThrottleTimer {
 public:
  ThrottleTimer(std::string name, Duration dur);
  ~ThrottleTimer();
  ThrottleTimer(const ThrottleTimer&) = delete;
  ThrottleTimer& operator=(const ThrottleTimer&) = delete;

  // One notification `dur` from now unless one is already pending.
  void Set();
  // Cancels a pending notification.
  void Unset();
  // Stops the timer for good; true when a pending expiry was cancelled.
  // Called at most once.
  bool Stop();

  std::string Name;
  Rendezvous Ch;

 private:
  void run();
  void fire();  // mtx_ held

  Duration dur_;
  std::mutex mtx_;
  std::condition_variable cv_;
  bool quit_ = false;   // the one-shot close signal
  bool isSet_ = false;
  bool armed_ = false;  // the system timer is pending
  std::chrono::steady_clock::time_point deadline_;
  bool exit_ = false;   // ends the background thread (destruction)
  std::thread thread_;
};

// Stop on a timer that may not exist: false and nothing done.
bool Stop(ThrottleTimer* t);

}  // namespace engine::libs::timer

#endif  // ENGINE_LIBS_TIMER_THROTTLE_TIMER_H_
