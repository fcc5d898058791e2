/*
 * Exercises the option check and the type registration against two sources of descriptors. The
 * option tests build small files in memory, put them in a pool of their own and hand over the list
 * of files to visit, which lets them choose the option's state. The registration tests describe
 * services from linked test protos and then query the registry by type URL or interface name.
 */
#include "framework/types/msgservice/msgservice.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/testutil/testdata/testdata.h"
#include "halvoro/msg/v1/msg.pb.h"
#include "framework/types/tx/tx.h"
#include "testpb/testpb.pb.h"
#include "testpb/tx.pb.h"

namespace framework::types::msgservice {
namespace {

namespace pb = ::google::protobuf;
namespace td = ::framework::testutil::testdata;

// A file with the given services, each with one method over a local message;
// the option is set when asked.
pb::FileDescriptorProto File(const std::string& name, std::vector<std::pair<std::string, int>> services) {
  pb::FileDescriptorProto f;
  f.set_name(name + ".proto");
  f.set_package(name);
  f.set_syntax("proto3");
  f.add_message_type()->set_name("M");
  for (const auto& [svc, option] : services) {
    auto* s = f.add_service();
    s->set_name(svc);
    auto* m = s->add_method();
    m->set_name("Do");
    // The leading dot marks a fully qualified name, so package "a.v1" gives ".a.v1.M" and no scope
    // search takes place.
    m->set_input_type("." + name + ".M");
    m->set_output_type("." + name + ".M");
    // The int has three states: -1 leaves the option absent, 0 stores an explicit false and 1
    // stores true.
    if (option >= 0) s->mutable_options()->SetExtension(halvoro::msg::v1::service, option == 1);
  }
  return f;
}

TEST(MsgServiceDesc, AnnotationChecks) {
  pb::DescriptorPool pool;
  for (const auto& f : {File("a.v1", {{"Msg", -1}, {"Query", -1}}), File("b.v1", {{"Msg", 0}}),
                        File("c.v1", {{"Msg", 1}, {"Other", 0}})}) {
    ASSERT_NE(pool.BuildFile(f), nullptr);
  }
  // Query and Other lack a true option too, but only the name "Msg" is checked. That leaves a.v1
  // (absent) and b.v1 (false), which yield the same text in the order listed here.
  x::tx::signing::PoolFiles files(&pool, {"a.v1.proto", "b.v1.proto", "c.v1.proto"});
  errors::Error err = ValidateProtoAnnotations(&files);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "service a.v1.Msg does not have halvoro.msg.v1.service proto annotation\n"
            "service b.v1.Msg does not have halvoro.msg.v1.service proto annotation");
  x::tx::signing::PoolFiles ok(&pool, {"c.v1.proto"});
  EXPECT_FALSE(ValidateProtoAnnotations(&ok));
  // The program's own files pass (its fixture "testpb.Msg" carries the option).
  EXPECT_FALSE(ValidateProtoAnnotations(nullptr));
}

TEST(MsgServiceDesc, AnOptionThatIsNoBool) {
  // Starting from -1 keeps the bool extension out, so the raw field added below is the only trace
  // of the option.
  pb::FileDescriptorProto f = File("d.v1", {{"Msg", -1}});
  // Field 11110000 as bytes: 0x82 0xE8 0xCC 0x2A 0x00 and an empty value.
  f.mutable_service(0)->mutable_options()->GetReflection()->MutableUnknownFields(
      f.mutable_service(0)->mutable_options())->AddLengthDelimited(11110000, "");
  pb::DescriptorPool pool;
  ASSERT_NE(pool.BuildFile(f), nullptr);
  x::tx::signing::PoolFiles files(&pool, {"d.v1.proto"});
  EXPECT_EQ(ValidateProtoAnnotations(&files).Message(), "expected bool, got bytes");
}

TEST(MsgServiceDesc, RegistersEveryRequestAndResponse) {
  auto reg = codec::types::NewInterfaceRegistry();
  RegisterMsgServiceDesc(*reg, td::MsgServiceDesc(std::make_shared<td::MsgServer>()));
  EXPECT_TRUE(reg->Resolve("/testpb.MsgCreateDog"));
  EXPECT_TRUE(reg->Resolve("/testpb.MsgCreateDogResponse"));

  codec::ServiceDesc missing = td::MsgServiceDesc(std::make_shared<td::MsgServer>());
  missing.Metadata = "testpb/nowhere.proto";
  try {
    // ServiceName is unchanged, so the panic still names testpb.Msg although only the file lookup
    // fails.
    RegisterMsgServiceDesc(*codec::types::NewInterfaceRegistry(), missing);
    ADD_FAILURE() << "no abort";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "error unzipping file description for MsgService testpb.Msg");
  }
}

TEST(MsgServiceDesc, EveryMethodsRequestAndResponse) {
  // testpb.SignerMsg: four methods, four request types, one response type.
  ASSERT_NE(testpb::MsgSend::descriptor(), nullptr);  // links its file in
  auto reg = codec::types::NewInterfaceRegistry();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", tx::MsgInterface());
  reg->RegisterInterface("halvoro.tx.v1beta1.MsgResponse", tx::MsgResponseInterface());
  // No methods or handlers are filled in: they come from the file's descriptor, found through
  // these two names.
  codec::ServiceDesc d;
  d.ServiceName = "testpb.SignerMsg";
  d.Metadata = "testpb/testpb.proto";
  RegisterMsgServiceDesc(*reg, d);
  EXPECT_EQ(reg->ListImplementations("halvoro.base.v1beta1.Msg"),
            (std::vector<std::string>{"/testpb.MissingField", "/testpb.MsgSend", "/testpb.NoSigner", "/testpb.TwoSigners"}));
  // Four methods share this output, so registering it repeatedly must leave a single entry.
  EXPECT_EQ(reg->ListImplementations("halvoro.tx.v1beta1.MsgResponse"),
            std::vector<std::string>{"/testpb.MsgSendResponse"});
}

}  // namespace
}  // namespace framework::types::msgservice
