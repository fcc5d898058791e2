// The TCP peer's receive path on a channel byte and message bytes. Whatever
// arrives either reaches the owning reactor as a decoded message or fails
// with a Panic, which the connection turns into stopping only this peer;
// nothing else may escape and nothing aborts.
#include <cstddef>
#include <cstdint>

#include "engine/p2p/errors.h"
#include "engine/p2p/peer.h"
#include "engine/p2p/peer_testing.h"
#include "framework/errors/panic.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/consensus/types.pb.h"
#include "olvenar/mempool/types.pb.h"
#include "olvenar/p2p/pex.pb.h"

namespace {

using namespace engine::p2p;

// Checks what it is handed; refuses large mempool messages before decoding.
class Sink final : public BaseReactor, public MsgBytesFilter {
 public:
  Sink() : BaseReactor("Sink", this) {}
  engine::p2p::Error FilterMsgBytes(uint8_t chID, const PeerPtr& p, std::string_view bytes) override {
    FUZZ_CHECK(p != nullptr);
    if (chID == 0x30 && bytes.size() > 512) return framework::errors::New("too large");
    return {};
  }
  void Receive(const Envelope& e) override {
    FUZZ_CHECK(e.Src != nullptr && e.Message != nullptr);
    FUZZ_CHECK(e.Message->ByteSizeLong() < (size_t{1} << 20));
  }
};

std::shared_ptr<peer> MakePeer() {
  std::vector<ChannelDescriptor> descs;
  auto add = [&](uint8_t id, std::shared_ptr<const google::protobuf::Message> type) {
    ChannelDescriptor d;
    d.ID = id;
    d.Priority = 1;
    d.MessageType = std::move(type);
    descs.push_back(d);
  };
  add(0x00, std::make_shared<olvenar::p2p::Message>());
  add(0x20, std::make_shared<olvenar::consensus::Message>());
  add(0x30, std::make_shared<olvenar::mempool::Message>());
  auto sink = std::make_shared<Sink>();
  return testing::NewIdlePeer(descs, {sink, sink, sink});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<peer> p = MakePeer();
  if (size == 0) return 0;
  try {
    p->onReceive(data[0], fuzz::AsView(data + 1, size - 1));
  } catch (const framework::errors::Panic&) {
    // The connection stops this peer for it.
  }
  return 0;
}
