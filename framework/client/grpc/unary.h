// One unary call by full method name over a grpc++ channel, run to its end
// on the caller's thread through a completion queue of its own: nothing is
// handed to grpc's threads, whose hand-over ThreadSanitizer cannot see in
// Debian's uninstrumented library.
#ifndef FRAMEWORK_CLIENT_GRPC_UNARY_H_
#define FRAMEWORK_CLIENT_GRPC_UNARY_H_

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

namespace framework::client::grpc {

::grpc::Status BlockingUnaryCall(const std::shared_ptr<::grpc::Channel>& channel, ::grpc::ClientContext* call,
                                 const std::string& method, const ::grpc::ByteBuffer& request,
                                 ::grpc::ByteBuffer* response);

}  // namespace framework::client::grpc

#endif  // FRAMEWORK_CLIENT_GRPC_UNARY_H_
