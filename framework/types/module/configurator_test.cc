// The configurator: service routing by descriptor, migration registration,
// and running migrations for an upgrade.
#include "framework/types/module/configurator.h"

#include <gtest/gtest.h>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/types/module/testing_modules.h"
#include "testpb/query.pb.h"
#include "testpb/testpb.pb.h"

namespace framework::types::module {
namespace {

using namespace testing;  // NOLINT

// Keeps the service names in the order they arrive. The fixture uses one as message server and one
// as query server, so each list shows what was routed there.
struct Recorder final : framework::codec::ServiceRegistrar {
  std::vector<std::string> names;
  void RegisterService(const framework::codec::ServiceDesc& d) override { names.push_back(d.ServiceName); }
};

// Keeps the message text and drops level and fields. With returns null, so no usable logger can be
// derived from this one.
struct LineLogger final : framework::core::Logger {
  std::vector<std::string> lines;
  void Log(framework::core::LogLevel, std::string_view msg, std::span<const framework::core::LogField>) override {
    lines.emplace_back(msg);
  }
  std::shared_ptr<framework::core::Logger> With(std::vector<framework::core::LogField>) override { return nullptr; }
};

// A module at `version` with an optional framework genesis.
struct Versioned : Base, HasConsensusVersion, HasGenesis {
  Versioned(std::string n, std::shared_ptr<Log> l, uint64_t v) : Base(std::move(n), std::move(l)), version(v) {}
  uint64_t ConsensusVersion() const override { return version; }
  // A fixed text, so that the line logged by InitGenesis, such as init bank {"d":1}, proves that
  // the default genesis was what reached it.
  RawJSON DefaultGenesis(const framework::codec::JSONCodec&) override { return "{\"d\":1}"; }
  errors::Error ValidateGenesis(const framework::codec::JSONCodec&, const TxEncodingConfig*, const RawJSON&) override {
    return {};
  }
  void InitGenesis(const Context&, const framework::codec::JSONCodec&, const RawJSON& s) override {
    log->Add("init " + name + " " + s);
  }
  RawJSON ExportGenesis(const Context&, const framework::codec::JSONCodec&) override { return {}; }
  uint64_t version;
};

// Has the core kind of genesis, which RunMigrations does not look for. Its InitGenesis would leave
// a "core init" line, so the absence of that line shows it was not called.
struct CoreVersioned : Base, HasConsensusVersion, ::core::genesis::HasGenesis {
  using Base::Base;
  uint64_t ConsensusVersion() const override { return 2; }
  errors::Error DefaultGenesis(const ::core::genesis::Target&) const override { return {}; }
  errors::Error ValidateGenesis(const ::core::genesis::Source&) const override { return {}; }
  errors::Error InitGenesis(const framework::core::RequestContext&, const ::core::genesis::Source&) const override {
    log->Add("core init " + name);
    return {};
  }
  errors::Error ExportGenesis(const framework::core::RequestContext&, const ::core::genesis::Target&) const override {
    return {};
  }
  void IsOnePerModuleType() const override {}
  void IsAppModule() const override {}
};

struct ConfiguratorFixture : Fixture {
  framework::codec::ProtoCodec cdc{framework::codec::types::NewInterfaceRegistry()};
  Recorder msg, query;
  // The codec and both recorders are declared above because this initialiser uses them. Members
  // are destroyed in reverse order, so the configurator also goes before the recorders it refers
  // to.
  std::unique_ptr<Configurator> cfg = NewConfigurator(cdc, msg, query);
  std::shared_ptr<LineLogger> logger = std::make_shared<LineLogger>();
  MigrationHandler Step(const std::string& what) {
    // The handler copies its text but captures the fixture by pointer, so it must not run after
    // the fixture is gone. It reports success each time; failures in these tests come from missing
    // steps.
    return [this, what](const Context&) {
      log->Add(what);
      return errors::Error();
    };
  }
};

TEST(Configurator, RegisterMigration) {
  ConfiguratorFixture f;
  EXPECT_EQ(f.cfg->RegisterMigration("bank", 0, f.Step("x")).Message(),
            "module migration versions should start at 1: invalid version");
  EXPECT_FALSE(f.cfg->RegisterMigration("bank", 1, f.Step("first")));
  auto dup = f.cfg->RegisterMigration("bank", 1, f.Step("second"));
  EXPECT_EQ(dup.Message(), "another migration for module bank and version 1 already exists: internal logic error");
  // The first stays.
  auto mgr = NewManagerFromMap({{"bank", std::make_shared<Versioned>("bank", f.log, 2)}});
  ASSERT_TRUE(mgr.RunMigrations(f.ctx, *f.cfg, {{"bank", 1}}));
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"first"}));
}

