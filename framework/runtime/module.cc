/*
 * Builds the runtime's App and serves it, piece by piece, to the dependency container.
 * ProvideInterfaceRegistry makes the registry that ProvideApp puts into a new App, and the
 * AppBuilder around that App is the handle later steps share. The store-key providers use it to
 * append keys, and SetupAppBuilder uses it to record settings and fill both managers. Provider
 * failures are thrown as errors::Panic, whereas the invoker returns an errors::Error.
 * RegisterModule declares the input and output structs and lists the functions the container may
 * call.
 */
#include "framework/runtime/module.h"

#include <fmt/format.h>

#include <iostream>

#include "framework/errors/panic.h"
#include "framework/runtime/services/events.h"
#include "framework/runtime/services/info.h"
#include "framework/runtime/services/store.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/std/codec.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/tx/signing/resolvers.h"
#include "halvoro/app/runtime/v1alpha1/module.pb.h"
#include "halvoro/app/v1alpha1/config.pb.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "framework/runtime/query.h"
#include "halvoro/auth/module/v1/module.pb.h"
#include "halvoro/staking/module/v1/module.pb.h"

namespace framework::runtime {

namespace {

// The runtime in the module map: no genesis, no hooks; its own query
// services and their command options.
class appModule final : public fm::AppModule,
                        public fm::HasServices,
                        public autocli::HasAutoCLIConfig {  // NOLINT: internal
 public:
  // Weak: the app holds its module manager, which holds this module.
  explicit appModule(const std::shared_ptr<App>& app) : app_(app) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return "runtime"; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(codec::LegacyLodex&) override {}
  void RegisterServices(fm::Configurator& cfg) override {
    auto app = app_.lock();
    // An App that is already gone leaves nothing to register, so this ends quietly instead of
    // failing.
    if (!app) return;
    // The interface returns void, so throwing is the only way to report that the query services
    // could not be registered.
    if (auto err = app->RegisterRuntimeServices(cfg); err) throw errors::Panic(err);
  }
  autocli::ModuleOptionsPtr AutoCLIOptions() const override { return RuntimeAutoCLIOptions(); }

 private:
  std::weak_ptr<App> app_;
};

// Holds the App weakly, so a handler kept by another module does not extend the App's life. The
// state is checked at each call rather than at construction, which lets the handler be provided
// before the base application exists.
class appGenesisTxHandler final : public GenesisTxHandler {  // NOLINT: internal
 public:
  explicit appGenesisTxHandler(const std::shared_ptr<App>& app) : app_(app) {}
  errors::Error ExecuteGenesisTx(core::BytesView tx) override {
    auto app = app_.lock();
    // A released App and one whose Base() is still null give the same error; testing the pointer
    // first keeps Base() from being called on null.
    if (!app || !app->Base()) return errors::New("genesis transactions need the built application");
    return app->Base()->ExecuteGenesisTx(tx);
  }

