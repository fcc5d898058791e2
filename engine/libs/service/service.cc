#include "engine/libs/service/service.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::libs::service {

namespace fe = framework::errors;
using log::NewLazySprintf;

const Error ErrAlreadyStarted = fe::New("already started");
const Error ErrAlreadyStopped = fe::New("already stopped");
const Error ErrNotStarted = fe::New("not started");

BaseService::BaseService(log::LoggerRef logger, std::string name, Service* impl)
    : Logger(logger ? std::move(logger) : log::NewNopLogger()),
      name_(std::move(name)),
      quit_(std::make_shared<framework::core::Notification>()),
      impl_(impl != nullptr ? impl : this) {}

bool BaseService::IsRunning() const { return started_.load() == 1 && stopped_.load() == 0; }

Error BaseService::OnReset() { throw fe::Panic("The service cannot be reset"); }

Error BaseService::Start() {
  uint32_t expect = 0;
  if (!started_.compare_exchange_strong(expect, 1)) {
    Logger->Debug("service start",
                  {"msg", NewLazySprintf("Not starting {} service -- already started", name_), "impl", *impl_});
    return ErrAlreadyStarted;
  }
  if (stopped_.load() == 1) {
    Logger->Error(fmt::format("Not starting {} service -- already stopped", name_), {"impl", *impl_});
    started_.store(0);
    return ErrAlreadyStopped;
  }
  Logger->Info("service start", {"msg", NewLazySprintf("Starting {} service", name_), "impl", impl_->String()});
  if (Error err = impl_->OnStart()) {
    started_.store(0);
    return err;
  }
  return {};
}

Error BaseService::Stop() {
  uint32_t expect = 0;
  if (!stopped_.compare_exchange_strong(expect, 1)) {
    Logger->Debug("service stop",
                  {"msg", NewLazySprintf("Stopping {} service (already stopped)", name_), "impl", *impl_});
    return ErrAlreadyStopped;
  }
  if (started_.load() != 0) {
    Logger->Info("service stop", {"msg", NewLazySprintf("Stopping {} service", name_), "impl", *impl_});
    impl_->OnStop();
    quit_->Notify();
    return {};
  }
  Logger->Error(fmt::format("Not stopping {} service -- has not been started yet", name_), {"impl", *impl_});
  stopped_.store(0);
  return ErrNotStarted;
}

Error BaseService::Reset() {
  uint32_t expect = 1;
  if (!stopped_.compare_exchange_strong(expect, 0)) {
    Logger->Debug("service reset", {"msg", NewLazySprintf("Can't reset {} service. Not stopped", name_), "impl", *impl_});
    return fe::Newf("can't reset running {}", name_);
  }
  expect = 1;
  started_.compare_exchange_strong(expect, 0);
  quit_ = std::make_shared<framework::core::Notification>();
  return impl_->OnReset();
}

void BaseService::Wait() const { quit_->Wait(); }

}  // namespace engine::libs::service
