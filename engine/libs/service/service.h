// The lifecycle of every long-running engine component.
//
// A component derives from BaseService, names itself, and overrides the
// hooks OnStart, OnStop and (when it can be restarted) OnReset. Callers use
// only Start, Stop, Reset, Wait and Quit:
//   new --Start--> running --Stop--> stopped --Reset--> new
// Start and Stop may be called from any thread; each transition is one
// atomic compare-and-swap, so concurrent calls have exactly one winner. The
// quit notification is signalled once per started-then-stopped cycle, after
// OnStop has returned. A stopped service answers Start with
// ErrAlreadyStarted: only Reset makes it startable again. SetLogger and Reset
// are called while no other thread uses the service.
#ifndef ENGINE_LIBS_SERVICE_SERVICE_H_
#define ENGINE_LIBS_SERVICE_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/libs/log/logger.h"
#include "framework/core/notification.h"
#include "framework/errors/errors.h"

namespace engine::libs::service {

using framework::errors::Error;

// "already started", "already stopped", "not started"; compared by identity.
extern const Error ErrAlreadyStarted;
extern const Error ErrAlreadyStopped;
extern const Error ErrNotStarted;

class Service {
 public:
  virtual ~Service() = default;
  virtual bool IsRunning() const = 0;
  virtual Error OnReset() = 0;
  virtual Error OnStart() = 0;
  virtual void OnStop() = 0;
  virtual framework::core::NotificationRef Quit() const = 0;
  virtual Error Reset() = 0;
  virtual void SetLogger(log::LoggerRef logger) = 0;
  virtual Error Start() = 0;
  virtual Error Stop() = 0;
  virtual std::string String() const = 0;
};

class BaseService : public Service {
 public:
  // An absent logger becomes the nop logger. `impl` is the component whose
  // hooks and String are called (the embedding object; null means this).
  BaseService(log::LoggerRef logger, std::string name, Service* impl = nullptr);

  bool IsRunning() const override;
  // Default hooks: OnStart succeeds, OnStop does nothing, OnReset aborts
  // with "The service cannot be reset".
  Error OnReset() override;
  Error OnStart() override { return {}; }
  void OnStop() override {}
  framework::core::NotificationRef Quit() const override { return quit_; }
  Error Reset() override;
  void SetLogger(log::LoggerRef logger) override { Logger = std::move(logger); }
  Error Start() override;
  Error Stop() override;
  std::string String() const override { return name_; }
  // Blocks until the quit notification is signalled.
  void Wait() const;

  log::LoggerRef Logger;

 private:
  std::string name_;
  std::atomic<uint32_t> started_{0};
  std::atomic<uint32_t> stopped_{0};
  framework::core::NotificationRef quit_;
  Service* impl_;
};

}  // namespace engine::libs::service

#endif  // ENGINE_LIBS_SERVICE_SERVICE_H_
