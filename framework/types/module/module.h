// Module interfaces of the framework, the module manager and the basic
// manager.
//
// A module is one object offering some capabilities; consumers find them by
// dynamic_cast and skip modules without the one they need. Modules are held
// as core AppModule; the framework interfaces below add the stateless parts
// (name, codec registrations, genesis without a store, commands) and the
// genesis and block-hook kinds whose results differ from the core ones.
//
// Every walk over modules that has no order of its own goes by module name.
// The manager is built and its orders set during assembly on one thread,
// then only read; it takes no locks.
#ifndef FRAMEWORK_TYPES_MODULE_MODULE_H_
#define FRAMEWORK_TYPES_MODULE_MODULE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/appmodule/appmodule.h"
#include "framework/errors/result.h"
#include "framework/types/aci_handlers.h"
#include "framework/types/context.h"
#include "framework/types/helpers.h"

namespace olvenar::aci {
class ResponseInitChain;
}  // namespace olvenar::aci

namespace framework::cli {
class Command;
}  // namespace framework::cli

namespace framework::client {
struct Context;
}  // namespace framework::client

namespace framework::codec {
class JSONCodec;
class LegacyLodex;
namespace types {
class InterfaceRegistry;
}  // namespace types
}  // namespace framework::codec

namespace framework::x::auth::tx {
class TxConfig;
}  // namespace framework::x::auth::tx

namespace framework::types::module {

namespace errors = framework::errors;
using CoreAppModule = ::core::appmodule::AppModule;
using ModulePtr = std::shared_ptr<CoreAppModule>;
using RawJSON = std::string;
using ValidatorUpdates = std::vector<olvenar::aci::ValidatorUpdate>;
// Passed through to the modules, never read here.
using TxEncodingConfig = framework::x::auth::tx::TxConfig;
// The REST gateway's multiplexer, owned by the node's API server.
class ServeMux;

class Configurator;

// ---- one-operation capabilities ------------------------------------------------

class HasRegisterGRPCGatewayRoutes {
 public:
  virtual ~HasRegisterGRPCGatewayRoutes() = default;
  virtual void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, ServeMux& mux) = 0;
};
class HasRegisterInterfaces {
 public:
  virtual ~HasRegisterInterfaces() = default;
  virtual void RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry) = 0;
};
class HasRegisterLegacyLodexCodec {
 public:
  virtual ~HasRegisterLegacyLodexCodec() = default;
  virtual void RegisterLegacyLodexCodec(framework::codec::LegacyLodex& cdc) = 0;
};
class HasGetTxCmd {
 public:
  virtual ~HasGetTxCmd() = default;
  // Null: no command.
  virtual std::unique_ptr<framework::cli::Command> GetTxCmd() = 0;
};
class HasGetQueryCmd {
 public:
  virtual ~HasGetQueryCmd() = default;
  virtual std::unique_ptr<framework::cli::Command> GetQueryCmd() = 0;
};
class HasName {
 public:
  virtual ~HasName() = default;
  virtual std::string Name() const = 0;
};

// ---- framework interfaces ------------------------------------------------------

class AppModuleBasic : public HasName,
                       public HasRegisterGRPCGatewayRoutes,
                       public HasRegisterInterfaces,
                       public HasRegisterLegacyLodexCodec {};

class AppModule : public AppModuleBasic, public virtual CoreAppModule {};

class HasGenesisBasics {
 public:
  virtual ~HasGenesisBasics() = default;
  virtual RawJSON DefaultGenesis(const framework::codec::JSONCodec& cdc) = 0;
  virtual errors::Error ValidateGenesis(const framework::codec::JSONCodec& cdc, const TxEncodingConfig* txConfig,
                                        const RawJSON& section) = 0;
};

// Signals failure by throwing.
class HasGenesis : public HasGenesisBasics {
 public:
  virtual void InitGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc, const RawJSON& section) = 0;
  virtual RawJSON ExportGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc) = 0;
};

class HasACIGenesis : public HasGenesisBasics {
 public:
  virtual ValidatorUpdates InitGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc,
                                       const RawJSON& section) = 0;
  virtual RawJSON ExportGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc) = 0;
};

class HasACIEndBlock : public AppModule {
 public:
  virtual errors::Result<ValidatorUpdates> EndBlock(const ::core::appmodule::RequestContext& ctx) = 0;
};

class HasServices {
 public:
  virtual ~HasServices() = default;
  virtual void RegisterServices(Configurator& cfg) = 0;
};

class HasConsensusVersion {
 public:
  virtual ~HasConsensusVersion() = default;
  virtual uint64_t ConsensusVersion() const = 0;
};

using VersionMap = std::map<std::string, uint64_t>;
using GenesisState = std::map<std::string, RawJSON>;

// A genesis-only module: genesis and version 1, no services, no hooks.
class AppModuleGenesis : public AppModuleBasic, public HasACIGenesis {};

