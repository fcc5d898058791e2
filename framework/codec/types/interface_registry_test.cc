/*
 * Exercises how an interface registry turns packed Any values into cached messages, and how it
 * refuses bad lookups and registrations. Several tests share the setup in TestRegistry; others
 * start from a bare registry, because registrations are closed once the first value has been
 * unpacked. HasAnyValue makes nesting possible: the registry builds it through a registered
 * factory, and it hands its own Any values back to the unpacker. Nested and Packed produce inputs
 * with nothing cached, so whatever a test finds cached afterwards was put there by the unpacking.
 */
#include "framework/codec/types/interface_registry.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "testpb/testpb.pb.h"

namespace framework::codec::types {
namespace {

// kMsg is declared without a predicate and is used here for sends and holders alike. kPubKey has
// one that accepts a single message type by full name, which is what lets the tests provoke a
// "doesn't actually implement" panic.
const InterfaceType kMsg("types.Msg");
const InterfaceType kPubKey("types.PubKey", [](const google::protobuf::Descriptor& d) {
  return d.full_name() == "testpb.BytesSigner";
});

// The unpacked form of a HasAny: its packed fields held as Any values and
// unpacked as messages.
class HasAnyValue final : public CachedValue, public UnpackInterfacesMessage {
 public:
  // The cast is unchecked, so `m` must really be a testpb::HasAny. That holds because TestRegistry
  // registers this class as the factory of that one type.
  explicit HasAnyValue(std::shared_ptr<google::protobuf::Message> m)
      : msg(std::static_pointer_cast<testpb::HasAny>(std::move(m))) {
    // An unset `any` field gives an empty type URL and value here, which the unpacker leaves
    // untouched. Holders that fill only `many` depend on that.
    inner.TypeUrl = msg->any().type_url();
    inner.Value = msg->any().value();
    for (const auto& a : msg->many()) {
      many.emplace_back();
      many.back().TypeUrl = a.type_url();
      many.back().Value = a.value();
    }
  }
  // The pointer is borrowed from `msg` and is valid only while this value lives.
  const google::protobuf::Message* AsMessage() const override { return msg.get(); }
  // Unpacks `inner` first, then `many` in order, and stops at the first error, so entries before
  // the failing one may already hold cached values. This callback is how depth and call limits
  // reach the nested levels.
  errors::Error UnpackInterfaces(const AnyUnpacker& u) override {
    if (auto err = u.UnpackAny(inner, kMsg)) return err;
    for (auto& a : many) {
      if (auto err = u.UnpackAny(a, kMsg)) return err;
    }
    return errors::Error();
  }
  // Keeps the message as it was decoded. `inner` and `many` are copies of its packed fields, so
  // unpacking them never changes `msg`.
  std::shared_ptr<testpb::HasAny> msg;
  Any inner;
  std::vector<Any> many;
};

// Builds a new registry on each call, so that one test's unpacking does not close registration for
// another. HasAny gets an explicit factory because its packed fields must be reachable for
// unpacking; the other types are registered by prototype alone.
std::shared_ptr<InterfaceRegistry> TestRegistry() {
  auto reg = NewInterfaceRegistry();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", kMsg,
                         {testpb::MsgSend::default_instance(),
                          Implementation(testpb::HasAny::default_instance(),
                                         [](std::shared_ptr<google::protobuf::Message> m) {
                                           return std::make_shared<HasAnyValue>(std::move(m));
                                         })});
  reg->RegisterInterface("halvoro.crypto.PubKey", kPubKey, {testpb::BytesSigner::default_instance()});
  return reg;
}

// A packed value as decoding leaves it: URL and bytes, nothing cached.
Any Packed(const google::protobuf::Message& m) {
  Any a;
  // The URL is a slash and the full message name, with no host before it, as in "/testpb.MsgSend".
  a.TypeUrl = "/" + m.GetDescriptor()->full_name();
  a.Value = m.SerializeAsString();
  return a;
}

// Encodes to six bytes, 0a 01 61 12 01 62: field 1 holding "a", then field 2 holding "b". Tests
// below compare against this order.
testpb::MsgSend Send() {
  testpb::MsgSend s;
  s.set_from_address("a");
  s.set_to_address("b");
  return s;
}

// `levels` Any values nested in one another, the innermost holding a send.
Any Nested(int levels) {
  std::string url = "/testpb.MsgSend", value = Send().SerializeAsString();
  // Starts at 1 because the send itself is the first level: Nested(1) adds no holder, and
  // Nested(3) wraps the send in two. Each round packs the previous URL and bytes into a new
  // holder.
  for (int i = 1; i < levels; ++i) {
    testpb::HasAny outer;
    outer.mutable_any()->set_type_url(url);
    outer.mutable_any()->set_value(value);
    url = "/testpb.HasAny";
    value = outer.SerializeAsString();
  }
  Any a;
  a.TypeUrl = url;
  a.Value = value;
  return a;
}

// Ten levels are accepted and eleven refused, which fixes the limit exactly at its edge.
TEST(InterfaceRegistry, NestingDepthLimit) {
  auto reg = TestRegistry();
  Any ten = Nested(10);
  ASSERT_FALSE(reg->UnpackAny(ten, kMsg));
  // The innermost send was reached through the cached values.
  const CachedValue* v = ten.GetCachedValue().get();
  // Nine of the ten levels are holders, so nine steps down `inner` arrive at the send. A level
  // that was not unpacked would show up as a failed cast at its index.
  for (int i = 1; i < 10; ++i) {
    auto* h = dynamic_cast<const HasAnyValue*>(v);
    ASSERT_NE(h, nullptr) << i;
    v = h->inner.GetCachedValue().get();
  }
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->AsMessage()->GetDescriptor()->full_name(), "testpb.MsgSend");