// Each case gives the old and new version, the starting versions that have a handler, and the
// steps expected to run. In the second case only handler 1 exists: "m 1" runs, then version 2 has
// no handler and the run fails. The last case registers a handler so that the module has a table;
// going from 5 to 3 then runs nothing, but 3 is still recorded.
TEST(Configurator, RunMigrations) {
  struct Case {
    const char* name;
    uint64_t from, to;
    std::vector<uint64_t> handlers;
    std::vector<std::string> ran;
    std::string err;
  } cases[] = {
      {"1 to 3 runs two", 1, 3, {1, 2}, {"m 1", "m 2"}, ""},
      {"a missing step fails after the first ran", 1, 3, {1}, {"m 1"},
       "no migration found for module m from version 2 to version 3: not found"},
      {"no migrations at all", 1, 2, {}, {}, "no migrations found for module m: not found"},
      {"version 1 needs none", 1, 1, {}, {}, ""},
      {"unchanged needs none", 4, 4, {}, {}, ""},
      {"from above to runs nothing", 5, 3, {1}, {}, ""},
  };
  for (const auto& c : cases) {
    ConfiguratorFixture f;
    for (uint64_t v : c.handlers) ASSERT_FALSE(f.cfg->RegisterMigration("m", v, f.Step(fmt::format("m {}", v))));
    auto mgr = NewManagerFromMap({{"m", std::make_shared<Versioned>("m", f.log, c.to)}});
    // "gone" is in the old map only. The order is built from the manager's own modules, so it is
    // neither migrated nor reported missing.
    auto r = mgr.RunMigrations(f.ctx.WithLogger(f.logger), *f.cfg, {{"m", c.from}, {"gone", 7}});
    // Checked before the error, so the failing cases also show which steps had already run.
    EXPECT_EQ(f.log->lines, c.ran) << c.name;
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    // Only the names of the order; "gone" was only in the old map.
    EXPECT_EQ(*r, (VersionMap{{"m", c.to}})) << c.name;
    // Only the two-step case logs two lines here, so it alone has its full logger output compared.
    if (c.ran.size() == 2) {
      EXPECT_EQ(f.logger->lines, (std::vector<std::string>{"running migrations for module: m",
                                                           "migrating module m from version 1 to version 2",
                                                           "migrating module m from version 2 to version 3"}));
    }
  }
}

TEST(Configurator, NewModulesOrderAndKind) {
  ConfiguratorFixture f;
  auto mgr = NewManagerFromMap({{"bank", std::make_shared<Versioned>("bank", f.log, 3)},
                                {"auth", std::make_shared<Versioned>("auth", f.log, 1)},
                                {"gov", std::make_shared<CoreVersioned>("gov", f.log)},
                                {"plain", std::make_shared<Plain>("plain", f.log)}});
  // New modules: the framework kind gets its default genesis, the core kind
  // is only recorded; auth runs last.
  auto r = mgr.RunMigrations(f.ctx.WithLogger(f.logger), *f.cfg, {{"plain", 0}});
  ASSERT_TRUE(r);
  // A map compares by key and says nothing about the running order; the logger lines below show
  // that: bank, gov, plain, then auth.
  EXPECT_EQ(*r, (VersionMap{{"auth", 1}, {"bank", 3}, {"gov", 2}, {"plain", 0}}));
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"init bank {\"d\":1}", "init auth {\"d\":1}"}));
  EXPECT_EQ(f.logger->lines, (std::vector<std::string>{"adding a new module: bank", "adding a new module: gov",
                                                       "running migrations for module: plain",
                                                       "adding a new module: auth"}));

  EXPECT_EQ(DefaultMigrationsOrder({"bank", "auth", "gov"}), (std::vector<std::string>{"bank", "gov", "auth"}));
  EXPECT_EQ(DefaultMigrationsOrder({"auth", "b", "auth", "a"}), (std::vector<std::string>{"a", "b", "auth"}));
  EXPECT_EQ(DefaultMigrationsOrder({"x"}), (std::vector<std::string>{"x"}));

  // Another configurator kind runs nothing.
  struct Other final : Configurator {
    errors::Error Error() const override { return {}; }
    // Throws so that any use of the servers would break the test; the wrong type has to be noticed
    // before that.
    framework::codec::ServiceRegistrar& MsgServer() const override { throw 0; }
    framework::codec::ServiceRegistrar& QueryServer() const override { throw 0; }
    errors::Error RegisterMigration(const std::string&, uint64_t, MigrationHandler) override { return {}; }
    void RegisterService(const framework::codec::ServiceDesc&) override {}
  } other;
  // The run above left its two genesis lines, which would hide whether this one added any.
  f.log->lines.clear();
  auto bad = mgr.RunMigrations(f.ctx, other, {});
  ASSERT_FALSE(bad);
  // The middle of the message comes from typeid, whose text depends on the compiler, so only the
  // start and the end are compared.
  EXPECT_TRUE(bad.error().Message().starts_with("expected *module.configurator, got ")) << bad.error().Message();
  EXPECT_TRUE(bad.error().Message().ends_with(": invalid type"));
  EXPECT_TRUE(f.log->lines.empty());
}

