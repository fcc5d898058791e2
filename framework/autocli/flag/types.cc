/*
 * Carries parsed flag values into protobuf messages by reflection. A text becomes a FieldValue in
 * ParseOne, and the SetField overloads narrow down to one that splits maps and lists into single
 * values, which setOne matches against the field's C++ type. Message values are copied into the
 * request, never shared with it. Errors stop the work at once and undo nothing, so a caller that
 * gets one should not go on with the message. FormatFieldValue walks the same variant to render it
 * as text.
 */
#include "framework/autocli/flag/types.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <limits>

#include <fmt/format.h>

namespace framework::autocli::flag {

namespace pb = ::google::protobuf;
using FD = pb::FieldDescriptor;

namespace {

errors::Error kindMismatch(const FD& f) {
  return errors::Newf("value of the wrong kind for field {} of type {}", f.name(), f.type_name());
}

// Sets (or appends) a copy of `from` on a message field. The copy is made
// from `from` itself when it is of the field's type (no factory lookup);
// the same type from another pool (a dynamic message beside a generated
// one) goes through its bytes.
void setMessage(pb::Message& msg, const pb::Reflection& r, const FD& f, const pb::Message& from) {
  if (f.is_repeated()) {
    AddMessageCopy(msg, r, f, from);
    return;
  }
  // Descriptors are unique within a pool, so comparing pointers tells whether both messages come
  // from the same one.
  if (from.GetDescriptor() == f.message_type()) {
    pb::Message* copy = from.New(msg.GetArena());
    copy->MergeFrom(from);
    // The copy was made on the request's arena, or on the heap when there is none. On the heap the
    // request takes ownership; on an arena the arena frees the copy, so the unchecked setter is
    // enough.
    msg.GetArena() == nullptr ? r.SetAllocatedMessage(&msg, copy, &f) : r.UnsafeArenaSetAllocatedMessage(&msg, copy, &f);
    return;
  }
  pb::Message& to = *r.MutableMessage(&msg, &f);
  to.Clear();
  // The partial calls let a message through whose required fields are not all set.
  to.ParsePartialFromString(from.SerializePartialAsString());
}

// One value, set (or, for a repeated field, appended) on the field.
errors::Error setOne(pb::Message& msg, const pb::Reflection& r, const FD& f, FieldValue& v) {
  const bool add = f.is_repeated();
  // The alternative held must match the field's type exactly: an int64_t is refused for an int32
  // or a string field. Only uint32 and enum fields take a second alternative. A case that finds no
  // match breaks out to the mismatch error at the end.
  switch (f.cpp_type()) {
    case FD::CPPTYPE_BOOL:
      if (const auto* b = std::get_if<bool>(&v.V)) {
        add ? r.AddBool(&msg, &f, *b) : r.SetBool(&msg, &f, *b);
        return {};
      }
      break;
    case FD::CPPTYPE_INT32:
      if (const auto* n = std::get_if<int32_t>(&v.V)) {
        add ? r.AddInt32(&msg, &f, *n) : r.SetInt32(&msg, &f, *n);
        return {};
      }
      break;
    case FD::CPPTYPE_INT64:
      if (const auto* n = std::get_if<int64_t>(&v.V)) {
        add ? r.AddInt64(&msg, &f, *n) : r.SetInt64(&msg, &f, *n);
        return {};
      }
      break;
    case FD::CPPTYPE_UINT32: {
      uint32_t n = 0;
      if (const auto* u = std::get_if<uint32_t>(&v.V)) {
        n = *u;
      } else if (const auto* w = std::get_if<uint64_t>(&v.V)) {
        // List items of 32-bit fields are read as 64-bit numbers; one that
        // does not fit is refused rather than stored cut.
        if (*w > std::numeric_limits<uint32_t>::max()) return errors::Newf("value {} out of range for {}", *w, f.name());
        n = static_cast<uint32_t>(*w);
      } else {
        break;
      }
      add ? r.AddUInt32(&msg, &f, n) : r.SetUInt32(&msg, &f, n);
      return {};
    }
    case FD::CPPTYPE_UINT64:
      if (const auto* n = std::get_if<uint64_t>(&v.V)) {
        add ? r.AddUInt64(&msg, &f, *n) : r.SetUInt64(&msg, &f, *n);
        return {};
      }
      break;
    case FD::CPPTYPE_ENUM: {
      int32_t n = 0;
      if (const auto* e = std::get_if<EnumNumber>(&v.V)) {
        n = e->Number;
      } else if (const auto* i = std::get_if<int32_t>(&v.V)) {
        n = *i;
      } else {
        break;
      }
      // The number is not looked up among the enum's values here; reflection accepts one the enum
      // does not define.
      add ? r.AddEnumValue(&msg, &f, n) : r.SetEnumValue(&msg, &f, n);
      return {};
    }
    case FD::CPPTYPE_STRING:
      if (auto* s = std::get_if<std::string>(&v.V)) {
        // The string is moved out, which is why the value comes in by non-const reference and is
        // spent afterwards.
        add ? r.AddString(&msg, &f, std::move(*s)) : r.SetString(&msg, &f, std::move(*s));
        return {};
      }
      break;
    case FD::CPPTYPE_MESSAGE:
      // A null message pointer counts as a mismatch, not as an absent value.
      if (const auto* m = std::get_if<FieldValue::Message>(&v.V); m != nullptr && *m) {
        setMessage(msg, r, f, **m);
        return {};
      }
      break;
    // Float and double fields end here, as FieldValue has no alternative for them.
    default:
      break;
  }
  return kindMismatch(f);
}

// Widens a map key to a FieldValue so that setOne can store keys and values alike; each key
// alternative is also one of FieldValue's.
FieldValue keyValue(const MapKey& k) {
  return std::visit([](const auto& v) { return FieldValue(v); }, k);
}

}  // namespace

errors::Result<FieldValue> Type::ParseOne(std::string_view text, const CtxRef& ctx, const Builder& builder) const {
  auto holder = NewValue(ctx, builder);
  if (auto err = holder->Set(text)) return errors::Fail(err);
  // The holder dies on return, so the result must own what it carries; messages do so through
  // their shared pointer.
  return holder->Get(FieldValue());
}

void AddMessageCopy(pb::Message& msg, const pb::Reflection& r, const FD& f, const pb::Message& from) {
  AddMessageCopy(msg, r, f, f.message_type(), from);
}

void AddMessageCopy(pb::Message& msg, const pb::Reflection& r, const FD& f, const pb::Descriptor* field_type,
                    const pb::Message& from) {
  if (from.GetDescriptor() == field_type) {
    pb::Message* copy = from.New(msg.GetArena());
    copy->MergeFrom(from);
    // The copy lives where the request does (its arena or the heap): no
    // ownership check to make.
    r.UnsafeArenaAddAllocatedMessage(&msg, &f, copy);
    return;
  }
  pb::Message& to = *r.AddMessage(&msg, &f);
  to.Clear();
  to.ParsePartialFromString(from.SerializePartialAsString());
}

errors::Error SetField(pb::Message& msg, const FD& f, const FieldValue& value) {
  // Setting moves strings out of the value, so a const one is copied first and the caller's stays
  // whole.
  FieldValue copy = value;
  return SetField(msg, f, std::move(copy));
}

errors::Error SetField(pb::Message& msg, const FD& f, FieldValue&& value) {
  return SetField(msg, *msg.GetReflection(), f, std::move(value));
}

errors::Error SetField(pb::Message& msg, const pb::Reflection& r, const FD& f, FieldValue&& value) {
  if (!value.Valid()) return {};
  // Maps are tested first because a map field also reports itself as repeated.
  if (f.is_map()) {
    auto* entries = std::get_if<MapValue>(&value.V);
    if (entries == nullptr) return kindMismatch(f);
    const FD& key = *f.message_type()->map_key();
    const FD& val = *f.message_type()->map_value();
    for (MapEntry& e : *entries) {
      // Reflection sees a map as a repeated field of entry messages with a key and a value. The
      // entry is added before it is filled, so a failure leaves it behind together with those
      // before it.
      pb::Message& entry = *r.AddMessage(&msg, &f);
      const pb::Reflection& er = *entry.GetReflection();
      FieldValue k = keyValue(e.Key);
      if (auto err = setOne(entry, er, key, k)) return err;
      if (auto err = setOne(entry, er, val, e.Value)) return err;
    }
    return {};
  }
  if (f.is_repeated()) {
    auto* items = std::get_if<ListValue>(&value.V);
    if (items == nullptr) return kindMismatch(f);
    // Items are appended after what the field already holds. Setting {4294967295, 4294967296} on a
    // uint32 field fails at the second item and leaves the first one in place.
    for (FieldValue& item : *items) {
      if (auto err = setOne(msg, r, f, item)) return err;
    }
    return {};
  }
  return setOne(msg, r, f, value);
}

FieldValue NewFieldValue(const FD& f) {
  // Same order as in SetField: a map field would otherwise get a list, which SetField then
  // refuses.
  if (f.is_map()) return MapValue{};
  if (f.is_repeated()) return ListValue{};
  return {};
}

namespace {

// Overloads for each alternative; the integers fall to the template, while bool and the others
// prefer their exact non-template match. Lists and maps recurse through FormatFieldValue, so
// nested values render the same way.
struct Visitor {
  std::string operator()(std::monostate) const { return "<nil>"; }
  std::string operator()(bool b) const { return b ? "true" : "false"; }
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(EnumNumber e) const { return std::to_string(e.Number); }
  std::string operator()(const FieldValue::Message& m) const { return m ? m->ShortDebugString() : "<nil>"; }
  std::string operator()(const ListValue& l) const {
    std::string out = "[";
    for (size_t i = 0; i < l.size(); ++i) out += (i ? " " : "") + FormatFieldValue(l[i]);
    return out + "]";
  }
  std::string operator()(const MapValue& m) const {
    std::string out = "map[";
    for (size_t i = 0; i < m.size(); ++i) {
      out += (i ? " " : "") + std::visit([](const auto& k) { return fmt::format("{}", k); }, m[i].Key) + ":" +
             FormatFieldValue(m[i].Value);
    }
    return out + "]";
  }
  template <typename N>
  std::string operator()(N n) const {
    return std::to_string(n);
  }
};

}  // namespace

std::string FormatFieldValue(const FieldValue& value) {
  return std::visit(Visitor{}, value.V);
}

}  // namespace framework::autocli::flag
