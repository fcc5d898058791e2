// Resolution of the dependency-injection container: values found by type
// among the providers of the configured modules and the supplied values.
//
// - Each module's providers run for that module: an input of type ModuleKey
//   receives the requesting module's name, and the module's settings (a
//   std::shared_ptr<const M>) resolve to that module's own message.
// - A struct declared with DescribeIn is taken apart into its fields, each
//   resolved on its own (optional fields receive their default when nothing
//   gives the type); one declared with DescribeOut gives each field as a
//   value of its own.
// - A one-per-module type T is gathered from every module that gives it
//   into a std::map<std::string, T> by module name; a many-per-container
//   type into a std::vector<T> in module order.
// - A provider runs at most once per module (once in all when it takes no
//   module-scoped input); its outputs are kept.
// Errors name the provider and the type. Single-threaded: one resolution
// runs on one thread.
#ifndef FRAMEWORK_RUNTIME_CONTAINER_CONTAINER_H_
#define FRAMEWORK_RUNTIME_CONTAINER_CONTAINER_H_

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/errors/result.h"
#include "framework/runtime/container/registry.h"

namespace framework::runtime::container {

// The identity of the module whose provider asks.
struct ModuleKey {
  std::string Name;
};

// A declared struct: how it is built from, or taken apart into, fields.
struct StructDesc {
  struct Field {
    std::string Name;
    std::type_index Type;
    bool Optional = false;
  };
  std::vector<Field> Fields;
  // Builds the struct from one value per field (empty for an absent
  // optional field).
  std::function<Value(std::vector<Value>&)> Build;
  // One value per field.
  std::function<std::vector<Value>(const Value&)> Split;
};

namespace internal {
std::map<std::type_index, StructDesc>& InStructs();
std::map<std::type_index, StructDesc>& OutStructs();
struct Gather {
  std::type_index Elem;
  bool PerModule;  // a map by module name, else a list
  std::function<Value(std::vector<std::pair<std::string, Value>>&)> Make;
};
std::map<std::type_index, Gather>& Gathers();
// Conversions from a given type to the types it can stand for.
std::multimap<std::type_index, std::pair<std::type_index, std::function<Value(const Value&)>>>& Conversions();
}  // namespace internal

// A field of a declared struct.
template <class S, class F>
struct FieldRef {
  F S::*Member;
  const char* Name;
  bool Optional;
  // The type resolved for the field, and how to get the field from it:
  // the field's own type unless FieldAs names another.
  std::type_index Key = typeid(F);
  std::function<F(const Value&)> Unwrap = [](const Value& v) { return *v.template Get<F>(); };
};
template <class S, class F>
FieldRef<S, F> Field(F S::*m, const char* name, bool optional = false) {
  return {m, name, optional};
}
// A field resolved as the named type Tag (whose member `Value` is the
// field's value): two fields of one C++ type, such as the account and the
// validator address codecs, stay apart.
template <class Tag, class S, class F>
FieldRef<S, F> FieldAs(F S::*m, const char* name, bool optional = false) {
  return {m, name, optional, typeid(Tag), [](const Value& v) { return v.template Get<Tag>()->Value; }};
}

// Declares S as an input struct: a provider taking S gets its fields
// resolved one by one.
template <class S, class... F>
void DescribeIn(FieldRef<S, F>... fields) {
  StructDesc d;
  (d.Fields.push_back({fields.Name, fields.Key, fields.Optional}), ...);
  d.Build = [=](std::vector<Value>& vals) {
    S s{};
    size_t i = 0;
    auto set = [&](const auto& f) {
      if (!vals[i].Empty()) s.*(f.Member) = f.Unwrap(vals[i]);
      ++i;
    };
    (set(fields), ...);
    return Value::Of(std::move(s));
  };
  internal::InStructs().insert_or_assign(typeid(S), std::move(d));
}

// Declares S as an output struct: a provider giving S gives each field.
template <class S, class... F>
void DescribeOut(FieldRef<S, F>... fields) {
  StructDesc d;
  (d.Fields.push_back({fields.Name, typeid(F), fields.Optional}), ...);
  d.Split = [=](const Value& v) {
    const S* s = v.template Get<S>();
    std::vector<Value> out;
    (out.push_back(Value::Of(s->*(fields.Member))), ...);
    return out;
  };
  internal::OutStructs().insert_or_assign(typeid(S), std::move(d));
}

// T is given once by each module that gives it; takers ask for
// std::map<std::string, T>.
template <class T>
void OnePerModule() {
  internal::Gathers().insert_or_assign(
      typeid(std::map<std::string, T>),
      internal::Gather{typeid(T), true, [](std::vector<std::pair<std::string, Value>>& vals) {
                         std::map<std::string, T> m;
                         for (auto& [k, v] : vals) m.emplace(k, *v.template Get<T>());
                         return Value::Of(std::move(m));
                       }});
}

// T is given by any number of modules; takers ask for std::vector<T>.
template <class T>
void ManyPerContainer() {
  internal::Gathers().insert_or_assign(
      typeid(std::vector<T>), internal::Gather{typeid(T), false, [](std::vector<std::pair<std::string, Value>>& vals) {
                                                 std::vector<T> l;
                                                 for (auto& [k, v] : vals) l.push_back(*v.template Get<T>());
                                                 return Value::Of(std::move(l));
                                               }});
}

// A value of type From also counts as one of type To (an implementation
// standing for its interface, or an adaptor made by `make`), e.g. a
// module's own pointer type for the framework's module pointer.
template <class From, class To>
void Convertible(std::function<To(const From&)> make = [](const From& f) { return To(f); }) {
  auto& c = internal::Conversions();
  for (auto [it, end] = c.equal_range(typeid(From)); it != end; ++it) {
    if (it->second.first == typeid(To)) return;
  }
  c.emplace(typeid(From), std::make_pair(std::type_index(typeid(To)), [make](const Value& v) {
              return Value::Of(make(*v.template Get<From>()));
            }));
}

// A field resolved as type Src and made from it by `make` (a settings
// pointer into the settings value a provider takes by value).
template <class Src, class S, class F>
FieldRef<S, F> FieldFrom(F S::*m, const char* name, F (*make)(const Src&), bool optional = false) {
  return {m, name, optional, typeid(Src), [make](const Value& v) { return make(*v.template Get<Src>()); }};
}

// One configured module: its name and its settings message.
struct ModuleSpec {
  std::string Name;
  std::shared_ptr<const google::protobuf::Message> Config;
};

struct Config;
class Container;
Config Configs(std::string name, std::vector<Config> configs);

class Container {
 public:
  // The modules in configuration order; each settings message's type must
  // be registered, else Build fails with "container: no module registered
  // for settings <name> (module <module>)".
  explicit Container(const ModuleRegistry& registry, std::vector<ModuleSpec> modules = {})
      : registry_(registry), specs_(std::move(modules)) {}