 private:
  std::weak_ptr<App> app_;
};

// Exact, case-sensitive match against the skip list; an empty list skips nothing.
bool Skipped(const RuntimeConfig& c, const std::string& module) {
  for (const auto& s : c.skip_store_keys()) {
    if (s == module) return true;
  }
  return false;
}

}  // namespace

autocli::ModuleOptionsPtr RuntimeAutoCLIOptions() {
  auto o = std::make_shared<halvoro::autocli::v1::ModuleOptions>();
  auto* q = o->mutable_query();
  q->set_service(kAppQueryServiceName);
  auto* m = q->add_rpc_command_options();
  m->set_rpc_method("Config");
  m->set_short_("Query the current app config");
  // Indexing the map creates the entry on first use, and the command is appended to it. A name
  // used twice would therefore keep one entry with the later service and two commands, so each
  // name passed here must be distinct.
  auto sub = [&](const char* name, const char* service, const char* method, const char* shortText) {
    auto& s = (*q->mutable_sub_commands())[name];
    s.set_service(service);
    auto* r = s.add_rpc_command_options();
    r->set_rpc_method(method);
    r->set_short_(shortText);
  };
  sub("autocli", kAutoCLIQueryServiceName, "AppOptions", "Query the custom autocli options");
  sub("reflection", kReflectionServiceName, "FileDescriptors", "Query the app's protobuf file descriptors");
  return o;
}

// The registry must not be null, since it is dereferenced below. It is filled in place, so whoever
// else holds the pointer sees the standard registrations too.
AppOutputs ProvideApp(std::shared_ptr<codec::types::InterfaceRegistry> registry) {
  if (auto err = types::msgservice::ValidateProtoAnnotations(nullptr); err) std::cerr << err.Message() << "\n";
  auto lodex = std::make_shared<codec::LegacyLodex>();
  std_::RegisterInterfaces(*registry);
  std_::RegisterLegacyLodexCodec(*lodex);
  // The App gets the same registry and lodex objects that the other modules receive, so types
  // SetupAppBuilder registers later reach the App without another hand-over.
  auto app = std::make_shared<App>(registry, lodex);
  AppOutputs out;
  out.Codec = app->Codec();
  out.LegacyLodex = lodex;
  out.Builder = std::make_shared<AppBuilder>(app);
  out.MsgServiceRouter = app->MsgServiceRouter();
  out.GRPCQueryRouter = app->GRPCQueryRouter();
  out.Module = std::make_shared<appModule>(app);
  // A plain address of the global resolver: the outputs do not own it and nobody may delete it.
  out.MessageTypeResolver = &x::tx::signing::GlobalTypes();
  return out;
}

std::shared_ptr<GenesisTxHandler> ProvideGenesisTxHandler(BuilderPtr builder) {
  return std::make_shared<appGenesisTxHandler>(builder->app());
}

std::shared_ptr<codec::types::InterfaceRegistry> ProvideInterfaceRegistry(const InterfaceRegistryInputs& in) {
  codec::types::InterfaceRegistryOptions o;
  o.ProtoFiles = &x::tx::signing::GlobalFiles();
  o.SigningOptions.AddressCodec = in.AddressCodec;
  o.SigningOptions.ValidatorAddressCodec = in.ValidatorAddressCodec;
  // Custom signers have to be in the options before the registry is created, because the options
  // are moved into that call.
  for (const auto& s : in.CustomGetSigners) o.SigningOptions.DefineCustomGetSigners(s.MsgType, s.Fn);
  auto r = codec::types::NewInterfaceRegistryWithOptions(std::move(o));
  if (!r.has_value()) throw errors::Panic(r.error());
  // Validation runs on the finished registry, after the custom signers are in, and a registry that
  // fails it is never handed out.
  if (auto err = (*r)->SigningContext().Validate(); err) throw errors::Panic(err);
  return *r;
}

// The skip list is consulted before the overrides, so a module named in both gets null and no key.
// A null config means no skips and no overrides, and the key takes the module's name.
std::shared_ptr<store::types::KVStoreKey> ProvideKVStoreKey(RuntimeConfigPtr config, container::ModuleKey key,
                                                            BuilderPtr builder) {
  if (config && Skipped(*config, key.Name)) return nullptr;
  std::string name = key.Name;
  if (config) {
    // The first entry for the module wins and later duplicates are ignored. With an entry mapping
    // "auth" to "acc", module "auth" gets a key named "acc", while "bank" keeps "bank".
    for (const auto& o : config->override_store_keys()) {
      if (o.module_name() == key.Name) {
        name = o.kv_store_key();
        break;
      }
    }
  }
  auto k = store::types::NewKVStoreKey(name);
  // The App must learn of the key here, as the returned pointer goes only to the requester.
  builder->app()->AddStoreKey(k);
  return k;
}

// Honours the skip list but not the overrides: "auth" gets "transient:auth" even when its KV key
// is renamed. The prefix keeps the name apart from the module's KV key.
std::shared_ptr<store::types::TransientStoreKey> ProvideTransientStoreKey(RuntimeConfigPtr config,
                                                                          container::ModuleKey key,
                                                                          BuilderPtr builder) {
  if (config && Skipped(*config, key.Name)) return nullptr;
  auto k = store::types::NewTransientStoreKey(fmt::format("transient:{}", key.Name));
  builder->app()->AddStoreKey(k);
  return k;
}

std::shared_ptr<store::types::MemoryStoreKey> ProvideMemoryStoreKey(RuntimeConfigPtr config, container::ModuleKey key,
                                                                    BuilderPtr builder) {
  if (config && Skipped(*config, key.Name)) return nullptr;
  auto k = store::types::NewMemoryStoreKey(fmt::format("memory:{}", key.Name));
  builder->app()->AddStoreKey(k);
  return k;
}

// Takes no config, so the skip list cannot apply and the result is not null for a skipped module.
std::shared_ptr<store::types::ObjectStoreKey> ProvideObjectStoreKey(container::ModuleKey key, BuilderPtr builder) {
  auto k = store::types::NewObjectStoreKey(fmt::format("object:{}", key.Name));
  builder->app()->AddStoreKey(k);
  return k;
}

// Calls the key provider directly, so asking for the service also creates the key and records it
// in the App. The two service providers below work the same way.
std::shared_ptr<const ::core::store::KVStoreService> ProvideKVStoreService(RuntimeConfigPtr config,
                                                                           container::ModuleKey key,
                                                                           BuilderPtr builder) {
  auto k = ProvideKVStoreKey(std::move(config), std::move(key), std::move(builder));
  // A skipped module gets a null service, not a service wrapped around a null key, so callers can
  // test the result itself.
  if (!k) return nullptr;
  return services::NewKVStoreService(k);
}

std::shared_ptr<const ::core::store::MemoryStoreService> ProvideMemoryStoreService(RuntimeConfigPtr config,
                                                                                   container::ModuleKey key,
                                                                                   BuilderPtr builder) {
  auto k = ProvideMemoryStoreKey(std::move(config), std::move(key), std::move(builder));
  if (!k) return nullptr;
  return services::NewMemoryStoreService(k);
}

std::shared_ptr<const ::core::store::TransientStoreService> ProvideTransientStoreService(RuntimeConfigPtr config,
                                                                                         container::ModuleKey key,
                                                                                         BuilderPtr builder) {
  auto k = ProvideTransientStoreKey(std::move(config), std::move(key), std::move(builder));
  if (!k) return nullptr;
  return services::NewTransientStoreService(k);
}

std::shared_ptr<const ::core::event::Service> ProvideEventService() {
  return std::make_shared<services::EventService>();
}
std::shared_ptr<const ::core::header::Service> ProvideHeaderInfoService(BuilderPtr) {
  return std::make_shared<services::headerInfoService>();
}
std::shared_ptr<const ::core::zarv::BlockInfoService> ProvideZarvInfoService() {
  return std::make_shared<services::zarvInfoService>();
}

// Points into the App, so it must not be deleted or used after the App is gone. It can be handed
// out early because SetupAppBuilder fills that same object.
fm::BasicManager* ProvideBasicManager(BuilderPtr builder) { return &builder->app()->BasicManager(); }

AddressCodecOutputs ProvideAddressCodec(const AddressCodecInputs& in) {
  const auto& f = in.Factories;
  // Custom codecs are used only as a full set. With just Account and Validator given, both are
  // ignored and all three codecs come from the prefixes.
  if (f.Account && f.Validator && f.Consensus) return {f.Account(), {f.Validator()}, {f.Consensus()}};
  if (!in.AuthConfig || in.AuthConfig->bech32_prefix().empty()) {
    throw errors::Panic("auth config bech32 prefix cannot be empty if no custom address codec is provided");
  }
  const std::string& prefix = in.AuthConfig->bech32_prefix();
  // The derived prefixes are written back into the shared staking settings,
  // so the staking module sees the same ones.
  auto* staking = const_cast<halvoro::staking::module::v1::Module*>(in.StakingConfig.get());
  // Stands in when there are no staking settings. It is declared at function scope because the
  // pointer to it is read until the return statement.
  halvoro::staking::module::v1::Module empty;
  if (staking == nullptr) staking = &empty;
  // Only empty fields are filled. Prefix "halvoro" gives "halvorovaloper" and "halvorovalcons",
  // but a configured "custval" stays and just the consensus prefix is derived.
  if (staking->bech32_prefix_validator().empty()) staking->set_bech32_prefix_validator(prefix + "valoper");
  if (staking->bech32_prefix_consensus().empty()) staking->set_bech32_prefix_consensus(prefix + "valcons");
  using x::auth::tx::Bech32AddressCodec;
  return {std::make_shared<Bech32AddressCodec>(prefix),
          {std::make_shared<Bech32AddressCodec>(staking->bech32_prefix_validator())},
          {std::make_shared<Bech32AddressCodec>(staking->bech32_prefix_consensus())}};
}

errors::Error SetupAppBuilder(const AppInputs& in) {
  auto& app = *in.Builder->app();
  app.SetRecorded(in.BaseAppOptions, in.Config, in.AppConfig, in.Logger);
  app.SetManager(fm::NewManagerFromMap(in.Modules));
  // Walks the modules in name order, since the map is sorted. A custom basic whose name matches no
  // module is never looked up and has no effect.
  for (const auto& [name, m] : in.Modules) {
    if (auto it = in.CustomBasics.Value.find(name); it != in.CustomBasics.Value.end()) {
      app.BasicManager().Modules[name] = it->second;
      it->second->RegisterInterfaces(*in.InterfaceRegistry);
      it->second->RegisterLegacyLodexCodec(*in.LegacyLodex);
      // Without this the adaptor below would replace the custom basic, and the module's own
      // registrations would run on top of the custom ones.
      continue;
    }
    app.BasicManager().Modules[name] = fm::CoreAppModuleBasicAdaptor(name, m);
    // Registration is optional for a module: the cast yields null when it lacks the interface, and
    // the step is passed over.
    if (auto r = std::dynamic_pointer_cast<fm::HasRegisterInterfaces>(m)) r->RegisterInterfaces(*in.InterfaceRegistry);
    if (auto l = std::dynamic_pointer_cast<fm::HasRegisterLegacyLodexCodec>(m)) {
      l->RegisterLegacyLodexCodec(*in.LegacyLodex);
    }
  }
  return {};
}

void RegisterModule(container::ModuleRegistry& registry) {
  namespace c = container;
  c::DescribeOut(c::Field(&AppOutputs::Codec, "Codec"), c::Field(&AppOutputs::LegacyLodex, "LegacyLodex"),
                 c::Field(&AppOutputs::Builder, "Builder"), c::Field(&AppOutputs::MsgServiceRouter, "MsgServiceRouter"),
                 c::Field(&AppOutputs::GRPCQueryRouter, "GRPCQueryRouter"), c::Field(&AppOutputs::Module, "Module"),
                 c::Field(&AppOutputs::MessageTypeResolver, "MessageTypeResolver"));
  // Both codec fields have the same C++ type, so by type alone they would ask for the same value.
  // FieldAs makes the second one request the ValidatorAddressCodec wrapper instead.
  c::DescribeIn(c::Field(&InterfaceRegistryInputs::AddressCodec, "AddressCodec"),
                c::FieldAs<ValidatorAddressCodec>(&InterfaceRegistryInputs::ValidatorAddressCodec,
                                                  "ValidatorAddressCodec"),
                c::Field(&InterfaceRegistryInputs::CustomGetSigners, "CustomGetSigners"));
  // The trailing true marks a field as optional. ProvideAddressCodec copes with each absence: null
  // settings and empty factories are tested before use.
  c::DescribeIn(c::Field(&AddressCodecInputs::AuthConfig, "AuthConfig", true),
                c::Field(&AddressCodecInputs::StakingConfig, "StakingConfig", true),
                c::Field(&AddressCodecInputs::Factories, "Factories", true));
  c::DescribeOut(c::Field(&AddressCodecOutputs::Account, "Account"),
                 c::Field(&AddressCodecOutputs::Validator, "Validator"),
                 c::Field(&AddressCodecOutputs::Consensus, "Consensus"));
  c::DescribeIn(c::Field(&AppInputs::AppConfig, "AppConfig"), c::Field(&AppInputs::Config, "Config"),
                c::Field(&AppInputs::Builder, "Builder"), c::Field(&AppInputs::Modules, "Modules"),
                c::Field(&AppInputs::CustomBasics, "CustomBasics", true),
                c::Field(&AppInputs::BaseAppOptions, "BaseAppOptions"),
                c::Field(&AppInputs::InterfaceRegistry, "InterfaceRegistry"),
                c::Field(&AppInputs::LegacyLodex, "LegacyLodex"), c::Field(&AppInputs::Logger, "Logger", true));
  // Lets each module supply its own ModulePtr, gathered by name into AppInputs::Modules. The two
  // calls below do the same for values collected into vectors, the application options and the
  // custom signers.
  c::OnePerModule<fm::ModulePtr>();
  c::ManyPerContainer<baseapp::BaseAppOption>();
  c::ManyPerContainer<x::tx::signing::CustomGetSigner>();
  // Ties the functions to the runtime's configuration message. SetupAppBuilder is an Invoke rather
  // than a Provide because it supplies no value and is run for its effect on the App.
  registry.Register(
      RuntimeConfig::default_instance(),
      {c::Provide("ProvideApp", &ProvideApp), c::Provide("ProvideInterfaceRegistry", &ProvideInterfaceRegistry),
       c::Provide("ProvideKVStoreKey", &ProvideKVStoreKey),
       c::Provide("ProvideTransientStoreKey", &ProvideTransientStoreKey),
       c::Provide("ProvideMemoryStoreKey", &ProvideMemoryStoreKey),
       c::Provide("ProvideObjectStoreKey", &ProvideObjectStoreKey),
       c::Provide("ProvideGenesisTxHandler", &ProvideGenesisTxHandler),
       c::Provide("ProvideKVStoreService", &ProvideKVStoreService),
       c::Provide("ProvideMemoryStoreService", &ProvideMemoryStoreService),
       c::Provide("ProvideTransientStoreService", &ProvideTransientStoreService),
       c::Provide("ProvideEventService", &ProvideEventService),
       c::Provide("ProvideHeaderInfoService", &ProvideHeaderInfoService),
       c::Provide("ProvideZarvInfoService", &ProvideZarvInfoService),
       c::Provide("ProvideBasicManager", &ProvideBasicManager),
       c::Provide("ProvideAddressCodec", &ProvideAddressCodec), c::Invoke("SetupAppBuilder", &SetupAppBuilder)});
}

}  // namespace framework::runtime
