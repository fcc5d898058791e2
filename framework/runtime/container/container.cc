/*
 * Resolves values by C++ type for the modules of an application, running their providers on
 * demand. Configs add module specs, Build matches each spec to its registry entry, and resolve,
 * byProvider and inputs then call one another recursively until a value's dependencies have run.
 * Results are kept per provider, or per provider and asking module for those that take a
 * ModuleKey. specs_, entries_ and configs_ run in parallel by index. The type tables in internal
 * are shared by every container in the process, so their entries have to be in place before
 * resolving.
 */
#include "framework/runtime/container/container.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace framework::runtime::container {

namespace internal {
// Allocated on first use and never freed, so registration from static initializers works in any
// order and nothing is torn down at exit. The other tables here do the same.
std::map<std::type_index, StructDesc>& InStructs() {
  static auto* m = new std::map<std::type_index, StructDesc>();
  return *m;
}
std::map<std::type_index, StructDesc>& OutStructs() {
  static auto* m = new std::map<std::type_index, StructDesc>();
  return *m;
}
std::map<std::type_index, Gather>& Gathers() {
  static auto* m = new std::map<std::type_index, Gather>();
  return *m;
}
// A multimap, since one source type may convert to several targets. Conversions are applied one
// step deep, never chained.
std::multimap<std::type_index, std::pair<std::type_index, std::function<Value(const Value&)>>>& Conversions() {
  static auto* m =
      new std::multimap<std::type_index, std::pair<std::type_index, std::function<Value(const Value&)>>>();
  return *m;
}
}  // namespace internal

namespace {

// Every type a provider's output stands for, with how to get it.
std::map<std::type_index, Value> Outputs(const Value& out) {
  std::map<std::type_index, Value> all;
  auto add = [&](const Value& v) {
    all.insert_or_assign(v.Type(), v);
    for (auto [it, end] = internal::Conversions().equal_range(v.Type()); it != end; ++it) {
      // An empty value is listed under its own type but not converted, so a request for the
      // converted type can end in the "gave no" error of byProvider.
      if (!v.Empty()) all.insert_or_assign(it->second.first, it->second.second(v));
    }
  };
  if (auto it = internal::OutStructs().find(out.Type()); it != internal::OutStructs().end()) {
    for (const auto& f : it->second.Split(out)) add(f);
  } else {
    add(out);
  }
  return all;
}

// Answers from declared types, without running the provider. It must follow the same rules as
// Outputs, or a giver would be overlooked, or picked and then found to lack the type.
bool Gives(const Provider& p, std::type_index t) {
  auto direct = [&](std::type_index o) {
    if (o == t) return true;
    for (auto [it, end] = internal::Conversions().equal_range(o); it != end; ++it) {
      if (it->second.first == t) return true;
    }
    return false;
  };
  if (auto it = internal::OutStructs().find(p.Output()); it != internal::OutStructs().end()) {
    for (const auto& f : it->second.Fields) {
      if (direct(f.Type)) return true;
    }
    return false;
  }
  return direct(p.Output());
}

std::string Who(const std::string& provider, const std::string& module) {
  return module.empty() ? provider : provider + " (module " + module + ")";
}

}  // namespace

errors::Error Container::AddModule(ModuleSpec module) {
  if (built_) return errors::Newf("container: module {} added after the container was built", module.Name);
  specs_.push_back(std::move(module));
  return {};
}

// Innermost frame first: frames outer, inner print inner above outer. Frames saved in failedAt_
// take precedence over the live ones.
std::string Container::StackTrace() const {
  const auto& frames = failedAt_.empty() ? frames_ : failedAt_;
  std::string out;
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += "\tat " + *it;
  }
  return out;
}

