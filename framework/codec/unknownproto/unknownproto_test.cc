/*
 * Feeds hand-made wire bytes to the unknown-field check and compares exact error texts. Lenient
 * and Strict run it with non-critical fields allowed and not allowed, and Reflect runs the
 * transaction decoder's own walker on the same kind of input, so that differences between the two
 * are pinned down. Body wraps a packed message in a transaction body, which takes the walk through
 * an Any and the registry's type lookup. The bytes are written out because the generated classes
 * would not normally produce such input.
 */
#include "framework/codec/unknownproto/unknownproto.h"

#include <thread>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "framework/x/tx/decode/unknown.h"
#include "halvoro/tx/v1beta1/tx.pb.h"
#include "testpb/testpb.pb.h"

namespace framework::codec::unknownproto {
namespace {

using halvoro::tx::v1beta1::TxBody;

const types::InterfaceType kMsg("types.Msg");

// Built once on first use and only read afterwards, which lets the threads of the last test share
// it. Only sends and Recursive are registered, so other URLs fail to resolve.
const types::InterfaceRegistry& Registry() {
  static const std::shared_ptr<types::InterfaceRegistry> reg = [] {
    auto r = types::NewInterfaceRegistry();
    r->RegisterInterface("halvoro.base.v1beta1.Msg", kMsg,
                         {testpb::MsgSend::default_instance(), testpb::Recursive::default_instance()});
    return r;
  }();
  return *reg;
}

std::string Send() {
  testpb::MsgSend s;
  s.set_from_address("a");
  s.set_to_address("b");
  s.add_amount()->set_denom("x");
  return s.SerializeAsString();
}

// A body with one packed message of the given type URL and bytes.
std::string Body(const std::string& url, const std::string& value, const std::string& any_extra = "") {
  google::protobuf::Any a;
  a.set_type_url(url);
  a.set_value(value);
  std::string any = a.SerializeAsString() + any_extra;
  // 0x0a is the tag of field 1 with a length-delimited value. The length is written as one byte,
  // so the packed Any must stay below 128 bytes; a longer one would need a two-byte varint.
  return std::string("\x0a") + static_cast<char>(any.size()) + any;
}

// Returns the error text, or an empty string on success. `seen` is written only on success, so a
// test that reads it must first expect "".
std::string Lenient(std::string_view b, const google::protobuf::Message& m, bool* seen = nullptr) {
  auto r = RejectUnknownFields(b, m, true, Registry());
  if (!r) return r.error().Message();
  if (seen != nullptr) *seen = *r;
  return "";
}

std::string Strict(std::string_view b, const google::protobuf::Message& m) {
  return RejectUnknownFieldsStrict(b, m, Registry()).Message();
}

// The reflection-descriptor walker of the transaction decoder.
std::string Reflect(std::string_view b, const google::protobuf::Message& m, bool allow, bool* seen = nullptr) {
  auto r = x::tx::decode::RejectUnknownFields(b, *m.GetDescriptor(), allow, x::tx::signing::GlobalFiles());
  if (!r) return r.error().Message();
  if (seen != nullptr) *seen = *r;
  return "";
}

TEST(UnknownFields, NonCriticalNumbersOnlyWhereAllowed) {
  const std::string body = Body("/testpb.MsgSend", Send());
  // Starts as true so that the check below proves the call wrote false.
  bool seen = true;
  EXPECT_EQ(Lenient(body, TxBody::default_instance(), &seen), "");
  EXPECT_FALSE(seen);

  // The tag is 1025 * 8 + 0 = 8200, which as a varint is 88 40. 1025 is 1024 + 1, so the
  // non-critical bit is set.
  const std::string f1025 = body + "\x88\x40\x01";  // field 1025, varint 1
  EXPECT_EQ(Lenient(f1025, TxBody::default_instance(), &seen), "");
  EXPECT_TRUE(seen);
  EXPECT_EQ(Strict(f1025, TxBody::default_instance()),
            R"(errUnknownField "*halvoro.tx.v1beta1.TxBody": {TagNum: 1025, WireType:"varint"})");
  seen = false;
  EXPECT_EQ(Reflect(f1025, TxBody::default_instance(), true, &seen), "");
  EXPECT_TRUE(seen);
  // The decoder's walker words its refusal differently, without the leading star on the type name.
  EXPECT_EQ(Reflect(f1025, TxBody::default_instance(), false),
            R"(halvoro.tx.v1beta1.TxBody: {TagNum: 1025, WireType:"varint"}: unknown protobuf field)");

  // 2048 (bit 1024 clear) is critical.
  const std::string f2048 = body + std::string("\x80\x80\x01\x01", 4);
  // Both modes must give the same text, since allowing non-critical fields changes nothing for a
  // critical number.
  const std::string want2048 = R"(errUnknownField "*halvoro.tx.v1beta1.TxBody": {TagNum: 2048, WireType:"varint"})";
  EXPECT_EQ(Lenient(f2048, TxBody::default_instance()), want2048);
  EXPECT_EQ(Strict(f2048, TxBody::default_instance()), want2048);
  auto r = x::tx::decode::RejectUnknownFields(f2048, *TxBody::descriptor(), true, x::tx::signing::GlobalFiles());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), x::tx::decode::ErrUnknownField));

  // TxBody declares 1023 (extension_options); a send does not.
  const std::string f1023 = Send() + "\xf8\x3f\x01";
  // 1023 is the largest number below the 1024 bit, so it is critical. The same number would be
  // accepted one level up, in the body, which shows that each level is judged by its own type.
  const std::string want1023 = R"(errUnknownField "*testpb.MsgSend": {TagNum: 1023, WireType:"varint"})";
  EXPECT_EQ(Lenient(f1023, testpb::MsgSend::default_instance()), want1023);
  EXPECT_EQ(Strict(f1023, testpb::MsgSend::default_instance()), want1023);
  // The same bytes inside an Any give the same error, naming the packed type and not the body.
  EXPECT_EQ(Lenient(Body("/testpb.MsgSend", f1023), TxBody::default_instance()), want1023);
}

