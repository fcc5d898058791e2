// gRPC-web bodies come from anyone who can reach the API port: any body
// either decodes into data frames that encode back to the same bytes, or
// is refused with an error; no length makes the decoder read past the end.
#include <cstdint>
#include <string>

#include "framework/server/api/grpcweb.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::AsView(data, size);
  auto frames = framework::server::api::DecodeGRPCWebFrames(body);
  if (!frames) {
    FUZZ_CHECK(!frames.error().Message().empty());
    return 0;
  }
  std::string back;
  for (const auto& f : *frames) back += framework::server::api::EncodeGRPCWebFrame(framework::server::api::kGRPCWebDataFrame, f);
  FUZZ_CHECK(back == body);
  return 0;
}
