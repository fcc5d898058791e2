/*
 * Keeps module entries by the full protobuf name of their settings message and checks arguments
 * before a provider function sees them. Register fills an entry by running its options, and Find
 * hands out pointers into the map.
 */
#include "framework/runtime/container/registry.h"

#include <cxxabi.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdlib>

#include "framework/errors/panic.h"

namespace framework::runtime::container {

std::string TypeName(std::type_index t) {
  int status = 0;
  char* out = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return t.name();
  std::string s(out);
  // The demangler allocates its result with malloc, so it is released with free.
  std::free(out);
  return s;
}

errors::Result<Value> Provider::Call(std::vector<Value> args) const {
  if (args.size() != inputs_.size()) {
    return errors::Fail(errors::Newf("container: provider {} takes {} inputs, got {}", name_, inputs_.size(), args.size()));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // The stored call dereferences Get<T>() unchecked, which is null on any other type. An empty
    // Value has type void and is refused here too.
    if (args[i].Type() != inputs_[i]) {
      return errors::Fail(errors::Newf("container: input {} of provider {} must be {}, got {}", i, name_,
                                       TypeName(inputs_[i]), TypeName(args[i].Type())));
    }
  }
  return call_(args);
}

void ModuleRegistry::Register(const google::protobuf::Message& config, const std::vector<Option>& options) {
  const std::string name(config.GetDescriptor()->full_name());
  // Checked before any option runs, so a refused registration leaves the first entry untouched.
  if (entries_.contains(name)) throw errors::Panic(errors::Newf("module registry: {} is already registered", name));
  ModuleEntry e;
  e.ConfigName = name;
  // Only the address is kept, so the message must outlive the entry.
  e.Config = &config;
  for (const auto& opt : options) opt(e);
  entries_.emplace(name, std::move(e));
}

const ModuleEntry* ModuleRegistry::Find(std::string_view config_name) const {
  auto it = entries_.find(config_name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> ModuleRegistry::Names() const {
  std::vector<std::string> out;
  for (const auto& [name, e] : entries_) out.push_back(name);
  return out;
}

ModuleRegistry& GlobalModuleRegistry() {
  // Created on first use, so registration from static initializers works in any order, and never
  // destroyed.
  static auto* r = new ModuleRegistry();
  return *r;
}

void Register(const google::protobuf::Message& config, const std::vector<Option>& options) {
  GlobalModuleRegistry().Register(config, options);
}

}  // namespace framework::runtime::container
