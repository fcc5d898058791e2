/*
 * Exercises ProtoCodec and the value codecs built on it by comparing exact bytes, JSON text and
 * error messages. Most cases build a codec with TestCodec, encode the message from Send and
 * compare the result with kSendBytes, the hand-written encoding of that message. Decoding cases go
 * the other way and re-serialize what they read. The registry inside the codec knows
 * testpb.MsgSend but not testpb.NoSigner, which is how the cases tell a registered type from an
 * unregistered one. Tests share only constants, so they can run in any order.
 */
#include "framework/codec/proto_codec.h"

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include "collections/collections.h"
#include "framework/codec/collections.h"
#include "framework/codec/yaml.h"
#include "halvoro/tx/v1beta1/tx.pb.h"
#include "testpb/testpb.pb.h"

namespace framework::codec {
namespace {

const types::InterfaceType kMsg("types.Msg");

// The two directions differ on purpose: text to bytes puts a "B" in front, so an expected signer
// of "Ba" proves that the address "a" went through this codec and was not copied raw.
class EchoCodec final : public x::tx::signing::AddressCodec {
 public:
  errors::Result<std::string> BytesToString(core::BytesView b) const override { return std::string(b); }
  errors::Result<core::Bytes> StringToBytes(std::string_view t) const override {
    if (t.empty()) return errors::Fail(errors::New("empty address string is not allowed"));
    return "B" + std::string(t);
  }
};

// MsgSend is registered under kMsg and under the name "halvoro.base.v1beta1.Msg", so lookups by
// interface type and by name both work. Registering NoSigner here would break the refusals
// expected below.
ProtoCodec TestCodec() {
  types::InterfaceRegistryOptions o;
  o.ProtoFiles = &x::tx::signing::GlobalFiles();
  o.SigningOptions.AddressCodec = std::make_shared<EchoCodec>();
  o.SigningOptions.ValidatorAddressCodec = std::make_shared<EchoCodec>();
  auto reg = types::NewInterfaceRegistryWithOptions(std::move(o)).value();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", kMsg, {testpb::MsgSend::default_instance()});
  return ProtoCodec(reg);
}

// Must stay in step with kSendBytes: a change to any value here changes the 14 bytes and the 0x0e
// length prefixes expected in later cases.
testpb::MsgSend Send() {
  testpb::MsgSend s;
  s.set_from_address("a");
  s.set_to_address("b");
  auto* c = s.add_amount();
  c->set_denom("x");
  c->set_amount("1");
  return s;
}
// Field 1 "a", field 2 "b", field 3 {1 "x", 2 "1"}.
const std::string kSendBytes("\x0a\x01" "a" "\x12\x01" "b" "\x1a\x06\x0a\x01" "x" "\x12\x01" "1", 14);

TEST(ProtoCodec, BinaryForms) {
  auto cdc = TestCodec();
  // A null message encodes to nothing in binary, while the JSON form of the same call is an error.
  EXPECT_EQ(cdc.Marshal(nullptr).value(), "");
  testpb::MsgSend empty;
  EXPECT_EQ(cdc.Marshal(&empty).value(), "");
  // The prefix is a zero byte, built by count because a plain "\0" literal would compare as an
  // empty C string.
  EXPECT_EQ(cdc.MarshalLengthPrefixed(&empty).value(), std::string(1, '\0'));
  auto s = Send();
  EXPECT_EQ(cdc.Marshal(&s).value(), kSendBytes);
  // 0x0e is 14, the size of kSendBytes, which fits in a one-byte varint.
  EXPECT_EQ(cdc.MarshalLengthPrefixed(&s).value(), "\x0e" + kSendBytes);
  testpb::MsgSend back;
  ASSERT_FALSE(cdc.UnmarshalLengthPrefixed("\x0e" + kSendBytes, back));
  EXPECT_EQ(back.SerializeAsString(), kSendBytes);
  // Undeclared fields are dropped, not kept for re-encoding.
  ASSERT_FALSE(cdc.Unmarshal(kSendBytes + "\x20\x01", back));
  EXPECT_EQ(cdc.Marshal(&back).value(), kSendBytes);
  // Unmarshal resets the target first.
  ASSERT_FALSE(cdc.Unmarshal(std::string("\x12\x01" "c", 3), back));
  EXPECT_EQ(back.from_address(), "");
  EXPECT_EQ(back.to_address(), "c");
}

TEST(ProtoCodec, LengthPrefixRefusals) {
  auto cdc = TestCodec();
  struct Case {
    std::string in;
    std::string want;  // empty: decodes
  };
  // The prefix is a varint of seven bits per byte. "\x80" promises another byte, so no length is
  // known and want is 0; ten 0xff bytes are unfinished in the same way. An eleventh byte is an
  // overflow, reported as minus the bytes read. Nine 0xff bytes carry 63 bits, so a tenth may add
  // just one: 0x01 gives 18446744073709551615 and 0x02 overflows. In the last case the length 1 is
  // right, but the payload 0x02 is a tag with field number 0.
  const std::vector<Case> cases = {
      {"", ""},
      {"\x80", "too many bytes to read; want: 0, got: 1"},
      {std::string("\x05") + "abc", "not enough bytes to read; want: 5, got: 3"},
      {std::string(11, '\xff'), "invalid number of bytes read from length-prefixed encoding: -11"},
      {std::string(9, '\xff') + "\x02", "invalid number of bytes read from length-prefixed encoding: -10"},
      {std::string(10, '\xff'), "too many bytes to read; want: 0, got: 10"},
      // A huge declared length is compared, never allocated.
      {std::string(9, '\xff') + "\x01" + "x", "not enough bytes to read; want: 18446744073709551615, got: 1"},
      {"\x01\x02", "proto: cannot parse invalid wire-format data or invalid UTF-8 for testpb.MsgSend"},
  };
  for (const auto& c : cases) {
    testpb::MsgSend m;
    auto err = cdc.UnmarshalLengthPrefixed(c.in, m);
    // Success has an empty message, so one comparison covers both outcomes. PrintToString escapes
    // the unprintable input bytes.
    EXPECT_EQ(err.Message(), c.want) << testing::PrintToString(c.in);
  }
}

TEST(ProtoCodec, InvalidUTF8StringIsRefused) {
  auto cdc = TestCodec();
  testpb::MsgSend m;
  // Field 1 with length 1 is well formed on the wire; just the content 0xff is not UTF-8.
  auto err = cdc.Unmarshal(std::string("\x0a\x01\xff", 3), m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "proto: cannot parse invalid wire-format data or invalid UTF-8 for testpb.MsgSend");
  halvoro::tx::v1beta1::TxBody body;
  EXPECT_TRUE(cdc.UnmarshalJSON("{\"memo\":\"\xff\"}", &body));
}

TEST(ProtoCodec, JSON) {
  auto cdc = TestCodec();
  halvoro::tx::v1beta1::TxBody body;
  // Fields at their defaults are still written, and the 64-bit timeout_height is a quoted string.
  EXPECT_EQ(cdc.MarshalJSON(&body).value(),
            R"({"messages":[],"memo":"","timeout_height":"0","unordered":false,)"
            R"("extension_options":[],"non_critical_extension_options":[]})");
  EXPECT_EQ(cdc.MarshalJSON(nullptr).error().Message(), "cannot protobuf JSON encode nil");

  testpb::MsgSend m;
  // Decoding stops after the first JSON value, so the malformed text behind it does not matter.
  ASSERT_FALSE(cdc.UnmarshalJSON(R"( {"from_address":"a","amount":[{"denom":"x","amount":"1"}]} {"x": trailing)", &m));
  EXPECT_EQ(m.from_address(), "a");
  EXPECT_EQ(m.amount(0).denom(), "x");
  EXPECT_TRUE(cdc.UnmarshalJSON(R"({"from_address":"a","nope":1})", &m));
  EXPECT_EQ(cdc.UnmarshalJSON("{}", nullptr).Message(), "cannot protobuf JSON decode unsupported type: <nil>");

  // Packed values resolve through the registry.
  auto packed = cdc.MarshalInterfaceJSON(std::make_shared<testpb::MsgSend>(Send()));
  ASSERT_TRUE(packed.has_value()) << packed.error().Message();
  EXPECT_EQ(*packed, R"({"@type":"/testpb.MsgSend","from_address":"a","to_address":"b",)"
                     R"("amount":[{"denom":"x","amount":"1"}]})");
  // NoSigner is a linked type but not a registered one, so the refusal shows that the registry
  // decides.
  EXPECT_EQ(cdc.MarshalInterfaceJSON(std::make_shared<testpb::NoSigner>()).error().Message(),
            "unable to resolve type URL /testpb.NoSigner");
  std::shared_ptr<const types::CachedValue> slot;
  ASSERT_FALSE(cdc.UnmarshalInterfaceJSON(*packed, kMsg, &slot));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->AsMessage()->SerializeAsString(), kSendBytes);
  auto byname = cdc.UnmarshalInterfaceJSON(*packed, "halvoro.base.v1beta1.Msg");
  ASSERT_TRUE(byname.has_value());
  EXPECT_EQ((*byname)->SerializeAsString(), kSendBytes);
  EXPECT_EQ(cdc.UnmarshalInterfaceJSON(R"({"@type":"/testpb.NoSigner"})", kMsg, &slot).Message(),
            "unable to resolve type URL /testpb.NoSigner");

