// A small application for the runtime's tests: the runtime module plus
// modules of the test settings types (testpb.Dog: one module per entry,
// named by the entry), each asking for a KV store service and an object
// store key, with a genesis that gives one validator.
#ifndef FRAMEWORK_RUNTIME_TESTUTIL_TEST_H_
#define FRAMEWORK_RUNTIME_TESTUTIL_TEST_H_

#include <google/protobuf/any.pb.h>

#include "framework/runtime/container/container.h"
#include "framework/runtime/module.h"
#include "framework/store/db/db.h"
#include "framework/types/module/module.h"
#include "framework/x/auth/tx/address_codec.h"
#include "halvoro/app/runtime/v1alpha1/module.pb.h"
#include "halvoro/app/v1alpha1/config.pb.h"
#include "halvoro/auth/module/v1/module.pb.h"
#include "testpb/testdata.pb.h"

namespace framework::runtime::testing {

namespace c = ::framework::runtime::container;

// A module with fixed answers: the name it was built with, an empty JSON object as genesis, and
// validation that accepts any input. Several instances can live in one application because the
// name is the sole state and differs by configuration entry.
class TestModule final : public fm::AppModule, public fm::HasACIGenesis {
 public:
  explicit TestModule(std::string name) : name_(std::move(name)) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return name_; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(codec::LegacyLodex&) override {}
  fm::RawJSON DefaultGenesis(const codec::JSONCodec&) override { return "{}"; }
  errors::Error ValidateGenesis(const codec::JSONCodec&, const fm::TxEncodingConfig*, const fm::RawJSON&) override {
    return {};
  }
  fm::ValidatorUpdates InitGenesis(const framework::types::Context&, const codec::JSONCodec&, const fm::RawJSON&) override {
    olvenar::aci::ValidatorUpdate u;
    // An ed25519 public key is 32 bytes long; a constant filling keeps the validator the same in
    // each run.
    u.mutable_pub_key()->set_ed25519(std::string(32, '\x01'));
    u.set_power(1);
    return {u};
  }
  fm::RawJSON ExportGenesis(const framework::types::Context&, const codec::JSONCodec&) override { return "{}"; }

 private:
  std::string name_;
};

// What the container fills in for one module entry. The fields are found through the DescribeIn
// call in TestRegistry, so a field added here has to be described there too.
struct TestInputs {
  c::ModuleKey Key;
  std::shared_ptr<const ::core::store::KVStoreService> Store;
  std::shared_ptr<store::types::ObjectStoreKey> Object;
};
// Reads the key's name alone. Store and Object are there so that resolving a module also resolves
// its store service and object key.
inline fm::ModulePtr ProvideTestModule(const TestInputs& in) { return std::make_shared<TestModule>(in.Key.Name); }

inline c::ModuleRegistry& TestRegistry() {
  // Built on the first call, once even with concurrent callers, and never deleted, so it stays
  // valid during the destruction of other statics at exit.
  static c::ModuleRegistry* r = [] {
    auto* reg = new c::ModuleRegistry();
    RegisterModule(*reg);
    c::DescribeIn(c::Field(&TestInputs::Key, "Key"), c::Field(&TestInputs::Store, "Store"),
                  c::Field(&TestInputs::Object, "Object"));
    reg->Register(testpb::Dog::default_instance(), {c::Provide("ProvideTestModule", &ProvideTestModule)});
    // Registered without providers: the auth entry adds its configuration and no module of its
    // own.
    reg->Register(halvoro::auth::module::v1::Module::default_instance(), {});
    return reg;
  }();
  return *r;
}

// Puts runtime at index 0, auth at index 1 and the given names after them in order: {"a", "b"}
// gives runtime, auth, a, b. Assemble reads auth by its index, so these positions must not change.
inline std::shared_ptr<halvoro::app::v1alpha1::Config> MakeConfig(const RuntimeConfig& rt,
                                                                  const std::vector<std::string>& modules) {
  auto cfg = std::make_shared<halvoro::app::v1alpha1::Config>();
  auto* m = cfg->add_modules();
  m->set_name("runtime");
  m->mutable_config()->PackFrom(rt, "");
  halvoro::auth::module::v1::Module auth;
  auth.set_bech32_prefix("halvoro");
  m = cfg->add_modules();
  m->set_name("auth");
  m->mutable_config()->PackFrom(auth, "");
  for (const auto& name : modules) {
    m = cfg->add_modules();
    m->set_name(name);
    m->mutable_config()->PackFrom(testpb::Dog(), "");
  }
  return cfg;
}

// Resolves the configuration into a built runtime App over memdb.
struct Assembled {
  std::shared_ptr<App> Runtime;
  std::unique_ptr<c::Container> Container;
};
// Passes the configuration to the container in two forms, the typed specs and the whole message,
// then resolves, runs the invokers and builds. A failure on the way is thrown as a Panic, so a
// test never receives a half-built application.
inline Assembled Assemble(const RuntimeConfig& rt, const std::vector<std::string>& modules) {
  auto cfg = MakeConfig(rt, modules);
  std::vector<c::ModuleSpec> specs;
  auto r = std::make_shared<RuntimeConfig>(rt);
  specs.push_back({"runtime", r});
  auto auth = std::make_shared<halvoro::auth::module::v1::Module>();
  // Taken back out of the message so that the spec carries the same prefix MakeConfig set.
  cfg->modules(1).config().UnpackTo(auth.get());
  specs.push_back({"auth", auth});
  for (const auto& name : modules) specs.push_back({name, std::make_shared<testpb::Dog>()});
  Assembled a;
  a.Container = std::make_unique<c::Container>(TestRegistry(), specs);
  // Supplied before the first Get, since resolving may need the configuration message.
  a.Container->Supply(std::shared_ptr<const AppConfigMessage>(cfg));
  auto builder = a.Container->Get<BuilderPtr>();
  if (!builder.has_value()) throw errors::Panic(builder.error());
  // The map is not used afterwards: asking for it makes the container construct the modules and
  // brings out any error in doing so.
  if (auto mods = a.Container->Get<std::map<std::string, fm::ModulePtr>>(); !mods.has_value()) {
    throw errors::Panic(mods.error());
  }
  // Runs after the modules are resolved and before Build, so what the invokers set up is in place
  // when the App is built.
  if (auto err = a.Container->RunInvokers(); err) throw errors::Panic(err);
  // A new in-memory database for each call, so applications assembled in different tests share no
  // stored state.
  auto db = store::db::NewDB("application", std::string(store::db::MemDBBackend), "");
  if (!db.has_value()) throw errors::Panic(db.error());
  a.Runtime = (*builder)->Build(std::shared_ptr<store::db::DB>(std::move(*db)), {});
  return a;
}

}  // namespace framework::runtime::testing

#endif  // FRAMEWORK_RUNTIME_TESTUTIL_TEST_H_
