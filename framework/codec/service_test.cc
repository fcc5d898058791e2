#include "framework/codec/service.h"

#include <gtest/gtest.h>

#include "testpb/testpb.pb.h"

namespace framework::codec {
namespace {

// The typed decode and encode of the direct method forms give what the
// codec's own Unmarshal and Marshal give.
TEST(ServiceCodecPaths, TypedDecodeAndEncodeMatchTheCodec) {
  const GRPCCodec cdc = ProtoCodec().NewGRPCCodec();
  // NoSigner {1: "a"} with an undeclared field 9 (varint 1) at the top level.
  const std::string flat("\x0A\x01" "a" "\x48\x01", 5);
  testpb::NoSigner typed, generic;
  ASSERT_FALSE(UnmarshalAs(cdc, flat, typed));
  ASSERT_FALSE(cdc.Unmarshal(flat, &generic));
  EXPECT_EQ(typed.SerializeAsString(), std::string("\x0A\x01" "a", 3));
  EXPECT_EQ(generic.SerializeAsString(), typed.SerializeAsString());
  // Recursive {1: {2: "n", 9: 1}}: the undeclared field one level down.
  const std::string nested("\x0A\x05\x12\x01n\x48\x01", 7);
  testpb::Recursive rec;
  ASSERT_FALSE(UnmarshalAs(cdc, nested, rec));
  EXPECT_EQ(rec.SerializeAsString(), std::string("\x0A\x03\x12\x01n", 5));
  EXPECT_TRUE(UnmarshalAs(cdc, std::string("\x0A\x09", 2), rec));

  testpb::Scalars a, b;
  for (int i = 0; i < 16; ++i) (*a.mutable_m())[std::to_string(i)] = "v";
  for (int i = 15; i >= 0; --i) (*b.mutable_m())[std::to_string(i)] = "v";
  EXPECT_EQ(MarshalAs(cdc, a).value(), cdc.Marshal(&a).value());
  EXPECT_EQ(MarshalAs(cdc, a).value(), MarshalAs(cdc, b).value());
  rec.Clear();
  rec.set_note("x");
  EXPECT_EQ(MarshalAs(cdc, rec).value(), cdc.Marshal(&rec).value());
}

}  // namespace
}  // namespace framework::codec
