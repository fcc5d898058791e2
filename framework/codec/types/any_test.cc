#include "framework/codec/types/any.h"

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "halvoro/base/v1beta1/coin.pb.h"

namespace framework::codec::types {
namespace {

TEST(Any, PacksWithTypeURLBytesAndCache) {
  auto c = std::make_shared<halvoro::base::v1beta1::Coin>();
  c->set_denom("a");
  c->set_amount("1");
  auto any = NewAnyWithValue(c);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->TypeUrl, "/halvoro.base.v1beta1.Coin");
  // field 1 "a", field 2 "1"
  EXPECT_EQ(any->Value, std::string("\x0a\x01" "a" "\x12\x01" "1", 6));
  ASSERT_NE(any->GetCachedValue(), nullptr);
  EXPECT_EQ(any->GetCachedValue()->AsMessage(), c.get());
}

// Repacking over an Any gives what packing anew gives: the message's own
// type URL, its deterministic bytes, the given cache and no compatibility
// slot, whatever the Any held before.
TEST(Any, RepackIsPackingAnew) {
  auto c = std::make_shared<halvoro::base::v1beta1::Coin>();
  c->set_denom("a");
  c->set_amount("1");
  const auto value = std::make_shared<MessageValue>(c);
  for (const std::string& url : {std::string("/halvoro.base.v1beta1.Coin"), std::string("/custom.Coin"), std::string()}) {
    Any any;
    any.TypeUrl = url;
    any.Value = std::string("\x12\x01" "1" "\x0a\x01" "a", 6);  // the fields out of order
    any.SetCompat(std::make_shared<AnyCompat>());
    ASSERT_FALSE(RepackAny(any, *c, value)) << url;
    EXPECT_EQ(any, *NewAnyWithValue(c)) << url;
    EXPECT_EQ(any.GetCachedValue(), value) << url;
    EXPECT_EQ(any.GetCompat(), nullptr) << url;
  }
}

TEST(Any, AbsentMessageFails) {
  auto any = NewAnyWithValue(nullptr);
  ASSERT_FALSE(any.has_value());
  EXPECT_EQ(any.error().Message(),
            "expecting non nil value to create a new Any, failed packing protobuf message to Any");
}

}  // namespace
}  // namespace framework::codec::types
