#include "framework/codec/service.h"

#include <gtest/gtest.h>

#include <memory>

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

// Types nesting only through singular message fields drop undeclared
// fields along their known fields, as the reflective walk would; the others
// keep the walk.
TEST(ServiceCodecPaths, SingularNestingDropsUnknownFieldsAtEveryLevel) {
  const GRPCCodec cdc = ProtoCodec().NewGRPCCodec();
  auto check = [&](auto& msg, const std::string& in, const std::string& want) {
    ASSERT_NE(SingularMessageFieldsOf(*msg.GetDescriptor()), nullptr);
    ASSERT_FALSE(UnmarshalAs(cdc, in, msg));
    EXPECT_EQ(msg.SerializeAsString(), want);
    std::unique_ptr<google::protobuf::Message> walked(msg.New());
    ASSERT_TRUE(walked->ParseFromString(in));
    walked->DiscardUnknownFields();
    EXPECT_EQ(walked->SerializeAsString(), want);
  };
  // NestedTwo {1: TwoSigners {1: "a", 9: 1}, 9: 1}.
  testpb::NestedTwo two;
  check(two, std::string("\x0A\x05\x0A\x01" "a" "\x48\x01\x48\x01", 9), std::string("\x0A\x03\x0A\x01" "a", 5));
  // LodexFields {6: Duration {1: 5, 9: 1}, 7: Timestamp {1: 7, 15: 2}, 10: Any {1: "u", 3: 1}}.
  testpb::LodexFields fields;
  check(fields, std::string("\x32\x04\x08\x05\x48\x01\x3A\x04\x08\x07\x78\x02\x52\x05\x0A\x01u\x18\x01", 19),
        std::string("\x32\x02\x08\x05\x3A\x02\x08\x07\x52\x03\x0A\x01u", 13));
  // Repeated, map and recursive message fields keep the reflective walk.
  for (const auto* d : {testpb::NestedSigner::descriptor(), testpb::Recursive::descriptor(),
                        testpb::Scalars::descriptor(), testpb::ChainTop::descriptor()}) {
    EXPECT_EQ(SingularMessageFieldsOf(*d), nullptr) << d->full_name();
  }
}

}  // namespace
}  // namespace framework::codec
