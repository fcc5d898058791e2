#include "framework/client/grpc/stats.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "framework/telemetry/meter.h"

namespace framework::client::grpc {

namespace {

namespace exp = ::grpc::experimental;
namespace tm = framework::telemetry;

// The bucket bounds, in milliseconds, that metric exporters use by default.
const std::vector<double> kBounds = {0, 5, 10, 25, 50, 75, 100, 250, 500, 750, 1000, 2500, 5000, 7500, 10000};

std::shared_ptr<tm::Float64Histogram> DurationHistogram() {
  static std::mutex mu;
  static std::weak_ptr<tm::MeterProvider> made_by;
  static std::shared_ptr<tm::Float64Histogram> histogram;
  std::lock_guard lock(mu);
  auto provider = tm::GetMeterProvider();
  if (provider == nullptr) return nullptr;
  // One instrument per provider: every command dials several times, and a
  // meter keeps each instrument it makes.
  if (made_by.lock() != provider) {
    auto h = provider->GetMeter(kClientStatsScope)
                 ->NewFloat64Histogram(std::string(kClientDurationName),
                                       "Measures the duration of outbound RPC, in milliseconds.", kBounds);
    histogram = h ? *h : nullptr;
    made_by = provider;
  }
  return histogram;
}

// "/pkg.Service/Method" as (service, method); a name of another shape is
// all method.
std::pair<std::string, std::string> SplitMethod(std::string_view full) {
  if (!full.empty() && full.front() == '/') full.remove_prefix(1);
  const size_t slash = full.find('/');
  if (slash == std::string_view::npos) return {"", std::string(full)};
  return {std::string(full.substr(0, slash)), std::string(full.substr(slash + 1))};
}

class StatsInterceptor final : public exp::Interceptor {
 public:
  StatsInterceptor(std::shared_ptr<tm::Float64Histogram> histogram, std::string_view method)
      : histogram_(std::move(histogram)), method_(SplitMethod(method)) {}

  void Intercept(exp::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(exp::InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      start_ = std::chrono::steady_clock::now();
    }
    if (methods->QueryInterceptionHookPoint(exp::InterceptionHookPoints::POST_RECV_STATUS)) {
      const ::grpc::Status* status = methods->GetRecvStatus();
      const int code = status != nullptr ? static_cast<int>(status->error_code()) : 2;  // UNKNOWN
      // A call that fails before it sends anything started when it was made.
      const auto start = start_.value_or(made_);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      histogram_->Record(ms, {{"rpc.grpc.status_code", std::to_string(code)},
                              {"rpc.method", method_.second},
                              {"rpc.service", method_.first},
                              {"rpc.system", "grpc"}});
    }
    methods->Proceed();
  }

 private:
  std::shared_ptr<tm::Float64Histogram> histogram_;
  std::pair<std::string, std::string> method_;
  std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> start_;
};

class StatsFactory final : public exp::ClientInterceptorFactoryInterface {
 public:
  explicit StatsFactory(std::shared_ptr<tm::Float64Histogram> histogram) : histogram_(std::move(histogram)) {}
  exp::Interceptor* CreateClientInterceptor(exp::ClientRpcInfo* info) override {
    if (histogram_ == nullptr || info == nullptr) return nullptr;  // nothing to record into
    return new StatsInterceptor(histogram_, info->method() != nullptr ? info->method() : "");
  }

 private:
  std::shared_ptr<tm::Float64Histogram> histogram_;
};

}  // namespace

std::unique_ptr<exp::ClientInterceptorFactoryInterface> NewClientStatsHandler() {
  return std::make_unique<StatsFactory>(DurationHistogram());
}

}  // namespace framework::client::grpc