  // Keys come out sorted by name, not in field order, and the amount keeps its quotes so that YAML
  // reads it as a string.
  auto y = MarshalYAML(cdc, Send());
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(*y, "amount:\n- amount: \"1\"\n  denom: x\nfrom_address: a\nto_address: b\n");
}

TEST(ProtoCodec, Interfaces) {
  auto cdc = TestCodec();
  auto bytes = cdc.MarshalInterface(std::make_shared<testpb::MsgSend>(Send()));
  ASSERT_TRUE(bytes.has_value());
  // The packed form has field 1 with the 15-byte (0x0f) URL, then field 2 with the 14-byte (0x0e)
  // message: 2 + 15 + 2 = 19 bytes before kSendBytes.
  EXPECT_EQ(*bytes, std::string("\x0a\x0f/testpb.MsgSend\x12\x0e", 19) + kSendBytes);
  std::shared_ptr<const types::CachedValue> slot;
  ASSERT_FALSE(cdc.UnmarshalInterface(*bytes, kMsg, &slot));
  EXPECT_EQ(slot->AsMessage()->SerializeAsString(), kSendBytes);
  EXPECT_EQ(cdc.MarshalInterface(nullptr).error().Message(), "can't marshal <nil> value");
  EXPECT_EQ(cdc.MarshalInterface(std::make_shared<testpb::NoSigner>()).error().Message(),
            "*testpb.NoSigner does not have a registered interface");
}

TEST(ProtoCodec, Signers) {
  auto cdc = TestCodec();
  auto any = types::NewAnyWithValue(std::make_shared<testpb::MsgSend>(Send())).value();
  auto r = cdc.GetMsgAnySigners(any);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The signer is from_address "a" after EchoCodec has put "B" in front.
  EXPECT_EQ(r->first, std::vector<core::Bytes>{"Ba"});
  EXPECT_EQ(r->second->SerializeAsString(), kSendBytes);
  EXPECT_EQ(cdc.GetMsgV1Signers(Send()).value(), std::vector<core::Bytes>{"Ba"});
  types::Any unknown;
  unknown.TypeUrl = "/no.Such";
  EXPECT_EQ(cdc.GetMsgAnySigners(unknown).error().Message(), "protoFiles does not have descriptor /no.Such: proto: not found");
  // The URL still resolves, so this failure can come only from decoding the replaced bytes.
  any.Value = "\xff";
  EXPECT_EQ(cdc.GetMsgAnySigners(any).error().Message(),
            "cannot unmarshal msg /testpb.MsgSend: proto: cannot parse invalid wire-format data or invalid UTF-8 for "
            "testpb.MsgSend");
}

TEST(ProtoCodec, GRPCCodec) {
  // The ProtoCodec is a temporary that ends with this statement, so g has to hold on to whatever
  // it uses later.
  auto g = TestCodec().NewGRPCCodec();
  EXPECT_EQ(g.Name(), "halvoro-sdk-grpc-codec");
  auto s = Send();
  EXPECT_EQ(g.Marshal(&s).value(), kSendBytes);
  auto err = g.Marshal(nullptr);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), "codec: unknown proto type: cannot marshal type <nil>");
  // The added text must not hide the sentinel error from callers that test for it.
  EXPECT_TRUE(errors::Is(err.error(), ErrUnknownProtoType));
  EXPECT_EQ(g.Unmarshal(kSendBytes, nullptr).Message(), "codec: unknown proto type: cannot unmarshal type <nil>");
  testpb::MsgSend back;
  ASSERT_FALSE(g.Unmarshal(kSendBytes, &back));
  EXPECT_EQ(back.to_address(), "b");
}

