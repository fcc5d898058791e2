/*
 * Carries unary gRPC calls over a grpc++ channel, with the codec turning messages into bytes in
 * place of generated stubs. The dial functions differ in credentials, channel arguments and
 * interceptors, and each ends in a ChannelConn that holds the finished channel. Invoke encodes the
 * request, makes one blocking call, copies the response header and only then looks at the status
 * and decodes the answer. Each call has its own client context and buffers, so concurrent calls
 * share just the members set at construction.
 */
#include "framework/client/grpc/conn.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/tls_credentials_options.h>

#include <vector>

#include "framework/client/grpc/stats.h"
#include "framework/client/grpc/unary.h"
#include "framework/errors/status.h"

namespace framework::client::grpc {

// Kept out of the header, so users of the connection need only a forward declaration of the
// channel and not the grpc++ headers.
struct ChannelConn::Impl {
  std::shared_ptr<::grpc::Channel> channel;
  codec::GRPCCodec cdc;
  // Kept for OptionsOf. Invoke doesn't consult it, since size limits act through the channel's
  // arguments.
  DialOptions options;
};

ChannelConn::ChannelConn(std::shared_ptr<::grpc::Channel> channel, codec::ProtoCodec cdc, DialOptions options)
    : impl_(std::make_unique<Impl>(Impl{std::move(channel), cdc.NewGRPCCodec(), options})) {}

DialOptions OptionsOf(const ChannelConn& conn) { return conn.impl_->options; }

// Defined here because the unique_ptr can delete Impl only where its definition is known.
ChannelConn::~ChannelConn() = default;

errors::Error ChannelConn::Invoke(const core::RequestContextRef& /*ctx*/, std::string_view method,
                                  const google::protobuf::Message* request, google::protobuf::Message* reply,
                                  const CallOptions& options) const {
  auto bz = impl_->cdc.Marshal(request);
  // A request that can't be encoded fails here, before anything is sent.
  if (!bz) return bz.error();
  ::grpc::Slice slice(*bz);
  ::grpc::ByteBuffer in(&slice, 1), out;
  ::grpc::ClientContext call;
  if (options.Outgoing != nullptr) {
    for (const auto& [k, v] : *options.Outgoing) call.AddMetadata(k, v);
  }
  ::grpc::Status st = BlockingUnaryCall(impl_->channel, &call, std::string(method), in, &out);
  // Comes before the status check, so the caller gets the header of a failed call too. The
  // metadata views point into `call`, which ends with this method, so the text is copied.
  if (options.Header != nullptr) {
    for (const auto& [k, v] : call.GetServerInitialMetadata()) {
      options.Header->emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
  }
  // The numeric code is passed on as it is: NOT_FOUND stays 5.
  if (!st.ok()) return errors::Status(static_cast<uint32_t>(st.error_code()), st.error_message());
  // The answer may arrive in several slices, and the codec decodes one contiguous string, so they
  // are joined in order first.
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

std::shared_ptr<ChannelConn> DialInsecure(const std::string& target, codec::ProtoCodec cdc,
                                          const DialOptions& options) {
  ::grpc::ChannelArguments args;
  // The limits have to be in the arguments before the channel is created, which is when it takes
  // them.
  args.SetMaxReceiveMessageSize(options.MaxRecvMsgSize);
  args.SetMaxSendMessageSize(options.MaxSendMsgSize);
  return std::make_shared<ChannelConn>(
      ::grpc::CreateCustomChannel(target, ::grpc::InsecureChannelCredentials(), args), std::move(cdc), options);
}

namespace {

// Used by DialTLS and by DialClient without `insecure`, so both check servers in the same way.
std::shared_ptr<::grpc::ChannelCredentials> TLSCredentials() {
  ::grpc::experimental::TlsChannelCredentialsOptions options;
  options.set_verify_server_certs(true);
  return ::grpc::experimental::TlsCredentials(options);
}

}  // namespace

std::shared_ptr<ChannelConn> DialTLS(const std::string& target, codec::ProtoCodec cdc) {
  return std::make_shared<ChannelConn>(::grpc::CreateChannel(target, TLSCredentials()), std::move(cdc));
}

std::shared_ptr<ChannelConn> DialClient(const std::string& target, bool insecure, codec::ProtoCodec cdc) {
  std::vector<std::unique_ptr<::grpc::experimental::ClientInterceptorFactoryInterface>> interceptors;
  // The list of factories is moved into the channel, which owns them from then on and asks them
  // for an interceptor on each call.
  interceptors.push_back(NewClientStatsHandler());
  return std::make_shared<ChannelConn>(
      ::grpc::experimental::CreateCustomChannelWithInterceptors(
          target, insecure ? ::grpc::InsecureChannelCredentials() : TLSCredentials(), ::grpc::ChannelArguments(),
          std::move(interceptors)),
      std::move(cdc));
}

}  // namespace framework::client::grpc
