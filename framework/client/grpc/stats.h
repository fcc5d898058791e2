// The client statistics handler of the command line's gRPC connections: an
// interceptor that records every call's duration, per method and status,
// in the process's meter (framework/telemetry).
//
// The histogram "rpc.client.duration" (milliseconds, from the start of the
// call to its status) of the meter scope kClientStatsScope gets one series
// per attribute list rpc.grpc.status_code (the numeric code), rpc.method,
// rpc.service and rpc.system ("grpc"), in that order; a series' Count is
// its number of calls. The histogram is made once per meter provider, on
// the first connection dialled under it; a provider that refuses to make it
// leaves the calls unrecorded (they still run). Safe from any thread.
#ifndef FRAMEWORK_CLIENT_GRPC_STATS_H_
#define FRAMEWORK_CLIENT_GRPC_STATS_H_

#include <grpcpp/support/client_interceptor.h>

#include <memory>
#include <string_view>

namespace framework::client::grpc {

inline constexpr std::string_view kClientStatsScope = "quorvane/client/grpc";
inline constexpr std::string_view kClientDurationName = "rpc.client.duration";

// A factory of the interceptor, over the histogram of the meter provider
// installed now.
std::unique_ptr<::grpc::experimental::ClientInterceptorFactoryInterface> NewClientStatsHandler();

}  // namespace framework::client::grpc

#endif  // FRAMEWORK_CLIENT_GRPC_STATS_H_
