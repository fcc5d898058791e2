// A client's gRPC connection as the callers of node queries see it: one
// unary call by full method name, with the response header on request.
#ifndef FRAMEWORK_CLIENT_GRPC_CLIENT_CONN_H_
#define FRAMEWORK_CLIENT_GRPC_CLIENT_CONN_H_

#include <map>
#include <string>
#include <string_view>

#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::client {

// Header names (lower case) to their values, in the order received.
using Metadata = std::multimap<std::string, std::string>;

struct CallOptions {
  Metadata* Header = nullptr;  // when set, receives the response header
  // The request's outgoing metadata (keys in lower case); sent with the call.
  const Metadata* Outgoing = nullptr;
};

// The header in which the node reports the height a query was answered at.
inline constexpr std::string_view GRPCBlockHeightHeader = "x-halvoro-block-height";

class GRPCClientConn {
 public:
  virtual ~GRPCClientConn() = default;
  // Calls `method` ("/<service>/<method>") with the request and decodes the
  // answer into `reply`. A failed call gives its status error.
  virtual errors::Error Invoke(const core::RequestContextRef& ctx, std::string_view method,
                               const google::protobuf::Message* request, google::protobuf::Message* reply,
                               const CallOptions& options) const = 0;
};

}  // namespace framework::client

#endif  // FRAMEWORK_CLIENT_GRPC_CLIENT_CONN_H_
