// The timeout ticker: keeps the one timeout the consensus state machine
// waits for, and delivers it on Chan() when it expires.
//
// ScheduleTimeout hands requests to the ticker's own task, which holds only
// the newest: a request for an earlier height, an earlier round of the same
// height, or a step not after the held one in the same round is dropped; a
// later round wins whatever its step. The held timeout stays held after it
// fired, so a request for that same height, round and step is dropped too.
// Only height, round and step are compared; a duration of 0 or less expires
// at once.
//
// Each expiry is handed to Chan() by a task of its own, so the ticker never
// waits for the consensus state; a delivery waits until the receiver takes
// it or the ticker stops. ScheduleTimeout waits only while 10 requests are
// queued (and never once the ticker has stopped: the request is dropped).
#ifndef ENGINE_CONSENSUS_TICKER_H_
#define ENGINE_CONSENSUS_TICKER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/consensus/types/round_state.h"
#include "engine/libs/json/json.h"
#include "engine/libs/service/service.h"
#include "framework/core/queue.h"
#include "framework/core/waker.h"

namespace engine::consensus {

using framework::errors::Error;
using types::RoundStepType;

// The capacity of both queues of the ticker.
inline constexpr size_t tickTockBufferSize = 10;

// A timeout the consensus state waits for.
struct timeoutInfo {
  int64_t Duration = 0;  // nanoseconds
  int64_t Height = 0;
  int32_t Round = 0;
  RoundStepType Step;

  // "<duration> ; <height>/<round> <step name>"
  std::string String() const;
  bool operator==(const timeoutInfo&) const = default;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("duration", &timeoutInfo::Duration), json::Field("height", &timeoutInfo::Height),
                      json::Field("round", &timeoutInfo::Round), json::Field("step", &timeoutInfo::Step)};
  }
};

class TimeoutTicker {
 public:
  virtual ~TimeoutTicker() = default;
  // The queue of expired timeouts.
  virtual framework::core::Queue<timeoutInfo>& Chan() = 0;
  virtual void ScheduleTimeout(timeoutInfo ti) = 0;
  virtual void SetLogger(engine::libs::log::LoggerRef logger) = 0;
  virtual Error Start() = 0;
  virtual Error Stop() = 0;
};

class timeoutTicker final : public engine::libs::service::BaseService, public TimeoutTicker {
 public:
  timeoutTicker();
  ~timeoutTicker() override;

  framework::core::Queue<timeoutInfo>& Chan() override { return deliveries_->tockChan; }
  void ScheduleTimeout(timeoutInfo ti) override;
  void SetLogger(engine::libs::log::LoggerRef logger) override { BaseService::SetLogger(std::move(logger)); }
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }

  Error OnStart() override;
  void OnStop() override;

 private:
  // What the delivery tasks share with the ticker; it outlives both.
  struct Deliveries {
    framework::core::Queue<timeoutInfo> tockChan{tickTockBufferSize};
    std::mutex mu;
    std::condition_variable idle;
    int running = 0;
  };

  void timeoutRoutine();
  void stopTimer();  // mu_ held
  void deliver(const timeoutInfo& ti);

  std::mutex mu_;
  std::condition_variable room_;  // a slot in tickChan_ became free, or the ticker stopped
  std::deque<timeoutInfo> tickChan_;
  bool stopping_ = false;
  bool timerActive_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<framework::core::Waker> waker_ = std::make_shared<framework::core::Waker>();
  std::shared_ptr<Deliveries> deliveries_ = std::make_shared<Deliveries>();
  std::thread routine_;
};

// A ticker holding no timeout, not started, with a logger that drops
// everything.
std::unique_ptr<TimeoutTicker> NewTimeoutTicker();

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_TICKER_H_
