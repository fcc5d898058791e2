/*
 * Runs one background thread that keeps at most one pending deadline. ScheduleTimeout queues a
 * request under mu_ and wakes the thread; timeoutRoutine compares it with the held one, sets the
 * deadline, and on expiry calls deliver, which sends from a detached thread. A stop reaches the
 * routine through the quit signal and blocked ScheduleTimeout callers through stopping_.
 */
#include "engine/consensus/ticker.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "engine/libs/rand/rand.h"
#include "engine/types/params.h"

namespace engine::consensus {

std::string timeoutInfo::String() const {
  return fmt::format("{} ; {}/{} {}", ::engine::types::FormatDuration(Duration), Height, Round, Step.String());
}

namespace {

// now + d; a duration of 0 or less is due at once, one beyond ten years
// (which no configuration asks for) waits ten years rather than overflow
// the clock.
std::chrono::steady_clock::time_point dueAt(int64_t d) {
  auto now = std::chrono::steady_clock::now();
  if (d <= 0) return now;
  return now + std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(d), std::chrono::hours(24 * 3650));
}

}  // namespace

timeoutTicker::timeoutTicker() : BaseService(engine::libs::log::NewNopLogger(), "TimeoutTicker", this) {}

// The routine is joined before the wait because only it calls deliver: from then on the running
// count can only fall, so zero is final.
timeoutTicker::~timeoutTicker() {
  if (IsRunning()) Stop();
  if (routine_.joinable()) routine_.join();
  // Deliveries end at the quit signal; none may outlive the logger.
  std::unique_lock lk(deliveries_->mu);
  deliveries_->idle.wait(lk, [&] { return deliveries_->running == 0; });
}

std::unique_ptr<TimeoutTicker> NewTimeoutTicker() { return std::make_unique<timeoutTicker>(); }

Error timeoutTicker::OnStart() {
  routine_ = std::thread([this] { timeoutRoutine(); });
  return {};
}

void timeoutTicker::OnStop() {
  // stopping_ changes under mu_, so a ScheduleTimeout caller between testing its condition and
  // falling asleep cannot miss the notification.
  std::lock_guard lk(mu_);
  stopping_ = true;
  room_.notify_all();
}

void timeoutTicker::ScheduleTimeout(timeoutInfo ti) {
  {
    std::unique_lock lk(mu_);
    room_.wait(lk, [&] { return stopping_ || tickChan_.size() < tickTockBufferSize; });
    if (stopping_) return;
    tickChan_.push_back(ti);
  }
  // The routine sleeps on waker_, not on a condition variable; an idle one, with no deadline to
  // end its wait, would otherwise leave the request queued.
  waker_->Wake();
}

void timeoutTicker::stopTimer() { timerActive_ = false; }

void timeoutTicker::deliver(const timeoutInfo& ti) {
  auto d = deliveries_;
  {
    std::lock_guard lk(d->mu);
    // Counted before the thread exists: if the thread counted itself, the destructor could see
    // zero while a delivery was still about to start.
    ++d->running;
  }
  auto quit = Quit();
  // The thread works on its own copies and never touches the ticker; its share of d keeps the
  // queue and mutex alive until it is done.
  std::thread([d, quit, ti] {
    d->tockChan.Send(ti, nullptr, quit);
    std::lock_guard lk(d->mu);
    if (--d->running == 0) d->idle.notify_all();
  }).detach();
}

void timeoutTicker::timeoutRoutine() {
  Logger->Debug("Starting timeout routine");
  auto quit = Quit();
  quit->AddWaker(waker_);
  timeoutInfo ti;  // the held timeout, all zeros at first
  for (;;) {
    enum Source { kTick, kTimer, kQuit };
    std::vector<Source> ready;
    std::optional<std::chrono::steady_clock::time_point> wake_at;
    {
      std::lock_guard lk(mu_);
      if (!tickChan_.empty()) ready.push_back(kTick);
      if (timerActive_) {
        if (std::chrono::steady_clock::now() >= deadline_) {
          ready.push_back(kTimer);
        } else {
          wake_at = deadline_;
        }
      }
    }
    if (quit->IsNotified()) ready.push_back(kQuit);
    if (ready.empty()) {
      waker_->WaitUntil(wake_at);
      continue;
    }
    // No source has priority over another.
    Source src = ready.size() == 1
                     ? ready[0]
                     : ready[static_cast<size_t>(engine::libs::rand::Intn(static_cast<int64_t>(ready.size())))];
    if (src == kQuit) {
      std::lock_guard lk(mu_);
      stopTimer();
      return;
    }
    // An expiry can be picked ahead of a newer request already queued, so a timeout about to be
    // replaced may still be delivered.
    if (src == kTimer) {
      {
        std::lock_guard lk(mu_);
        timerActive_ = false;
      }
      Logger->Info("Timed out", {"dur", ::engine::types::FormatDuration(ti.Duration), "height", ti.Height, "round",
                                 ti.Round, "step", ti.Step.String()});
      // ti stays held: a later request for the same height, round and step
      // is dropped.
      deliver(ti);
      continue;
    }
    timeoutInfo n;
    {
      std::lock_guard lk(mu_);
      n = tickChan_.front();
      tickChan_.pop_front();
      room_.notify_one();
    }
    Logger->Debug("Received tick", {"old_ti", ti, "new_ti", n});
    if (n.Height < ti.Height) continue;
    if (n.Height == ti.Height) {
      if (n.Round < ti.Round) continue;
      // With 5/1 held, 5/0 is dropped and 5/2 taken. While the held step is 0, as at the start,
      // the same height and round pass with any step. A dropped request leaves the running
      // deadline untouched.
      if (n.Round == ti.Round && ti.Step.value > 0 && n.Step <= ti.Step) continue;
    }
    {
      std::lock_guard lk(mu_);
      stopTimer();
      ti = n;
      // The duration counts from here, when the request is taken off the queue, not from the
      // ScheduleTimeout call.
      deadline_ = dueAt(ti.Duration);
      timerActive_ = true;
    }
    Logger->Debug("Scheduled timeout", {"dur", ::engine::types::FormatDuration(ti.Duration), "height", ti.Height,
                                        "round", ti.Round, "step", ti.Step.String()});
  }
}

}  // namespace engine::consensus
