/*
 * Exercises hybrid handlers with implementations and callers from both message families. The suite
 * first copies the descriptors behind testpb.EchoRequest into the legacy pool and adds a small
 * pinger service that the generated pool lacks, so there are methods callable from both families
 * and methods tied to one. Each handler test builds a service description, makes a handler from it
 * and compares either the answer or the exact error text. A third descriptor pool supplies
 * messages that belong to neither family.
 */
#include "framework/baseapp/internal/protocompat/protocompat.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/testutil/testdata/testdata.h"
#include "testpb/query.pb.h"
#include "testpb/testpb.pb.h"

namespace framework::baseapp::protocompat {
namespace {

namespace pb = ::google::protobuf;
namespace td = ::framework::testutil::testdata;

// Works depth first, because the pool can build a file only once its imports are there. An import
// reached by two paths is registered twice, which RegisterLegacyFile accepts.
void RegisterLegacyTree(const pb::FileDescriptor* f) {
  for (int i = 0; i < f->dependency_count(); ++i) RegisterLegacyTree(f->dependency(i));
  pb::FileDescriptorProto proto;
  f->CopyTo(&proto);
  ASSERT_FALSE(RegisterLegacyFile(proto));
}

// "legacytest/pinger.proto": a service whose messages only the legacy
// family knows.
pb::FileDescriptorProto PingerFile(const std::string& pkg) {
  // The package is a parameter so the same shape can be built as "legacytest" for the legacy pool
  // and as "thirdpool" for a foreign one.
  pb::FileDescriptorProto f;
  f.set_name(pkg + "/pinger.proto");
  f.set_package(pkg);
  f.set_syntax("proto3");
  for (const char* name : {"Ping", "Pong"}) {
    auto* m = f.add_message_type();
    m->set_name(name);
    auto* field = m->add_field();
    field->set_name("text");
    field->set_number(1);
    field->set_type(pb::FieldDescriptorProto::TYPE_STRING);
    field->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
  }
  auto* s = f.add_service();
  s->set_name("Pinger");
  auto* method = s->add_method();
  method->set_name("Ping");
  // The leading dot marks the type name as fully qualified, so it is not resolved relative to the
  // enclosing scope.
  method->set_input_type("." + pkg + ".Ping");
  method->set_output_type("." + pkg + ".Pong");
  return f;
}

// Goes through reflection because dynamic messages have no generated accessors; it works on
// messages of any pool. The field must exist and be a string.
void SetText(pb::Message& m, std::string_view field, std::string value) {
  m.GetReflection()->SetString(&m, m.GetDescriptor()->FindFieldByName(std::string(field)), std::move(value));
}
std::string Text(const pb::Message& m, std::string_view field) {
  return m.GetReflection()->GetString(m, m.GetDescriptor()->FindFieldByName(std::string(field)));
}
// The name must already be registered: a null prototype would be dereferenced here. The prototype
// stays with its factory, and the caller owns the new message.
std::unique_ptr<pb::Message> Legacy(const std::string& name) { return std::unique_ptr<pb::Message>(LegacyPrototype(name)->New()); }

// An implementation over messages of the given prototypes that answers the
// request's text field in the response's, upper-cased.
codec::MethodDesc Shouting(std::string method, std::string req_field, const pb::Message& req,
                           const pb::Message& resp, std::string resp_field, const pb::Message** seen = nullptr) {
  // The response prototype is captured by reference and has to outlive the returned description.
  // The prototypes passed in this file belong to factories that live until the process ends.
  // `seen` receives the address of the request the implementation was given, meant for comparing
  // and not for reading after the call.
  return codec::DynamicUnary(std::move(method), req, resp,
                             [&resp, req_field, resp_field, seen](const core::RequestContextRef&,
                                                                  const pb::Message& in) -> errors::Result<codec::MessagePtr> {
                               if (seen != nullptr) *seen = &in;
                               std::string t = Text(in, req_field);
                               for (char& c : t) c = static_cast<char>(std::toupper(c));
                               codec::MessagePtr out(resp.New());
                               SetText(*out, resp_field, t);
                               return out;
                             });
}

class HybridHandler : public ::testing::Test {
 protected:
  // Runs once for the suite, since the legacy pool is shared by the whole process and has no way
  // to remove a file.
  static void SetUpTestSuite() {
    RegisterLegacyTree(testpb::EchoRequest::descriptor()->file());
    ASSERT_FALSE(RegisterLegacyFile(PingerFile("legacytest")));
  }
  codec::ProtoCodec cdc;
};

TEST_F(HybridHandler, ReflectionImplementationServesBothFamilies) {
  codec::ServiceDesc sd = td::QueryServiceDesc(std::make_shared<td::QueryServer>());
  auto h = MakeHybridHandler(cdc, sd, sd.Methods[0]);  // Echo; the legacy family knows EchoResponse
  ASSERT_TRUE(h) << h.error().Message();
  testpb::EchoRequest req;
  req.set_message("hi");
  testpb::EchoResponse resp;
  resp.set_message("kept? ");  // merged: scalar fields are overwritten
  ASSERT_FALSE((*h)(core::Background(), req, resp));
  EXPECT_EQ(resp.message(), "hi");

  // Same handler, other family: the request is turned into bytes and parsed into the generated
  // type, and the answer comes back the same way into the dynamic response.
  auto lreq = Legacy("testpb.EchoRequest");
  SetText(*lreq, "message", "old caller");
  auto lresp = Legacy("testpb.EchoResponse");
  ASSERT_FALSE((*h)(core::Background(), *lreq, *lresp));
  EXPECT_EQ(Text(*lresp, "message"), "old caller");
}

TEST_F(HybridHandler, ReflectionOnlyWhenTheLegacyFamilyLacksTheResponse) {
  // testpb.SignerQuery.Q answers testpb.MsgSendResponse, which no legacy file holds.
  codec::ServiceDesc sd;
  sd.ServiceName = "testpb.SignerQuery";
  sd.Methods = {codec::Unary<testpb::NoSigner, testpb::MsgSendResponse>(
      "Q", [](const core::RequestContextRef&, const testpb::NoSigner*) {
        return errors::Result<testpb::MsgSendResponse>(testpb::MsgSendResponse());
      })};
  auto h = MakeHybridHandler(cdc, sd, sd.Methods[0]);
  ASSERT_TRUE(h);
  // EchoRequest is not this method's input type, but that does not matter: the handler refuses the
  // family before it decodes anything.
  auto lreq = Legacy("testpb.EchoRequest");
  auto lresp = Legacy("testpb.EchoResponse");
  EXPECT_EQ((*h)(core::Background(), *lreq, *lresp).Message(),
            "invalid request type *testpb.EchoRequest, method testpb.SignerQuery.Q does not accept legacy messages");
  testpb::MsgSendResponse out;
  // The refusal above concerns the caller's family; the same handler still serves generated
  // messages.
  EXPECT_FALSE((*h)(core::Background(), testpb::NoSigner(), out));
}

TEST_F(HybridHandler, LegacyImplementation) {
  // Dual: the reflection family knows testpb.EchoResponse.
  codec::ServiceDesc echo;
  echo.ServiceName = "testpb.Query";
  const pb::Message* seen = nullptr;
  // The legacy prototypes are what make the probe classify this implementation as legacy, although
  // the service name is also known to the generated pool.
  echo.Methods = {Shouting("Echo", "message", *LegacyPrototype("testpb.EchoRequest"),
                           *LegacyPrototype("testpb.EchoResponse"), "message", &seen)};
  auto h = MakeHybridHandler(cdc, echo, echo.Methods[0]);
  ASSERT_TRUE(h) << h.error().Message();
  // Crosses families twice: "quiet" is converted into a legacy request, the implementation answers
  // "QUIET", and that is parsed into the generated response.
  testpb::EchoRequest req;
  req.set_message("quiet");
  testpb::EchoResponse resp;
  ASSERT_FALSE((*h)(core::Background(), req, resp));
  EXPECT_EQ(resp.message(), "QUIET");
  auto lreq = Legacy("testpb.EchoRequest");
  SetText(*lreq, "message", "same family");
  auto lresp = Legacy("testpb.EchoResponse");
  ASSERT_FALSE((*h)(core::Background(), *lreq, *lresp));
  EXPECT_EQ(Text(*lresp, "message"), "SAME FAMILY");
  EXPECT_NE(seen, lreq.get());  // the implementation works on a copy

  // Legacy only: the reflection family has no legacytest.Pong.
  codec::ServiceDesc pinger;
  // The generated pool has no such service, so the method is found by the second lookup, in the
  // legacy pool.
  pinger.ServiceName = "legacytest.Pinger";
  pinger.Methods = {Shouting("Ping", "text", *LegacyPrototype("legacytest.Ping"), *LegacyPrototype("legacytest.Pong"),
                             "text")};
  auto p = MakeHybridHandler(cdc, pinger, pinger.Methods[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)(core::Background(), req, resp).Message(),
            "invalid request type *testpb.EchoRequest, method legacytest.Pinger.Ping does not accept reflection "
            "messages");
  // Within the legacy family the call succeeds, with no counterpart in the generated pool needed.
  auto ping = Legacy("legacytest.Ping");
  SetText(*ping, "text", "ping");
  auto pong = Legacy("legacytest.Pong");
  ASSERT_FALSE((*p)(core::Background(), *ping, *pong));
  EXPECT_EQ(Text(*pong, "text"), "PING");
}

TEST_F(HybridHandler, DescriptorsAndFamilies) {
  codec::ServiceDesc sd = td::QueryServiceDesc(std::make_shared<td::QueryServer>());
  EXPECT_EQ(RequestFullNameFromMethodDesc(sd, sd.Methods[1]).value(), "testpb.SayHelloRequest");
  codec::ServiceDesc missing = sd;
  // "nope.Svc.Echo" is unknown to both pools in any role, which gives the "cannot find" text.
  missing.ServiceName = "nope.Svc";
  EXPECT_EQ(RequestFullNameFromMethodDesc(missing, sd.Methods[0]).error().Message(),
            "cannot find method descriptor nope.Svc.Echo");
  codec::ServiceDesc not_method = sd;
  // Service "testpb" and method "EchoRequest" join to "testpb.EchoRequest", an existing message.
  // The symbol is found but is not a method, so both entry points report it as invalid.
  not_method.ServiceName = "testpb";
  codec::MethodDesc echo_request = sd.Methods[0];
  echo_request.MethodName = "EchoRequest";
  EXPECT_EQ(RequestFullNameFromMethodDesc(not_method, echo_request).error().Message(),
            "invalid method descriptor testpb.EchoRequest");
  EXPECT_EQ(MakeHybridHandler(cdc, not_method, echo_request).error().Message(),
            "invalid method descriptor testpb.EchoRequest");

  // A third pool is neither family: refused when the handler is made.
  static pb::DescriptorPool third;
  static pb::DynamicMessageFactory factory(&third);
  ASSERT_NE(third.BuildFile(PingerFile("thirdpool")), nullptr);
  const pb::Message* tping = factory.GetPrototype(third.FindMessageTypeByName("thirdpool.Ping"));
  const pb::Message* tpong = factory.GetPrototype(third.FindMessageTypeByName("thirdpool.Pong"));
  EXPECT_EQ(FamilyOf(*tping), Family::kNeither);
  EXPECT_EQ(FamilyOf(testpb::EchoRequest()), Family::kReflection);
  codec::ServiceDesc pinger;
  // A service name the legacy pool knows lets the descriptor lookup succeed, so the refusal has to
  // come from probing the request type.
  pinger.ServiceName = "legacytest.Pinger";
  pinger.Methods = {Shouting("Ping", "text", *tping, *tpong, "text")};
  auto h = MakeHybridHandler(cdc, pinger, pinger.Methods[0]);
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().Message().starts_with("invalid request type *thirdpool.Ping")) << h.error().Message();

  // A dual handler given a request of neither family has no answer.
  auto dual = MakeHybridHandler(cdc, sd, sd.Methods[0]);
  // The method is dual, so the request passes the "does not accept" check; its family then matches
  // neither side and the handler panics.
  std::unique_ptr<pb::Message> stray(tping->New());
  std::unique_ptr<pb::Message> holder(tpong->New());
  try {
    (void)(*dual)(core::Background(), *stray, *holder);
    ADD_FAILURE() << "no abort";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "unreachable");
  }
}

TEST_F(HybridHandler, ConversionsAreDeterministic) {
  testpb::Scalars a, b;
  // The two maps get equal entries in opposite insertion order, 0 to 19 and 19 to 0. Plain
  // protobuf serialization does not promise a stable map order, so equal bytes show that the
  // codec's encoding imposes one.
  for (int i = 0; i < 20; ++i) (*a.mutable_m())[std::to_string(i)] = "v";
  for (int i = 19; i >= 0; --i) (*b.mutable_m())[std::to_string(i)] = "v";
  EXPECT_EQ(codec::DeterministicBytes(a), codec::DeterministicBytes(b));
}

}  // namespace
}  // namespace framework::baseapp::protocompat
