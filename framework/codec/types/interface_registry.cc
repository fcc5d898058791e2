/*
 * Records which message types implement which interfaces, then decodes packed values against those
 * records. Registration at assembly fills ordered tables and lookup indexes beside them; unpacking
 * and URL resolution call Seal() first, and registration throws once sealed_ is set. An unpack
 * looks up the pair of interface and type URL, parses the bytes, wraps the message in a cached
 * value and descends into that value's own packed fields. One depth limit and one shared call
 * count bound the whole descent.
 */
#include "framework/codec/types/interface_registry.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <set>
#include <typeinfo>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/errors/panic.h"

namespace framework::codec::types {

namespace pb = google::protobuf;
namespace signing = x::tx::signing;

// Goes through the ordinary constructor and then clears interface_, so the name is kept while the
// type is marked as not being an interface.
std::unique_ptr<InterfaceType> InterfaceType::Concrete(std::string name) {
  auto t = std::make_unique<InterfaceType>(std::move(name));
  t->interface_ = false;
  return t;
}

// Decided by the message's descriptor. A cached value that offers no message counts as not holding
// the interface, so an unpack decodes the bytes anew.
bool InterfaceType::Holds(const CachedValue& v) const {
  const pb::Message* m = v.AsMessage();
  return m != nullptr && ImplementedBy(*m->GetDescriptor());
}

// Falls back to the lookup by name for unpackers that override just that form. An empty type URL
// can succeed with nothing cached, and `slot` then keeps what the caller had in it.
errors::Error AnyUnpacker::UnpackAny(Any& any, const InterfaceType& iface,
                                     std::shared_ptr<const CachedValue>* slot) const {
  if (auto err = UnpackAny(any, iface.Name())) return err;
  if (slot != nullptr && any.GetCachedValue()) *slot = any.GetCachedValue();
  return errors::Error();
}

errors::Error AnyUnpacker::UnpackValue(std::string_view, const std::string&, const InterfaceType&,
                                       std::shared_ptr<const CachedValue>*,
                                       std::shared_ptr<const google::protobuf::Message>*) const {
  return errors::New("unpacker does not read packed values in place");
}

errors::Error UnpackInterfaces(CachedValue& value, const AnyUnpacker& unpacker) {
  // The cross-cast searches the value's whole class graph, and most values
  // (plain messages, keys) have no packed fields. What a dynamic type derives
  // from never changes, so each thread remembers the last types without, and
  // for the last types with, where the interface sits in the whole object.
  thread_local std::array<const std::type_info*, 8> without{};
  // The next position to overwrite: a ninth type evicts the first. Unfilled positions hold null,
  // which matches no type.
  thread_local size_t next = 0;
  thread_local std::array<std::pair<const std::type_info*, std::ptrdiff_t>, 8> with{};
  thread_local size_t next_with = 0;
  // On a polymorphic reference typeid gives the dynamic type. Comparing addresses can at worst
  // miss a remembered type, and a miss just takes the cast below.
  const std::type_info* type = &typeid(value);
  for (const std::type_info* t : without) {
    if (t == type) return errors::Error();
  }
  // The start of the complete object. Measured from there, the interface sits at the same offset
  // in every object of one dynamic type; measured from the CachedValue base, the code would also
  // have to know where that base lies.
  char* whole = static_cast<char*>(dynamic_cast<void*>(&value));
  for (const auto& [t, offset] : with) {
    // If the interface was found 16 bytes into the object, 16 is added to `whole`. The offset is
    // read before the call, which can come back into this function for nested values and overwrite
    // the entry.
    if (t == type) return reinterpret_cast<UnpackInterfacesMessage*>(whole + offset)->UnpackInterfaces(unpacker);
  }
  if (auto* u = dynamic_cast<UnpackInterfacesMessage*>(&value)) {
    // Remembered before the call below, so nested values of the same type already take the short
    // path.
    with[next_with] = {type, reinterpret_cast<char*>(u) - whole};
    next_with = (next_with + 1) % with.size();
    return u->UnpackInterfaces(unpacker);
  }
  without[next] = type;
  next = (next + 1) % without.size();
  return errors::Error();
}

std::string MsgTypeURL(const pb::Message& msg) { return "/" + msg.GetDescriptor()->full_name(); }

std::string TypeName(const pb::Descriptor& d) { return "*" + d.full_name(); }

// ParseFromString reports just success or failure, hence one text that names both possible causes.
errors::Error DecodeError(const pb::Descriptor& d) {
  return errors::Newf("proto: cannot parse invalid wire-format data or invalid UTF-8 for {}", d.full_name());
}

namespace {

// Depth-first search in which `seen` ends the recursion for types that contain themselves.
// Answering false for a visited type loses nothing: had its earlier visit found a map, the search
// would already have returned true.
bool MapsBelow(const pb::Descriptor& d, std::set<const pb::Descriptor*>& seen) {
  if (!seen.insert(&d).second) return false;
  for (int i = 0; i < d.field_count(); ++i) {
    const pb::FieldDescriptor* f = d.field(i);
    // Tested before the message case because a map field is itself a repeated message field, of
    // its entry type.
    if (f->is_map()) return true;
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && MapsBelow(*f->message_type(), seen)) return true;
  }
  return false;
}

}  // namespace

