#include "framework/store/listenkv/kvpair_proto.h"

#include <gtest/gtest.h>

#include <string>

#include "halvoro/store/internal/kv/v1beta1/kv.pb.h"

namespace framework::store::listenkv {
namespace {

using namespace std::string_literals;

// Wire bytes worked out by hand from the field numbers and types.
TEST(StoreKVPairProtoTest, WireFormAndBack) {
  struct Case {
    types::StoreKVPair pair;
    std::string wire;
  };
  const Case cases[] = {
      // 0a 04 "bank" | 1a 01 "k" | 22 01 "v"
      {{"bank", false, "k", "v"}, "\x0a\x04" "bank" "\x1a\x01k\x22\x01v"},
      // delete true: 10 01; no value written
      {{"bank", true, "k", std::nullopt}, "\x0a\x04" "bank" "\x10\x01\x1a\x01k"},
      // an empty value is not written
      {{"s", false, "k", ""}, "\x0a\x01s\x1a\x01k"},
  };
  for (const auto& c : cases) {
    const auto msg = StoreKVPairToProto(c.pair);
    EXPECT_EQ(msg.SerializeAsString(), c.wire);
    ::halvoro::store::v1beta1::StoreKVPair parsed;
    ASSERT_TRUE(parsed.ParseFromString(c.wire));
    const types::StoreKVPair back = StoreKVPairFromProto(parsed);
    EXPECT_EQ(back.StoreKey, c.pair.StoreKey);
    EXPECT_EQ(back.Delete, c.pair.Delete);
    EXPECT_EQ(back.Key, c.pair.Key);
    EXPECT_EQ(back.Value, c.pair.Value);
  }
}

TEST(StoreKVPairProtoTest, BlockMetadataAndPairsFieldNumbers) {
  ::halvoro::store::v1beta1::BlockMetadata md;
  md.mutable_response_commit()->set_retain_height(5);
  // field 6, length 2, { field 3 varint 5 }
  EXPECT_EQ(md.SerializeAsString(), "\x32\x02\x18\x05"s);
  md.Clear();
  md.mutable_request_finalize_block()->set_height(1);
  md.mutable_response_finalize_block();
  EXPECT_EQ(md.SerializeAsString(), "\x3a\x02\x28\x01\x42\x00"s);

  ::halvoro::store::internal::kv::v1beta1::Pairs pairs;
  pairs.add_pairs();  // an empty pair is still written
  auto* p = pairs.add_pairs();
  p->set_key("k");
  p->set_value("v");
  EXPECT_EQ(pairs.SerializeAsString(), "\x0a\x00\x0a\x06\x0a\x01k\x12\x01v"s);
}

}  // namespace
}  // namespace framework::store::listenkv
