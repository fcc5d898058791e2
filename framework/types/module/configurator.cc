/*
 * Sends each registered service to one of two registrars according to its protobuf descriptor, and
 * keeps a table of migration handlers by module and starting version. Manager::RegisterServices
 * hands the configurator to the modules, which fill both. Manager::RunMigrations later reads the
 * table, so handlers must be registered before it runs. It brings known modules up to their
 * current version, initialises new ones from their default genesis, and returns the versions to
 * use as input next time.
 */
#include "framework/types/module/configurator.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/types/errors.h"
#include "framework/types/msgservice/msgservice.h"
#include "olvenar/aci/types.pb.h"

namespace framework::types::module {

namespace {

namespace pb = ::google::protobuf;

class ConfiguratorImpl final : public Configurator {
 public:
  ConfiguratorImpl(framework::codec::ProtoCodec cdc, framework::codec::ServiceRegistrar& msg,
                   framework::codec::ServiceRegistrar& query)
      : cdc_(std::move(cdc)), msgServer_(msg), queryServer_(query) {}

  errors::Error Error() const override { return err_; }
  framework::codec::ServiceRegistrar& MsgServer() const override { return msgServer_; }
  framework::codec::ServiceRegistrar& QueryServer() const override { return queryServer_; }

  // There is no return value, so a failed lookup is kept in err_ for the caller to read through
  // Error(). A later success does not clear it.
  void RegisterService(const framework::codec::ServiceDesc& desc) override {
    const pb::ServiceDescriptor* sd = findService(desc.ServiceName);
    if (sd == nullptr) {
      err_ = errors::Newf("proto: not found: {}", desc.ServiceName);
      return;
    }
    if (framework::types::msgservice::HasMsgServiceOption(*sd)) {
      msgServer_.RegisterService(desc);
    } else {
      queryServer_.RegisterService(desc);
    }
  }

  errors::Error RegisterMigration(const std::string& module, uint64_t from, MigrationHandler handler) override {
    if (from == 0) return ErrInvalidVersion.Wrap("module migration versions should start at 1");
    auto& table = migrations_[module];
    // Checked before storing, so a second handler for the same step is refused and the first one
    // stays.
    if (table.contains(from)) {
      return ErrLogic.Wrapf("another migration for module {} and version {} already exists", module, from);
    }
    table[from] = std::move(handler);
    return {};
  }

  const framework::codec::ProtoCodec& Codec() const { return cdc_; }
  const std::map<std::string, std::map<uint64_t, MigrationHandler>>& Migrations() const { return migrations_; }

 private:
  // Services are looked up in the pools of the registry's files.
  const pb::ServiceDescriptor* findService(const std::string& name) const {
    const auto* reg = cdc_.InterfaceRegistry();
    const pb::ServiceDescriptor* found = nullptr;
    if (reg == nullptr) return nullptr;
    // The first file is enough to reach the pool, and returning false ends the walk there. With no
    // files the callback does not run and the result stays null, which the caller reports as not
    // found.
    reg->RangeFiles([&](const pb::FileDescriptor& f) {
      found = f.pool()->FindServiceByName(name);
      return false;  // every file of the registry shares one pool
    });
    return found;
  }

  framework::codec::ProtoCodec cdc_;
  framework::codec::ServiceRegistrar& msgServer_;
  framework::codec::ServiceRegistrar& queryServer_;
  std::map<std::string, std::map<uint64_t, MigrationHandler>> migrations_;
  errors::Error err_;

