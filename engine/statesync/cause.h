#pragma once
// The error texts of state sync: a prefix before the cause's own text, with
// the cause kept so that callers can still match it.

#include <string>

#include "framework/errors/errors.h"

namespace engine::statesync {

inline framework::errors::Error PrefixedError(const std::string& prefix, const framework::errors::Error& cause) {
  return framework::errors::WithCause(prefix + cause.Message(), cause);
}

}  // namespace engine::statesync
