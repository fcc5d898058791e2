// Genesis across modules: initialisation in order, the concurrent export and
// the adaptor of core modules.
#include <fmt/format.h>

#include <future>
#include <set>

#include "framework/cli/command.h"
#include "framework/errors/panic.h"
#include "framework/store/types/gas.h"
#include "framework/store/types/multistore.h"
#include "framework/types/module/configurator.h"
#include "framework/types/module/module.h"
#include "olvenar/aci/types.pb.h"

namespace framework::types::module {

namespace {

namespace am = ::core::appmodule;
namespace gen = ::core::genesis;

// Null means that the module lacks capability T. The pointer is borrowed and holds while some
// owner keeps the module.
template <typename T>
T* As(const ModulePtr& m) {
  return dynamic_cast<T*>(m.get());
}

errors::Result<RawJSON> ExportCore(const gen::HasGenesis& g, const Context& ctx) {
  gen::RawJSONTarget target;
  // The module writes its fields into the target first, and JSON() then joins them into one
  // section. A module that writes no field yields "null".
  if (auto err = g.ExportGenesis(ctx, target.Target())) return errors::Fail(err);
  return target.JSON();
}

// A separate meter keeps what an export consumes off the caller's meter and gives concurrent tasks
// no shared counter to race on.
Context WithFreshGas(const Context& ctx) {
  return ctx.WithGasMeter(framework::store::types::NewInfiniteGasMeter());
}

}  // namespace

errors::Result<olvenar::aci::ResponseInitChain> Manager::InitGenesis(const Context& ctx,
                                                                     const framework::codec::JSONCodec& cdc,
                                                                     const GenesisState& state) const {
  ctx.Logger()->Info("initializing blockchain state from genesis.json");
  // Set once a module returns a non-empty list, so a value here means at least one validator and
  // marks the slot as taken.
  std::optional<ValidatorUpdates> updates;
  auto fail = [](errors::Error err) -> errors::Result<olvenar::aci::ResponseInitChain> { return errors::Fail(err); };
  for (const auto& name : OrderInitGenesis) {
    auto section = state.find(name);
    // A module without a section is skipped. A section holding "null" counts as present and is
    // passed on.
    if (section == state.end()) continue;
    auto it = Modules.find(name);
    if (it == Modules.end()) continue;
    const ModulePtr& m = it->second;
    // The first kind that matches wins: a module with both core and framework genesis is
    // initialised here through the core one.
    if (auto* core = As<am::HasGenesis>(m)) {
      ctx.Logger()->Debug("running initialization for module", {{"module", name}});
      auto source = gen::SourceFromRawJSON(section->second);
      if (!source) return fail(source.error());
      if (auto err = core->InitGenesis(ctx, *source)) return fail(err);
    } else if (auto* fw = As<HasGenesis>(m)) {
      ctx.Logger()->Debug("running initialization for module", {{"module", name}});
      // This call returns nothing, so a failure can only be thrown, and it then passes through to
      // the caller.
      fw->InitGenesis(ctx, cdc, section->second);
    } else if (auto* aci = As<HasACIGenesis>(m)) {
      ctx.Logger()->Debug("running initialization for module", {{"module", name}});
      auto got = aci->InitGenesis(ctx, cdc, section->second);
      // An empty list does not take the slot: if a returns none and b returns one validator of
      // power 9, the response holds 9. If both return one, the next check fails at b.
      if (got.empty()) continue;
      if (updates) return fail(errors::New("validator InitGenesis updates already set by a previous module"));
      updates = std::move(got);
    }
  }
  if (!updates) {
    return fail(errors::Newf(
        "validator set is empty after InitGenesis, please ensure at least one validator is initialized with a "
        "delegation greater than or equal to the DefaultPowerReduction ({})",
        DefaultPowerReduction().String()));
  }
  olvenar::aci::ResponseInitChain resp;
  for (auto& u : *updates) *resp.add_validators() = std::move(u);
  return resp;
}

errors::Result<GenesisState> Manager::ExportGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc) const {
  return ExportGenesisForModules(ctx, cdc, {});
}

