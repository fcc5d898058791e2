// The interface registry: which concrete message types may stand behind each
// interface, under which type URL, and the unpacking of Any values into them
// within a depth and call budget.
//
// Read-only once assembled: modules register during assembly, and the first
// decode (UnpackAny, Resolve) seals the registry; any registration after that
// panics, so the tables are never written while other threads read them and
// reads take no lock. Hand the registry out as const once it is built.
#ifndef FRAMEWORK_CODEC_TYPES_INTERFACE_REGISTRY_H_
#define FRAMEWORK_CODEC_TYPES_INTERFACE_REGISTRY_H_

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/codec/types/any.h"
#include "framework/errors/result.h"
#include "framework/x/tx/signing/context.h"

namespace google::protobuf {
class Descriptor;
class FileDescriptor;
class Message;
}  // namespace google::protobuf

namespace framework::codec::types {

// Bounds of one top-level unpack, read when it starts.
inline std::atomic<int> MaxUnpackAnyRecursionDepth{10};
inline std::atomic<int> MaxUnpackAnySubCalls{100};

// The identity of an interface (compared by address: define each one once,
// as a static object) with the test of which message types implement it.
class InterfaceType {
 public:
  // An interface that the messages accepted by `implemented_by` implement
  // (every message when absent).
  explicit InterfaceType(std::string name, std::function<bool(const google::protobuf::Descriptor&)> implemented_by = {})
      : name_(std::move(name)), implemented_by_(std::move(implemented_by)), interface_(true) {}
  virtual ~InterfaceType() = default;
  InterfaceType(const InterfaceType&) = delete;
  InterfaceType& operator=(const InterfaceType&) = delete;

  // A type identity that is not an interface (RegisterInterface refuses it).
  static std::unique_ptr<InterfaceType> Concrete(std::string name);

  const std::string& Name() const { return name_; }
  bool IsInterface() const { return interface_; }
  bool ImplementedBy(const google::protobuf::Descriptor& d) const { return !implemented_by_ || implemented_by_(d); }
  // Whether a cached value can fill a slot of this interface.
  virtual bool Holds(const CachedValue& v) const;

 private:
  std::string name_;
  std::function<bool(const google::protobuf::Descriptor&)> implemented_by_;
  bool interface_;
};

// Turns a freshly decoded message into the value an unpack caches; a value
// that also implements UnpackInterfacesMessage has its own packed fields
// unpacked next. Absent: the message itself (MessageValue).
using ValueFactory = std::function<std::shared_ptr<CachedValue>(std::shared_ptr<google::protobuf::Message>)>;

// Makes the value an unpack caches ahead of decoding: an empty value holding
// a message of the implementation's type, handed out in `*record` for the
// decoder to fill in place (one allocation for value and message). What
// follows is as for a factory's value.
using ValueMaker = std::function<std::shared_ptr<CachedValue>(google::protobuf::Message** record)>;

// One implementation: the type (by its default instance) and its factory.
struct Implementation {
  Implementation(const google::protobuf::Message& prototype, ValueFactory factory = {})  // NOLINT: implicit
      : Prototype(&prototype), Factory(std::move(factory)) {}
  // An implementation whose values are made ahead of decoding.
  static Implementation Made(const google::protobuf::Message& prototype, ValueMaker maker) {
    Implementation impl(prototype);
    impl.Maker = std::move(maker);
    return impl;
  }
  const google::protobuf::Message* Prototype;
  ValueFactory Factory;
  ValueMaker Maker;
};

// Resolves type URLs to message types, for walkers that only read.
class AnyResolver {
 public:
  virtual ~AnyResolver() = default;
  // The default instance of the type registered under the URL, or the
  // resolver's error.
  virtual errors::Result<const google::protobuf::Message*> ResolvePrototype(std::string_view type_url) const = 0;
  // The prototype's type: what ResolvePrototype finds, or its error.
  virtual errors::Result<const google::protobuf::Descriptor*> ResolveDescriptor(std::string_view type_url) const;
};

struct InterfaceRegistryOptions {
  const x::tx::signing::FileResolver* ProtoFiles = nullptr;  // required; must outlive the registry
  x::tx::signing::Options SigningOptions;
};

class InterfaceRegistry final : public AnyUnpacker, public AnyResolver {
 public:
  InterfaceRegistry(const InterfaceRegistry&) = delete;
  InterfaceRegistry& operator=(const InterfaceRegistry&) = delete;