class GenesisOnlyAppModule final : public AppModule, public HasACIGenesis, public HasConsensusVersion {
 public:
  explicit GenesisOnlyAppModule(std::shared_ptr<AppModuleGenesis> m) : m_(std::move(m)) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return m_->Name(); }
  void RegisterGRPCGatewayRoutes(const framework::client::Context& c, ServeMux& mux) override {
    m_->RegisterGRPCGatewayRoutes(c, mux);
  }
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry& r) override { m_->RegisterInterfaces(r); }
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex& c) override { m_->RegisterLegacyLodexCodec(c); }
  RawJSON DefaultGenesis(const framework::codec::JSONCodec& cdc) override { return m_->DefaultGenesis(cdc); }
  errors::Error ValidateGenesis(const framework::codec::JSONCodec& cdc, const TxEncodingConfig* tx,
                                const RawJSON& s) override {
    return m_->ValidateGenesis(cdc, tx, s);
  }
  // Out of line: the update type is only declared here.
  ValidatorUpdates InitGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc, const RawJSON& s) override;
  RawJSON ExportGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc) override {
    return m_->ExportGenesis(ctx, cdc);
  }
  uint64_t ConsensusVersion() const override { return 1; }
  void RegisterInvariants() {}

 private:
  std::shared_ptr<AppModuleGenesis> m_;
};

// ---- basic manager -------------------------------------------------------------

class BasicManager {
 public:
  std::map<std::string, std::shared_ptr<AppModuleBasic>> Modules;

  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex& cdc) const;
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry) const;
  // Each module gets its own copy of the client context.
  void RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, ServeMux& mux) const;
  void AddTxCommands(framework::cli::Command& root) const;
  void AddQueryCommands(framework::cli::Command& root) const;
  // The sections of modules with HasGenesisBasics, under their own Name.
  GenesisState DefaultGenesis(const framework::codec::JSONCodec& cdc) const;
  // The first module's error; a missing section validates as empty.
  errors::Error ValidateGenesis(const framework::codec::JSONCodec& cdc, const TxEncodingConfig* txConfig,
                                const GenesisState& state) const;
};

// The basic table of an assembly: the custom basic module given for a name,
// else the module in the core adaptor.
BasicManager NewBasicManagerFromManager(const std::map<std::string, ModulePtr>& modules,
                                        const std::map<std::string, std::shared_ptr<AppModuleBasic>>& custom);

// Presents a core module through the framework's interfaces.
std::shared_ptr<AppModuleBasic> CoreAppModuleBasicAdaptor(std::string name, ModulePtr module);

// ---- manager -------------------------------------------------------------------

class Manager {
 public:
  std::map<std::string, ModulePtr> Modules;
  std::vector<std::string> OrderInitGenesis;
  std::vector<std::string> OrderExportGenesis;
  std::vector<std::string> OrderPreBlockers;
  std::vector<std::string> OrderBeginBlockers;
  std::vector<std::string> OrderEndBlockers;
  std::vector<std::string> OrderPrepareCheckStaters;
  std::vector<std::string> OrderPrecommiters;
  std::optional<std::vector<std::string>> OrderMigrations;

  // Each setter throws errors::Panic "all modules must be defined when
  // setting <setter>, missing: [a b]" when a module with its capability is
  // not listed; extra and repeated names are kept.
  void SetOrderInitGenesis(std::vector<std::string> names);
  void SetOrderExportGenesis(std::vector<std::string> names);
  void SetOrderPreBlockers(std::vector<std::string> names);
  void SetOrderBeginBlockers(std::vector<std::string> names);
  void SetOrderEndBlockers(std::vector<std::string> names);
  void SetOrderPrepareCheckStaters(std::vector<std::string> names);
  void SetOrderPrecommiters(std::vector<std::string> names);
  void SetOrderMigrations(std::vector<std::string> names);
  void RegisterInvariants() const {}

  errors::Result<ResponsePreBlock> PreBlock(const Context& ctx) const;
  errors::Result<types::BeginBlock> BeginBlock(const Context& ctx) const;
  errors::Result<types::EndBlock> EndBlock(const Context& ctx) const;
  errors::Error Precommit(const Context& ctx) const;
  errors::Error PrepareCheckState(const Context& ctx) const;

  VersionMap GetVersionMap() const;
  // In name order.
  std::vector<std::string> ModuleNames() const;

  // Initialises the modules in OrderInitGenesis that have a section; fails
  // when no module gave validator updates.
  errors::Result<olvenar::aci::ResponseInitChain> InitGenesis(const Context& ctx,
                                                              const framework::codec::JSONCodec& cdc,
                                                              const GenesisState& state) const;
  errors::Result<GenesisState> ExportGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc) const;
  // One task per module, each on its own read-only branch of the Context's
  // store with its own infinite gas meter. Every task is waited for; the
  // first failure in export order is "genesis export error in <name>: <err>".
  errors::Result<GenesisState> ExportGenesisForModules(const Context& ctx, const framework::codec::JSONCodec& cdc,
                                                       const std::vector<std::string>& names) const;

  // Framework services first, then core services; the configurator's
  // recorded error ends the walk.
  errors::Error RegisterServices(Configurator& cfg) const;
  errors::Result<VersionMap> RunMigrations(const ::core::appmodule::RequestContext& ctx, Configurator& cfg,
                                           const VersionMap& fromVersions) const;
};

// Orders start sorted by name; the pre-blockers too.
Manager NewManagerFromMap(std::map<std::string, ModulePtr> modules);

}  // namespace framework::types::module

#endif  // FRAMEWORK_TYPES_MODULE_MODULE_H_
