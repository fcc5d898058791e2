// gRPC-web in front of the node's gRPC server: a POST whose Content-Type
// begins with "application/grpc-web" carries framed messages (a flag byte,
// a 4-byte big-endian length, the bytes); the one request message is sent
// to the server through its in-process channel, and the answer goes back
// as a data frame and a trailer frame ("grpc-status", "grpc-message" and
// the trailing metadata as header lines). The "-text" content types carry
// the same frames in base64. Unary calls only.
#ifndef FRAMEWORK_SERVER_API_GRPCWEB_H_
#define FRAMEWORK_SERVER_API_GRPCWEB_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rpc/jsonrpc/server/http.h"
#include "framework/errors/result.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace framework::server::grpc {
class Server;
}  // namespace framework::server::grpc

namespace framework::server::api {

inline constexpr uint8_t kGRPCWebDataFrame = 0x00;
inline constexpr uint8_t kGRPCWebTrailerFrame = 0x80;

// The data frames of a request body, in order. A compressed frame ("grpc-
// encoding" is never negotiated), a trailer frame, or a length past the
// body's end is an error; an empty body has no frames.
errors::Result<std::vector<std::string>> DecodeGRPCWebFrames(std::string_view body);
std::string EncodeGRPCWebFrame(uint8_t flag, std::string_view payload);

// What gRPC takes as a metadata key (lower case letters, digits, "-", "_",
// ".") and as a text value (printable ASCII); a header that is neither is
// left out rather than failing the call.
bool IsMetadataKey(std::string_view k);
bool IsMetadataValue(std::string_view v);

// POST and a Content-Type that begins with "application/grpc-web".
bool IsGRPCWebRequest(const engine::rpc::jsonrpc::server::Request& r);

class GRPCWebAdapter {
 public:
  // `allowAllOrigins` (enabled-unsafe-cors): a cross-origin caller gets
  // Access-Control-Allow-Origin with its origin; otherwise it gets no CORS
  // headers and the browser keeps the answer from it.
  GRPCWebAdapter(std::shared_ptr<grpc::Server> server, bool allowAllOrigins);
  ~GRPCWebAdapter();

  // Always status 200: a failure is the trailer's grpc-status (3 for a body
  // that does not decode, 12 for more than one request message).
  void ServeHTTP(engine::rpc::jsonrpc::server::ResponseWriter& w, engine::rpc::jsonrpc::server::Request& r) const;

 private:
  std::shared_ptr<::grpc::Channel> Channel() const;

  std::shared_ptr<grpc::Server> server_;
  bool allowAllOrigins_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<::grpc::Channel> channel_;
};

}  // namespace framework::server::api

#endif  // FRAMEWORK_SERVER_API_GRPCWEB_H_
