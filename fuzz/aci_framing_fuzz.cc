// Frames of application requests from a consensus engine's stream: any bytes
// are read as Request frames until an error, each answered as the socket
// server answers it (echo and flush itself, the calls by BaseApplication, an
// envelope without a known alternative by an exception), and each answer's
// frame reads back as the same Response.
//
// Memory stays bounded by the input: a length prefix alone must reserve
// nothing, so no single allocation made while the input is handled may be
// far larger than the input, beyond a fixed ceiling (a prefix of 2^31 - 1
// followed by a few bytes would otherwise ask for 2 GiB at once).
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <string>

#include "engine/aci/types/application.h"
#include "engine/aci/types/messages.h"
#include "engine/libs/protoio/io.h"
#include "framework/core/request_context.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/aci/types.pb.h"

namespace pb = ::olvenar::aci;
namespace protoio = engine::libs::protoio;
namespace aci = engine::aci::types;

namespace {

std::atomic<size_t> largest{0};

void OnMalloc(const volatile void*, size_t size) {
  size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
void OnFree(const volatile void*) {}

const int kHooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

// The answer the socket server gives; false when it is an exception.
bool Answer(aci::Application& app, const pb::Request& req, pb::Response& resp) {
  const auto ctx = framework::core::Background();
  switch (req.value_case()) {
    case pb::Request::kEcho:
      resp.mutable_echo()->set_message(req.echo().message());
      return true;
    case pb::Request::kFlush:
      resp.mutable_flush();
      return true;
#define QV_ACI_ANSWER(Name, field)                               \
  case pb::Request::k##Name: {                                   \
    auto r = app.Name(ctx, req.field());                         \
    FUZZ_CHECK(r.has_value()); /* BaseApplication never fails */ \
    *resp.mutable_##field() = std::move(*r);                     \
    return true;                                                 \
  }
      QV_ACI_CALLS(QV_ACI_ANSWER)
#undef QV_ACI_ANSWER
    default:
      resp.mutable_exception()->set_error("unknown request from client: *types.Request");
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kHooked;
  largest.store(0, std::memory_order_relaxed);
  const std::string_view in = fuzz::AsView(data, size);
  protoio::StringInStream stream(in);
  aci::BaseApplication app;
  std::string scratch;
  for (;;) {
    pb::Request req;
    if (aci::ReadMessage(stream, req)) break;
    pb::Response resp;
    const bool answered = Answer(app, req, resp);
    protoio::StringOutStream out;
    FUZZ_CHECK(!aci::WriteMessage(resp, out, &scratch));
    protoio::StringInStream back(out.str());
    pb::Response again;
    FUZZ_CHECK(!aci::ReadMessage(back, again));
    FUZZ_CHECK(again.SerializeAsString() == resp.SerializeAsString());
    if (!answered) break;  // the connection closes after an exception
  }
  // Answers can outgrow their request (a result per transaction), but only
  // in proportion to it. libprotobuf itself may reserve up to 50 MB for one
  // string whose length fits the length its enclosing record claims, before
  // finding the bytes missing (and freeing it): a fixed ceiling, whatever
  // the frame's prefix says.
  FUZZ_CHECK(largest.load(std::memory_order_relaxed) <= 64 * size + (64u << 20));
  return 0;
}
