// FuzzedConnection: a test wrapper around a network connection that, once
// its start delay has passed, drops, delays or closes reads and writes at
// random as its FuzzConnConfig says. The transport wraps dialled
// connections in one when the connection settings ask for it; accepted
// connections are never fuzzed.
//
// A dropped call returns 0 bytes and no error without touching the wrapped
// connection. Delays and the start delay run on the given clock.
#ifndef ENGINE_P2P_FUZZ_H_
#define ENGINE_P2P_FUZZ_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/config/config.h"
#include "engine/p2p/conn/clock.h"
#include "engine/p2p/conn/stream.h"
#include "framework/errors/errors.h"

namespace engine::p2p {

using framework::errors::Error;

inline constexpr int FuzzModeDrop = 0;
inline constexpr int FuzzModeDelay = 1;

class FuzzedConnection final : public conn::NetConn {
 public:
  FuzzedConnection(std::shared_ptr<conn::NetConn> c, conn::Duration delay,
                   std::shared_ptr<const config::FuzzConnConfig> cfg, conn::Clock* clock = conn::SystemClock());

  conn::IOResult Read(char* buf, size_t n) override;
  conn::IOResult Write(std::string_view data) override;
  Error Close() override { return conn_->Close(); }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return conn_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return conn_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return conn_->SetWriteDeadline(t); }

  const std::shared_ptr<const config::FuzzConnConfig>& Config() const { return config_; }

 private:
  // Whether the call is dropped (after any delay the draw asks for).
  bool fuzz();
  void randomDuration();

  std::shared_ptr<conn::NetConn> conn_;
  std::mutex mtx_;
  int64_t start_;  // the clock reading at which fuzzing begins
  std::atomic<bool> active_{false};
  std::shared_ptr<const config::FuzzConnConfig> config_;
  conn::Clock* clock_;
};

// Fuzzing that starts after `delay` (the transport uses 10 s).
std::shared_ptr<FuzzedConnection> FuzzConnAfterFromConfig(std::shared_ptr<conn::NetConn> c, conn::Duration delay,
                                                          std::shared_ptr<const config::FuzzConnConfig> cfg);

}  // namespace engine::p2p

#endif  // ENGINE_P2P_FUZZ_H_
