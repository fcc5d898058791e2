// Length-prefixed message bytes through the protobuf codec. A decoded
// message written back length-prefixed decodes to the same message.
#include <string_view>

#include "framework/codec/proto_codec.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "testpb/testpb.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const framework::codec::ProtoCodec cdc(framework::codec::types::NewInterfaceRegistry());
  std::string_view b(reinterpret_cast<const char*>(data), size);
  testpb::MsgSend msg;
  if (cdc.UnmarshalLengthPrefixed(b, msg)) return 0;
  auto again = cdc.MarshalLengthPrefixed(&msg);
  FUZZ_CHECK(again.has_value());
  testpb::MsgSend back;
  FUZZ_CHECK(!cdc.UnmarshalLengthPrefixed(*again, back));
  FUZZ_CHECK(back.SerializeAsString() == msg.SerializeAsString());
  return 0;
}