bool MapFieldsBelow(const pb::Descriptor& d) {
  std::set<const pb::Descriptor*> seen;
  return MapsBelow(d, seen);
}

// The general route through the prototype; InterfaceRegistry answers from the descriptor stored in
// its entry.
errors::Result<const pb::Descriptor*> AnyResolver::ResolveDescriptor(std::string_view type_url) const {
  auto proto = ResolvePrototype(type_url);
  if (!proto) return errors::Fail(proto.error());
  return (*proto)->GetDescriptor();
}

// Reports no error: when the value is not a MessageValue, or packing fails, the result has an
// empty type URL and no bytes, just the cached value.
Any UnsafePackAny(std::shared_ptr<const CachedValue> value) {
  if (auto* mv = dynamic_cast<const MessageValue*>(value.get()); mv != nullptr && mv->message()) {
    if (auto any = NewAnyWithValue(mv->message())) {
      // Puts the caller's own object back in place of the new MessageValue that NewAnyWithValue
      // made, so readers get the same object that was passed in.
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
  // Tested before a table is touched, so a refused registration leaves the registry as it was.
  if (sealed_.load(std::memory_order_relaxed)) {
    throw errors::Panic(errors::New("interface registry is read-only once decoding has begun; register at assembly"));
  }
}

void InterfaceRegistry::RegisterInterface(std::string proto_name, const InterfaceType& iface,
                                          std::initializer_list<Implementation> impls) {
  CheckOpen();
  if (!iface.IsInterface()) throw errors::Panic(errors::Newf("{} is not an interface type", iface.Name()));
  // Registering a name again points it at the new interface. The interface is kept by address and
  // so has to outlive the registry.
  auto named = interface_names_.insert_or_assign(std::move(proto_name), &iface).first;
  // Keyed from the stored string, because proto_name has been moved from by now.
  name_index_[named->first] = &iface;
  RegisterImplementations(iface, impls);
}

void InterfaceRegistry::RegisterImplementations(const InterfaceType& iface,
                                                std::initializer_list<Implementation> impls) {
  // Registers one at a time: if one of them throws, those before it stay registered.
  for (const auto& impl : impls) RegisterImpl(iface, MsgTypeURL(*impl.Prototype), impl);
}

void InterfaceRegistry::RegisterImplementations(const InterfaceType& iface, const std::vector<Implementation>& impls) {
  for (const auto& impl : impls) RegisterImpl(iface, MsgTypeURL(*impl.Prototype), impl);
}

// Makes a type reachable under a URL other than "/" + its full name. Unpacking such an Any
// rewrites its URL to the standard form, because RepackAny builds it from the descriptor.
void InterfaceRegistry::RegisterCustomTypeURL(const InterfaceType& iface, std::string type_url, Implementation impl) {
  RegisterImpl(iface, std::move(type_url), impl);
}

void InterfaceRegistry::RegisterImpl(const InterfaceType& iface, std::string type_url, const Implementation& impl) {
  CheckOpen();
  const pb::Descriptor* type = impl.Prototype->GetDescriptor();
  // Makes the interface's table on first use. An interface registered without implementations has
  // no table, which Decode uses to choose its error text.
  auto& table = interface_impls_[&iface];
  if (!iface.ImplementedBy(*type)) {
    throw errors::Panic(
        errors::Newf("type {} doesn't actually implement interface {}", TypeName(*type), iface.Name()));
  }
  // A URL stands for one type within an interface. Types are compared by descriptor address, so a
  // same-named type from another pool is a conflict.
  if (auto it = table.find(type_url); it != table.end()) {
    const pb::Descriptor* had = it->second.Prototype->GetDescriptor();
    if (had != type) {
      throw errors::Panic(errors::Newf(
          "concrete type {} has already been registered under typeURL {}, cannot register {} under same typeURL. "
          "This usually means that there are conflicting modules registering different concrete types for a same "
          "interface implementation",
          TypeName(*had), type_url, TypeName(*type)));
    }
    // The first entry stays, with its Factory and Maker; those passed the second time are dropped.
    return;  // the same type again changes nothing
  }
  // The map search runs once here, and its negation becomes Plain, which lets RepackAny serialise
  // straight into an array.
  Entry e{impl.Prototype, impl.Factory, type, !MapFieldsBelow(*type), impl.Maker};
  // This table spans interfaces: a URL registered under a second interface replaces the entry
  // here, while each interface's own table keeps its own.
  auto by_url = type_url_map_.insert_or_assign(type_url, e).first;
  // The index points into type_url_map_, so that container must not move its elements on later
  // inserts.
  url_index_[by_url->first] = &by_url->second;
  // Holds the interface registered last for the type; EnsureRegistered asks only whether there is
  // one.
  impl_interfaces_[type] = &iface;
  auto added = table.emplace(std::move(type_url), std::move(e)).first;
  // The index is given the key and entry stored in the table, since type_url and `e` were moved
  // from just above.
  impl_index_.Insert(&iface, added->first, &added->second);
}

// ---- the implementation index ----------------------------------------------

uint64_t InterfaceRegistry::ImplIndex::Hash(const InterfaceType* iface, std::string_view url) {
  // The length and the first and last eight bytes, each word folded in by
  // its own multiply: type URLs share prefixes and differ near the end, and
  // a collision costs only a comparison.
  uint64_t h = (reinterpret_cast<uintptr_t>(iface) * 0x9e3779b97f4a7c15u) ^ url.size();
  // For "/halvoro.base.v1beta1.Coin", 26 bytes, head is "/halvoro", tail "ta1.Coin" and mid, set
  // below, "ase.v1be"; the two bytes ".b" go unhashed. From 8 to 15 bytes head and tail overlap,
  // and a shorter URL goes into head alone.
  uint64_t head = 0;
  uint64_t tail = 0;
  if (url.size() >= 8) {
    // memcpy reads eight bytes from an address that need not be aligned.
    std::memcpy(&head, url.data(), 8);
    std::memcpy(&tail, url.data() + url.size() - 8, 8);
  } else if (!url.empty()) {
    std::memcpy(&head, url.data(), url.size());
  }
  uint64_t mid = 0;
  if (url.size() >= 16) std::memcpy(&mid, url.data() + url.size() - 16, 8);
  h ^= (head * 0xff51afd7ed558ccdu) ^ (tail * 0xc4ceb9fe1a85ec53u) ^ (mid * 0x2545f4914f6cdd1du);
  h *= 0x9e3779b97f4a7c15u;
  // Folds the high bits down, because the table's mask keeps just the low ones.
  return h ^ (h >> 29);
}

// Linear probing: the mask needs a power-of-two size, and the loop ends only because Insert keeps
// slots free. With 64 slots the mask is 63, so a probe at 63 continues at 0.
void InterfaceRegistry::ImplIndex::Place(const Slot& s) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = s.Hash & mask;; i = (i + 1) & mask) {
    if (slots_[i].Iface == nullptr) {
      slots_[i] = s;
      return;
    }
  }
}

