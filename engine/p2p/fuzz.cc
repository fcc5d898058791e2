#include "engine/p2p/fuzz.h"

#include <chrono>
#include <utility>

#include "engine/libs/rand/rand.h"

namespace engine::p2p {

FuzzedConnection::FuzzedConnection(std::shared_ptr<conn::NetConn> c, conn::Duration delay,
                                   std::shared_ptr<const config::FuzzConnConfig> cfg, conn::Clock* clock)
    : conn_(std::move(c)), start_(clock->Now() + delay.count()), config_(std::move(cfg)), clock_(clock) {}

conn::IOResult FuzzedConnection::Read(char* buf, size_t n) {
  if (fuzz()) return {0, {}};
  return conn_->Read(buf, n);
}

conn::IOResult FuzzedConnection::Write(std::string_view data) {
  if (fuzz()) return {0, {}};
  return conn_->Write(data);
}

void FuzzedConnection::randomDuration() {
  const int64_t m = std::chrono::duration_cast<std::chrono::milliseconds>(config_->MaxDelay).count();
  // Below one millisecond there is nothing to draw from: no delay.
  if (m <= 0) return;
  const int64_t k = libs::rand::Global().Int63() % m;
  clock_->Sleep(std::chrono::milliseconds(k));
}

bool FuzzedConnection::fuzz() {
  if (!active_.load()) {
    std::lock_guard lk(mtx_);
    if (clock_->Now() < start_) return false;
    active_.store(true);
  }
  switch (config_->Mode) {
    case FuzzModeDrop: {
      const double r = libs::rand::Float64();
      const double rw = config_->ProbDropRW, dc = config_->ProbDropConn, sl = config_->ProbSleep;
      if (r <= rw) return true;
      if (r < rw + dc) {
        (void)conn_->Close();
        return true;
      }
      if (r < rw + dc + sl) randomDuration();
      return false;
    }
    case FuzzModeDelay:
      randomDuration();
      return false;
    default:
      return false;
  }
}

std::shared_ptr<FuzzedConnection> FuzzConnAfterFromConfig(std::shared_ptr<conn::NetConn> c, conn::Duration delay,
                                                          std::shared_ptr<const config::FuzzConnConfig> cfg) {
  return std::make_shared<FuzzedConnection>(std::move(c), delay, std::move(cfg));
}

}  // namespace engine::p2p
