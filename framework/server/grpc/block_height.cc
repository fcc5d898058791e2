/*
 * Wraps each query call so that it runs in a context for the height named in the request header,
 * and starts a server with that wrapper in place. A call passes through header parsing, the
 * negative-height check, context creation, logging and the response header before the method
 * itself runs. An error in the parsing, the check or the context creation ends the call without
 * reaching the method. The three start functions all end in the last one, which pairs the app's
 * query router with the interceptor.
 */
#include "framework/server/grpc/block_height.h"

#include <fmt/format.h>

#include <charconv>
#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/errors/panic.h"
#include "framework/types/errors.h"

namespace framework::server::grpc {

namespace {

// The height header's value as a signed decimal; the error text names the
// value as the parser saw it.
errors::Result<int64_t> ParseHeight(const std::string& text) {
  // std::from_chars skips no leading space and takes no plus sign, so " 2" and "+2" are invalid
  // syntax.
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v, 10);
  // Tested first so that a number too large, such as 9223372036854775808 (one above the int64
  // maximum), is not reported as bad syntax.
  if (ec == std::errc::result_out_of_range) {
    return errors::Fail(errors::Newf("strconv.ParseInt: parsing \"{}\": value out of range", text));
  }
  // The end pointer catches trailing text: "2x" parses as 2 but stops before the x.
  if (ec != std::errc() || ptr != end || text.empty()) {
    return errors::Fail(errors::Newf("strconv.ParseInt: parsing \"{}\": invalid syntax", text));
  }
  return v;
}

// The request with its type and every field set, "testpb.EchoRequest{message: "hi"}";
// bytes that do not parse, or a type this program does not know, show
// their length.
std::string PrintRequest(std::string_view type, core::BytesView bytes) {
  // The generated pool knows the message types linked into the program; for others the lookup
  // gives null and the length is printed instead.
  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(type));
  const google::protobuf::Message* proto =
      desc ? google::protobuf::MessageFactory::generated_factory()->GetPrototype(desc) : nullptr;
  if (proto != nullptr) {
    // The prototype stays with the factory, but the message made from it belongs to the caller.
    std::unique_ptr<google::protobuf::Message> msg(proto->New());
    if (msg->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      return fmt::format("{}{{{}}}", type, msg->ShortDebugString());
    }
  }
  return fmt::format("{}{{<{} bytes>}}", type, bytes.size());
}

}  // namespace

// The returned function holds a share of the app, so the app lives at least as long as the
// interceptor.
CallInterceptor BlockHeightInterceptor(std::shared_ptr<baseapp::BaseApp> app, bool skipCheckHeader) {
  return [app = std::move(app), skipCheckHeader](const CallInfo& call, const Continuation& next,
                                                 std::vector<std::pair<std::string, std::string>>& headers)
             -> errors::Result<core::Bytes> {
    const Metadata& md = call.md;
    // Zero stands for the latest height and remains when the header is missing or repeated.
    int64_t height = 0;
    if (md.count(kGRPCBlockHeightHeader) == 1) {
      auto parsed = ParseHeight(md.find(kGRPCBlockHeightHeader)->second);
      if (!parsed) {
        return errors::Fail(types::ErrInvalidRequest.Wrapf("Baseapp.RegisterGRPCServer: invalid height header \"{}\": {}",
                                                           kGRPCBlockHeightHeader, parsed.error().Message()));
      }
      height = *parsed;
      // Refuses a value such as -1 before a context is requested for it.
      if (auto err = baseapp::checkNegativeHeight(height)) return errors::Fail(err);
    }
    auto ctx = app->CreateQueryContextWithCheckHeader(height, false, !skipCheckHeader);
    if (!ctx) return errors::Fail(ctx.error());
    // Turns the latest-height request into the real number, so a call without the header at height
    // 3 is answered with "3".
    if (height == 0) height = ctx->BlockHeight();
    // Logged before the method runs, so requests that the method then rejects are in the log too.
    app->Logger()->Debug("gRPC query received", {{"type", PrintRequest(call.requestType, call.request)}});
    headers.emplace_back(kGRPCBlockHeightHeader, std::to_string(height));
    // Only running out of gas is turned into an error here; other exceptions pass through to the
    // caller. The context is declared outside the try block, so its gas limit can still be read in
    // the handler.
    try {
      // The call's deadline and cancellation reach the method.
      return next(core::RequestContextRef(std::make_shared<types::Context>(ctx->WithContext(call.context))));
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
  // Fetched in a statement of its own, because `app` is moved from in the next one and the order
  // in which call arguments are evaluated is not fixed.
  auto router = app->GetGRPCQueryRouter();
  return Server::Start(router, address, BlockHeightInterceptor(std::move(app), skipCheckHeader), options);
}

}  // namespace framework::server::grpc
