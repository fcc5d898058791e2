// Serving an application's query services at a requested block height: the
// client names the height in the "x-halvoro-block-height" request header
// (exactly one value; none or several mean the latest), each call runs in a
// query Context for it, and the height used comes back in the same response
// header. A query past its gas limit fails with ErrOutOfGas.
#ifndef FRAMEWORK_SERVER_GRPC_BLOCK_HEIGHT_H_
#define FRAMEWORK_SERVER_GRPC_BLOCK_HEIGHT_H_

#include <memory>
#include <string>

#include "framework/baseapp/baseapp.h"
#include "framework/server/grpc/server.h"

namespace framework::server::grpc {

inline constexpr const char* kGRPCBlockHeightHeader = "x-halvoro-block-height";

// The interceptor of every query method of `app`. With `skipCheckHeader`
// the latest-height header check of query contexts is off.
CallInterceptor BlockHeightInterceptor(std::shared_ptr<baseapp::BaseApp> app, bool skipCheckHeader);

// Starts the server for the app's query router on `address`.
errors::Result<std::unique_ptr<Server>> RegisterGRPCServer(std::shared_ptr<baseapp::BaseApp> app,
                                                           const std::string& address);
errors::Result<std::unique_ptr<Server>> RegisterGRPCServerWithSkipCheckHeader(std::shared_ptr<baseapp::BaseApp> app,
                                                                              const std::string& address,
                                                                              bool skipCheckHeader);
// The same on a server with its own settings; interceptors configured there
// are not applied to the query methods.
errors::Result<std::unique_ptr<Server>> RegisterGRPCServerWithSkipCheckHeader(std::shared_ptr<baseapp::BaseApp> app,
                                                                              const std::string& address,
                                                                              bool skipCheckHeader,
                                                                              const ServerOptions& options);

}  // namespace framework::server::grpc

#endif  // FRAMEWORK_SERVER_GRPC_BLOCK_HEIGHT_H_
