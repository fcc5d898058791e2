// One inbound stream's bytes, as a libp2p peer may send them: read as one
// frame under the default limit and a small one, closed or reset, and the
// payload decoded for every channel's message type.
#include <memory>
#include <string>

#include "engine/lp2p/bytes_stream_test.h"
#include "engine/lp2p/framing.h"
#include "engine/proto/olvenar/envelope.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/types/evidence.pb.h"

namespace lp = engine::lp2p;

namespace {

std::vector<engine::p2p::ChannelDescriptor> Channels() {
  namespace env = engine::proto::olvenar;
  std::vector<engine::p2p::ChannelDescriptor> out;
  auto add = [&](uint8_t id, std::shared_ptr<const google::protobuf::Message> type) {
    engine::p2p::ChannelDescriptor ch;
    ch.ID = id;
    ch.MessageType = std::move(type);
    out.push_back(ch);
  };
  add(0x00, std::make_shared<env::p2p::Message>());
  for (uint8_t id : {0x20, 0x21, 0x22, 0x23}) add(id, std::make_shared<env::cs::Message>());
  add(0x30, std::make_shared<env::mp::Message>());
  add(0x38, std::make_shared<olvenar::types::EvidenceList>());
  add(0x40, std::make_shared<env::bs::Message>());
  add(0x60, std::make_shared<env::ss::Message>());
  add(0x61, std::make_shared<env::ss::Message>());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto channels = Channels();
  const std::string in(fuzz::AsView(data, size));
  for (size_t max : {size_t{0}, size_t{64}}) {
    lp::testing::BytesStream s(in, 1 + size % 7);
    auto payload = lp::StreamReadSizedClose(s, max);
    FUZZ_CHECK(payload.has_value() ? s.resets == 0 && s.closes == 1 : s.resets == 1);
    if (!payload) continue;
    FUZZ_CHECK(payload->size() <= (max == 0 ? lp::kDefaultMaxPayload : max));
    for (const auto& ch : channels) {
      auto msg = lp::unmarshalProto(ch, *payload);
      if (msg) FUZZ_CHECK(*msg != nullptr);
    }
  }
  return 0;
}