  Any eleven = Nested(11);
  auto err = reg->UnpackAny(eleven, kMsg);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "max depth exceeded");
  EXPECT_EQ(eleven, Nested(11));  // left as it was
}

TEST(InterfaceRegistry, CallBudgetIsSharedByOneTopLevelCall) {
  auto reg = TestRegistry();
  // Packs `n` sends side by side in one holder. The nesting stays at two levels whatever `n` is,
  // so the depth limit cannot be what fails here.
  auto holder = [](int n) {
    testpb::HasAny h;
    for (int i = 0; i < n; ++i) {
      auto* a = h.add_many();
      a->set_type_url("/testpb.MsgSend");
      a->set_value(Send().SerializeAsString());
    }
    return Packed(h);
  };
  Any hundred = holder(99);  // the holder itself is the first of 100
  EXPECT_FALSE(reg->UnpackAny(hundred, kMsg));
  // One holder and 100 sends make 101 calls, one past the budget.
  Any over = holder(100);
  auto err = reg->UnpackAny(over, kMsg);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "call limit exceeded");
  // Each top-level call has its own budget.
  Any again = holder(99);
  EXPECT_FALSE(reg->UnpackAny(again, kMsg));
}

TEST(InterfaceRegistry, CachedValueKeepsBytesDecodeReencodes) {
  auto reg = TestRegistry();
  // to_address before from_address: valid, but not the canonical order.
  const std::string odd("\x12\x01" "b" "\x0a\x01" "a", 6);
  Any cached;
  cached.TypeUrl = "/testpb.MsgSend";
  cached.Value = odd;
  // The cached message is set by hand and the bytes are in a different field order, so a
  // re-encoding would be visible in `Value`.
  cached.SetCachedValue(std::make_shared<MessageValue>(std::make_shared<testpb::MsgSend>(Send())));
  std::shared_ptr<const CachedValue> slot;
  ASSERT_FALSE(reg->UnpackAny(cached, kMsg, &slot));
  EXPECT_EQ(cached.Value, odd);
  // Both sides are the same pointer: the existing cached value is handed out, with no second
  // message decoded from the bytes.
  EXPECT_EQ(slot, cached.GetCachedValue());

  Any plain;
  plain.TypeUrl = "/testpb.MsgSend";
  plain.Value = odd;
  ASSERT_FALSE(reg->UnpackAny(plain, kMsg, &slot));
  // Without a cached value the bytes are decoded and written back in field order. The literal is
  // cut into pieces because "a" and "b" are hex digits and would otherwise be read as part of the
  // escape before them.
  EXPECT_EQ(plain.Value, std::string("\x0a\x01" "a" "\x12\x01" "b", 6));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot, plain.GetCachedValue());
  EXPECT_EQ(plain.GetCompat(), nullptr);

  Any extra;  // an undeclared field does not survive the re-encoding
  extra.TypeUrl = "/testpb.MsgSend";
  // 0x20 is the tag of field 4 with a varint value (4 * 8 + 0), a number that a send does not
  // declare.
  extra.Value = Send().SerializeAsString() + "\x20\x01";
  ASSERT_FALSE(reg->UnpackAny(extra, kMsg));
  EXPECT_EQ(extra.Value, Send().SerializeAsString());

  Any empty;  // an empty type URL leaves everything untouched
  slot = nullptr;
  EXPECT_FALSE(reg->UnpackAny(empty, kMsg, &slot));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(empty.GetCachedValue(), nullptr);
}

