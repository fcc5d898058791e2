/*
 * Builds a Manager over a sorted map of named modules and runs its block hooks in configured
 * orders; a BasicManager does registration, commands, and default and validated genesis over
 * adapted modules. Capabilities are found by dynamic_cast when needed, so an order list may name
 * modules that lack one and the walks pass over them. NewManagerFromMap fills most of the lists,
 * and the SetOrder methods replace a list after checking that no capable module is left out.
 * BeginBlock and EndBlock share one walk that gathers events, while Precommit and
 * PrepareCheckState share a plainer one. The hooks stop at the first error.
 */
#include "framework/types/module/module.h"

#include <fmt/format.h>

#include <algorithm>

#include "framework/cli/command.h"
#include "framework/errors/panic.h"
#include "framework/telemetry/tracer.h"
#include "olvenar/aci/types.pb.h"

namespace framework::types::module {

// Forwards to the wrapped module and hands its validator updates back unchanged.
ValidatorUpdates GenesisOnlyAppModule::InitGenesis(const Context& ctx, const framework::codec::JSONCodec& cdc,
                                                   const RawJSON& s) {
  return m_->InitGenesis(ctx, cdc, s);
}

namespace {

namespace am = ::core::appmodule;

core::Tracer& PackageTracer() {
  // Created on first use, once even when threads arrive together. The static shared pointer keeps
  // the tracer alive, so the returned reference stays valid between calls.
  static const std::shared_ptr<core::Tracer> tracer = framework::telemetry::Tracer("halvoro-sdk/types/module");
  return *tracer;
}

template <typename T>
T* As(const ModulePtr& m) {
  return dynamic_cast<T*>(m.get());
}

// The same three kinds that InitGenesis and ExportGenesisForModules look for, so a module they
// would run cannot be left out of their orders unnoticed.
bool HasAnyGenesis(const ModulePtr& m) {
  return As<am::HasGenesis>(m) || As<HasACIGenesis>(m) || As<HasGenesis>(m);
}

// Checks that every module passing `has` is listed, then stores the list.
template <typename Pred>
void SetOrder(const Manager& mgr, std::string_view setter, std::vector<std::string>& field,
              std::vector<std::string> names, Pred has) {
  // Gathers the missing names before throwing, so one message lists them together: with genesis
  // modules a, b and c and the list {"b"}, it ends in "missing: [a c]". Names that match no module
  // are not rejected here; the block walks skip them, but an export over such a list fails.
  std::vector<std::string> missing;
  for (const auto& [name, m] : mgr.Modules) {
    if (!has(m)) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) missing.push_back(name);
  }
  if (!missing.empty()) {
    throw errors::Panic(fmt::format("all modules must be defined when setting {}, missing: [{}]", setter,
                                    fmt::join(missing, " ")));
  }
  // Assigned after the check, so a throw leaves the previous order in place.
  field = std::move(names);
}

// Ends its span on scope exit, which covers early returns and exceptions. A null span is allowed.
// A copy ends the span as well, since the destructor runs for both.
struct SpanEnd {
  std::shared_ptr<core::Span> span;
  ~SpanEnd() {
    if (span) span->End();
  }
};

}  // namespace

Manager NewManagerFromMap(std::map<std::string, ModulePtr> modules) {
  Manager m;
  std::vector<std::string> names, pre;
  // The map is sorted, so the default orders are alphabetical and the same on each run. The names
  // must be gathered before the map is moved into the manager.
  for (const auto& [name, mod] : modules) {
    names.push_back(name);
    if (As<am::HasPreBlocker>(mod)) pre.push_back(name);
  }
  m.Modules = std::move(modules);
  // These lists take modules without the capability too, because their walks test for it.
  // OrderPreBlockers holds just the capable ones, and OrderMigrations is not set here.
  m.OrderInitGenesis = m.OrderExportGenesis = m.OrderBeginBlockers = m.OrderEndBlockers = m.OrderPrecommiters =
      m.OrderPrepareCheckStaters = names;
  m.OrderPreBlockers = std::move(pre);
  return m;
}

