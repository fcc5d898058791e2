/*
 * Drives the router with the reflection service and chosen methods of the testdata Query service:
 * lookup, decoding, replies, errors, taken paths and hybrid calls. Each test builds its own router
 * and sets the registry first, which stores the two reflection methods ahead of anything else, so
 * counts and indexes include them. Several requests are hand-written wire bytes, which lets the
 * replies be compared byte for byte.
 */
#include "framework/baseapp/grpcrouter.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include "framework/baseapp/testutil_test.h"
#include "framework/testutil/testdata/testdata.h"
#include "halvoro/base/reflection/v1beta1/reflection.pb.h"
#include "olvenar/aci/types.pb.h"
#include "testpb/query.pb.h"

namespace framework::baseapp {
namespace {

using testing::PanicText;
namespace td = ::framework::testutil::testdata;
namespace pb = ::google::protobuf;
namespace aci = ::olvenar::aci;

constexpr std::string_view kListAll = "/halvoro.base.reflection.v1beta1.ReflectionService/ListAllInterfaces";

// Keeps just the named methods, in the order of the names rather than of the full descriptor. A
// name that matches nothing is skipped without an error, so a typo shows up only as a missing
// route.
codec::ServiceDesc QueryWith(std::vector<std::string> methods) {
  codec::ServiceDesc all = td::QueryServiceDesc(std::make_shared<td::QueryServer>());
  codec::ServiceDesc d = all;
  d.Methods.clear();
  for (const std::string& name : methods) {
    for (const codec::MethodDesc& m : all.Methods) {
      if (m.MethodName == name) d.Methods.push_back(m);
    }
  }
  return d;
}

aci::RequestQuery EchoQuery(std::string data, int64_t height) {
  aci::RequestQuery q;
  q.set_data(std::move(data));
  q.set_height(height);
  return q;
}

TEST(GRPCQueryRouter, RegistryBringsTheReflectionService) {
  GRPCQueryRouter router;
  auto registry = codec::types::NewInterfaceRegistry();
  td::RegisterInterfaces(*registry);
  router.SetInterfaceRegistry(registry);
  ASSERT_NE(router.Route(kListAll), nullptr);
  EXPECT_NE(router.Route("/halvoro.base.reflection.v1beta1.ReflectionService/ListImplementations"), nullptr);
  ASSERT_EQ(router.ServiceData().size(), 1u);
  EXPECT_EQ(router.ServiceData()[0].ServiceName, "halvoro.base.reflection.v1beta1.ReflectionService");

  auto listed = (*router.Route(kListAll))(types::Context(), aci::RequestQuery());
  ASSERT_TRUE(listed) << listed.error().Message();
  halvoro::base::reflection::v1beta1::ListAllInterfacesResponse names;
  ASSERT_TRUE(names.ParseFromString(listed->value()));
  EXPECT_EQ(std::vector<std::string>(names.interface_names().begin(), names.interface_names().end()),
            (std::vector<std::string>{"testpb.Animal", "testpb.HasAnimalI", "testpb.HasHasAnimalI",
                                      "testpb.HasHasHasAnimalI"}));

  // Setting the registry again registers the reflection service again; the panic names the first
  // path that was already taken.
  EXPECT_EQ(PanicText([&] { router.SetInterfaceRegistry(registry); }),
            "gRPC query service /halvoro.base.reflection.v1beta1.ReflectionService/ListAllInterfaces has already been "
            "registered. Please make sure to only register each service once. This usually means that there are "
            "conflicting modules registering the same gRPC query service");
}

TEST(GRPCQueryRouter, ReflectionRefusesAnEmptyName) {
  GRPCQueryRouter router;
  router.SetInterfaceRegistry(codec::types::NewInterfaceRegistry());
  // Empty data decodes to a request with an empty name; the method's own error must come back
  // through the query handler with its status intact.
  auto out = (*router.Route("/halvoro.base.reflection.v1beta1.ReflectionService/ListImplementations"))(
      types::Context(), aci::RequestQuery());
  ASSERT_FALSE(out);
  EXPECT_EQ(errors::GRPCStatusOf(out.error()).code, errors::kGrpcInvalidArgument);
  EXPECT_EQ(errors::GRPCStatusOf(out.error()).message, "invalid interface name");
}

TEST(GRPCQueryRouter, QueryHandlerAnswersValueAndHeight) {
  GRPCQueryRouter router;
  router.SetInterfaceRegistry(codec::types::NewInterfaceRegistry());
  router.RegisterService(QueryWith({"Echo", "SayHello"}));
  const GRPCQueryHandler* echo = router.Route("/testpb.Query/Echo");
  ASSERT_NE(echo, nullptr);
  // EchoRequest {1: "hello"} -> EchoResponse {1: "hello"}
  for (int64_t height : {0, 7}) {
    // 0x0A is the tag of field 1, length-delimited (1 << 3 | 2), and 0x05 is the length, so with
    // the text the message takes 7 bytes. The height plays no part in the reply's value and is
    // echoed as sent.
    auto out = (*echo)(types::Context(), EchoQuery(std::string("\x0A\x05hello", 7), height));
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(out->value(), std::string("\x0A\x05hello", 7));
    EXPECT_EQ(out->height(), height);
    EXPECT_EQ(out->code(), 0u);
    EXPECT_TRUE(out->log().empty());
    EXPECT_FALSE(out->has_proof_ops());
  }
  // The length byte promises 9 bytes but only the 5 of "short" follow, so decoding fails.
  auto bad = (*echo)(types::Context(), EchoQuery(std::string("\x0A\x09short", 7), 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "proto: cannot parse invalid wire-format data or invalid UTF-8 for testpb.EchoRequest");

  // The bytes form, for the gRPC server.
  auto bytes = router.Call(core::Background(), "/testpb.Query/SayHello", std::string("\x0A\x03" "bob", 5));
  // The literal above is split after \x03 because a hex escape takes in every hex digit that
  // follows, and the b of bob is one. The reply is a tag, the length 10 and the ten characters of
  // "Hello bob!", 12 bytes in all.
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("\x0A\x0AHello bob!", 12));
  auto unknown = router.Call(core::Background(), "/testpb.Query/Nope", "");
  EXPECT_EQ(errors::GRPCStatusOf(unknown.error()).code, errors::kGrpcUnimplemented);
  EXPECT_EQ(errors::GRPCStatusOf(unknown.error()).message, "unknown method /testpb.Query/Nope");
  // A lone tag with no length after it: here the decode error carries the Internal status.
  auto garbled = router.Call(core::Background(), "/testpb.Query/Echo", std::string("\x0A", 1));
  EXPECT_EQ(errors::GRPCStatusOf(garbled.error()).code, errors::kGrpcInternal);

  // The two reflection methods take indexes 0 and 1, so the Query methods start at 2.
  ASSERT_EQ(router.Bindings().size(), 4u);
  EXPECT_EQ(router.Bindings()[2].Path, "/testpb.Query/Echo");
  EXPECT_EQ(router.Bindings()[3].Path, "/testpb.Query/SayHello");
}

TEST(GRPCQueryRouter, ATakenPathStopsAfterTheMethodsBeforeIt) {
  GRPCQueryRouter router;
  router.SetInterfaceRegistry(codec::types::NewInterfaceRegistry());
  router.RegisterService(QueryWith({"Echo"}));
  // SayHello is new and gets stored, Echo is taken and panics, and TestAny is never reached. The
  // second descriptor therefore does not join the service data.
  EXPECT_EQ(PanicText([&] { router.RegisterService(QueryWith({"SayHello", "Echo", "TestAny"})); }),
            "gRPC query service /testpb.Query/Echo has already been registered. Please make sure to only register "
            "each service once. This usually means that there are conflicting modules registering the same gRPC "
            "query service");
  EXPECT_NE(router.Route("/testpb.Query/SayHello"), nullptr);
  EXPECT_EQ(router.Route("/testpb.Query/TestAny"), nullptr);
  EXPECT_EQ(router.ServiceData().size(), 2u);  // reflection and the first Query
}

// The legacy family's copy of a generated file and what it imports.
void RegisterLegacyTree(const pb::FileDescriptor* f) {
  // Imports go first, so a file is registered after what it depends on. A file reached through two
  // imports is registered twice, and both calls must succeed. A failed ASSERT returns from this
  // call only, not from the test.
  for (int i = 0; i < f->dependency_count(); ++i) RegisterLegacyTree(f->dependency(i));
  pb::FileDescriptorProto proto;
  f->CopyTo(&proto);
  ASSERT_FALSE(protocompat::RegisterLegacyFile(proto));
}

TEST(GRPCQueryRouterHybrid, ByRequestNameInEitherFamily) {
  RegisterLegacyTree(testpb::EchoRequest::descriptor()->file());
  GRPCQueryRouter router;
  router.SetInterfaceRegistry(codec::types::NewInterfaceRegistry());
  router.RegisterService(QueryWith({"Echo", "SayHello"}));
  EXPECT_TRUE(router.HybridHandlerByRequestName("testpb.Nope").empty());
  // The list holds Echo alone because SayHello takes another request type.
  const auto& handlers = router.HybridHandlerByRequestName("testpb.EchoRequest");
  ASSERT_EQ(handlers.size(), 1u);

  testpb::EchoRequest req;
  req.set_message("hi");
  testpb::EchoResponse resp;
  // The handler's result tests false on success; the answer is written into the message passed in.
  ASSERT_FALSE(handlers[0](core::Background(), req, resp));
  EXPECT_EQ(resp.message(), "hi");

  // The same call from the legacy family.
  std::unique_ptr<pb::Message> legacy_req(protocompat::LegacyPrototype("testpb.EchoRequest")->New());
  // The legacy message is held as a plain Message, so its field is found by name and set through
  // reflection.
  legacy_req->GetReflection()->SetString(legacy_req.get(), legacy_req->GetDescriptor()->FindFieldByName("message"),
                                         "from the past");
  std::unique_ptr<pb::Message> legacy_resp(protocompat::LegacyPrototype("testpb.EchoResponse")->New());
  ASSERT_FALSE(handlers[0](core::Background(), *legacy_req, *legacy_resp));
  // The reply must stay in the family of the message passed in, even though the same handler
  // served the generated types above.
  EXPECT_EQ(protocompat::FamilyOf(*legacy_resp), protocompat::Family::kLegacy);
  EXPECT_EQ(legacy_resp->GetReflection()->GetString(*legacy_resp, legacy_resp->GetDescriptor()->FindFieldByName("message")),
            "from the past");
}

}  // namespace
}  // namespace framework::baseapp