void InterfaceRegistry::ImplIndex::Insert(const InterfaceType* iface, std::string_view url, const Entry* entry) {
  // Keeps the table at most half full. With 64 slots the 32nd entry still fits, 32 * 2 being 64;
  // the 33rd gives 66 and doubles the table to 128.
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& s : old) {
      // The stored hash is used again, but the wider mask can give the entry another position.
      if (s.Iface != nullptr) Place(s);
    }
  }
  // Place does not look for an equal key; RegisterImpl has returned before this for a URL the
  // interface already has.
  Place(Slot{Hash(iface, url), iface, url, entry});
  ++used_;
}

const InterfaceRegistry::Entry* InterfaceRegistry::ImplIndex::Find(const InterfaceType* iface,
                                                                   std::string_view url) const {
  // With no slots, size() - 1 would wrap to a huge mask and the probe would read outside the
  // vector.
  if (slots_.empty()) return nullptr;
  const uint64_t h = Hash(iface, url);
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    // A free slot ends the search: Place would have used it for this key, and the index has no
    // removal that could leave a gap.
    if (s.Iface == nullptr) return nullptr;
    // The hash turns away nearly all mismatches cheaply; interface and URL then decide, as two
    // keys can share a hash.
    if (s.Hash == h && s.Iface == iface && s.Url == url) return s.Value;
  }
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

