// A client gRPC connection over a grpc++ channel: requests and answers in
// the codec's gRPC form, the response header copied out when asked for.
// Safe to use from several threads (the channel is).
#ifndef FRAMEWORK_CLIENT_GRPC_CONN_H_
#define FRAMEWORK_CLIENT_GRPC_CONN_H_

#include <memory>
#include <string>

#include "framework/client/grpc_client_conn.h"
#include "framework/codec/proto_codec.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace framework::client::grpc {

// The message size limits of a connection, in bytes.
struct DialOptions {
  int MaxRecvMsgSize = 10485760;
  int MaxSendMsgSize = 2147483647;
};

class ChannelConn final : public GRPCClientConn {
 public:
  ChannelConn(std::shared_ptr<::grpc::Channel> channel, codec::ProtoCodec cdc, DialOptions options = {});
  ~ChannelConn() override;
  // A status other than OK comes back as the status error of its code and
  // message; an answer that does not decode as the codec's error.
  errors::Error Invoke(const core::RequestContextRef& ctx, std::string_view method,
                       const google::protobuf::Message* request, google::protobuf::Message* reply,
                       const CallOptions& options) const override;

 private:
  friend DialOptions OptionsOf(const ChannelConn& conn);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A connection to "host:port" without transport security (loopback and
// tests).
std::shared_ptr<ChannelConn> DialInsecure(const std::string& target, codec::ProtoCodec cdc);

// DialInsecure with these limits; the channel connects on its first call.
std::shared_ptr<ChannelConn> DialInsecure(const std::string& target, codec::ProtoCodec cdc,
                                          const DialOptions& options);

// A connection to `target` over TLS, the server checked against the
// system's trusted roots; grpc++ accepts nothing older than TLS 1.2.
std::shared_ptr<ChannelConn> DialTLS(const std::string& target, codec::ProtoCodec cdc);

// The connection the command line makes for a grpc-addr: plain text when
// `insecure`, otherwise TLS as DialTLS, with the client statistics handler
// (stats.h) recording every call.
std::shared_ptr<ChannelConn> DialClient(const std::string& target, bool insecure, codec::ProtoCodec cdc);

// The limits the connection was made with (for tests of the wiring).
DialOptions OptionsOf(const ChannelConn& conn);

}  // namespace framework::client::grpc

#endif  // FRAMEWORK_CLIENT_GRPC_CONN_H_