void Manager::SetOrderInitGenesis(std::vector<std::string> names) {
  SetOrder(*this, "SetOrderInitGenesis", OrderInitGenesis, std::move(names), HasAnyGenesis);
}
void Manager::SetOrderExportGenesis(std::vector<std::string> names) {
  SetOrder(*this, "SetOrderExportGenesis", OrderExportGenesis, std::move(names), HasAnyGenesis);
}
void Manager::SetOrderPreBlockers(std::vector<std::string> names) {
  SetOrder(*this, "SetOrderPreBlockers", OrderPreBlockers, std::move(names),
           [](const ModulePtr& m) { return As<am::HasPreBlocker>(m) != nullptr; });
}
void Manager::SetOrderBeginBlockers(std::vector<std::string> names) {
  SetOrder(*this, "SetOrderBeginBlockers", OrderBeginBlockers, std::move(names),
           [](const ModulePtr& m) { return As<am::HasBeginBlocker>(m) != nullptr; });
}
void Manager::SetOrderEndBlockers(std::vector<std::string> names) {
  // Either end-block interface makes a module required, matching the two that EndBlock tries.
  SetOrder(*this, "SetOrderEndBlockers", OrderEndBlockers, std::move(names),
           [](const ModulePtr& m) { return As<am::HasEndBlocker>(m) || As<HasACIEndBlock>(m); });
}
void Manager::SetOrderPrepareCheckStaters(std::vector<std::string> names) {
  SetOrder(*this, "SetOrderPrepareCheckStaters", OrderPrepareCheckStaters, std::move(names),
           [](const ModulePtr& m) { return As<am::HasPrepareCheckState>(m) != nullptr; });
}
void Manager::SetOrderPrecommiters(std::vector<std::string> names) {
  SetOrder(*this, "SetOrderPrecommiters", OrderPrecommiters, std::move(names),
           [](const ModulePtr& m) { return As<am::HasPrecommit>(m) != nullptr; });
}
void Manager::SetOrderMigrations(std::vector<std::string> names) {
  // SetOrder writes into a local list, and the member is replaced once the check has passed. The
  // predicate accepts every module, so a migration order must name them all.
  std::vector<std::string> field;
  SetOrder(*this, "SetOrderMigrations", field, std::move(names), [](const ModulePtr&) { return true; });
  OrderMigrations = std::move(field);
}

errors::Result<ResponsePreBlock> Manager::PreBlock(const Context& ctx) const {
  auto [spanCtx, span] = ctx.StartSpan(PackageTracer(), "PreBlock");
  SpanEnd end{span};
  bool changed = false;
  for (const auto& name : OrderPreBlockers) {
    // Opened from spanCtx, so module spans are siblings under "PreBlock". It comes before the
    // lookup, so a skipped name gets a span too.
    auto [modCtx, modSpan] = spanCtx.StartSpan(PackageTracer(), fmt::format("PreBlock.{}", name));
    SpanEnd modEnd{modSpan};
    auto it = Modules.find(name);
    if (it == Modules.end()) continue;
    auto* pb = As<am::HasPreBlocker>(it->second);
    if (!pb) continue;
    auto r = pb->PreBlock(modCtx);
    if (!r) return errors::Fail(r.error());
    // One module reporting a change is enough, and later modules cannot reset it. The response may
    // be null, which counts as no change.
    if (*r && (*r)->IsConsensusParamsChanged()) changed = true;
  }
  return ResponsePreBlock(changed);
}

namespace {

// The walk of BeginBlock and EndBlock: each module span opens under the
// previous one; events go to a fresh event manager.
template <typename Fn>
errors::Error RunBlockHooks(const Context& ctx, std::string_view spanName, std::string_view prefix,
                            const std::vector<std::string>& order, const std::map<std::string, ModulePtr>& modules,
                            Events& events, Fn call) {
  auto [running, span] = ctx.StartSpan(PackageTracer(), spanName);
  SpanEnd end{span};
  // Hooks emit into this manager, so the result holds the events of this walk and none that the
  // caller's context had already collected.
  auto em = std::make_shared<EventManager>();
  running = running.WithEventManager(em);
  std::vector<SpanEnd> spans;
  spans.reserve(order.size());
  for (const auto& name : order) {
    auto [next, modSpan] = running.StartSpan(PackageTracer(), fmt::format("{}.{}", prefix, name));
    running = next;
    spans.push_back(SpanEnd{modSpan});
    auto it = modules.find(name);
    if (it == modules.end()) continue;
    // Returning here leaves the caller's events untouched, as they are copied out after the last
    // hook.
    if (auto err = call(name, it->second, running)) return err;
  }
  events = em->ACIEvents();
  return {};
}

}  // namespace

errors::Result<types::BeginBlock> Manager::BeginBlock(const Context& ctx) const {
  types::BeginBlock out;
  // The walk fills out.Events through a reference. A default-constructed Error means success, so
  // modules without the hook do not stop it.
  auto err = RunBlockHooks(ctx, "Manager.BeginBlock", "BeginBlock", OrderBeginBlockers, Modules, out.Events,
                           [](const std::string&, const ModulePtr& m, const Context& c) -> errors::Error {
                             auto* b = As<am::HasBeginBlocker>(m);
                             return b ? b->BeginBlock(c) : errors::Error();
                           });
  if (err) return errors::Fail(err);
  return out;
}

errors::Result<types::EndBlock> Manager::EndBlock(const Context& ctx) const {
  types::EndBlock out;
  bool haveUpdates = false;
  auto err = RunBlockHooks(
      ctx, "Manager.EndBlock", "EndBlock", OrderEndBlockers, Modules, out.Events,
      [&](const std::string&, const ModulePtr& m, const Context& c) -> errors::Error {
        // The core interface wins: a module that has both kinds gets no HasACIEndBlock call.
        if (auto* e = As<am::HasEndBlocker>(m)) return e->EndBlock(c);
        auto* a = As<HasACIEndBlock>(m);
        if (!a) return {};
        auto updates = a->EndBlock(c);
        if (!updates) return updates.error();
        // An empty list does not take the slot. If a returns none and b returns two updates, the
        // block carries b's two; if c then returns one, the walk ends with an error.
        if (updates->empty()) return {};
        if (haveUpdates) return errors::New("validator EndBlock updates already set by a previous module");
        haveUpdates = true;
        for (const auto& u : *updates) out.ValidatorUpdates.push_back(u);
        return {};
      });
  // Events and updates gathered before a failure are dropped with out.
  if (err) return errors::Fail(err);
  return out;
}

