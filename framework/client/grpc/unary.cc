#include "framework/client/grpc/unary.h"

#include <grpcpp/generic/generic_stub.h>

namespace framework::client::grpc {

::grpc::Status BlockingUnaryCall(const std::shared_ptr<::grpc::Channel>& channel, ::grpc::ClientContext* call,
                                 const std::string& method, const ::grpc::ByteBuffer& request,
                                 ::grpc::ByteBuffer* response) {
  ::grpc::GenericStub stub(channel);
  ::grpc::CompletionQueue cq;
  auto rpc = stub.PrepareUnaryCall(call, method, request, &cq);
  rpc->StartCall();
  ::grpc::Status status;
  rpc->Finish(response, &status, &status);
  void* tag = nullptr;
  bool ok = false;
  // The one event is the call's end; then the queue is drained and closed.
  if (!cq.Next(&tag, &ok)) status = ::grpc::Status(::grpc::StatusCode::INTERNAL, "completion queue shut down");
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  return status;
}

}  // namespace framework::client::grpc