TEST(InterfaceRegistry, CustomTypeURL) {
  auto reg = NewInterfaceRegistry();
  // Registers a send under a URL that differs from its message name. Unpacking accepts the alias
  // and then replaces it with the URL made from the real name, while Resolve still answers for the
  // alias.
  reg->RegisterCustomTypeURL(kMsg, "/custom.Send", testpb::MsgSend::default_instance());
  Any a = Packed(Send());
  a.TypeUrl = "/custom.Send";
  ASSERT_FALSE(reg->UnpackAny(a, kMsg));
  EXPECT_EQ(a.TypeUrl, "/testpb.MsgSend");
  EXPECT_EQ(reg->Resolve("/custom.Send").value()->GetDescriptor()->full_name(), "testpb.MsgSend");
}

TEST(InterfaceRegistry, LookupFailures) {
  auto reg = TestRegistry();
  // One failing lookup: the value to unpack, the interface asked for, and the exact error text
  // expected.
  struct Case {
    Any any;
    const InterfaceType* iface;
    std::string want;
  };
  const InterfaceType unknown("types.Unknown");
  Any bad = Packed(Send());
  // 0xff has its continuation bit set and nothing follows, so the bytes end in the middle of the
  // first tag.
  bad.Value = "\xff";
  std::vector<Case> cases = {
      {Packed(Send()), &unknown, "no registered implementations of type types.Unknown"},
      {Packed(Send()), &kPubKey, "no concrete type registered for type URL /testpb.MsgSend against interface types.PubKey"},
      {bad, &kMsg, "proto: cannot parse invalid wire-format data or invalid UTF-8 for testpb.MsgSend"},
  };
  for (auto& c : cases) {
    std::shared_ptr<const CachedValue> slot;
    // The copy is taken before the call to show that a failed unpack leaves the Any equal to its
    // earlier state, with the output slot still null.
    Any before = c.any;
    auto err = reg->UnpackAny(c.any, *c.iface, &slot);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(c.any, before);
  }
  EXPECT_EQ(reg->Resolve("/x.Y").error().Message(), "unable to resolve type URL /x.Y");
  EXPECT_TRUE(reg->ListImplementations("nope").empty());
  // MsgSend was registered before HasAny, so the expected list shows sorted order and not
  // registration order.
  EXPECT_EQ(reg->ListImplementations("halvoro.base.v1beta1.Msg"),
            (std::vector<std::string>{"/testpb.HasAny", "/testpb.MsgSend"}));
  EXPECT_EQ(reg->ListAllInterfaces(), (std::vector<std::string>{"halvoro.base.v1beta1.Msg", "halvoro.crypto.PubKey"}));
  EXPECT_FALSE(reg->EnsureRegistered(Send()));
  EXPECT_EQ(reg->EnsureRegistered(testpb::NoSigner()).Message(), "*testpb.NoSigner does not have a registered interface");
  // By protobuf name, as records with packed fields ask.
  Any byname = Packed(Send());
  EXPECT_FALSE(reg->UnpackAny(byname, "halvoro.base.v1beta1.Msg"));
  EXPECT_NE(byname.GetCachedValue(), nullptr);
}