  // Adds a module after those given so far; fails once built.
  errors::Error AddModule(ModuleSpec module);

  // The configurations being applied, innermost first, one "\tat ..." line
  // each: where in the composition a failure happened.
  std::string StackTrace() const;

  // A value given by the caller; it wins over providers.
  template <class T>
  void Supply(T v) {
    supplied_.insert_or_assign(typeid(T), Value::Of(std::move(v)));
  }
  // A provider of no module (the caller's own), e.g. in tests.
  void AddProvider(Provider p) { extra_.push_back(std::move(p)); }

  // Checks the modules; idempotent.
  errors::Error Build();

  // The value of a type, resolved now.
  errors::Result<Value> Resolve(std::type_index type);
  template <class T>
  errors::Result<T> Get() {
    auto v = Resolve(typeid(T));
    if (!v.has_value()) return errors::Fail(v.error());
    return *v->template Get<T>();
  }
  // Runs every module's invokers, in module order, each at most once.
  errors::Error RunInvokers();

 private:
  struct Prov {
    const Provider* P;
    std::string Module;  // empty for the caller's providers
  };
  struct Want {
    std::type_index Type;
    std::string Requester;  // the module whose provider asks (ModuleKey)
    std::string Owner;      // the module the asking provider belongs to (settings)
    std::string Taker;      // the provider asking, for errors
    bool Optional = false;
  };
  errors::Result<Value> resolve(const Want& w);
  // Runs the provider (once per scope) and picks the output of `type`.
  errors::Result<Value> byProvider(const Prov& p, const std::string& requester, std::type_index type);
  std::vector<Prov> giversOf(std::type_index type) const;
  bool moduleScoped(const Provider& p) const;
  errors::Result<std::vector<Value>> inputs(const Provider& p, const std::string& owner,
                                            const std::string& requester);

  friend class Frame;
  friend Config Configs(std::string name, std::vector<Config> configs);

  const ModuleRegistry& registry_;
  std::vector<ModuleSpec> specs_;
  std::vector<std::string> frames_;  // configurations being applied, outermost first
  // The frames when the failure being reported was raised, kept until a
  // joiner has written them into the error.
  std::vector<std::string> failedAt_;
  errors::Error traced_;  // the last error a joiner wrapped
  std::vector<const ModuleEntry*> entries_;
  std::vector<Value> configs_;  // per module, as its providers take it
  std::vector<Provider> extra_;
  bool built_ = false;
  bool invoked_ = false;
  std::map<std::type_index, Value> supplied_;
  // Outputs by (provider, module scope).
  std::map<std::pair<const Provider*, std::string>, std::map<std::type_index, Value>> done_;
  std::set<std::pair<const Provider*, std::string>> running_;
};

// A container configuration: applied to a container, it adds modules,
// providers or values; an error stops it.
struct Config {
  std::string Name;
  std::function<errors::Error(Container&)> Apply;
};

// Marks a frame of the container's stack trace while a step runs.
class Frame {
 public:
  Frame(Container& ctr, std::string what) : ctr_(ctr) { ctr_.frames_.push_back(std::move(what)); }
  ~Frame() { ctr_.frames_.pop_back(); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  // Records the stack at the point `err` is raised and returns it.
  errors::Error Fail(errors::Error err) {
    if (ctr_.failedAt_.empty()) ctr_.failedAt_ = ctr_.frames_;
    return err;
  }

 private:
  Container& ctr_;
};

// The joiner: applies `configs` in order and stops at the first failure,
// returning that error's text, a newline and the container's stack trace.
// An error already so wrapped by an inner joiner passes unchanged.
Config Configs(std::string name, std::vector<Config> configs);

// A configuration that supplies the values (Container::Supply).
template <class... T>
Config Supply(T... values) {
  return {"supply", [=](Container& ctr) {
            (ctr.Supply(values), ...);
            return errors::Error();
          }};
}

// A container over `registry` with `config` applied, or the config's error.
errors::Result<std::unique_ptr<Container>> Apply(const ModuleRegistry& registry, const Config& config);

}  // namespace framework::runtime::container

#endif  // FRAMEWORK_RUNTIME_CONTAINER_CONTAINER_H_
