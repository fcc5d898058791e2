// The legacy router: route key to content handler. Filled while the
// application is assembled, then sealed; read-only (and safe to read from
// any thread) afterwards.
#ifndef FRAMEWORK_X_GOV_TYPES_V1BETA1_ROUTER_H_
#define FRAMEWORK_X_GOV_TYPES_V1BETA1_ROUTER_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/x/gov/types/v1beta1/content.h"

namespace framework::x::gov::types::v1beta1 {

class Router {
 public:
  virtual ~Router() = default;
  // Panics, in this order: "router sealed; cannot add route handler",
  // "route expressions can only contain alphanumeric characters", "route %s
  // has already been initialized". Returns the router for chaining.
  virtual Router& AddRoute(std::string_view key, Handler h) = 0;
  // A key without a handler panics: route "%s" does not exist.
  virtual const Handler& GetRoute(std::string_view key) const = 0;
  virtual bool HasRoute(std::string_view key) const = 0;
  // A second call panics with "router already sealed".
  virtual void Seal() = 0;
};

class router final : public Router {  // NOLINT: the type's own name
 public:
  Router& AddRoute(std::string_view key, Handler h) override;
  const Handler& GetRoute(std::string_view key) const override;
  bool HasRoute(std::string_view key) const override;
  void Seal() override;

 private:
  // Route keys in byte order.
  std::map<std::string, Handler, std::less<>> routes_;
  bool sealed_ = false;
};

std::unique_ptr<Router> NewRouter();

}  // namespace framework::x::gov::types::v1beta1

#endif  // FRAMEWORK_X_GOV_TYPES_V1BETA1_ROUTER_H_