// Runs `fn` and returns the text of the errors::Panic it throws, or "no panic" if it returns
// normally. Other exceptions pass through and fail the test.
std::string PanicText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "no panic";
}

// The order matters: registrations that must still be open come first, and the unpack that closes
// them comes near the end.
TEST(InterfaceRegistry, RegistrationPanics) {
  auto reg = NewInterfaceRegistry();
  reg->RegisterImplementations(kMsg, {testpb::MsgSend::default_instance()});
  reg->RegisterImplementations(kMsg, {testpb::MsgSend::default_instance()});  // same type again: accepted
  // A second, different type under a URL already taken is a conflict, unlike the repeated
  // registration of the same type above.
  EXPECT_EQ(PanicText([&] { reg->RegisterCustomTypeURL(kMsg, "/testpb.MsgSend", testpb::TwoSigners::default_instance()); }),
            "concrete type *testpb.MsgSend has already been registered under typeURL /testpb.MsgSend, cannot register "
            "*testpb.TwoSigners under same typeURL. This usually means that there are conflicting modules registering "
            "different concrete types for a same interface implementation");
  EXPECT_EQ(PanicText([&] { reg->RegisterImplementations(kPubKey, {testpb::MsgSend::default_instance()}); }),
            "type *testpb.MsgSend doesn't actually implement interface types.PubKey");
  auto concrete = InterfaceType::Concrete("*testpb.MsgSend");
  EXPECT_EQ(PanicText([&] { reg->RegisterInterface("x", *concrete); }), "*testpb.MsgSend is not an interface type");
  // Read-only once decoding has begun.
  Any a = Packed(Send());
  // This successful unpack is the step that closes the registry. Without it the registration below
  // would be accepted.
  ASSERT_FALSE(reg->UnpackAny(a, kMsg));
  EXPECT_EQ(PanicText([&] { reg->RegisterImplementations(kMsg, {testpb::HasAny::default_instance()}); }),
            "interface registry is read-only once decoding has begun; register at assembly");
}

TEST(InterfaceRegistry, Construction) {
  // The two missing options are reported one at a time, proto files first. Once those are given,
  // the address codec is the next complaint.
  EXPECT_EQ(NewInterfaceRegistryWithOptions({}).error().Message(), "proto files must be provided");
  InterfaceRegistryOptions o;
  o.ProtoFiles = &x::tx::signing::GlobalFiles();
  EXPECT_EQ(NewInterfaceRegistryWithOptions(std::move(o)).error().Message(), "address codec is required");
  auto reg = NewInterfaceRegistry();
  // A registry made without options does construct; its address codecs fail only when used. Both
  // codecs and GetSigners, which has to convert an address, give this same text.
  const std::string failing = "InterfaceRegistry requires a proper address codec implementation to do address conversion";
  EXPECT_EQ(reg->SigningContext().GetAddressCodec().StringToBytes("a").error().Message(), failing);
  EXPECT_EQ(reg->SigningContext().GetValidatorAddressCodec().BytesToString("a").error().Message(), failing);
  testpb::MsgSend s = Send();
  EXPECT_EQ(reg->SigningContext().GetSigners(s).error().Message(), failing);
  EXPECT_NE(reg->FindDescriptorByName("testpb.MsgSend"), nullptr);
  EXPECT_NE(reg->FindFileByPath("testpb/testpb.proto"), nullptr);
}

TEST(InterfaceRegistry, UnsafePackAny) {
  auto send = std::make_shared<testpb::MsgSend>(Send());
  Any a = UnsafePackAny(std::make_shared<MessageValue>(send));
  EXPECT_EQ(a.TypeUrl, "/testpb.MsgSend");
  EXPECT_EQ(a.Value, send->SerializeAsString());
  class NotAMessage final : public CachedValue {};
  // A cached value that is no message has nothing to encode, so the URL and bytes stay empty, yet
  // the value is still attached to the Any.
  auto v = std::make_shared<NotAMessage>();
  Any b = UnsafePackAny(v);
  EXPECT_TRUE(b.TypeUrl.empty());
  EXPECT_TRUE(b.Value.empty());
  EXPECT_EQ(b.GetCachedValue(), v);
}

}  // namespace
}  // namespace framework::codec::types