namespace {

// Calls `hook` on every module in `order` that has capability T; the first
// error ends the walk.
template <typename T>
errors::Error RunInOrder(const std::vector<std::string>& order, const std::map<std::string, ModulePtr>& modules,
                         errors::Error (T::*hook)(const am::RequestContext&), const Context& ctx) {
  for (const auto& name : order) {
    auto it = modules.find(name);
    if (it == modules.end()) continue;
    if (auto* p = As<T>(it->second)) {
      // The call through the member pointer is still virtual, so it reaches the module's own
      // override.
      if (auto err = (p->*hook)(ctx)) return err;
    }
  }
  return {};
}

}  // namespace

errors::Error Manager::Precommit(const Context& ctx) const {
  return RunInOrder(OrderPrecommiters, Modules, &am::HasPrecommit::Precommit, ctx);
}

errors::Error Manager::PrepareCheckState(const Context& ctx) const {
  return RunInOrder(OrderPrepareCheckStaters, Modules, &am::HasPrepareCheckState::PrepareCheckState, ctx);
}

VersionMap Manager::GetVersionMap() const {
  VersionMap vm;
  for (const auto& [name, m] : Modules) {
    auto* v = As<HasConsensusVersion>(m);
    // Modules that state no version are listed with 0, so the map has an entry for each registered
    // module.
    vm[name] = v ? v->ConsensusVersion() : 0;
  }
  return vm;
}

std::vector<std::string> Manager::ModuleNames() const {
  std::vector<std::string> names;
  names.reserve(Modules.size());
  // Names come out in the map's sorted order, not in one of the configured orders.
  for (const auto& [name, m] : Modules) names.push_back(name);
  return names;
}

// ---- basic manager -------------------------------------------------------------

void BasicManager::RegisterLegacyLodexCodec(framework::codec::LegacyLodex& cdc) const {
  for (const auto& [name, m] : Modules) m->RegisterLegacyLodexCodec(cdc);
}

void BasicManager::RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry) const {
  for (const auto& [name, m] : Modules) m->RegisterInterfaces(registry);
}

void BasicManager::RegisterGRPCGatewayRoutes(const framework::client::Context& clientCtx, ServeMux& mux) const {
  for (const auto& [name, m] : Modules) m->RegisterGRPCGatewayRoutes(clientCtx, mux);
}

void BasicManager::AddTxCommands(framework::cli::Command& root) const {
  for (const auto& [name, m] : Modules) {
    auto* c = dynamic_cast<HasGetTxCmd*>(m.get());
    if (!c) continue;
    // The cast alone is not enough: an adapted module passes it even with no command of its own
    // and then returns null.
    if (auto cmd = c->GetTxCmd()) root.AddCommand(std::move(cmd));
  }
}

void BasicManager::AddQueryCommands(framework::cli::Command& root) const {
  for (const auto& [name, m] : Modules) {
    auto* c = dynamic_cast<HasGetQueryCmd*>(m.get());
    if (!c) continue;
    if (auto cmd = c->GetQueryCmd()) root.AddCommand(std::move(cmd));
  }
}

GenesisState BasicManager::DefaultGenesis(const framework::codec::JSONCodec& cdc) const {
  GenesisState out;
  for (const auto& [name, m] : Modules) {
    // The section is keyed by the module's own Name(), which a custom module may have different
    // from its map key. An adapted module without genesis passes the cast and gets an empty
    // section.
    if (auto* g = dynamic_cast<HasGenesisBasics*>(m.get())) out[m->Name()] = g->DefaultGenesis(cdc);
  }
  return out;
}

errors::Error BasicManager::ValidateGenesis(const framework::codec::JSONCodec& cdc, const TxEncodingConfig* txConfig,
                                            const GenesisState& state) const {
  for (const auto& [name, m] : Modules) {
    auto* g = dynamic_cast<HasGenesisBasics*>(m.get());
    if (!g) continue;
    auto it = state.find(m->Name());
    // A missing section is validated as empty input, not skipped, so the module decides whether
    // that is an error. An adapted core module answers with a decoding error.
    if (auto err = g->ValidateGenesis(cdc, txConfig, it == state.end() ? RawJSON() : it->second)) return err;
  }
  return {};
}

BasicManager NewBasicManagerFromManager(const std::map<std::string, ModulePtr>& modules,
                                        const std::map<std::string, std::shared_ptr<AppModuleBasic>>& custom) {
  BasicManager b;
  for (const auto& [name, m] : modules) {
    auto it = custom.find(name);
    // A custom basic module replaces the adaptor for its name. Custom entries whose name is not in
    // modules are ignored.
    b.Modules[name] = it != custom.end() ? it->second : CoreAppModuleBasicAdaptor(name, m);
  }
  return b;
}

}  // namespace framework::types::module
