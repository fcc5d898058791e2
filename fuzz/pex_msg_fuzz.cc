// Bytes as a peer-exchange message from a peer that was asked for
// addresses: decode, unwrap, address conversion and ReceiveAddrs into a
// strict book; a bad message stops the peer, nothing aborts.
#include <cstddef>
#include <cstdint>

#include "engine/p2p/pex/pex_reactor.h"
#include "engine/p2p/pex/pex_testing.h"
#include "engine/proto/olvenar/envelope.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/p2p/pex.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace engine::p2p;
  using namespace engine::p2p::pex;
  static auto book = NewAddrBook("/nonexistent/addrbook.json", true);
  static testing::FakeSwitch sw;
  static auto reactor = [] {
    auto r = NewReactor(book, ReactorConfig{});
    r->SetSwitch(&sw);
    return r;
  }();
  olvenar::p2p::Message m;
  if (!m.ParseFromArray(data, static_cast<int>(size))) return 0;
  auto inner = engine::proto::olvenar::UnwrapAny(m);
  if (!inner) return 0;
  std::shared_ptr<const google::protobuf::Message> msg(std::shared_ptr<const google::protobuf::Message>{}, *inner);
  NetAddress self;
  self.ID = std::string(40, 'a');
  self.IP = *engine::libs::net::IP::Parse("8.8.8.8");
  self.Port = 26656;
  auto peer = std::make_shared<testing::FakePeer>(self, true, self);
  reactor->RequestAddrs(peer);
  reactor->Receive(Envelope{peer, msg, PexChannel});
  reactor->RemovePeer(peer, {});
  FUZZ_CHECK(book->Size() >= 0);
  return 0;
}
