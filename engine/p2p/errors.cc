#include "engine/p2p/errors.h"

#include <fmt/format.h>

namespace engine::p2p {

namespace fe = framework::errors;

std::string ErrRejected::Message() const {
  const std::string err = f_.err.Message();
  if (f_.isAuthFailure) return "auth failure: " + err;
  if (f_.isDuplicate) {
    if (f_.conn) return fmt::format("duplicate CONN<{}>", f_.conn->RemoteAddr());
    if (!f_.id.empty()) return fmt::format("duplicate ID<{}>", f_.id);
  }
  if (f_.isFiltered) {
    if (f_.conn) return fmt::format("filtered CONN<{}>: {}", f_.conn->RemoteAddr(), err);
    if (!f_.id.empty()) return fmt::format("filtered ID<{}>: {}", f_.id, err);
  }
  if (f_.isIncompatible) return "incompatible: " + err;
  if (f_.isNodeInfoInvalid) return "invalid NodeInfo: " + err;
  if (f_.isSelf) return fmt::format("self ID<{}>", f_.id);
  return err;
}

std::pair<const ErrorTransient*, bool> TransientErrorFromAny(const std::any& v) {
  const Error* err = std::any_cast<Error>(&v);
  if (err == nullptr || !*err) return {nullptr, false};
  const ErrorTransient* t = fe::As<ErrorTransient>(*err);
  return {t, t != nullptr};
}

}  // namespace engine::p2p
