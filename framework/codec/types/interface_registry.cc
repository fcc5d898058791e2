#include "framework/codec/types/interface_registry.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/errors/panic.h"

namespace framework::codec::types {

namespace pb = google::protobuf;
namespace signing = x::tx::signing;

std::unique_ptr<InterfaceType> InterfaceType::Concrete(std::string name) {
  auto t = std::make_unique<InterfaceType>(std::move(name));
  t->interface_ = false;
  return t;
}

bool InterfaceType::Holds(const CachedValue& v) const {
  const pb::Message* m = v.AsMessage();
  return m != nullptr && ImplementedBy(*m->GetDescriptor());
}

errors::Error AnyUnpacker::UnpackAny(Any& any, const InterfaceType& iface,
                                     std::shared_ptr<const CachedValue>* slot) const {
  if (auto err = UnpackAny(any, iface.Name())) return err;
  if (slot != nullptr && any.GetCachedValue()) *slot = any.GetCachedValue();
  return errors::Error();
}

errors::Error UnpackInterfaces(CachedValue& value, const AnyUnpacker& unpacker) {
  if (auto* u = dynamic_cast<UnpackInterfacesMessage*>(&value)) return u->UnpackInterfaces(unpacker);
  return errors::Error();
}

std::string MsgTypeURL(const pb::Message& msg) { return "/" + msg.GetDescriptor()->full_name(); }

std::string TypeName(const pb::Descriptor& d) { return "*" + d.full_name(); }

errors::Error DecodeError(const pb::Descriptor& d) {
  return errors::Newf("proto: cannot parse invalid wire-format data or invalid UTF-8 for {}", d.full_name());
}

Any UnsafePackAny(std::shared_ptr<const CachedValue> value) {
  if (auto* mv = dynamic_cast<const MessageValue*>(value.get()); mv != nullptr && mv->message()) {
    if (auto any = NewAnyWithValue(mv->message())) {
      any->SetCachedValue(std::move(value));
      return std::move(*any);
    }
  }
  Any any;
  any.SetCachedValue(std::move(value));
  return any;
}

// ---- assembly --------------------------------------------------------------

void InterfaceRegistry::CheckOpen() const {
  if (sealed_.load(std::memory_order_relaxed)) {
    throw errors::Panic(errors::New("interface registry is read-only once decoding has begun; register at assembly"));
  }
}

void InterfaceRegistry::RegisterInterface(std::string proto_name, const InterfaceType& iface,
                                          std::initializer_list<Implementation> impls) {
  CheckOpen();
  if (!iface.IsInterface()) throw errors::Panic(errors::Newf("{} is not an interface type", iface.Name()));
  interface_names_[std::move(proto_name)] = &iface;
  RegisterImplementations(iface, impls);
}

void InterfaceRegistry::RegisterImplementations(const InterfaceType& iface,
                                                std::initializer_list<Implementation> impls) {
  for (const auto& impl : impls) RegisterImpl(iface, MsgTypeURL(*impl.Prototype), impl);
}

void InterfaceRegistry::RegisterImplementations(const InterfaceType& iface, const std::vector<Implementation>& impls) {
  for (const auto& impl : impls) RegisterImpl(iface, MsgTypeURL(*impl.Prototype), impl);
}

void InterfaceRegistry::RegisterCustomTypeURL(const InterfaceType& iface, std::string type_url, Implementation impl) {
  RegisterImpl(iface, std::move(type_url), impl);
}

void InterfaceRegistry::RegisterImpl(const InterfaceType& iface, std::string type_url, const Implementation& impl) {
  CheckOpen();
  const pb::Descriptor* type = impl.Prototype->GetDescriptor();
  auto& table = interface_impls_[&iface];
  if (!iface.ImplementedBy(*type)) {
    throw errors::Panic(
        errors::Newf("type {} doesn't actually implement interface {}", TypeName(*type), iface.Name()));
  }
  if (auto it = table.find(type_url); it != table.end()) {
    const pb::Descriptor* had = it->second.Prototype->GetDescriptor();
    if (had != type) {
      throw errors::Panic(errors::Newf(
          "concrete type {} has already been registered under typeURL {}, cannot register {} under same typeURL. "
          "This usually means that there are conflicting modules registering different concrete types for a same "
          "interface implementation",
          TypeName(*had), type_url, TypeName(*type)));
    }
    return;  // the same type again changes nothing
  }
  Entry e{impl.Prototype, impl.Factory};
  type_url_map_[type_url] = e;
  impl_interfaces_[type] = &iface;
  table.emplace(std::move(type_url), std::move(e));
}

// ---- reading ---------------------------------------------------------------

errors::Error InterfaceRegistry::EnsureRegistered(const pb::Message& msg) const {
  if (!impl_interfaces_.contains(msg.GetDescriptor())) {
    return errors::Newf("{} does not have a registered interface", TypeName(*msg.GetDescriptor()));
  }
  return errors::Error();
}

const pb::Descriptor* InterfaceRegistry::FindDescriptorByName(std::string_view full_name) const {
  return files_->FindDescriptorByName(full_name);
}

const pb::FileDescriptor* InterfaceRegistry::FindFileByPath(std::string_view path) const {
  return files_->FindFileByPath(path);
}

void InterfaceRegistry::RangeFiles(const std::function<bool(const pb::FileDescriptor&)>& fn) const {
  files_->RangeFiles(fn);
}

std::vector<std::string> InterfaceRegistry::ListAllInterfaces() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : interface_names_) out.push_back(name);
  return out;
}

