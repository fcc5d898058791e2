/*
 * Builds the errors for a failed database open: an unregistered backend name, or a creator that
 * failed.
 */
#include "engine/db/registry.h"

namespace engine::db {

namespace fe = framework::errors;

fe::Error UnknownBackendError(const std::string& backend, const std::string& names) {
  return fe::Newf("unknown db_backend {}, expected one of {}", backend, names);
}

fe::Error InitializeError(const fe::Error& cause) {
  // With no cause to wrap, the text itself must say what happened.
  if (!cause) return fe::New("failed to initialize database: backend returned no database");
  return fe::WithCause("failed to initialize database: " + cause.Message(), cause);
}

}  // namespace engine::db