  // ---- assembly (panics on programming errors; refused once sealed) ----
  // Names the interface, then registers the implementations. Panics "%T is
  // not an interface type" for a concrete type identity.
  void RegisterInterface(std::string proto_name, const InterfaceType& iface,
                         std::initializer_list<Implementation> impls = {});
  // Registers each implementation under its own type URL, in order.
  void RegisterImplementations(const InterfaceType& iface, std::initializer_list<Implementation> impls);
  void RegisterImplementations(const InterfaceType& iface, const std::vector<Implementation>& impls);
  // Registers the implementation under `type_url` instead of its own.
  void RegisterCustomTypeURL(const InterfaceType& iface, std::string type_url, Implementation impl);

  // ---- reading ----
  // "%T does not have a registered interface" unless the message's type was
  // registered under some interface.
  errors::Error EnsureRegistered(const google::protobuf::Message& msg) const;
  const google::protobuf::Descriptor* FindDescriptorByName(std::string_view full_name) const;
  const google::protobuf::FileDescriptor* FindFileByPath(std::string_view path) const;
  void RangeFiles(const std::function<bool(const google::protobuf::FileDescriptor&)>& fn) const;
  const x::tx::signing::FileResolver& ProtoFiles() const { return *files_; }
  // Sorted protobuf interface names.
  std::vector<std::string> ListAllInterfaces() const;
  // Sorted type URLs of the interface; empty for an unknown name.
  std::vector<std::string> ListImplementations(std::string_view proto_name) const;
  // A new empty message of the type under the URL, or "unable to resolve
  // type URL %s".
  errors::Result<std::unique_ptr<google::protobuf::Message>> Resolve(std::string_view type_url) const;
  errors::Result<const google::protobuf::Message*> ResolvePrototype(std::string_view type_url) const override;
  errors::Result<const google::protobuf::Descriptor*> ResolveDescriptor(std::string_view type_url) const override;
  const x::tx::signing::Context& SigningContext() const { return *signing_; }
  const std::shared_ptr<x::tx::signing::Context>& SigningContextPtr() const { return signing_; }

  // Unpacks with a fresh budget of MaxUnpackAnyRecursionDepth levels and
  // MaxUnpackAnySubCalls non-empty values. On success the Any is rebuilt from
  // the decoded message (its own type URL, fresh bytes, the value cached), or
  // left as it was when its cached value already fits.
  errors::Error UnpackAny(Any& any, const InterfaceType& iface,
                          std::shared_ptr<const CachedValue>* slot = nullptr) const override;
  // The interface by its registered protobuf name.
  errors::Error UnpackAny(Any& any, std::string_view interface_name) const override;
  // As UnpackAny, for an Any whose bytes a RejectUnknownFields walk found
  // free of undeclared fields at every depth, nested Any values included:
  // the decoded messages then hold nothing to discard.
  errors::Error UnpackWalkedAny(Any& any, const InterfaceType& iface,
                                std::shared_ptr<const CachedValue>* slot = nullptr) const;
  errors::Error UnpackWalkedAny(Any& any, std::string_view interface_name) const;
  // As UnpackWalkedAny of an Any with these type URL and bytes, for a caller
  // that drops the Any once its value is taken: the bytes are read in place
  // and nothing is rebuilt; the results are the same.
  errors::Error UnpackWalkedValue(std::string_view type_url, const std::string& value, const InterfaceType& iface,
                                  std::shared_ptr<const CachedValue>* slot = nullptr) const;

