/*
 * Stores handlers in a map by route key and lets a one-way flag end registration, while look-ups
 * work the same before and after it is set.
 */
#include "framework/x/gov/types/v1beta1/router.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/helpers.h"

namespace framework::x::gov::types::v1beta1 {

Router& router::AddRoute(std::string_view key, Handler h) {
  if (sealed_) throw errors::Panic(std::string("router sealed; cannot add route handler"));
  if (!framework::types::IsAlphaNumeric(key)) {
    throw errors::Panic(std::string("route expressions can only contain alphanumeric characters"));
  }
  // emplace keeps the old entry when the key exists, so without this check a second handler would
  // be dropped silently.
  if (routes_.contains(key)) throw errors::Panic(fmt::format("route {} has already been initialized", key));
  routes_.emplace(std::string(key), std::move(h));
  return *this;
}

const Handler& router::GetRoute(std::string_view key) const {
  auto it = routes_.find(key);
  if (it == routes_.end()) throw errors::Panic(fmt::format("route \"{}\" does not exist", key));
  // The reference points into the map's node, which later insertions do not move, so it holds for
  // the router's lifetime.
  return it->second;
}

bool router::HasRoute(std::string_view key) const { return routes_.contains(key); }

void router::Seal() {
  if (sealed_) throw errors::Panic(std::string("router already sealed"));
  sealed_ = true;
}

std::unique_ptr<Router> NewRouter() { return std::make_unique<router>(); }

}  // namespace framework::x::gov::types::v1beta1
