/*
 * Converts protobuf messages to and from binary, length-prefixed and JSON form, and packs
 * interface values as Any. The binary decoders meet in UnmarshalKnown, which parses, then drops
 * undeclared fields, then runs the unpacking hook; JSON input is first turned into protobuf binary
 * and parsed from that. Interface values are wrapped in an Any, pass through the same plain
 * methods, and are resolved by the registry on the way back. The registry pointer is the only
 * state a codec carries, and methods that need it return an error when it is null. The Must forms
 * and GRPCCodec add only their own failure handling around these methods.
 */
#include "framework/codec/proto_codec.h"

#include <algorithm>
#include <array>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include "framework/codec/proto_json.h"
#include "framework/codec/proto_json_fast.h"
#include "framework/errors/panic.h"

namespace framework::codec {

namespace pb = google::protobuf;

// GRPCCodec puts this text at the front of its own messages and also attaches the error as their
// cause.
const errors::Error ErrUnknownProtoType = errors::New("codec: unknown proto type");

types::Any FromProtoAny(const pb::Any& a) {
  types::Any out;
  out.TypeUrl = a.type_url();
  out.Value = a.value();
  return out;
}

void ToProtoAny(const types::Any& a, pb::Any* out) {
  out->set_type_url(a.TypeUrl);
  out->set_value(a.Value);
}

bool HasMapFieldsBelow(const pb::Descriptor& d) {
  // Asked for the same few types over and over on hot paths: the answers for
  // the generated types this thread asked about last are kept (their
  // descriptors live as long as the process).
  struct Known {
    // Compared by address. Null marks an unused slot and can never match, because &d is never
    // null.
    const pb::Descriptor* type = nullptr;
    bool has = false;
  };
  // Per thread, so lookups and updates need no lock.
  thread_local std::array<Known, 8> known;
  thread_local size_t next = 0;
  for (const Known& k : known) {
    if (k.type == &d) return k.has;
  }
  const bool has = types::MapFieldsBelow(d);
  // A descriptor from any other pool can be destroyed and its address reused by a different type,
  // which would then get the old type's answer. Such types are worked out afresh on each call.
  if (d.file()->pool() == pb::DescriptorPool::generated_pool()) {
    known[next] = Known{&d, has};
    // Slots are filled in turn: after index 7 the position returns to 0 and the oldest entry is
    // overwritten.
    next = (next + 1) % known.size();
  }
  return has;
}

// Looks at the direct fields only and stops at the first hit. A map field counts because protobuf
// represents it as a repeated entry message.
bool HasMessageFields(const pb::Descriptor& d) {
  for (int i = 0; i < d.field_count(); ++i) {
    if (d.field(i)->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) return true;
  }
  return false;
}

namespace {

// Builds the field tree depth first, with path holding the chain of types from the root down to
// the current one. For A { B b } and B { string s } the result for A is one entry, b, whose own
// list is empty. A null from any level makes the whole result null, which is why the early returns
// may leave path unpopped: no caller goes on using it.
std::shared_ptr<const SingularMessageFields> SingularBelow(const pb::Descriptor& d,
                                                          std::vector<const pb::Descriptor*>& path) {
  // The root is entered with an empty path, so a type 16 levels below it is still accepted and one
  // at level 17 is not. A type already on the path means recursion: for A to B to A the second A
  // is found and ends the search.
  if (path.size() > 16 || std::find(path.begin(), path.end(), &d) != path.end()) return nullptr;
  // Extension fields are not among d.field(i), so a message held in one would be missed by a walk
  // along this list.
  if (d.extension_range_count() > 0) return nullptr;
  auto out = std::make_shared<SingularMessageFields>();
  path.push_back(&d);
  for (int i = 0; i < d.field_count(); ++i) {
    const pb::FieldDescriptor* f = d.field(i);
    if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    // Covers map fields as well, since they are repeated message fields.
    if (f->is_repeated()) return nullptr;
    auto sub = SingularBelow(*f->message_type(), path);
    if (sub == nullptr) return nullptr;
    out->fields.emplace_back(f, std::move(sub));
  }
  // Only ancestors may stay on the path. Without this, A { B x; B y } would take the second B for
  // recursion.
  path.pop_back();
  return out;
}

// Whether the value holds unknown fields at any level. A message field that
// is not set reads as its default instance, which holds none.
bool HasUnknownFields(const pb::Message& m, const pb::Reflection& r, const SingularMessageFields& below) {
  // The tree must have been built for this message's own type, as its field descriptors are handed
  // to this reflection. The search ends at the first unknown field found.
  if (!r.GetUnknownFields(m).empty()) return true;
  for (const auto& [field, sub] : below.fields) {
    const pb::Message& child = r.GetMessage(m, field);
    if (HasUnknownFields(child, *child.GetReflection(), *sub)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<const SingularMessageFields> SingularMessageFieldsOf(const pb::Descriptor& d) {
  std::vector<const pb::Descriptor*> path;
  return SingularBelow(d, path);
}

errors::Error ProtoCodec::NeedRegistry() const {
  return errors::New("codec has no interface registry: interface values cannot be packed or unpacked");
}

// ---- binary ----------------------------------------------------------------

errors::Result<core::Bytes> ProtoCodec::Marshal(const pb::Message* msg) const {
  // A null message is a success with empty bytes here, unlike in MarshalJSON and
  // GRPCCodec::Marshal.
  core::Bytes out;
  if (msg == nullptr) return out;
  // Map entries in key order: the bytes feed hashes and signatures. One
  // buffer of the computed size.
  const size_t size = msg->ByteSizeLong();
  // Protobuf messages are limited to what an int can count, and the size is narrowed to int for
  // the array stream below.
  if (size > INT32_MAX) return errors::Fail(errors::Newf("failed to marshal {}", msg->GetDescriptor()->full_name()));
  out.resize(size);
  auto* const data = reinterpret_cast<uint8_t*>(out.data());
  if (!HasMapFieldsBelow(*msg->GetDescriptor())) {
    // Without maps the plain serialisation is already the deterministic one.
    if (msg->SerializeWithCachedSizesToArray(data) != data + size) {
      return errors::Fail(errors::Newf("failed to marshal {}", msg->GetDescriptor()->full_name()));
    }
    return out;
  }
  {
    // The inner scope ends both streams before the buffer is returned, because a CodedOutputStream
    // can hold back bytes until it is flushed or destroyed.
    pb::io::ArrayOutputStream raw(out.data(), static_cast<int>(size));
    pb::io::CodedOutputStream cos(&raw);
    cos.SetSerializationDeterministic(true);
    msg->SerializeWithCachedSizes(&cos);
    if (cos.HadError()) return errors::Fail(errors::Newf("failed to marshal {}", msg->GetDescriptor()->full_name()));
  }
  return out;
}

errors::Result<core::Bytes> ProtoCodec::MarshalLengthPrefixed(const pb::Message* msg) const {
  auto body = Marshal(msg);
  if (!body) return body;
  core::Bytes out;
  // Seven bits per byte, lowest first, with the top bit set on all but the last. A body of 300
  // bytes gives 0xAC (44 with the top bit), then 300 >> 7 = 2, so the prefix is AC 02. An empty
  // body gives the single byte 00.
  uint64_t n = body->size();
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
  out += *body;
  return out;
}

// Works out the type's facts on each call and leaves singular unset, so a type with message fields
// takes the full discard walk in UnmarshalKnown.
errors::Error ProtoCodec::Unmarshal(core::BytesView bytes, pb::Message& msg) const {
  TypeFacts facts;
  facts.has_message_fields = HasMessageFields(*msg.GetDescriptor());
  facts.unpacks = dynamic_cast<types::UnpackInterfacesMessage*>(&msg) != nullptr;
  facts.reflection = msg.GetReflection();
  return UnmarshalKnown(bytes, msg, facts);
}

// The facts must belong to the exact type of msg. The reflection pointer is dereferenced when
// singular is set and when the type has no message fields, so it may not be null in those cases.
errors::Error ProtoCodec::UnmarshalKnown(core::BytesView bytes, pb::Message& msg, const TypeFacts& facts) const {
  // ParseFromArray clears the message first.
  if (bytes.size() > INT32_MAX || !msg.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    // A failed parse can leave fields already read; clearing keeps a partial value from reaching
    // the caller.
    msg.Clear();
    return types::DecodeError(*msg.GetDescriptor());
  }
  // The C++ parser keeps undeclared fields and would write them back out;
  // decoded values here carry only what their schema declares. A message
  // without message-typed fields holds them at its top level only, which
  // needs no walk.
  if (facts.singular != nullptr) {
    // Looking is cheaper than the walk that lists every field.
    if (HasUnknownFields(msg, *facts.reflection, *facts.singular)) msg.DiscardUnknownFields();
  } else if (facts.has_message_fields) {
    // Reached when no singular tree was given, for example because the type has repeated or map
    // message fields: unknown fields may then sit at any depth.
    msg.DiscardUnknownFields();
  } else if (!facts.reflection->GetUnknownFields(msg).empty()) {
    facts.reflection->MutableUnknownFields(&msg)->Clear();
  }
  // Generated messages carry no unpacking hook; a message type that does
  // has its packed fields unpacked, each by its own top-level call.
  if (registry_ != nullptr && facts.unpacks) {
    // Runs last, so the hook sees a message already stripped of undeclared fields. The reference
    // cast throws std::bad_cast if facts.unpacks was set for a type without the hook.
    return dynamic_cast<types::UnpackInterfacesMessage&>(msg).UnpackInterfaces(*registry_);
  }
  return errors::Error();
}

// Decodes the prefix, then requires the remainder to match it exactly. For AC 02 the first byte
// gives 44 and the second adds 2 << 7 = 256, so 300 bytes must follow.
errors::Error ProtoCodec::UnmarshalLengthPrefixed(core::BytesView bytes, pb::Message& msg) const {
  // Unsigned varint, at most 10 bytes, the tenth at most 1. The length is
  // only compared with the bytes present, never used to size anything.
  uint64_t length = 0;
  size_t read = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Ten bytes have all asked for another one. The message reports the count as a negative
    // number, here -11.
    if (i == 10) return errors::Newf("invalid number of bytes read from length-prefixed encoding: {}", -static_cast<int64_t>(i + 1));
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      // The tenth byte is shifted by 63, so only its lowest bit fits in 64 bits; a larger value
      // would overflow.
      if (i == 9 && b > 1) {
        return errors::Newf("invalid number of bytes read from length-prefixed encoding: {}", -static_cast<int64_t>(i + 1));
      }
      length |= static_cast<uint64_t>(b) << shift;
      read = i + 1;
      break;
    }
    length |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
  }
  // Empty input therefore decodes as an empty message. A lone 0x80 leaves one byte unconsumed
  // against a length of 0 and fails below as too many bytes.
  if (read == 0) length = 0;  // no byte ended the varint: nothing consumed
  const uint64_t rest = bytes.size() - read;
  if (length > rest) return errors::Newf("not enough bytes to read; want: {}, got: {}", length, rest);
  if (length < rest) return errors::Newf("too many bytes to read; want: {}, got: {}", length, rest);
  return Unmarshal(bytes.substr(read), msg);
}

// ---- JSON ------------------------------------------------------------------

errors::Result<std::string> ProtoCodec::MarshalJSON(const pb::Message* msg) const {
  if (msg == nullptr) return errors::Fail(errors::New("cannot protobuf JSON encode nil"));
  return ProtoMarshalJSON(*msg, registry_.get());
}

// Finds only where the value ends and does not check that it is valid JSON. Both bracket kinds
// share one depth counter, so "{]" counts as a value of length 2. For " {"a":1} x" the result is
// 8: the leading space and seven characters.
size_t FirstJSONValueLength(std::string_view t) {
  size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < t.size() && ws(t[i])) ++i;
  if (i == t.size()) return 0;
  if (t[i] != '{' && t[i] != '[' && t[i] != '"') {
    // A literal or number runs to the next delimiter.
    while (i < t.size() && !ws(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}' && t[i] != '{' && t[i] != '[' &&
           t[i] != '"') {
      ++i;
    }
    // The end of the text also ends a literal, so "12" gives 2, as does "12,3".
    return i;
  }
  size_t depth = 0;
  bool in_string = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so the inner quote in "a\"b" does not close the
        // string.
        ++i;
      } else if (c == '"') {
        in_string = false;
        // Only a string that is itself the value ends here; one inside an object or array goes on
        // to the closing bracket.
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // Keeps the unsigned depth from wrapping below zero.
      if (depth == 0) return 0;
      if (--depth == 0) return i + 1;
    }
  }
  // The text ran out inside a string or an open bracket, as in {"a":1 without its closing brace.
  return 0;
}

errors::Error ProtoCodec::UnmarshalJSON(std::string_view json, pb::Message* msg) const {
  if (msg == nullptr) return errors::New("cannot protobuf JSON decode unsupported type: <nil>");
  size_t n = FirstJSONValueLength(json);
  // With no complete value the whole text is passed on, so that the JSON reader produces the
  // error.
  std::string first(json.substr(0, n == 0 ? json.size() : n));
  pb::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = false;
  std::string bin;
  // Read directly, every packed value has resolved through the registry.
  const bool direct = fastjson::JSONToBinary(first, msg->GetDescriptor(), &bin, registry_.get());
  // A false result is not yet an error: the protobuf library converts the same text again, and its
  // status decides.
  if (!direct) {
    bin.clear();  // what the direct reader wrote before it declined
    // Handed to JSONTypeResolver to fill, so it must stay in scope until the conversion is
    // finished.
    std::unique_ptr<pb::util::TypeResolver> owned;
    pb::util::TypeResolver* resolver = JSONTypeResolver(msg->GetDescriptor()->file()->pool(), &owned);
    auto status = pb::util::JsonToBinaryString(resolver, "/" + msg->GetDescriptor()->full_name(), first, &bin, opts);
    if (!status.ok()) return errors::New(std::string(status.message()));
  }
  // The message is untouched up to this point, so a failed conversion leaves its earlier content
  // in place.
  msg->Clear();
  if (!msg->ParseFromString(bin)) return types::DecodeError(*msg->GetDescriptor());
  if (registry_ != nullptr) {
    // The library's converter does not go through the registry, so packed values are resolved
    // here, before the unpacking hook runs.
    if (!direct) {
      if (auto err = ResolveAnys(*msg, *registry_)) return err;
    }
    if (auto* u = dynamic_cast<types::UnpackInterfacesMessage*>(msg)) return u->UnpackInterfaces(*registry_);
  }
  return errors::Error();
}

// ---- interfaces ------------------------------------------------------------

errors::Result<core::Bytes> ProtoCodec::MarshalInterface(std::shared_ptr<const pb::Message> msg) const {
  if (!msg) return errors::Fail(errors::New("can't marshal <nil> value"));
  if (!registry_) return errors::Fail(NeedRegistry());
  // The pointer is copied, not moved, because the registration check below still needs the
  // message.
  auto any = types::NewAnyWithValue(msg);
  if (!any) return errors::Fail(any.error());
  // Refuses an unregistered type before any bytes are produced.
  if (auto err = registry_->EnsureRegistered(*msg)) return errors::Fail(err);
  pb::Any wire;
  ToProtoAny(*any, &wire);
  return Marshal(&wire);
}

// The Any built here is local and gone on return, so the slot is how the caller receives the
// unpacked value.
errors::Error ProtoCodec::UnmarshalInterface(core::BytesView bytes, const types::InterfaceType& iface,
                                             std::shared_ptr<const types::CachedValue>* slot) const {
  if (!registry_) return NeedRegistry();
  pb::Any wire;
  if (auto err = Unmarshal(bytes, wire)) return err;
  types::Any any = FromProtoAny(wire);
  return registry_->UnpackAny(any, iface, slot);
}

errors::Result<std::string> ProtoCodec::MarshalInterfaceJSON(std::shared_ptr<const pb::Message> msg) const {
  auto any = types::NewAnyWithValue(std::move(msg));
  if (!any) return errors::Fail(any.error());
  pb::Any wire;
  ToProtoAny(*any, &wire);
  return MarshalJSON(&wire);
}

errors::Error ProtoCodec::UnmarshalInterfaceJSON(std::string_view json, const types::InterfaceType& iface,
                                                 std::shared_ptr<const types::CachedValue>* slot) const {
  if (!registry_) return NeedRegistry();
  pb::Any wire;
  if (auto err = UnmarshalJSON(json, &wire)) return err;
  types::Any any = FromProtoAny(wire);
  return registry_->UnpackAny(any, iface, slot);
}

errors::Result<std::shared_ptr<pb::Message>> ProtoCodec::UnmarshalInterfaceJSON(std::string_view json,
                                                                               std::string_view interface_name) const {
  if (!registry_) return errors::Fail(NeedRegistry());
  // Turns the name into the interface type that the overload taking a slot needs.
  const types::InterfaceType* iface = registry_->FindInterface(interface_name);
  if (iface == nullptr) return errors::Fail(errors::Newf("no registered implementations of type {}", interface_name));
  std::shared_ptr<const types::CachedValue> slot;
  if (auto err = UnmarshalInterfaceJSON(json, *iface, &slot)) return errors::Fail(err);
  const pb::Message* m = slot ? slot->AsMessage() : nullptr;
  if (m == nullptr) return errors::Fail(errors::Newf("no value unpacked for interface {}", interface_name));
  // The unpacked value is shared and const, so the caller gets a separate message it may change.
  // New() on the value creates one of the same concrete type.
  std::shared_ptr<pb::Message> copy(m->New());
  copy->CopyFrom(*m);
  return copy;
}

errors::Error ProtoCodec::UnpackAny(types::Any& any, const types::InterfaceType& iface,
                                    std::shared_ptr<const types::CachedValue>* slot) const {
  if (!registry_) return NeedRegistry();
  return registry_->UnpackAny(any, iface, slot);
}

// ---- signers ---------------------------------------------------------------

errors::Result<std::pair<std::vector<core::Bytes>, std::shared_ptr<const pb::Message>>> ProtoCodec::GetMsgAnySigners(
    const types::Any& any) const {
  if (!registry_) return errors::Fail(NeedRegistry());
  const auto& ctx = registry_->SigningContext();
  // Generated types are tried first; either way the result is a prototype used only to create an
  // empty message.
  const pb::Message* proto = ctx.TypeResolver().FindMessageByURL(any.TypeUrl);
  if (proto == nullptr) {
    // Not linked as a generated type: a dynamic message over the registry's
    // files.
    std::string_view name = any.TypeUrl;
    // Descriptor names have no leading slash: "/pkg.Msg" is looked up as "pkg.Msg".
    if (name.starts_with('/')) name.remove_prefix(1);
    const pb::Descriptor* d = registry_->FindDescriptorByName(name);
    if (d == nullptr) return errors::Fail(errors::Newf("protoFiles does not have descriptor {}: proto: not found", any.TypeUrl));
    // The factory owns the prototypes, which must outlive every message made from them, and this
    // method returns such messages to its caller. It is therefore shared and never destroyed.
    static pb::DynamicMessageFactory* const kFactory = new pb::DynamicMessageFactory();
    proto = kFactory->GetPrototype(d);
  }
  std::shared_ptr<pb::Message> msg(proto->New());
  if (!msg->ParseFromString(any.Value)) {
    return errors::Fail(errors::Newf("cannot unmarshal msg {}: {}", any.TypeUrl,
                                     types::DecodeError(*msg->GetDescriptor()).Message()));
  }
  // Must come before the message is moved into the returned pair.
  auto signers = ctx.GetSigners(*msg);
  if (!signers) return errors::Fail(signers.error());
  return std::make_pair(std::move(*signers), std::shared_ptr<const pb::Message>(std::move(msg)));
}

errors::Result<std::vector<core::Bytes>> ProtoCodec::GetMsgV1Signers(const pb::Message& msg) const {
  return GetMsgV2Signers(msg);
}

errors::Result<std::vector<core::Bytes>> ProtoCodec::GetMsgV2Signers(const pb::Message& msg) const {
  if (!registry_) return errors::Fail(NeedRegistry());
  return registry_->SigningContext().GetSigners(msg);
}

// ---- Must forms ------------------------------------------------------------

namespace {

// The two overloads test opposite things: a Result is false when it failed, while an Error is true
// when it is set.
template <typename T>
T OrPanic(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

void OrPanic(const errors::Error& err) {
  if (err) throw errors::Panic(err);
}

}  // namespace

core::Bytes ProtoCodec::MustMarshal(const pb::Message* msg) const { return OrPanic(Marshal(msg)); }
core::Bytes ProtoCodec::MustMarshalLengthPrefixed(const pb::Message* msg) const {
  return OrPanic(MarshalLengthPrefixed(msg));
}
std::string ProtoCodec::MustMarshalJSON(const pb::Message* msg) const { return OrPanic(MarshalJSON(msg)); }
void ProtoCodec::MustUnmarshal(core::BytesView bytes, pb::Message& msg) const { OrPanic(Unmarshal(bytes, msg)); }
void ProtoCodec::MustUnmarshalLengthPrefixed(core::BytesView bytes, pb::Message& msg) const {
  OrPanic(UnmarshalLengthPrefixed(bytes, msg));
}
void ProtoCodec::MustUnmarshalJSON(std::string_view json, pb::Message* msg) const { OrPanic(UnmarshalJSON(json, msg)); }

// ---- gRPC ------------------------------------------------------------------

GRPCCodec ProtoCodec::NewGRPCCodec() const { return GRPCCodec(*this); }

errors::Result<core::Bytes> GRPCCodec::Marshal(const pb::Message* msg) const {
  if (msg == nullptr) {
    // Refused so that a missing message is not sent as empty bytes, which is what
    // ProtoCodec::Marshal would return for it.
    return errors::Fail(errors::WithCause(ErrUnknownProtoType.Message() + ": cannot marshal type <nil>", ErrUnknownProtoType));
  }
  return cdc_.Marshal(msg);
}

errors::Error GRPCCodec::Unmarshal(core::BytesView bytes, pb::Message* msg) const {
  // Checked here because ProtoCodec::Unmarshal takes a reference.
  if (msg == nullptr) {
    return errors::WithCause(ErrUnknownProtoType.Message() + ": cannot unmarshal type <nil>", ErrUnknownProtoType);
  }
  return cdc_.Unmarshal(bytes, *msg);
}

}  // namespace framework::codec
