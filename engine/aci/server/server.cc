/*
 * Picks the server implementation by transport name and builds the error values declared beside
 * it. Each New wraps a shared, constant error object, whose Message formats its text on demand
 * from the fields it holds.
 */
#include "engine/aci/server/server.h"

#include <fmt/format.h>

namespace engine::aci::server {

namespace fe = ::framework::errors;

Error ErrUnknownServerType::New(std::string type) {
  return Error(std::make_shared<const ErrUnknownServerType>(std::move(type)));
}
std::string ErrUnknownServerType::Message() const { return fmt::format("unknown server type {}", ServerType); }

Error ErrConnectionDoesNotExist::New(int64_t id) { return Error(std::make_shared<const ErrConnectionDoesNotExist>(id)); }
std::string ErrConnectionDoesNotExist::Message() const { return fmt::format("connection {} does not exist", ConnID); }

Error ErrUnknownRequest::New() { return Error(std::make_shared<const ErrUnknownRequest>()); }
std::string ErrUnknownRequest::Message() const { return "unknown request from client: *types.Request"; }

Result<std::shared_ptr<Server>> NewServer(std::string_view listen_addr, std::string_view transport,
                                          std::shared_ptr<types::Application> app) {
  // A socket server built here is not yet listening: NewSocketServer only splits the address, and
  // a bad one fails later, in OnStart.
  if (transport == "socket") return NewSocketServer(listen_addr, std::move(app));
  if (transport == "grpc") return NewGRPCServer(listen_addr, std::move(app));
  // Copied into a string, so the error's text does not depend on the caller's view.
  return fe::Fail(ErrUnknownServerType::New(std::string(transport)));
}

}  // namespace engine::aci::server