  friend errors::Error RunModuleMigrations(const ConfiguratorImpl& cfg, const Context& ctx, const std::string& module,
                                           uint64_t from, uint64_t to);
};

// The handler stored under v takes the module from v to v + 1, so going from 1 to 3 runs handlers
// 1 and 2. A gap is noticed only when the loop reaches it, after the earlier steps have run.
errors::Error RunModuleMigrations(const ConfiguratorImpl& cfg, const Context& ctx, const std::string& module,
                                  uint64_t from, uint64_t to) {
  // Comes before the table lookup, so a module at version 0 or 1, or one that has not changed,
  // needs no handlers. When from is above to, the lookup still happens, but the loop then runs
  // nothing.
  if (to <= 1 || from == to) return {};
  auto it = cfg.migrations_.find(module);
  if (it == cfg.migrations_.end()) return ErrNotFound.Wrapf("no migrations found for module {}", module);
  for (uint64_t v = from; v < to; ++v) {
    auto h = it->second.find(v);
    if (h == it->second.end()) {
      return ErrNotFound.Wrapf("no migration found for module {} from version {} to version {}", module, v, v + 1);
    }
    ctx.Logger()->Info(fmt::format("migrating module {} from version {} to version {}", module, v, v + 1));
    if (auto err = h->second(ctx)) return err;
  }
  return {};
}

}  // namespace

std::unique_ptr<Configurator> NewConfigurator(const framework::codec::ProtoCodec& cdc,
                                              framework::codec::ServiceRegistrar& msgServer,
                                              framework::codec::ServiceRegistrar& queryServer) {
  return std::make_unique<ConfiguratorImpl>(cdc, msgServer, queryServer);
}

std::vector<std::string> DefaultMigrationsOrder(std::vector<std::string> names) {
  // Has to be read before the erase, which removes every "auth".
  const bool hasAuth = std::find(names.begin(), names.end(), "auth") != names.end();
  std::erase(names, "auth");
  std::sort(names.begin(), names.end());
  if (hasAuth) names.push_back("auth");
  return names;
}

errors::Error Manager::RegisterServices(Configurator& cfg) const {
  for (const auto& [name, m] : Modules) {
    // The two interfaces are tested separately, so a module with both is registered through both.
    if (auto* fw = dynamic_cast<HasServices*>(m.get())) fw->RegisterServices(cfg);
    if (auto* core = dynamic_cast<::core::appmodule::HasServices*>(m.get())) {
      if (auto err = core->RegisterServices(cfg)) return err;
    }
    // Asked after each module, because a failed lookup shows up only here; the modules after it
    // are then not visited.
    if (auto err = cfg.Error()) return err;
  }
  return {};
}

errors::Result<VersionMap> Manager::RunMigrations(const ::core::appmodule::RequestContext& rctx, Configurator& cfg,
                                                  const VersionMap& fromVersions) const {
  // The handler table and the codec are reached through the concrete class, so another
  // Configurator is refused before any module runs.
  auto* impl = dynamic_cast<ConfiguratorImpl*>(&cfg);
  if (impl == nullptr) {
    return errors::Fail(
        ErrInvalidType.Wrapf("expected {}, got {}", "*module.configurator", typeid(cfg).name()));
  }
  const std::vector<std::string> order = OrderMigrations ? *OrderMigrations : DefaultMigrationsOrder(ModuleNames());
  const Context ctx = UnwrapSDKContext(rctx);
  VersionMap out;
  for (const auto& name : order) {
    auto it = Modules.find(name);
    // A name in the order without a module gives a null pointer; its target version is then 0, and
    // 0 is what gets recorded.
    const ModulePtr m = it == Modules.end() ? nullptr : it->second;
    auto* cv = m ? dynamic_cast<HasConsensusVersion*>(m.get()) : nullptr;
    const uint64_t to = cv ? cv->ConsensusVersion() : 0;
    auto from = fromVersions.find(name);
    // Presence in the old map decides, not the value: a module listed with version 0 counts as
    // known and gets no genesis.
    if (from != fromVersions.end()) {
      ctx.Logger()->Info(fmt::format("running migrations for module: {}", name));
      if (auto err = RunModuleMigrations(*impl, ctx, name, from->second, to)) return errors::Fail(err);
    } else {
      ctx.Logger()->Info(fmt::format("adding a new module: {}", name));
      // The framework genesis is tried first, so a module with both kinds is initialised once. One
      // with neither kind is only recorded.
      if (auto* fw = m ? dynamic_cast<HasGenesis*>(m.get()) : nullptr) {
        fw->InitGenesis(ctx, impl->Codec(), fw->DefaultGenesis(impl->Codec()));
      } else if (auto* aci = m ? dynamic_cast<HasACIGenesis*>(m.get()) : nullptr) {
        // Any validator updates returned here end the whole run with an error.
        if (!aci->InitGenesis(ctx, impl->Codec(), aci->DefaultGenesis(impl->Codec())).empty()) {
          return errors::Fail(ErrLogic.Wrap("validator InitGenesis update is already set by another module"));
        }
      }
    }
    out[name] = to;
  }
  return out;
}

}  // namespace framework::types::module