Config Configs(std::string name, std::vector<Config> configs) {
  return {name, [name, configs = std::move(configs)](Container& ctr) -> errors::Error {
            for (size_t i = 0; i < configs.size(); ++i) {
              Frame f(ctr, fmt::format("{} ({} of {} in {})", configs[i].Name, i + 1, configs.size(), name));
              auto err = configs[i].Apply(ctr);
              if (!err) continue;
              // A nested Configs has already appended the trace; passing its error on unchanged
              // keeps the trace from being added again at every level.
              if (err == ctr.traced_) return err;
              f.Fail(err);
              ctr.traced_ = errors::New(err.Message() + "\n" + ctr.StackTrace());
              ctr.failedAt_.clear();
              return ctr.traced_;
            }
            return {};
          }};
}

errors::Result<std::unique_ptr<Container>> Apply(const ModuleRegistry& registry, const Config& config) {
  auto ctr = std::make_unique<Container>(registry);
  if (auto err = config.Apply(*ctr); err) return errors::Fail(err);
  return ctr;
}

errors::Error Container::Build() {
  if (built_) return {};
  for (const auto& s : specs_) {
    const std::string name(s.Config->GetDescriptor()->full_name());
    const ModuleEntry* e = registry_.Find(name);
    if (e == nullptr) {
      return errors::Newf("container: no module registered for settings {} (module {})", name, s.Name);
    }
    entries_.push_back(e);
    // An entry without ConfigValue still adds an empty Value, which keeps the indexes aligned with
    // specs_.
    configs_.push_back(e->ConfigValue ? e->ConfigValue(*s.Config) : Value());
  }
  built_ = true;
  return {};
}

// Looks at the inputs themselves and one level into input structs. A provider that merely depends
// on a scoped one is not itself scoped.
bool Container::moduleScoped(const Provider& p) const {
  for (auto t : p.Inputs()) {
    if (t == typeid(ModuleKey)) return true;
    if (auto it = internal::InStructs().find(t); it != internal::InStructs().end()) {
      for (const auto& f : it->second.Fields) {
        if (f.Type == typeid(ModuleKey)) return true;
      }
    }
  }
  return false;
}

std::vector<Container::Prov> Container::giversOf(std::type_index type) const {
  std::vector<Prov> out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    for (const auto& p : entries_[i]->Providers) {
      if (Gives(p, type)) out.push_back({&p, specs_[i].Name});
    }
  }
  for (const auto& p : extra_) {
    if (Gives(p, type)) out.push_back({&p, ""});
  }
  return out;
}

errors::Result<Value> Container::Resolve(std::type_index type) {
  if (auto err = Build(); err) return errors::Fail(err);
  return resolve({type, "", "", "the caller", false});
}

errors::Result<Value> Container::resolve(const Want& w) {
  if (w.Type == typeid(ModuleKey)) return Value::Of(ModuleKey{w.Requester});
  if (auto it = supplied_.find(w.Type); it != supplied_.end()) return it->second;

  if (auto g = internal::Gathers().find(w.Type); g != internal::Gathers().end()) {
    std::vector<std::pair<std::string, Value>> vals;
    for (const auto& p : giversOf(g->second.Elem)) {
      // Each giver is asked on behalf of its own module, whoever wants the collection. With no
      // givers, Make receives an empty list.
      auto v = byProvider(p, p.Module, g->second.Elem);
      if (!v.has_value()) return v;
      if (g->second.PerModule) {
        for (const auto& [m, _] : vals) {
          if (m == p.Module) {
            return errors::Fail(errors::Newf("container: module {} gives the one-per-module type {} twice", m,
                                             TypeName(g->second.Elem)));
          }
        }
      }
      vals.emplace_back(p.Module, std::move(*v));
    }
    return g->second.Make(vals);
  }

  // Settings: the asking provider's own module first, then any module's.
  for (size_t i = 0; i < configs_.size(); ++i) {
    if (specs_[i].Name == w.Owner && configs_[i].Type() == w.Type) return configs_[i];
  }
  for (const auto& c : configs_) {
    if (c.Type() == w.Type) return c;
  }

  auto givers = giversOf(w.Type);
  if (givers.empty()) {
    // Optional covers only the absence of a giver: one that exists and fails, or two that clash,
    // still fail the request.
    if (w.Optional) return Value();
    return errors::Fail(
        errors::Newf("container: {} needs {}, which no provider gives", w.Taker, TypeName(w.Type)));
  }
  if (givers.size() > 1) {
    return errors::Fail(errors::Newf("container: {} is given by both {} and {}", TypeName(w.Type),
                                     Who(givers[0].P->Name(), givers[0].Module),
                                     Who(givers[1].P->Name(), givers[1].Module)));
  }
  return byProvider(givers[0], w.Requester, w.Type);
}

