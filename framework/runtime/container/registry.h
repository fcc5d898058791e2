// The module registry of the dependency-injection container: which provider
// functions a module's configuration message brings into application
// assembly. A module registers its configuration message type once, at
// program start on one thread; afterwards the registry is only read.
//
// Resolution by type over the registered providers is container.h's.
#ifndef FRAMEWORK_RUNTIME_CONTAINER_REGISTRY_H_
#define FRAMEWORK_RUNTIME_CONTAINER_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::runtime::container {

// One value of any type (move-only types too), as providers take and give.
class Value {
 public:
  template <class T>
  static Value Of(T v) {
    using D = std::decay_t<T>;
    return Value(typeid(D), std::make_shared<D>(std::move(v)));
  }
  // An empty value: what an optional input that nothing gives receives.
  Value() : type_(typeid(void)) {}
  bool Empty() const { return ptr_ == nullptr; }
  std::type_index Type() const { return type_; }
  // Null unless the value is of type T exactly.
  template <class T>
  T* Get() const {
    return type_ == typeid(T) ? static_cast<T*>(ptr_.get()) : nullptr;
  }

 private:
  Value(std::type_index t, std::shared_ptr<void> p) : type_(t), ptr_(std::move(p)) {}
  std::type_index type_;
  std::shared_ptr<void> ptr_;
};

// A provider function with its input and output types. A function that
// returns a reference gives a pointer to the referenced object.
class Provider {
 public:
  const std::string& Name() const { return name_; }
  const std::vector<std::type_index>& Inputs() const { return inputs_; }
  std::type_index Output() const { return output_; }

  // Calls the function with one value per input, each of the input's type
  // exactly; otherwise "container: provider <name> takes <n> inputs, got
  // <m>" or "container: input <i> of provider <name> must be <type>, got
  // <type>". What the function throws passes through.
  errors::Result<Value> Call(std::vector<Value> args) const;

  template <class R, class... A>
  friend Provider MakeProvider(std::string name, R (*fn)(A...));

 private:
  Provider(std::string name, std::vector<std::type_index> inputs, std::type_index output,
           std::function<Value(std::vector<Value>&)> call)
      : name_(std::move(name)), inputs_(std::move(inputs)), output_(output), call_(std::move(call)) {}
  std::string name_;
  std::vector<std::type_index> inputs_;
  std::type_index output_;
  std::function<Value(std::vector<Value>&)> call_;  // arguments already checked
};

// A module's configuration message type and its providers, in the order of
// the options it was registered with.
struct ModuleEntry {
  std::string ConfigName;  // the message's full protobuf name
  const google::protobuf::Message* Config = nullptr;  // the empty message Register was given
  std::vector<Provider> Providers;
  // Called after all providers; each gives an errors::Error.
  std::vector<Provider> Invokers;
  // The module's settings as the providers take them: a
  // std::shared_ptr<const M> of the registered message type M.
  std::function<Value(const google::protobuf::Message&)> ConfigValue;
};

// One registration option; Provide makes them.
using Option = std::function<void(ModuleEntry&)>;

template <class R, class... A>
Provider MakeProvider(std::string name, R (*fn)(A...)) {
  using Out = std::conditional_t<std::is_reference_v<R>, std::add_pointer_t<std::remove_reference_t<R>>, R>;
  static_assert(!std::is_void_v<R>, "a provider gives a value");
  std::function<Value(std::vector<Value>&)> call = [fn](std::vector<Value>& args) -> Value {
    // Indexed, not counted: the order in which arguments are evaluated is
    // unspecified. Inputs are passed as lvalues: a resolved value is shared
    // by every provider that takes it, so none may move from it.
    return [&]<size_t... I>(std::index_sequence<I...>) -> Value {
      if constexpr (std::is_reference_v<R>) {
        return Value::Of<Out>(&fn(*args[I].template Get<std::decay_t<A>>()...));
      } else {
        return Value::Of<Out>(fn(*args[I].template Get<std::decay_t<A>>()...));
      }
    }(std::index_sequence_for<A...>{});
  };
  return Provider(std::move(name), {std::type_index(typeid(std::decay_t<A>))...}, typeid(Out), std::move(call));
}

// An option that adds the function as a provider under `name` (the name
// only shows in errors and listings).
template <class R, class... A>
Option Provide(std::string name, R (*fn)(A...)) {
  return [p = MakeProvider(std::move(name), fn)](ModuleEntry& e) { e.Providers.push_back(p); };
}

// An option that adds the function as an invoker under `name`; it returns
// the error that ends the assembly.
template <class... A>
Option Invoke(std::string name, errors::Error (*fn)(A...)) {
  return [p = MakeProvider(std::move(name), fn)](ModuleEntry& e) { e.Invokers.push_back(p); };
}

class ModuleRegistry {
 public:
  // Registers the configuration message's type with the options; a second
  // registration of one type panics with "module registry: <name> is
  // already registered".
  void Register(const google::protobuf::Message& config, const std::vector<Option>& options);
  // As above; providers then take the settings as std::shared_ptr<const M>.
  template <class M>
    requires std::is_base_of_v<google::protobuf::Message, M>
  void Register(const M& config, const std::vector<Option>& options) {
    std::vector<Option> all = options;
    all.push_back([](ModuleEntry& e) {
      e.ConfigValue = [](const google::protobuf::Message& m) {
        auto p = std::make_shared<M>();
        p->CopyFrom(m);
        return Value::Of(std::shared_ptr<const M>(std::move(p)));
      };
    });
    Register(static_cast<const google::protobuf::Message&>(config), all);
  }
  // The entry of a configuration message type by full name, or null.
  const ModuleEntry* Find(std::string_view config_name) const;
  // Registered full names, sorted.
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, ModuleEntry, std::less<>> entries_;
};

// The process-wide registry that modules fill at program start.
ModuleRegistry& GlobalModuleRegistry();
// Register on the process-wide registry.
void Register(const google::protobuf::Message& config, const std::vector<Option>& options);
template <class M>
  requires std::is_base_of_v<google::protobuf::Message, M>
void Register(const M& config, const std::vector<Option>& options) {
  GlobalModuleRegistry().Register(config, options);
}

// The demangled name of a type, for errors.
std::string TypeName(std::type_index t);

}  // namespace framework::runtime::container

#endif  // FRAMEWORK_RUNTIME_CONTAINER_REGISTRY_H_
