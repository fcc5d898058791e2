// Admission filters run side by side: the transport's connection filters
// and the switch's peer filters share this way of asking them.
#ifndef ENGINE_P2P_FILTERS_H_
#define ENGINE_P2P_FILTERS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/p2p/conn/clock.h"
#include "framework/errors/errors.h"

namespace engine::p2p {

struct filterAnswers {
  bool timedOut = false;
  framework::errors::Error rejection;  // the first error a filter gave
};

// Starts `n` tasks, task i answering `ask(i)`, and takes the answers in the
// order they come, each within `timeout` on `clock` (a fresh limit per
// answer). Stops at the first late answer or the first error. The queue
// has room for every answer, so tasks still running afterwards finish into
// it unobserved; `ask` must own what it uses.
inline filterAnswers askFilters(size_t n, std::function<framework::errors::Error(size_t)> ask,
                                std::chrono::nanoseconds timeout, conn::Clock* clock) {
  struct queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<framework::errors::Error> answers;
  };
  auto q = std::make_shared<queue>();
  for (size_t i = 0; i < n; ++i) {
    std::thread([q, ask, i] {
      framework::errors::Error e = ask(i);
      std::lock_guard lock(q->mu);
      q->answers.push_back(std::move(e));
      q->cv.notify_all();
    }).detach();
  }
  for (size_t i = 0; i < n; ++i) {
    std::unique_lock lock(q->mu);
    const int64_t deadline = clock->Now() + timeout.count();
    while (q->answers.empty() && clock->Now() < deadline) clock->WaitUntil(lock, q->cv, deadline);
    if (q->answers.empty()) return {true, {}};
    framework::errors::Error e = std::move(q->answers.front());
    q->answers.pop_front();
    if (e) return {false, e};
  }
  return {};
}

}  // namespace engine::p2p

#endif  // ENGINE_P2P_FILTERS_H_
