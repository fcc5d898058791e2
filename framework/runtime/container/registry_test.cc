/*
 * Tests the registry and provider calls without a container: functions are registered under a
 * message type, found by its full name and called with hand-built values.
 */
#include "framework/runtime/container/registry.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "testpb/testpb.pb.h"

namespace framework::runtime::container {
namespace {

struct Config {
  int n = 0;
};
struct Built {
  std::unique_ptr<int> n;  // move-only, as module outputs may be
};

// Uses both inputs, so each must arrive in its place: 40 and "ab" give 40 + 2 = 42.
Built Build(Config c, std::string tag) { return Built{std::make_unique<int>(c.n + static_cast<int>(tag.size()))}; }
// The static object keeps one address, which lets the test compare pointers rather than contents.
const Config& Shared() {
  static const Config c{7};
  return c;
}

TEST(ModuleRegistry, ProvidersAreFoundByConfigNameAndCalled) {
  ModuleRegistry reg;
  reg.Register(testpb::MsgSend::default_instance(), {Provide("Build", &Build), Provide("Shared", &Shared)});

  EXPECT_EQ(reg.Find("testpb.Other"), nullptr);
  const ModuleEntry* e = reg.Find("testpb.MsgSend");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Config, &testpb::MsgSend::default_instance());
  ASSERT_EQ(e->Providers.size(), 2u);
  const Provider& build = e->Providers[0];
  EXPECT_EQ(build.Name(), "Build");
  EXPECT_EQ(build.Inputs(), (std::vector<std::type_index>{typeid(Config), typeid(std::string)}));
  EXPECT_EQ(build.Output(), std::type_index(typeid(Built)));

  std::vector<Value> args;
  args.push_back(Value::Of(Config{40}));
  args.push_back(Value::Of(std::string("ab")));
  auto out = build.Call(std::move(args));
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  ASSERT_NE(out->Get<Built>(), nullptr);
  EXPECT_EQ(*out->Get<Built>()->n, 42);
  // Get matches the exact type held, so asking a Built for a Config gives null.
  EXPECT_EQ(out->Get<Config>(), nullptr);

  // A provider returning a reference gives a pointer to the object.
  const Provider& shared = e->Providers[1];
  // The reference is dropped and a pointer added, while const stays: const Config& becomes const
  // Config*.
  EXPECT_EQ(shared.Output(), std::type_index(typeid(const Config*)));
  auto ptr = shared.Call({});
  ASSERT_TRUE(ptr.has_value());
  EXPECT_EQ(*ptr->Get<const Config*>(), &Shared());
}

TEST(ModuleRegistry, RefusesWrongInputsAndASecondRegistration) {
  ModuleRegistry reg;
  reg.Register(testpb::MsgSend::default_instance(), {Provide("Build", &Build)});
  const Provider& build = reg.Find("testpb.MsgSend")->Providers[0];

  // The one argument has the right type, so only the count, checked first, can refuse it.
  auto few = build.Call({Value::Of(Config{})});
  ASSERT_FALSE(few.has_value());
  EXPECT_EQ(few.error().Message(), "container: provider Build takes 2 inputs, got 1");
  // The count is right and both types are wrong; checking stops at the first mismatch, input 0.
  // Only the start of the message is compared, since the printed name of std::string depends on
  // the standard library.
  auto swapped = build.Call({Value::Of(std::string("x")), Value::Of(Config{})});
  ASSERT_FALSE(swapped.has_value());
  EXPECT_NE(swapped.error().Message().find("container: input 0 of provider Build must be"), std::string::npos)
      << swapped.error().Message();

  try {
    // The name alone decides, so even an empty option list is refused.
    reg.Register(testpb::MsgSend::default_instance(), {});
    FAIL() << "a second registration was accepted";
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "module registry: testpb.MsgSend is already registered");
  }
  EXPECT_EQ(reg.Names(), std::vector<std::string>{"testpb.MsgSend"});
}

}  // namespace
}  // namespace framework::runtime::container