errors::Result<GenesisState> Manager::ExportGenesisForModules(const Context& ctx,
                                                              const framework::codec::JSONCodec& cdc,
                                                              const std::vector<std::string>& names) const {
  // An empty list stands for the whole export order, so a caller cannot ask for no modules.
  const std::vector<std::string>& order = names.empty() ? OrderExportGenesis : names;
  for (const auto& name : order) {
    // Names are checked before the first task starts, so a bad name costs no export work and
    // Modules.at below cannot throw.
    if (!Modules.contains(name)) return errors::Fail(errors::Newf("module {} does not exist", name));
  }
  struct Task {
    std::string name;
    std::future<errors::Result<RawJSON>> result;
  };
  std::vector<Task> tasks;
  std::set<std::string> started;
  for (const auto& name : order) {
    // A repeated name is exported once, at its first place: {"a", "b", "a"} starts at most two
    // tasks.
    if (!started.insert(name).second) continue;
    const ModulePtr& m = Modules.at(name);
    // A module without genesis gets no key in the result, not an empty section. This test also
    // lets the last branch of the task use its cast unchecked.
    if (!As<am::HasGenesis>(m) && !As<HasGenesis>(m) && !As<HasACIGenesis>(m)) continue;
    // A branch of its own for every task: a branch serves one thread at a
    // time, and nothing is written back.
    Context taskCtx = WithFreshGas(ctx.WithMultiStore(ctx.MultiStore()->CacheMultiStore()));
    // The task holds its own share of the module and its own context. The codec is captured by
    // reference and shared by the tasks, which works because this call waits for them.
    auto run = [m, taskCtx, &cdc]() -> errors::Result<RawJSON> {
      if (auto* core = As<am::HasGenesis>(m)) return ExportCore(*core, taskCtx);
      if (auto* fw = As<HasGenesis>(m)) return fw->ExportGenesis(taskCtx, cdc);
      return As<HasACIGenesis>(m)->ExportGenesis(taskCtx, cdc);
    };
    // A task's panic travels in its future and is rethrown here by get(),
    // after every task has ended.
    tasks.push_back(Task{name, std::async(std::launch::async, std::move(run))});
  }
  // Every task reads the caller's store; none may outlive this call.
  for (auto& t : tasks) t.result.wait();
  GenesisState out;
  for (auto& t : tasks) {
    // Results are taken in task order, so the reported error does not depend on timing: for order
    // b, c, a with c and a failing, it is c's.
    auto r = t.result.get();
    if (!r) return errors::Fail(errors::Wrapf(r.error(), "genesis export error in {}", t.name));
    out[t.name] = std::move(*r);
  }
  return out;
}

// ---- adaptor ---------------------------------------------------------------------