  // The interface registered under a protobuf name, or null.
  const InterfaceType* FindInterface(std::string_view proto_name) const;

  struct Entry {
    const google::protobuf::Message* Prototype = nullptr;
    ValueFactory Factory;
    // Read off the prototype once, at registration, for the unpack path.
    const google::protobuf::Descriptor* Type = nullptr;
    bool Plain = false;  // !MapFieldsBelow(*Type): the plain serialisation is the deterministic one
    ValueMaker Maker;
  };

 private:
  friend errors::Result<std::shared_ptr<InterfaceRegistry>> NewInterfaceRegistryWithOptions(
      InterfaceRegistryOptions options);
  friend class StatefulUnpacker;
  InterfaceRegistry(const x::tx::signing::FileResolver* files, std::shared_ptr<x::tx::signing::Context> signing)
      : files_(files), signing_(std::move(signing)) {}

  void RegisterImpl(const InterfaceType& iface, std::string type_url, const Implementation& impl);
  void CheckOpen() const;
  void Seal() const {
    if (!sealed_.load(std::memory_order_relaxed)) sealed_.store(true, std::memory_order_relaxed);
  }

  // The implementations by (interface, type URL): an open-addressed table
  // with linear probing, at most half full, whose keys point into the maps'
  // nodes. Decoding looks up every packed value here.
  class ImplIndex {
   public:
    void Insert(const InterfaceType* iface, std::string_view url, const Entry* entry);
    const Entry* Find(const InterfaceType* iface, std::string_view url) const;

   private:
    struct Slot {
      uint64_t Hash = 0;
      const InterfaceType* Iface = nullptr;  // null: empty
      std::string_view Url;
      const Entry* Value = nullptr;
    };
    static uint64_t Hash(const InterfaceType* iface, std::string_view url);
    void Place(const Slot& s);
    std::vector<Slot> slots_;
    size_t used_ = 0;
  };

  const x::tx::signing::FileResolver* files_;
  std::map<std::string, const InterfaceType*, std::less<>> interface_names_;
  std::map<const InterfaceType*, std::map<std::string, Entry, std::less<>>> interface_impls_;
  std::map<const google::protobuf::Descriptor*, const InterfaceType*> impl_interfaces_;
  std::map<std::string, Entry, std::less<>> type_url_map_;
  // Hashed views of the maps above, whose nodes hold the keys and entries
  // they point to: what decoding looks up.
  std::unordered_map<std::string_view, const InterfaceType*> name_index_;
  ImplIndex impl_index_;
  std::unordered_map<std::string_view, const Entry*> url_index_;
  std::shared_ptr<x::tx::signing::Context> signing_;
  mutable std::atomic<bool> sealed_{false};
};

// "proto files must be provided" without ProtoFiles; the signing context's
// error as is. The signing options' file resolver is replaced by ProtoFiles.
errors::Result<std::shared_ptr<InterfaceRegistry>> NewInterfaceRegistryWithOptions(InterfaceRegistryOptions options);
// Over every compiled-in file, with address codecs that always fail; panics
// on a construction error.
std::shared_ptr<InterfaceRegistry> NewInterfaceRegistry();

// "/" + the message's full protobuf name.
std::string MsgTypeURL(const google::protobuf::Message& msg);
// The name of a message type as error texts print it ("*" + full name).
std::string TypeName(const google::protobuf::Descriptor& d);
// NewAnyWithValue of a cached message; otherwise (no message, or packing
// failed) an Any with no type URL and no bytes caching the value.
Any UnsafePackAny(std::shared_ptr<const CachedValue> value);

// The generated decoder's refusal of bytes for a message type.
errors::Error DecodeError(const google::protobuf::Descriptor& d);

// Whether the type or any type below it has a map field: only then does
// deterministic output differ from the plain serialisation.
bool MapFieldsBelow(const google::protobuf::Descriptor& d);
}  // namespace framework::codec::types

#endif  // FRAMEWORK_CODEC_TYPES_INTERFACE_REGISTRY_H_
