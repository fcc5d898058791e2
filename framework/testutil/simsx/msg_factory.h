// Message factories: a module describes each message it can simulate as a
// function that picks the signers and builds one message from the chain
// data, reporting a skip when the chain offers nothing suitable.
#ifndef FRAMEWORK_TESTUTIL_SIMSX_MSG_FACTORY_H_
#define FRAMEWORK_TESTUTIL_SIMSX_MSG_FACTORY_H_

#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/core/request_context.h"
#include "framework/errors/panic.h"
#include "framework/testutil/simsx/environment.h"
#include "framework/testutil/simsx/types.h"

namespace framework::testutil::simsx {

using FactoryMethod = std::function<std::pair<std::vector<SimAccount>, simtypes::MsgPtr>(
    const core::RequestContext& ctx, ChainDataSource& testData, SimulationReporter& reporter)>;

// The delivery error (absent on success) to the error that counts.
using SimDeliveryResultHandler = std::function<errors::Error(errors::Error)>;

// The default: a failed delivery counts as a failure.
inline errors::Error expectNoError(errors::Error err) { return err; }  // NOLINT: the system's own name

class SimMsgFactoryX {
 public:
  virtual ~SimMsgFactoryX() = default;
  virtual FactoryMethod Create() = 0;
  virtual SimDeliveryResultHandler DeliveryResultHandler() = 0;
  // An empty message of the factory's type (it names the type URL).
  virtual simtypes::MsgPtr MsgType() const = 0;
};

template <typename T>
using TypedFactoryFn = std::function<std::pair<std::vector<SimAccount>, std::shared_ptr<T>>(
    const core::RequestContext& ctx, ChainDataSource& testData, SimulationReporter& reporter)>;

template <typename T>
class SimMsgFactoryFn : public SimMsgFactoryX {
 public:
  explicit SimMsgFactoryFn(TypedFactoryFn<T> fn) : fn_(std::move(fn)) {}

  // Valid while the factory lives (the wrapping factories' functions refer
  // to the factory itself).
  FactoryMethod Create() override {
    return [fn = fn_](const core::RequestContext& ctx, ChainDataSource& data, SimulationReporter& reporter) {
      auto [signers, msg] = fn(ctx, data, reporter);
      return std::pair<std::vector<SimAccount>, simtypes::MsgPtr>(std::move(signers), std::move(msg));
    };
  }
  SimDeliveryResultHandler DeliveryResultHandler() override { return expectNoError; }
  simtypes::MsgPtr MsgType() const override { return std::make_shared<T>(); }
  // The message as T; another type throws errors::Panic.
  std::shared_ptr<const T> Cast(const simtypes::MsgPtr& msg) const {
    auto t = std::dynamic_pointer_cast<const T>(msg);
    if (!t) {
      throw errors::Panic("expected a message of type " + T::descriptor()->full_name() + ", got " +
                          (msg ? msg->GetDescriptor()->full_name() : std::string("none")));
    }
    return t;
  }
  // Calls the typed function.
  std::pair<std::vector<SimAccount>, std::shared_ptr<T>> operator()(const core::RequestContext& ctx,
                                                                   ChainDataSource& data,
                                                                   SimulationReporter& reporter) const {
    return fn_(ctx, data, reporter);
  }

 protected:
  SimMsgFactoryFn() = default;
  TypedFactoryFn<T> fn_;
};

template <typename T>
using FactoryMethodWithDeliveryResultHandler =
    std::function<std::tuple<std::vector<SimAccount>, std::shared_ptr<T>, SimDeliveryResultHandler>(
        const core::RequestContext& ctx, ChainDataSource& testData, SimulationReporter& reporter)>;

template <typename T>
class ResultHandlingSimMsgFactory final : public SimMsgFactoryFn<T> {
 public:
  // Each call stores the handler the function returns (expectNoError for
  // none) before answering signers and message.
  explicit ResultHandlingSimMsgFactory(FactoryMethodWithDeliveryResultHandler<T> f) {
    this->fn_ = [this, f = std::move(f)](const core::RequestContext& ctx, ChainDataSource& data,
                                         SimulationReporter& reporter) {
      auto [signers, msg, handler] = f(ctx, data, reporter);
      resultHandler_ = handler ? std::move(handler) : SimDeliveryResultHandler(expectNoError);
      return std::pair<std::vector<SimAccount>, std::shared_ptr<T>>(std::move(signers), std::move(msg));
    };
  }
  ResultHandlingSimMsgFactory(const ResultHandlingSimMsgFactory&) = delete;
  ResultHandlingSimMsgFactory& operator=(const ResultHandlingSimMsgFactory&) = delete;
  SimDeliveryResultHandler DeliveryResultHandler() override { return resultHandler_; }

 private:
  SimDeliveryResultHandler resultHandler_ = expectNoError;
};

template <typename T>
std::shared_ptr<ResultHandlingSimMsgFactory<T>> NewSimMsgFactoryWithDeliveryResultHandler(
    FactoryMethodWithDeliveryResultHandler<T> f) {
  return std::make_shared<ResultHandlingSimMsgFactory<T>>(std::move(f));
}

template <typename T>
using FactoryMethodWithFutureOps = std::function<std::pair<std::vector<SimAccount>, std::shared_ptr<T>>(
    const core::RequestContext& ctx, ChainDataSource& testData, SimulationReporter& reporter,
    FutureOpsRegistry* fOpsReg)>;

template <typename T>
class LazyStateSimMsgFactory final : public SimMsgFactoryFn<T> {
 public:
  // Each call hands the function the registry stored at that time.
  explicit LazyStateSimMsgFactory(FactoryMethodWithFutureOps<T> f) {
    this->fn_ = [this, f = std::move(f)](const core::RequestContext& ctx, ChainDataSource& data,
                                         SimulationReporter& reporter) { return f(ctx, data, reporter, fsOpsReg_); };
  }
  LazyStateSimMsgFactory(const LazyStateSimMsgFactory&) = delete;
  LazyStateSimMsgFactory& operator=(const LazyStateSimMsgFactory&) = delete;
  // Borrowed: the driver keeps it alive while the factory runs.
  void SetFutureOpsRegistry(FutureOpsRegistry* registry) { fsOpsReg_ = registry; }

 private:
  FutureOpsRegistry* fsOpsReg_ = nullptr;
};

template <typename T>
std::shared_ptr<LazyStateSimMsgFactory<T>> NewSimMsgFactoryWithFutureOps(FactoryMethodWithFutureOps<T> f) {
  return std::make_shared<LazyStateSimMsgFactory<T>>(std::move(f));
}

}  // namespace framework::testutil::simsx

#endif  // FRAMEWORK_TESTUTIL_SIMSX_MSG_FACTORY_H_