// An unknown name and an interface without implementations both give an empty list.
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
  auto n = name_index_.find(proto_name);
  return n == name_index_.end() ? nullptr : n->second;
}

// Resolves by URL alone, whichever interface it was registered under. The prototype remains the
// registration's; Resolve gives the caller a new empty message instead.
errors::Result<const pb::Message*> InterfaceRegistry::ResolvePrototype(std::string_view type_url) const {
  Seal();
  auto it = url_index_.find(type_url);
  if (it == url_index_.end()) return errors::Fail(errors::Newf("unable to resolve type URL {}", type_url));
  return it->second->Prototype;
}

errors::Result<const pb::Descriptor*> InterfaceRegistry::ResolveDescriptor(std::string_view type_url) const {
  Seal();
  auto it = url_index_.find(type_url);
  if (it == url_index_.end()) return errors::Fail(errors::Newf("unable to resolve type URL {}", type_url));
  return it->second->Type;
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
  // `calls` is borrowed from the top-level call and has to outlive the unpacker. `walked` promises
  // that the bytes hold no undeclared fields, which lets Parse skip discarding them.
  StatefulUnpacker(const InterfaceRegistry& reg, int depth, int* calls, bool walked = false)
      : reg_(reg), depth_(depth), calls_(calls), walked_(walked) {}

  errors::Error UnpackAny(Any& any, std::string_view interface_name) const override {
    const InterfaceType* iface = reg_.FindInterface(interface_name);
    if (iface == nullptr) {
      // The limits are checked here too, so a spent budget is reported ahead of an unknown
      // interface. For a known one the overload below does the check.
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
    // A cached hit costs a call as well, an empty Any does not. With one call left, the first
    // non-empty Any takes the count to 0 and the next Any fails.
    --*calls_;
    // The cached value is taken as it is: neither its bytes nor its nested packed fields are
    // looked at again.
    if (const auto& cached = any.GetCachedValue(); cached && iface.Holds(*cached)) {
      if (slot != nullptr) *slot = cached;
      return errors::Error();
    }
    Decoded d;
    if (auto err = Decode(any.TypeUrl, any.Value, iface, &d)) return err;
    if (slot != nullptr) *slot = d.value;
    // Re-encodes the decoded message, so the Any loses undeclared fields and gets the standard
    // type URL. d.msg keeps the message alive here although d.value is handed over.
    return RepackAny(any, *d.msg, d.entry->Type->full_name(), d.entry->Plain, std::move(d.value));
  }

  // UnpackAny of a packed value with no cached value, whose Any the caller
  // drops: it is read in place and not rebuilt, and fails where the rebuild
  // would.
  bool ReadsInPlace() const override { return true; }

  errors::Error UnpackValue(std::string_view type_url, const std::string& bytes, const InterfaceType& iface,
                            std::shared_ptr<const CachedValue>* slot,
                            std::shared_ptr<const pb::Message>* decoded = nullptr) const override {
    if (auto err = Budget()) return err;
    if (type_url.empty()) return errors::Error();
    --*calls_;
    Decoded d;
    if (auto err = Decode(type_url, bytes, iface, &d)) return err;
    if (slot != nullptr) *slot = std::move(d.value);
    // Applies the refusals of the rebuild that is skipped here, so both ways of unpacking accept
    // the same values.
    auto err = CheckRepack(*d.msg, d.entry->Type->full_name());
    // Moved out only now, because CheckRepack still reads the message through d.msg.
    if (decoded != nullptr) *decoded = std::move(d.msg);
    return err;
  }

 private:
  // msg often shares ownership with value, and then either pointer keeps both alive. entry points
  // into the registry's table.
  struct Decoded {
    std::shared_ptr<const pb::Message> msg;
    std::shared_ptr<CachedValue> value;
    const InterfaceRegistry::Entry* entry = nullptr;
  };

  // The implementation's message decoded from `bytes`, its cached value made
  // and that value's own packed fields unpacked.
  errors::Error Decode(std::string_view type_url, const std::string& bytes, const InterfaceType& iface,
                       Decoded* out) const {
    const InterfaceRegistry::Entry* found = reg_.impl_index_.Find(&iface, type_url);
    if (found == nullptr) {
      // Separates an interface with no table at all from one that lacks this URL.
      if (!reg_.interface_impls_.contains(&iface)) {
        return errors::Newf("no registered implementations of type {}", iface.Name());
      }
      return errors::Newf("no concrete type registered for type URL {} against interface {}", type_url,
                          iface.Name());
    }
    const InterfaceRegistry::Entry& entry = *found;
    std::shared_ptr<CachedValue> value;
    std::shared_ptr<const pb::Message> msg;
    // A Maker builds the finished value with the message inside it, and the bytes are parsed
    // straight into that record.
    if (entry.Maker) {
      pb::Message* record = nullptr;
      value = entry.Maker(&record);
      // A record of another type could parse the same bytes into the wrong fields, so the
      // descriptor has to be the registered one.
      if (value == nullptr || record == nullptr || record->GetDescriptor() != entry.Type) {
        return errors::Newf("no value made for {}", entry.Type->full_name());
      }
      if (auto err = Parse(*record, bytes, entry)) return err;
      // Points at the record while sharing the value's count, so holding msg keeps the whole value
      // alive.
      msg = std::shared_ptr<const pb::Message>(value, record);
    } else {
      std::unique_ptr<pb::Message> owned(entry.Prototype->New());
      if (auto err = Parse(*owned, bytes, entry)) return err;
      // A Factory gets the message after parsing, and shares it with msg.
      if (entry.Factory) {
        std::shared_ptr<pb::Message> shared(std::move(owned));
        value = entry.Factory(shared);
        msg = std::move(shared);
      } else {
        // The value owns the message: no separate share count to allocate.
        const pb::Message* raw = owned.get();
        value = std::make_shared<MessageValue>(std::unique_ptr<const pb::Message>(std::move(owned)));
        msg = std::shared_ptr<const pb::Message>(value, raw);
      }
    }
    // One level less, with the same call count. At depth 1 the child has 0: a value without packed
    // fields still succeeds, while its first nested Any fails with "max depth exceeded".
    StatefulUnpacker child(reg_, depth_ - 1, calls_, walked_);
    if (auto err = codec::types::UnpackInterfaces(*value, child)) return err;
    // `out` is filled only after the nested values have unpacked, so a failure leaves it empty.
    out->msg = std::move(msg);
    out->value = std::move(value);
    out->entry = &entry;
    return errors::Error();
  }

  errors::Error Parse(pb::Message& msg, const std::string& bytes, const InterfaceRegistry::Entry& entry) const {
    if (!msg.ParseFromString(bytes)) return DecodeError(*entry.Type);
    // The re-encoded bytes carry only declared fields; walked bytes have no
    // other kind.
    if (!walked_) msg.DiscardUnknownFields();
    return errors::Error();
  }

  // Both checks come first, so a spent budget fails even for an empty Any.
  errors::Error Budget() const {
    if (depth_ < 1) return errors::New("max depth exceeded");
    if (*calls_ <= 0) return errors::New("call limit exceeded");
    return errors::Error();
  }

  const InterfaceRegistry& reg_;
  // Held by value, unlike the count: three packed fields side by side start at the same depth but
  // take three calls from the shared total.
  int depth_;
  int* calls_;
  bool walked_;
};

// Each top-level call starts a new count on its own stack. The limits are read at that moment, so
// a change applies from the next call on.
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

// For callers that have already checked the bytes for undeclared fields. Such fields would not be
// dropped here and would reappear in the re-encoded Any.
errors::Error InterfaceRegistry::UnpackWalkedAny(Any& any, const InterfaceType& iface,
                                                 std::shared_ptr<const CachedValue>* slot) const {
  Seal();
  int calls = MaxUnpackAnySubCalls.load(std::memory_order_relaxed);
  StatefulUnpacker u(*this, MaxUnpackAnyRecursionDepth.load(std::memory_order_relaxed), &calls, true);
  return u.UnpackAny(any, iface, slot);
}

// Reads the packed parts in place, with no Any to rebuild and no request for the decoded message.
errors::Error InterfaceRegistry::UnpackWalkedValue(std::string_view type_url, const std::string& value,
                                                   const InterfaceType& iface,
                                                   std::shared_ptr<const CachedValue>* slot) const {
  Seal();
  int calls = MaxUnpackAnySubCalls.load(std::memory_order_relaxed);
  StatefulUnpacker u(*this, MaxUnpackAnyRecursionDepth.load(std::memory_order_relaxed), &calls, true);
  return u.UnpackValue(type_url, value, iface, slot);
}

errors::Error InterfaceRegistry::UnpackWalkedAny(Any& any, std::string_view interface_name) const {
  Seal();
  int calls = MaxUnpackAnySubCalls.load(std::memory_order_relaxed);
  StatefulUnpacker u(*this, MaxUnpackAnyRecursionDepth.load(std::memory_order_relaxed), &calls, true);
  return u.UnpackAny(any, interface_name);
}

// ---- construction ----------------------------------------------------------

namespace {

// Lets a registry be built where no address format is known: each conversion returns an error
// instead of a wrong address.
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
  // Overwrites a resolver the caller may have set, so the signing context and the registry read
  // the same descriptors.
  options.SigningOptions.FileResolver = options.ProtoFiles;
  auto ctx = signing::Context::New(std::move(options.SigningOptions));
  if (!ctx) return errors::Fail(ctx.error());
  return std::shared_ptr<InterfaceRegistry>(new InterfaceRegistry(options.ProtoFiles, std::move(*ctx)));
}

// Uses the global descriptors and the failing codec for both kinds of address. With no error in
// the return type, a failed construction throws.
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