// owner is the module the provider belongs to, requester the one it runs for. When a scoped
// provider of runtime runs for bank, ModuleKey gives bank while settings are looked up under
// runtime first.
errors::Result<std::vector<Value>> Container::inputs(const Provider& p, const std::string& owner,
                                                      const std::string& requester) {
  const std::string taker = Who(p.Name(), owner);
  std::vector<Value> args;
  for (auto t : p.Inputs()) {
    if (auto it = internal::InStructs().find(t); it != internal::InStructs().end()) {
      std::vector<Value> fields;
      for (const auto& f : it->second.Fields) {
        auto v = resolve({f.Type, requester, owner, taker, f.Optional});
        if (!v.has_value()) return errors::Fail(v.error());
        fields.push_back(std::move(*v));
      }
      args.push_back(it->second.Build(fields));
      continue;
    }
    auto v = resolve({t, requester, owner, taker, false});
    if (!v.has_value()) return errors::Fail(v.error());
    args.push_back(std::move(*v));
  }
  return args;
}

errors::Result<Value> Container::byProvider(const Prov& p, const std::string& requester, std::type_index type) {
  const bool scoped = moduleScoped(*p.P);
  // A module's own provider resolves its inputs for its module; a scoped one
  // (store keys, services) for the module that asks.
  const std::string forModule = scoped ? requester : p.Module;
  // A scoped provider asked by bank and by dogs gets two entries; an unscoped one uses the empty
  // name, so both share one result.
  const auto key = std::make_pair(p.P, scoped ? requester : std::string());
  if (auto it = done_.find(key); it == done_.end()) {
    if (running_.contains(key)) {
      return errors::Fail(
          errors::Newf("container: {} depends on its own output {}", Who(p.P->Name(), p.Module), TypeName(type)));
    }
    // Marked before the inputs are resolved, so a cycle meets the mark instead of recursing
    // forever. A failure removes it too, or a later request would be mistaken for a cycle.
    running_.insert(key);
    auto args = inputs(*p.P, p.Module, forModule);
    if (!args.has_value()) {
      running_.erase(key);
      return errors::Fail(args.error());
    }
    auto out = p.P->Call(std::move(*args));
    running_.erase(key);
    if (!out.has_value()) return errors::Fail(out.error());
    // Keeps every output of the run, so another type from the same provider needs no second call.
    // Failures are not kept.
    done_.emplace(key, Outputs(*out));
  }
  const auto& outs = done_.at(key);
  auto it = outs.find(type);
  if (it == outs.end()) {
    return errors::Fail(errors::Newf("container: {} gave no {}", Who(p.P->Name(), p.Module), TypeName(type)));
  }
  return it->second;
}

// Modules take their turn in the order they were added. invoked_ is set before the loop, so each
// invoker runs at most once per container.
errors::Error Container::RunInvokers() {
  if (auto err = Build(); err) return err;
  if (invoked_) return {};
  invoked_ = true;
  for (size_t i = 0; i < entries_.size(); ++i) {
    for (const auto& inv : entries_[i]->Invokers) {
      auto args = inputs(inv, specs_[i].Name, specs_[i].Name);
      if (!args.has_value()) return args.error();
      auto out = inv.Call(std::move(*args));
      if (!out.has_value()) return out.error();
      // An invoker can also report failure through its output: a set Error there is wrapped with
      // the invoker's name, while a failed Call is returned as it stands.
      if (const auto* err = out->Get<errors::Error>(); err != nullptr && *err) {
        return errors::Newf("container: invoker {}: {}", Who(inv.Name(), specs_[i].Name), err->Message());
      }
    }
  }
  return {};
}

}  // namespace framework::runtime::container