namespace {

// Presents a wrapped module through the framework's interfaces, testing its capabilities at each
// call. A missing capability becomes an empty result or a no-op, so casting the adaptor to
// HasACIGenesis tells nothing about the module inside. Errors from core calls are thrown as Panic
// where the interface has no error to return.
class CoreAdaptor final : public AppModule,
                          public HasACIGenesis,
                          public HasServices,
                          public HasGetTxCmd,
                          public HasGetQueryCmd {
 public:
  CoreAdaptor(std::string name, ModulePtr m) : name_(std::move(name)), m_(std::move(m)) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  // The name given at construction, not asked of the module; BasicManager uses it as the genesis
  // section's key.
  std::string Name() const override { return name_; }

  RawJSON DefaultGenesis(const framework::codec::JSONCodec& cdc) override {
    if (auto* core = As<am::HasGenesis>(m_)) {
      gen::RawJSONTarget target;
      if (auto err = core->DefaultGenesis(target.Target())) throw errors::Panic(err);
      auto json = target.JSON();
      if (!json) throw errors::Panic(json.error());
      return *json;
    }
    if (auto* b = As<HasGenesisBasics>(m_)) return b->DefaultGenesis(cdc);
    return {};
  }
  errors::Error ValidateGenesis(const framework::codec::JSONCodec& cdc, const TxEncodingConfig* tx,
                                const RawJSON& section) override {
    if (auto* core = As<am::HasGenesis>(m_)) {
      auto source = gen::SourceFromRawJSON(section);
      // An empty section is not skipped: for a core module it comes back as a decoding error.
      if (!source) return source.error();
      // Success does not return here: a module that also has HasGenesisBasics is checked through
      // both, while DefaultGenesis stops at the core answer.
      if (auto err = core->ValidateGenesis(*source)) return err;
    }
    if (auto* b = As<HasGenesisBasics>(m_)) return b->ValidateGenesis(cdc, tx, section);
    return {};
  }
  ValidatorUpdates InitGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc,
                               const RawJSON& section) override {
    if (auto* core = As<am::HasGenesis>(m_)) {
      auto source = gen::SourceFromRawJSON(section);
      if (!source) throw errors::Panic(source.error());
      // A core module goes on to the tests below; without framework genesis it ends at the empty
      // list, since core genesis yields no validators.
      if (auto err = core->InitGenesis(ctx, *source)) throw errors::Panic(err);
    }
    if (auto* fw = As<module::HasGenesis>(m_)) {
      fw->InitGenesis(ctx, cdc, section);
      return {};
    }
    if (auto* aci = As<HasACIGenesis>(m_)) return aci->InitGenesis(ctx, cdc, section);
    return {};
  }
  RawJSON ExportGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc) override {
    if (auto* core = As<am::HasGenesis>(m_)) {
      // Framework modules run on the caller's own context and meter instead. Nothing is branched
      // here, unlike in the manager's export.
      auto json = ExportCore(*core, WithFreshGas(ctx));
      if (!json) throw errors::Panic(json.error());
      return *json;
    }
    if (auto* fw = As<module::HasGenesis>(m_)) return fw->ExportGenesis(ctx, cdc);
    if (auto* aci = As<HasACIGenesis>(m_)) return aci->ExportGenesis(ctx, cdc);
    return {};
  }
  void RegisterServices(Configurator& cfg) override {
    if (auto* s = As<am::HasServices>(m_)) {
      if (auto err = s->RegisterServices(cfg)) throw errors::Panic(err);
    }
  }
  void RegisterGRPCGatewayRoutes(const framework::client::Context& c, ServeMux& mux) override {
    if (auto* r = As<HasRegisterGRPCGatewayRoutes>(m_)) r->RegisterGRPCGatewayRoutes(c, mux);
  }
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry& reg) override {
    if (auto* r = As<HasRegisterInterfaces>(m_)) r->RegisterInterfaces(reg);
  }
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex& cdc) override {
    if (auto* r = As<HasRegisterLegacyLodexCodec>(m_)) r->RegisterLegacyLodexCodec(cdc);
  }
  std::unique_ptr<framework::cli::Command> GetTxCmd() override {
    auto* c = As<HasGetTxCmd>(m_);
    // Null says that there is no command; BasicManager skips it when filling the root.
    return c ? c->GetTxCmd() : nullptr;
  }
  std::unique_ptr<framework::cli::Command> GetQueryCmd() override {
    auto* c = As<HasGetQueryCmd>(m_);
    return c ? c->GetQueryCmd() : nullptr;
  }

 private:
  std::string name_;
  ModulePtr m_;
};

}  // namespace

std::shared_ptr<AppModuleBasic> CoreAppModuleBasicAdaptor(std::string name, ModulePtr module) {
  return std::make_shared<CoreAdaptor>(std::move(name), std::move(module));
}

}  // namespace framework::types::module