std::vector<std::string> InterfaceRegistry::ListImplementations(std::string_view proto_name) const {
  std::vector<std::string> out;
  auto n = interface_names_.find(proto_name);
  if (n == interface_names_.end()) return out;
  auto t = interface_impls_.find(n->second);
  if (t == interface_impls_.end()) return out;
  for (const auto& [url, _] : t->second) out.push_back(url);
  return out;
}

const InterfaceType* InterfaceRegistry::FindInterface(std::string_view proto_name) const {
  auto n = interface_names_.find(proto_name);
  return n == interface_names_.end() ? nullptr : n->second;
}

errors::Result<const pb::Message*> InterfaceRegistry::ResolvePrototype(std::string_view type_url) const {
  Seal();
  auto it = type_url_map_.find(type_url);
  if (it == type_url_map_.end()) return errors::Fail(errors::Newf("unable to resolve type URL {}", type_url));
  return it->second.Prototype;
}

errors::Result<std::unique_ptr<pb::Message>> InterfaceRegistry::Resolve(std::string_view type_url) const {
  auto proto = ResolvePrototype(type_url);
  if (!proto) return errors::Fail(proto.error());
  return std::unique_ptr<pb::Message>((*proto)->New());
}

// ---- unpacking -------------------------------------------------------------

// One level of a top-level unpack: the remaining depth, and the call budget
// that every level of the same top-level call shares. Never shared between
// threads.
class StatefulUnpacker final : public AnyUnpacker {
 public:
  StatefulUnpacker(const InterfaceRegistry& reg, int depth, int* calls, bool walked = false)
      : reg_(reg), depth_(depth), calls_(calls), walked_(walked) {}

  errors::Error UnpackAny(Any& any, std::string_view interface_name) const override {
    const InterfaceType* iface = reg_.FindInterface(interface_name);
    if (iface == nullptr) {
      if (auto err = Budget()) return err;
      if (any.TypeUrl.empty()) return errors::Error();
      return errors::Newf("no registered implementations of type {}", interface_name);
    }
    return UnpackAny(any, *iface, nullptr);
  }

  errors::Error UnpackAny(Any& any, const InterfaceType& iface,
                          std::shared_ptr<const CachedValue>* slot) const override {
    if (auto err = Budget()) return err;
    if (any.TypeUrl.empty()) return errors::Error();
    --*calls_;
    if (const auto& cached = any.GetCachedValue(); cached && iface.Holds(*cached)) {
      if (slot != nullptr) *slot = cached;
      return errors::Error();
    }
    auto table = reg_.interface_impls_.find(&iface);
    if (table == reg_.interface_impls_.end()) {
      return errors::Newf("no registered implementations of type {}", iface.Name());
    }
    auto entry = table->second.find(any.TypeUrl);
    if (entry == table->second.end()) {
      return errors::Newf("no concrete type registered for type URL {} against interface {}", any.TypeUrl,
                          iface.Name());
    }
    std::shared_ptr<pb::Message> msg(entry->second.Prototype->New());
    if (!msg->ParseFromString(any.Value)) return DecodeError(*msg->GetDescriptor());
    // The re-encoded bytes carry only declared fields; walked bytes have no
    // other kind.
    if (!walked_) msg->DiscardUnknownFields();
    std::shared_ptr<CachedValue> value =
        entry->second.Factory ? entry->second.Factory(msg) : std::make_shared<MessageValue>(msg);
    StatefulUnpacker child(reg_, depth_ - 1, calls_, walked_);
    if (auto err = codec::types::UnpackInterfaces(*value, child)) return err;
    if (slot != nullptr) *slot = value;
    return RepackAny(any, *msg, std::move(value));
  }

