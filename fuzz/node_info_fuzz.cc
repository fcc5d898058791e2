// Node infos as an unauthenticated peer sends them: the input is decoded as
// a DefaultNodeInfo message, and read as a length-prefixed stream by the
// handshake's bounded reader. A decoded info is validated (host names go to
// a resolver that fails without touching the network) and checked for
// compatibility both ways against a fixed valid info. Nothing throws, and an
// info converts to protobuf and back unchanged.
#include <string>

#include "engine/p2p/node_info.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/p2p/types.pb.h"

namespace {

namespace fe = framework::errors;
using engine::p2p::DefaultNodeInfo;

class NoNames final : public engine::libs::net::IPResolver {
 public:
  fe::Result<std::vector<engine::libs::net::IP>> LookupIP(std::string_view host) const override {
    return fe::Fail(fe::Newf("lookup {}: no such host", host));
  }
};

const DefaultNodeInfo& Ours() {
  static const DefaultNodeInfo info = [] {
    DefaultNodeInfo i;
    i.ProtocolVersion = {8, 11, 1};
    i.DefaultNodeID = "deadbeefdeadbeefdeadbeefdeadbeefdeadbeef";
    i.ListenAddr = "tcp://0.0.0.0:26656";
    i.Network = "test-chain";
    i.Version = "0.38.0";
    i.Channels = engine::libs::bytes::HexBytes(std::string("\x40\x20\x21\x22\x23\x30\x38\x60\x61\x00", 10));
    i.Moniker = "node0";
    i.Other = {"on", "tcp://0.0.0.0:26657"};
    return i;
  }();
  return info;
}

void Check(const olvenar::p2p::DefaultNodeInfo& pb) {
  static const NoNames resolver;
  auto info = engine::p2p::DefaultNodeInfoFromToProto(&pb);
  FUZZ_CHECK(info.has_value());
  if (!info->Validate(resolver)) {
    FUZZ_CHECK(info->Channels.size() <= static_cast<size_t>(engine::p2p::maxNumChannels));
    FUZZ_CHECK(info->NetAddress(resolver).has_value());
  }
  (void)Ours().CompatibleWith(*info);
  (void)info->CompatibleWith(Ours());
  const std::string once = info->ToProto().SerializeAsString();
  olvenar::p2p::DefaultNodeInfo again;
  FUZZ_CHECK(again.ParseFromString(once));
  auto back = engine::p2p::DefaultNodeInfoFromToProto(&again);
  FUZZ_CHECK(back.has_value() && back->ToProto().SerializeAsString() == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::AsView(data, size);
  olvenar::p2p::DefaultNodeInfo pb;
  if (pb.ParseFromArray(in.data(), static_cast<int>(in.size()))) Check(pb);

  engine::libs::protoio::StringInStream stream(in);
  olvenar::p2p::DefaultNodeInfo framed;
  if (!engine::p2p::readNodeInfo(stream, engine::p2p::maxNodeInfoSize, &framed)) Check(framed);
  return 0;
}