TEST(UnknownFields, WireTypesOfDeclaredFields) {
  const auto& scalars = testpb::Scalars::default_instance();
  const auto& send = testpb::MsgSend::default_instance();
  struct Case {
    std::string bytes;
    const google::protobuf::Message* msg;
    std::string want;
  };
  // Strings that contain zero bytes are given an explicit length, as they would otherwise end at
  // the first one. In 0x39 the field is 7 and the wire type 1 (57 = 7 * 8 + 1), while 0x0e is
  // field 1 with wire type 6, which no field accepts. A lone 0x80 is an unfinished tag. The length
  // 5 followed by two bytes passes the type check and fails on reading the value.
  const std::vector<Case> cases = {
      {"\x08\x01", &send, R"(Mismatched "*testpb.MsgSend": {TagNum: 1, GotWireType: "varint" != WantWireType: "bytes"})"},
      {std::string("\x0a\x04\x01\x00\x00\x00", 6), &scalars,
       R"(Mismatched "*testpb.Scalars": {TagNum: 1, GotWireType: "bytes" != WantWireType: "fixed32"})"},
      {"\x12\x02\x01\x02", &scalars, ""},  // a packed int64 list is not looked into
      {std::string("\x38\x05", 2), &scalars, ""},
      {std::string("\x39\x05\x00\x00\x00\x00\x00\x00\x00", 9), &scalars,
       R"(Mismatched "*testpb.Scalars": {TagNum: 7, GotWireType: "fixed64" != WantWireType: "varint"})"},
      {std::string("\x20\x00", 2), &scalars,
       R"(Mismatched "*testpb.Scalars": {TagNum: 4, GotWireType: "varint" != WantWireType: "bytes"})"},
      {"\x2a\x06\x0a\x01k\x12\x01v", &scalars, R"("testpb.Scalars.MEntry" does not implement proto.Message)"},
      {"\x0a\x05" "ab", &send, R"(could not consume field value for tagNum: 1, wireType: "bytes"; unexpected EOF)"},
      {"\x80", &send, "invalid length"},
      {std::string("\x00\x01", 2), &send, "invalid length"},  // field number 0
      {"\x0e", &send, R"(Mismatched "*testpb.MsgSend": {TagNum: 1, GotWireType: "unknown type: 6" != WantWireType: "bytes"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Strict(c.bytes, *c.msg), c.want) << testing::PrintToString(c.bytes);
  // The reflection walker takes a varint where a message is declared as the
  // length prefix of an empty message.
  EXPECT_EQ(Reflect(std::string("\x20\x00", 2), scalars, false), "");
  // Here the varint 5 is taken as a length, and no bytes follow it.
  EXPECT_EQ(Reflect("\x20\x05", scalars, false), "length prefix > len(fieldBytes) for nested message: testpb.Recursive");
}

TEST(UnknownFields, PackedValuesAreWalked) {
  // The tag 0x20 is field 4 as a varint, which lacks the 1024 bit and so is refused in lenient
  // mode as well.
  const std::string bad_send = Send() + "\x20\x01";  // field 4 of a send
  const std::string want = R"(errUnknownField "*testpb.MsgSend": {TagNum: 4, WireType:"varint"})";
  EXPECT_EQ(Lenient(Body("/testpb.MsgSend", bad_send), TxBody::default_instance()), want);
  EXPECT_EQ(Reflect(Body("/testpb.MsgSend", bad_send), TxBody::default_instance(), true),
            R"(testpb.MsgSend: {TagNum: 4, WireType:"varint"}: unknown protobuf field)");
  // An extra field of the Any itself.
  EXPECT_EQ(Lenient(Body("/testpb.MsgSend", Send(), "\x18\x01"), TxBody::default_instance()),
            R"(errUnknownField "*google.protobuf.Any": {TagNum: 3, WireType:"varint"})");
  // The two walkers look types up in different places, the registry here and the global files in
  // the next check, hence the different texts.
  EXPECT_EQ(Lenient(Body("/x.Y", Send()), TxBody::default_instance()), "unable to resolve type URL /x.Y");
  EXPECT_EQ(Reflect(Body("/x.Y", Send()), TxBody::default_instance(), true), "x.Y: proto: not found");
  // The default resolver knows every generated type.
  DefaultAnyResolver def;
  // NoSigner is not in the registry above, but it is a generated type, which is all the default
  // resolver asks for. Its value is empty, so the walk ends as soon as the type is found.
  EXPECT_TRUE(RejectUnknownFields(Body("/testpb.NoSigner", ""), TxBody::default_instance(), false, def).has_value());
  EXPECT_EQ(def.ResolvePrototype("/x.Y").error().Message(), R"(unknown message type "x.Y")");
}

// Returns a chain of `levels` messages. The innermost carries a note because an empty message is
// accepted before the limit is looked at, which would shift the result by one level.
std::string Nest(int levels) {
  testpb::Recursive m;
  m.set_note("x");
  for (int i = 1; i < levels; ++i) {
    testpb::Recursive outer;
    *outer.mutable_child() = m;
    m = outer;
  }
  return m.SerializeAsString();
}

TEST(UnknownFields, RecursionLimit) {
  const auto& rec = testpb::Recursive::default_instance();
  // The outermost message is walked with a limit of 64 and each child with one less. The 64th
  // level therefore runs with 1 left and passes, while the 65th gets 0 and fails.
  EXPECT_EQ(Strict(Nest(64), rec), "");
  EXPECT_EQ(Strict(Nest(65), rec), "recursion limit reached");
  EXPECT_EQ(Reflect(Nest(64), rec, false), "");
  EXPECT_EQ(Reflect(Nest(65), rec, false), "recursion limit reached");
  bool seen = true;
  EXPECT_EQ(Lenient("", rec, &seen), "");
  EXPECT_FALSE(seen);

  // Groups of an undeclared non-critical number are skipped without
  // recursion, up to 10000 levels.
  auto groups = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += "\x8b\x40";   // field 1025, start group
      close += "\x8c\x40";  // field 1025, end group
    }
    return open + close;
  };
  EXPECT_EQ(Lenient(groups(10000), TxBody::default_instance()), "");
  EXPECT_EQ(Lenient(groups(10001), TxBody::default_instance()),
            R"(could not consume field value for tagNum: 1025, wireType: "start_group"; exceeded maximum recursion depth)");
  // 94 40 is the end tag of field 1026 (8212 = 1026 * 8 + 4), so it cannot close the group opened
  // for 1025.
  EXPECT_EQ(Lenient("\x8b\x40\x94\x40", TxBody::default_instance()),
            R"(could not consume field value for tagNum: 1025, wireType: "start_group"; mismatching end group marker)");
}

// Eight threads walk the same bytes, sharing the table cache and the remembered nested tables. The
// body passes through an Any into ten nested levels.
TEST(UnknownFields, ConcurrentFirstWalks) {
  const std::string body = Body("/testpb.Recursive", Nest(10)) + "\x88\x40\x01";
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto r = RejectUnknownFields(body, TxBody::default_instance(), true, Registry());
        // Field 1025 at the end of the body must be reported every time, so a false result counts
        // as a failure just like an error.
        if (!r || !*r) ++bad;
      }
    });
  }
  // All threads are joined before the counter is read, so the total is final.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace framework::codec::unknownproto