 private:
  // Both checks come first, so a spent budget fails even for an empty Any.
  errors::Error Budget() const {
    if (depth_ < 1) return errors::New("max depth exceeded");
    if (*calls_ <= 0) return errors::New("call limit exceeded");
    return errors::Error();
  }

  const InterfaceRegistry& reg_;
  int depth_;
  int* calls_;
  bool walked_;
};

errors::Error InterfaceRegistry::UnpackAny(Any& any, const InterfaceType& iface,
                                           std::shared_ptr<const CachedValue>* slot) const {
  Seal();
  int calls = MaxUnpackAnySubCalls.load(std::memory_order_relaxed);
  StatefulUnpacker u(*this, MaxUnpackAnyRecursionDepth.load(std::memory_order_relaxed), &calls);
  return u.UnpackAny(any, iface, slot);
}

errors::Error InterfaceRegistry::UnpackAny(Any& any, std::string_view interface_name) const {
  Seal();
  int calls = MaxUnpackAnySubCalls.load(std::memory_order_relaxed);
  StatefulUnpacker u(*this, MaxUnpackAnyRecursionDepth.load(std::memory_order_relaxed), &calls);
  return u.UnpackAny(any, interface_name);
}

errors::Error InterfaceRegistry::UnpackWalkedAny(Any& any, const InterfaceType& iface,
                                                 std::shared_ptr<const CachedValue>* slot) const {
  Seal();
  int calls = MaxUnpackAnySubCalls.load(std::memory_order_relaxed);
  StatefulUnpacker u(*this, MaxUnpackAnyRecursionDepth.load(std::memory_order_relaxed), &calls, true);
  return u.UnpackAny(any, iface, slot);
}

errors::Error InterfaceRegistry::UnpackWalkedAny(Any& any, std::string_view interface_name) const {
  Seal();
  int calls = MaxUnpackAnySubCalls.load(std::memory_order_relaxed);
  StatefulUnpacker u(*this, MaxUnpackAnyRecursionDepth.load(std::memory_order_relaxed), &calls, true);
  return u.UnpackAny(any, interface_name);
}

// ---- construction ----------------------------------------------------------

namespace {

class FailingAddressCodec final : public signing::AddressCodec {
 public:
  errors::Result<std::string> BytesToString(core::BytesView) const override { return errors::Fail(Err()); }
  errors::Result<core::Bytes> StringToBytes(std::string_view) const override { return errors::Fail(Err()); }

 private:
  static errors::Error Err() {
    return errors::New("InterfaceRegistry requires a proper address codec implementation to do address conversion");
  }
};

}  // namespace

errors::Result<std::shared_ptr<InterfaceRegistry>> NewInterfaceRegistryWithOptions(InterfaceRegistryOptions options) {
  if (options.ProtoFiles == nullptr) return errors::Fail(errors::New("proto files must be provided"));
  options.SigningOptions.FileResolver = options.ProtoFiles;
  auto ctx = signing::Context::New(std::move(options.SigningOptions));
  if (!ctx) return errors::Fail(ctx.error());
  return std::shared_ptr<InterfaceRegistry>(new InterfaceRegistry(options.ProtoFiles, std::move(*ctx)));
}

std::shared_ptr<InterfaceRegistry> NewInterfaceRegistry() {
  InterfaceRegistryOptions o;
  o.ProtoFiles = &signing::GlobalFiles();
  auto failing = std::make_shared<FailingAddressCodec>();
  o.SigningOptions.AddressCodec = failing;
  o.SigningOptions.ValidatorAddressCodec = failing;
  auto reg = NewInterfaceRegistryWithOptions(std::move(o));
  if (!reg) throw errors::Panic(reg.error());
  return *reg;
}

}  // namespace framework::codec::types
