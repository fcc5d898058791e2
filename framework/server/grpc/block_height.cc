#include "framework/server/grpc/block_height.h"

#include <fmt/format.h>

#include <charconv>

#include "framework/errors/panic.h"
#include "framework/types/errors.h"

namespace framework::server::grpc {

namespace {

// The height header's value as a signed decimal; the error text names the
// value as the parser saw it.
errors::Result<int64_t> ParseHeight(const std::string& text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v, 10);
  if (ec == std::errc::result_out_of_range) {
    return errors::Fail(errors::Newf("strconv.ParseInt: parsing \"{}\": value out of range", text));
  }
  if (ec != std::errc() || ptr != end || text.empty()) {
    return errors::Fail(errors::Newf("strconv.ParseInt: parsing \"{}\": invalid syntax", text));
  }
  return v;
}

}  // namespace

CallInterceptor BlockHeightInterceptor(std::shared_ptr<baseapp::BaseApp> app, bool skipCheckHeader) {
  return [app = std::move(app), skipCheckHeader](const Metadata& md, const Continuation& next,
                                                 std::vector<std::pair<std::string, std::string>>& headers)
             -> errors::Result<core::Bytes> {
    int64_t height = 0;
    if (md.count(kGRPCBlockHeightHeader) == 1) {
      auto parsed = ParseHeight(md.find(kGRPCBlockHeightHeader)->second);
      if (!parsed) {
        return errors::Fail(types::ErrInvalidRequest.Wrapf("Baseapp.RegisterGRPCServer: invalid height header \"{}\": {}",
                                                           kGRPCBlockHeightHeader, parsed.error().Message()));
      }
      height = *parsed;
      if (auto err = baseapp::checkNegativeHeight(height)) return errors::Fail(err);
    }
    auto ctx = app->CreateQueryContextWithCheckHeader(height, false, !skipCheckHeader);
    if (!ctx) return errors::Fail(ctx.error());
    if (height == 0) height = ctx->BlockHeight();
    app->Logger()->Debug("gRPC query received");
    headers.emplace_back(kGRPCBlockHeightHeader, std::to_string(height));
    try {
      return next(core::RequestContextRef(std::make_shared<types::Context>(*ctx)));
    } catch (const errors::ErrorOutOfGas& oog) {
      return errors::Fail(types::ErrOutOfGas.Wrapf("Query gas limit exceeded: {}, out of gas in location: {}",
                                                   ctx->GasMeter()->Limit(), oog.descriptor()));
    }
  };
}

errors::Result<std::unique_ptr<Server>> RegisterGRPCServer(std::shared_ptr<baseapp::BaseApp> app,
                                                           const std::string& address) {
  return RegisterGRPCServerWithSkipCheckHeader(std::move(app), address, false);
}

errors::Result<std::unique_ptr<Server>> RegisterGRPCServerWithSkipCheckHeader(std::shared_ptr<baseapp::BaseApp> app,
                                                                              const std::string& address,
                                                                              bool skipCheckHeader) {
  return RegisterGRPCServerWithSkipCheckHeader(std::move(app), address, skipCheckHeader, ServerOptions{});
}

errors::Result<std::unique_ptr<Server>> RegisterGRPCServerWithSkipCheckHeader(std::shared_ptr<baseapp::BaseApp> app,
                                                                              const std::string& address,
                                                                              bool skipCheckHeader,
                                                                              const ServerOptions& options) {
  auto router = app->GetGRPCQueryRouter();
  return Server::Start(router, address, BlockHeightInterceptor(std::move(app), skipCheckHeader), options);
}

}  // namespace framework::server::grpc