TEST(ProtoCodec, ValueCodecs) {
  EXPECT_EQ(BoolValue.Encode(true).value(), std::string("\x08\x01", 2));
  // False is the proto3 default and is left off the wire, so empty input has to decode to false. A
  // lone tag 0x08 without its value is an error.
  EXPECT_EQ(BoolValue.Encode(false).value(), "");
  EXPECT_FALSE(BoolValue.Decode("").value());
  EXPECT_TRUE(BoolValue.Decode(std::string("\x08\x01", 2)).value());
  EXPECT_FALSE(BoolValue.Decode("\x08").has_value());
  EXPECT_EQ(BoolValue.ValueType(), "protobuf/bool");
  EXPECT_EQ(BoolValue.EncodeJSON(true).value(), "true");
  EXPECT_TRUE(BoolValue.DecodeJSON("true").value());
  EXPECT_FALSE(BoolValue.DecodeJSON("null").value());
  EXPECT_EQ(BoolValue.DecodeJSON("1").error().Message(), "json: cannot unmarshal 1 into a bool");
  // Not the collections' own boolean value (one byte 00 or 01).
  EXPECT_NE(BoolValue.Encode(true).value(), collections::BoolValue.Encode(true).value());
  EXPECT_EQ(BoolValue.Stringify(false), "false");

  auto cdc = TestCodec();
  auto sends = CollValue<testpb::MsgSend>(cdc);
  EXPECT_EQ(sends.Encode(Send()).value(), kSendBytes);
  EXPECT_EQ(sends.Decode(kSendBytes).value().to_address(), "b");
  EXPECT_FALSE(sends.Decode("\xff").has_value());
  EXPECT_EQ(sends.ValueType(), "google/protobuf/testpb.MsgSend");
  EXPECT_EQ(sends.DecodeJSON(sends.EncodeJSON(Send()).value()).value().SerializeAsString(), kSendBytes);

  auto msgs = CollInterfaceValue(cdc, kMsg);
  auto enc = msgs.Encode(std::make_shared<testpb::MsgSend>(Send()));
  ASSERT_TRUE(enc.has_value());
  auto dec = msgs.Decode(*enc);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ((*dec)->SerializeAsString(), kSendBytes);
  EXPECT_EQ(msgs.ValueType(), "types.Msg");
  auto concrete = types::InterfaceType::Concrete("*testpb.MsgSend");
  // A concrete type is a programming mistake reported by a thrown Panic. ADD_FAILURE is reached
  // only when nothing is thrown.
  try {
    CollInterfaceValue(cdc, *concrete);
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "CollInterfaceValue can only be used with interface types");
  }
}

// Plain binary and JSON encoding need no registry; packing a value as an interface does, and must
// fail rather than crash.
TEST(ProtoCodec, WithoutRegistry) {
  ProtoCodec plain;
  auto s = Send();
  EXPECT_EQ(plain.Marshal(&s).value(), kSendBytes);
  EXPECT_TRUE(plain.MarshalJSON(&s).has_value());
  EXPECT_FALSE(plain.MarshalInterface(std::make_shared<testpb::MsgSend>(s)).has_value());
}

TEST(ProtoCodec, FirstJSONValue) {
  // The length counts leading white space: one space plus the nine characters of {"a":"}"} is 10.
  // Brackets and escaped quotes inside strings do not end the value, and an unfinished value gives
  // 0.
  EXPECT_EQ(FirstJSONValueLength(R"( {"a":"}"} x)"), 10u);
  EXPECT_EQ(FirstJSONValueLength(R"(["\"]"] 1)"), 7u);
  EXPECT_EQ(FirstJSONValueLength("true false"), 4u);
  EXPECT_EQ(FirstJSONValueLength("{"), 0u);
}

}  // namespace
}  // namespace framework::codec
