/*
 * Tests of the shared helpers, with small fakes standing in for the two codec interfaces. The
 * fakes record what they are given, so the tests can check the exact JSON, interface name and
 * registration order as well as the results. Panics are turned into text by a helper and compared
 * as strings.
 */
#include "framework/types/helpers.h"

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "framework/codec/codec.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "halvoro/base/v1beta1/coin.pb.h"
#include "olvenar/types/params.pb.h"

namespace framework::types {
namespace {

using math::NewInt;

// Runs f and gives the text of the errors::Panic it throws, or a marker when it returns normally;
// an exception of another type passes through.
template <typename F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

TEST(ConsensusPower, Conversions) {
  EXPECT_EQ(DefaultBondDenom(), "stake");
  SetDefaultBondDenom("ustake");
  EXPECT_EQ(DefaultBondDenom(), "ustake");
  // The denomination is process-wide, so it is put back for other tests in the same binary.
  SetDefaultBondDenom("stake");
  const auto& r = DefaultPowerReduction();
  EXPECT_EQ(r, NewInt(1000000));
  EXPECT_EQ(TokensToConsensusPower(NewInt(1999999), r), 1);
  // Truncation goes toward zero: -1.999999 gives -1, where rounding down would give -2.
  EXPECT_EQ(TokensToConsensusPower(NewInt(-1999999), r), -1);
  EXPECT_EQ(TokensFromConsensusPower(0, r), NewInt(0));
  EXPECT_EQ(TokensFromConsensusPower(5, r), NewInt(5000000));
  EXPECT_EQ(PanicText([&] { TokensToConsensusPower(NewInt(1), NewInt(0)); }), "Division by zero");
  // Four times the int64 maximum: division by one leaves it too large for the int64 result.
  math::Int huge = NewInt(INT64_MAX).Mul(NewInt(4));
  EXPECT_EQ(PanicText([&] { TokensToConsensusPower(huge, NewInt(1)); }), "Int64() out of bound");
  math::Int big = NewInt(INT64_MAX).Mul(NewInt(INT64_MAX)).Mul(NewInt(INT64_MAX)).Mul(NewInt(INT64_MAX));  // ~2^252
  // About 2^63 times 2^252 is 2^315, beyond the 256-bit limit.
  EXPECT_EQ(PanicText([&] { TokensFromConsensusPower(INT64_MAX, big); }), "integer overflow");
}

TEST(ValidateAuthority, ConsensusAuthorityOverridesKeeper) {
  olvenar::types::ConsensusParams empty_group;
  // Calling the mutable accessor is enough to make the group present, with its text still empty.
  empty_group.mutable_authority();
  olvenar::types::ConsensusParams set;
  set.mutable_authority()->set_authority("gov");
  struct Case {
    const olvenar::types::ConsensusParams* params;
    const char* msg_authority;
    bool ok;
  } cases[] = {
      {nullptr, "keeper", true},
      {nullptr, "other", false},
      {&empty_group, "keeper", true},
      {&set, "gov", true},
      {&set, "keeper", false},
  };
  for (const auto& c : cases) {
    auto err = ValidateAuthority(c.params, "keeper", c.msg_authority);
    EXPECT_EQ(!err, c.ok) << c.msg_authority;
  }
  // With "gov" set, the keeper's own authority is refused; the message ends with the text of the
  // wrapped ErrUnauthorized, which errors::Is still finds.
  auto err = ValidateAuthority(&set, "keeper", "keeper");
  EXPECT_EQ(err.Message(), "invalid authority: expected gov, got keeper: unauthorized");
  EXPECT_TRUE(errors::Is(err, ErrUnauthorized));
}

TEST(TypeURLs, ModuleName) {
  EXPECT_EQ(GetModuleNameFromTypeURL("/halvoro.bank.v1beta1.MsgSend"), "bank");
  EXPECT_EQ(GetModuleNameFromTypeURL("nodots"), "");
  // No second dot: the segment runs to the end of the text.
  EXPECT_EQ(GetModuleNameFromTypeURL("a.b"), "b");
  EXPECT_EQ(GetModuleNameFromTypeURL(""), "");
}

// Resolves one exact JSON text to a Coin and fails on all others. The recorded fields are mutable
// because the overridden method is const.
class FakeCodec final : public codec::Codec {
 public:
  errors::Result<std::string> MarshalJSON(const google::protobuf::Message*) const override { return ""; }
  errors::Result<std::shared_ptr<google::protobuf::Message>> UnmarshalInterfaceJSON(
      std::string_view json, std::string_view iface) const override {
    last_json = std::string(json);
    last_iface = std::string(iface);
    if (json == R"({"@type":"/halvoro.base.v1beta1.Coin"})") return std::make_shared<halvoro::base::v1beta1::Coin>();
    return errors::Fail(errors::New("unable to resolve type URL"));
  }
  mutable std::string last_json, last_iface;
};

TEST(TypeURLs, MsgFromTypeURL) {
  FakeCodec cdc;
  auto ok = GetMsgFromTypeURL(cdc, "/halvoro.base.v1beta1.Coin");
  // Stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->GetDescriptor()->full_name(), "halvoro.base.v1beta1.Coin");
  EXPECT_EQ(cdc.last_iface, codec::kMsgInterface);
  // The quote in the URL must reach the codec escaped, yet appear as it is in the error text.
  auto bad = GetMsgFromTypeURL(cdc, "/x\"y");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(cdc.last_json, R"({"@type":"/x\"y"})");  // escaped as JSON
  EXPECT_EQ(bad.error().Message(), "failed to determine sdk.Msg for /x\"y URL : unable to resolve type URL");
}

class FakeLegacy final : public codec::LegacyLodex {
 public:
  void RegisterInterface(std::string_view name) override { names.push_back(std::string(name)); }
  std::vector<std::string> names;
};

TEST(Helpers, LegacyRegistrationAlphaNumericAndRecords) {
  FakeLegacy l;
  RegisterLegacyLodexCodec(l);
  EXPECT_EQ(l.names, (std::vector<std::string>{std::string(codec::kMsgInterface), std::string(codec::kTxInterface)}));

  for (const char* yes : {"a", "Z9", "bank2"}) EXPECT_TRUE(IsAlphaNumeric(yes)) << yes;
  // "é" fails because its encoded bytes lie outside the ASCII ranges.
  for (const char* no : {"", "a_b", "a b", "é", "a-b"}) EXPECT_FALSE(IsAlphaNumeric(no)) << no;

  ResponsePreBlock rpb(true);
  // Read through the base reference, so the virtual call is what is tested.
  const ResponsePreBlockI& i = rpb;
  EXPECT_TRUE(i.IsConsensusParamsChanged());
  EXPECT_EQ((IntProto{NewInt(-3)}).String(), "-3");
  // Compares with the decimal's own text, so it checks the forwarding and not the format.
  EXPECT_EQ((DecProto{math::LegacyDec()}).String(), math::LegacyDec().String());
}

}  // namespace
}  // namespace framework::types
