#include "framework/client/grpc/conn.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <future>
#include <vector>

#include "framework/errors/status.h"

namespace framework::client::grpc {

struct ChannelConn::Impl {
  std::shared_ptr<::grpc::Channel> channel;
  std::unique_ptr<::grpc::GenericStub> stub;
  codec::GRPCCodec cdc;
};

ChannelConn::ChannelConn(std::shared_ptr<::grpc::Channel> channel, codec::ProtoCodec cdc)
    : impl_(std::make_unique<Impl>(Impl{channel, std::make_unique<::grpc::GenericStub>(channel), cdc.NewGRPCCodec()})) {}

ChannelConn::~ChannelConn() = default;

errors::Error ChannelConn::Invoke(const core::RequestContextRef& /*ctx*/, std::string_view method,
                                  const google::protobuf::Message* request, google::protobuf::Message* reply,
                                  const CallOptions& options) const {
  auto bz = impl_->cdc.Marshal(request);
  if (!bz) return bz.error();
  ::grpc::Slice slice(*bz);
  ::grpc::ByteBuffer in(&slice, 1), out;
  ::grpc::ClientContext call;
  std::promise<::grpc::Status> done;
  impl_->stub->UnaryCall(&call, std::string(method), ::grpc::StubOptions(), &in, &out,
                         [&done](::grpc::Status st) { done.set_value(std::move(st)); });
  ::grpc::Status st = done.get_future().get();
  if (options.Header != nullptr) {
    for (const auto& [k, v] : call.GetServerInitialMetadata()) {
      options.Header->emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
  }
  if (!st.ok()) return errors::Status(static_cast<uint32_t>(st.error_code()), st.error_message());
  std::vector<::grpc::Slice> slices;
  if (!out.Dump(&slices).ok()) return errors::New("unreadable gRPC answer");
  core::Bytes got;
  for (const auto& s : slices) got.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return impl_->cdc.Unmarshal(got, reply);
}

std::shared_ptr<ChannelConn> DialInsecure(const std::string& target, codec::ProtoCodec cdc) {
  return std::make_shared<ChannelConn>(::grpc::CreateChannel(target, ::grpc::InsecureChannelCredentials()),
                                       std::move(cdc));
}

}  // namespace framework::client::grpc
