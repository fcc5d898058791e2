/*
 * Exercises the version check and the type lookup: parsing of annotations, the decision against
 * made-up module lists, the program's own build table, and message types from the compiled and
 * from a separate descriptor pool. The process-wide build information is set and cleared within
 * one test, which needs it to be null at the start.
 */
#include "framework/autocli/internal/version.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include "framework/autocli/internal/coins.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli::internal {
namespace {

namespace pb = ::google::protobuf;

TEST(AutoCLIVersion, ParseVersion) {
  // In the row with "halvoro sdk" twice, both blanks become hyphens, so the second occurrence is
  // read as the version and gets the "v".
  struct Case {
    std::string in, module, version;
  } cases[] = {
      {"halvoro-sdk 0.47", "halvoro-sdk", "v0.47"},
      {"x/gov v0.2.0", "gov", "v0.2.0"},
      {"Halvoro SDK 0.47", "halvoro-sdk", "v0.47"},
      {"halvoro sdk halvoro sdk 1", "halvoro-sdk", "vhalvoro-sdk"},
      // A word before the module name takes its place.
      {"since: halvoro-sdk 0.47", "since:", "vhalvoro-sdk"},
      {"halvoro-sdk", "", ""},
      {"", "", ""},
      {"a  b", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseVersion(c.in), std::make_pair(c.module, c.version)) << c.in;
  }
}

TEST(AutoCLIVersion, IsSupportedVersion) {
  const pb::ServiceDescriptor& s = *testpb::autocli::AMessage::descriptor()->file()->FindServiceByName("Versioned");
  auto method = [&](const char* name) -> const pb::MethodDescriptor& { return *s.FindMethodByName(name); };
  // The unrelated first module must be passed over despite its high version, and
  // "example.org/halvoro-sdk" matches because the module's name need only occur somewhere in the
  // path.
  const BuildInfo v047{{{"quorvane/app", "v9.9.9"}, {"example.org/halvoro-sdk", "v0.47"}, {"halvoro-sdk/x/gov", "v0.2.0"}}};
  const BuildInfo v0100{{{"halvoro-sdk", "v0.10.0"}}};
  // A text that is a prefix of another sorts before it, so "v0.47.0" counts as newer than this
  // "v0.47".
  const BuildInfo v0470{{{"halvoro-sdk", "v0.47"}}};
  const BuildInfo empty{};
  struct Case {
    const char* method;
    const BuildInfo* info;
    bool supported;
  } cases[] = {
      {"Plain", &v047, true},
      {"Sdk047", nullptr, true},  // no build information: all supported
      {"Sdk047", &empty, true},
      {"Sdk047", &v047, true},
      {"Spaced", &v047, true},
      {"Gov", &v047, true},
      // Compared as text: v0.9.0 is later than v0.10.0, v0.47 than v0.47.0.
      {"Sdk090", &v0100, false},
      {"Sdk0470", &v0470, false},
      {"Sdk047", &v0470, true},
      {"Gov", &v0100, false},  // no module path holds "gov"
      {"OneWord", &v0100, true},
  };
  for (const auto& c : cases) EXPECT_EQ(isSupportedVersion(method(c.method), c.info), c.supported) << c.method;
}

TEST(AutoCLIVersion, ProgramBuildInfoAndCurrent) {
  const BuildInfo& p = ProgramBuildInfo();
  ASSERT_FALSE(p.Deps.empty());
  EXPECT_EQ(p.Deps[0].Path, "halvoro-sdk");
  EXPECT_TRUE(p.Deps[0].Version.starts_with("v"));
  bool bank = false;
  for (const auto& m : p.Deps) bank = bank || m.Path == "halvoro-sdk/x/bank";
  EXPECT_TRUE(bank);
  EXPECT_EQ(CurrentBuildInfo(), nullptr);
  SetBuildInfo(&p);
  EXPECT_EQ(CurrentBuildInfo(), &p);
  // Cleared again because the pointer is shared by every test in the process.
  SetBuildInfo(nullptr);
}

TEST(AutoCLIVersion, ResolveMessageType) {
  const auto& resolver = *GlobalTypeResolver();
  const pb::Descriptor& d = *testpb::autocli::AMessage::descriptor();
  // The same address, not just an equal message: a compiled type must give its generated default
  // instance and no dynamic copy.
  EXPECT_EQ(ResolveMessageType(resolver, d), &testpb::autocli::AMessage::default_instance());

  // A descriptor of another pool: a dynamic type that reflection fills.
  pb::FileDescriptorProto file;
  file.set_name("dyn.proto");
  file.set_package("dyn");
  auto* m = file.add_message_type();
  m->set_name("Thing");
  auto* f = m->add_field();
  f->set_name("n");
  f->set_number(1);
  f->set_type(pb::FieldDescriptorProto::TYPE_UINT64);
  f->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
  pb::DescriptorPool pool;
  ASSERT_NE(pool.BuildFile(file), nullptr);
  const pb::Descriptor* thing = pool.FindMessageTypeByName("dyn.Thing");
  // The generated pool has no "dyn.Thing", so the dynamic factory has to build the type.
  const pb::Message* proto = ResolveMessageType(resolver, *thing);
  ASSERT_NE(proto, nullptr);
  // New gives a mutable message owned by the caller; the prototype itself stays with the factory.
  std::unique_ptr<pb::Message> msg(proto->New());
  msg->GetReflection()->SetUInt64(msg.get(), thing->field(0), 7);
  EXPECT_EQ(msg->ShortDebugString(), "n: 7");
}

}  // namespace
}  // namespace framework::autocli::internal