// A core module registering the services it is given.
struct Services : Base, ::core::appmodule::HasServices {
  Services(std::string n, std::shared_ptr<Log> l, std::vector<std::string> s) : Base(std::move(n), std::move(l)), names(std::move(s)) {}
  // Registers all its names first and returns err afterwards, so a module can fail by its return
  // value even when each lookup worked.
  errors::Error RegisterServices(framework::codec::ServiceRegistrar& r) override {
    for (const auto& n : names) r.RegisterService(framework::codec::ServiceDesc{n, {}, ""});
    log->Add("services " + name);
    return err;
  }
  std::vector<std::string> names;
};

TEST(Configurator, RegisterServicesRoutesByOption) {
  // Links the test services' files into the program's pool.
  (void)testpb::MsgSend::descriptor();
  (void)testpb::EchoRequest::descriptor();
  ConfiguratorFixture f;
  // The option's presence decides, not its value ("testpb.Off" sets it false).
  auto mgr = NewManagerFromMap(
      {{"a", std::make_shared<Services>("a", f.log, std::vector<std::string>{"testpb.SignerMsg", "testpb.SignerQuery"})},
       {"b", std::make_shared<Services>("b", f.log, std::vector<std::string>{"testpb.Off", "testpb.Query"})}});
  EXPECT_FALSE(mgr.RegisterServices(*f.cfg));
  EXPECT_EQ(f.msg.names, (std::vector<std::string>{"testpb.SignerMsg", "testpb.Off"}));
  EXPECT_EQ(f.query.names, (std::vector<std::string>{"testpb.SignerQuery", "testpb.Query"}));

  // An unknown service: recorded, and the walk ends after that module.
  ConfiguratorFixture g;
  // Module "a" asks for an unknown name and then a known one within a single call. The manager
  // looks at the recorded error only after that call, so "testpb.Query" still reaches the query
  // server, while "b" is not visited and logs nothing.
  auto unknown = NewManagerFromMap(
      {{"a", std::make_shared<Services>("a", g.log, std::vector<std::string>{"testpb.Nope", "testpb.Query"})},
       {"b", std::make_shared<Services>("b", g.log, std::vector<std::string>{"testpb.SignerMsg"})}});
  auto err = unknown.RegisterServices(*g.cfg);
  ASSERT_TRUE(err);
  EXPECT_EQ(err, g.cfg->Error());
  EXPECT_EQ(g.log->lines, (std::vector<std::string>{"services a"}));
  EXPECT_EQ(g.query.names, (std::vector<std::string>{"testpb.Query"}));  // a later success does not clear it
  // A module's own error comes back unchanged.
  ConfiguratorFixture h;
  // With no names there is no lookup that could fail, so the error can only come from the module's
  // return value.
  auto failing = std::make_shared<Services>("a", h.log, std::vector<std::string>{});
  failing->err = errors::New("cannot register");
  EXPECT_EQ(NewManagerFromMap({{"a", failing}}).RegisterServices(*h.cfg), failing->err);
}

}  // namespace
}  // namespace framework::types::module
