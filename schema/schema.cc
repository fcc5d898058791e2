/*
 * Checks module schemas and the values written under them, and converts schemas to and from JSON.
 * Validation runs from the schema down through each type to its fields, passing the schema along
 * as the TypeSet so that enum fields can resolve their referenced type by name. Checking an update
 * takes the same route: find the object type by name, then match the key, and for a write the
 * value, against its field lists. Compiling and JSON reading both fill the name-keyed type map
 * first and validate afterwards, because references are looked up in that map. Failures come back
 * as error values, and the first one found ends the work.
 */
#include "schema/schema.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <set>

#include "framework/codec/json_value.h"
#include "framework/core/json.h"

namespace schema {

namespace {

std::string QuotedKind(Kind k) { return Quote(k.String()); }

// "%q" of a whole value definition: its name quoted and its number.
std::string EnumValueText(const EnumValueDefinition& v) {
  // Doubled braces print as single ones, so a value named on with number 1 reads {Name:"on"
  // Value:1}.
  return fmt::format("{{Name:{} Value:{}}}", Quote(v.Name), v.Value);
}

// The callers put the cause's message into the text as well, so the outer error reads in full by
// itself while the cause stays attached to it.
errors::Error WrapText(std::string text, const errors::Error& cause) { return errors::WithCause(std::move(text), cause); }

}  // namespace

// Depends on the other types only for enum fields, whose referenced name must resolve to an enum
// in the given set. An object type of that name counts as not found.
errors::Error Field::Validate(const TypeSet& types) const {
  if (Name.empty()) return errors::New("field name cannot be empty, might be missing the named key codec");
  if (!ValidateName(Name)) return errors::Newf("invalid field name {}", Quote(Name));
  if (auto err = Kind.Validate()) {
    return WrapText(fmt::format("invalid field kind for {}: {}", Quote(Name), err.Message()), err);
  }
  // The reference and the kind must agree both ways: an enum field needs a referenced type, and a
  // field of another kind must leave it empty.
  if (Kind == EnumKind) {
    if (ReferencedType.empty()) return errors::Newf("enum field {} must have a referenced type", Quote(Name));
    if (!types.LookupEnumType(ReferencedType)) {
      return errors::Newf("can't find enum type {} referenced by field {}", Quote(ReferencedType), Quote(Name));
    }
  } else if (!ReferencedType.empty()) {
    return errors::Newf("field {} with kind {} cannot have a referenced type", Quote(Name), QuotedKind(Kind));
  }
  return {};
}

// Null is settled before the kind is looked at, so a nullable field accepts it whatever its kind,
// and a null enum value never reaches the enum lookup.
errors::Error Field::ValidateValue(const Value& value, const TypeSet& types) const {
  if (value.IsNull()) {
    if (Nullable) return {};
    return errors::Newf("field {} cannot be null", Quote(Name));
  }
  // Must come before the enum branch: it establishes that an enum value is held as std::string,
  // which the unchecked dereference of Get<std::string>() below relies on.
  if (auto err = Kind.ValidateValueType(value)) {
    return WrapText(fmt::format("invalid value for field {}: {}", Quote(Name), err.Message()), err);
  }
  if (Kind == EnumKind) {
    const EnumType* e = types.LookupEnumType(ReferencedType);
    // Reached when the field is checked against a set that lacks its enum, for instance if
    // Validate was not run with the same set.
    if (!e) return errors::Newf("enum field {} references unknown type {}", Quote(Name), Quote(ReferencedType));
    if (auto err = e->ValidateValue(*value.Get<std::string>())) {
      return WrapText(fmt::format("invalid value for enum field {}: {}", Quote(Name), err.Message()), err);
    }
  }
  return {};
}

// Requires at least one value, with names and numbers both unique, and each number within the
// range of the numeric kind. The type set is not used, since an enum refers to no other type.
errors::Error EnumType::Validate(const TypeSet&) const {
  if (!ValidateName(Name)) return errors::Newf("invalid enum definition name {}", Quote(Name));
  if (Values.empty()) return errors::New("enum definition values cannot be empty");
  // The views point into the strings of Values, which stay unchanged for the length of this call.
  std::set<std::string_view> names;
  std::set<int32_t> numbers;
  // An unset kind becomes Int32Kind here, so the chain below needs no case for InvalidKind.
  const Kind kind = GetNumericKind();
  for (size_t i = 0; i < Values.size(); ++i) {
    const auto& v = Values[i];
    if (!ValidateName(v.Name)) {
      return errors::Newf("invalid enum definition value {} at index {} for enum {}", EnumValueText(v), i, Name);
    }
    if (!names.insert(v.Name).second) return errors::Newf("duplicate enum value name {} for enum {}", Quote(v.Name), Name);
    if (!numbers.insert(v.Value).second) return errors::Newf("duplicate enum numeric value {} for enum {}", v.Value, Name);
    // Bounds are 64-bit so that they compare with the 32-bit number without sign trouble. Under
    // Uint8Kind, 255 passes while 256 and -1 are refused.
    int64_t lo, hi;
    std::string_view kindName;
    if (kind == Int8Kind) {
      lo = -128, hi = 127, kindName = "Int8Kind";
    } else if (kind == Uint8Kind) {
      lo = 0, hi = 255, kindName = "Uint8Kind";
    } else if (kind == Int16Kind) {
      lo = -32768, hi = 32767, kindName = "Int16Kind";
    } else if (kind == Uint16Kind) {
      lo = 0, hi = 65535, kindName = "Uint16Kind";
    } else if (kind == Int32Kind) {
      // The number is stored as int32_t and cannot be out of range. Skipping ahead also avoids
      // reading lo and hi, which this branch leaves unset.
      continue;
    } else {
      // The kind is tested inside the loop, which is enough because an empty value list was
      // refused above. With the first value, a bad name is reported before a bad kind.
      return errors::Newf("invalid numeric kind {} for enum {}", kind.String(), Name);
    }
    if (v.Value < lo || v.Value > hi) {
      return errors::Newf("enum value {} for enum {} is out of range for {}", Quote(v.Name), Name, kindName);
    }
  }
  return {};
}

// A linear search by exact, case-sensitive name; the numbers play no part, as enum values travel
// as names.
errors::Error EnumType::ValidateValue(std::string_view value) const {
  for (const auto& v : Values) {
    if (v.Name == value) return {};
  }
  return errors::Newf("value {} is not a valid enum value for {}", Quote(value), Name);
}

errors::Error StateObjectType::Validate(const TypeSet& types) const {
  if (!ValidateName(Name)) return errors::Newf("invalid object type name {}", Quote(Name));
  // Shared by both loops, so a value field can repeat neither another value field's name nor a key
  // field's name.
  std::set<std::string_view> seen;
  for (const auto& f : KeyFields) {
    if (auto err = f.Validate(types)) {
      return WrapText(fmt::format("invalid key field {} in type {}: {}", Quote(f.Name), Quote(Name), err.Message()),
                      err);
    }
    // Keys are held to more than values: a float32, float64 or json field passes its own
    // validation but is refused here, and so is a nullable one.
    if (!f.Kind.ValidKeyKind()) {
      return errors::Newf("key field {} of kind {} uses an invalid key field kind", Quote(f.Name), QuotedKind(f.Kind));
    }
    if (f.Nullable) return errors::Newf("key field {} cannot be nullable", Quote(f.Name));
    if (!seen.insert(f.Name).second) {
      return errors::Newf("duplicate key field name {} for stateObjectType: {}", Quote(f.Name), Name);
    }
  }
  for (const auto& f : ValueFields) {
    if (auto err = f.Validate(types)) {
      return WrapText(fmt::format("invalid value field {}: {}", Quote(f.Name), err.Message()), err);
    }
    if (!seen.insert(f.Name).second) {
      return errors::Newf("duplicate field name {} for stateObjectType: {}", Quote(f.Name), Name);
    }
  }
  // One of the two lists may be empty. A type with only value fields has no key to tell objects
  // apart, and one with only key fields records presence.
  if (KeyFields.empty() && ValueFields.empty()) return errors::Newf("object type {} has no key or value fields", Quote(Name));
  return {};
}

errors::Error StateObjectType::ValidateObjectUpdate(const StateObjectUpdate& update, const TypeSet& types) const {
  if (update.TypeName != Name) {
    return errors::Newf("object type name {} does not match update type name {}", Quote(Name), Quote(update.TypeName));
  }
  if (auto err = ValidateObjectKey(KeyFields, update.Key, types)) {
    return WrapText(fmt::format("invalid key for object type {}: {}", Quote(update.TypeName), err.Message()), err);
  }
  // A deletion needs a matching type name and a valid key, nothing more; whatever the update holds
  // as its value is ignored.
  if (update.Delete) return {};
  return ValidateObjectValue(ValueFields, update.Value, types);
}

namespace {

// The expected shape follows the number of fields. With none, the value is accepted unread; with
// one, it is the bare value, not a list of one; with two or more, it must be a ValueList of
// exactly that length, matched by position. For three fields, a list of two is refused before its
// items are checked.
errors::Error ValidateFieldsValue(const std::vector<Field>& fields, const Value& value, const TypeSet& types) {
  if (fields.empty()) return {};
  if (fields.size() == 1) return fields[0].ValidateValue(value, types);
  const ValueList* list = value.Get<ValueList>();
  if (!list) return errors::Newf("expected slice of values for key fields, got {}", value.TypeName());
  if (list->size() != fields.size()) {
    return errors::Newf("expected {} key fields, got {} values", fields.size(), list->size());
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (auto err = fields[i].ValidateValue((*list)[i], types)) return err;
  }
  return {};
}

}  // namespace

errors::Error ValidateObjectKey(const std::vector<Field>& keyFields, const Value& value, const TypeSet& types) {
  return ValidateFieldsValue(keyFields, value, types);
}

// A value that is not a ValueUpdates takes the positional route used for keys. Updates are matched
// by field name instead and may leave fields out.
errors::Error ValidateObjectValue(const std::vector<Field>& valueFields, const Value& value, const TypeSet& types) {
  const auto* updates = value.Get<std::shared_ptr<const ValueUpdates>>();
  if (!updates) return ValidateFieldsValue(valueFields, value, types);
  // Gathering the updates first lets them arrive in any order. A name given twice keeps its last
  // value, so an earlier one is not checked.
  std::map<std::string, Value, std::less<>> collected;
  // The value may hold a null pointer to updates; that counts as an empty set of changes and
  // passes.
  if (*updates) {
    auto err = (*updates)->Iterate([&](std::string_view name, const Value& v) {
      collected.insert_or_assign(std::string(name), v);
      return true;
    });
    if (err) return err;
  }
  for (const auto& f : valueFields) {
    auto it = collected.find(f.Name);
    // A field that is not named is simply unchanged, so even a non-nullable one may be absent.
    if (it == collected.end()) continue;
    if (auto err = f.ValidateValue(it->second, types)) return err;
    // Checked names are removed, so what remains matches no field. With fields a and b and updates
    // for a and c, a is checked and erased, b is skipped, and c is left to be reported.
    collected.erase(it);
  }
  if (!collected.empty()) {
    std::string text = "map[";
    bool first = true;
    // The map is sorted, which keeps the message the same whatever order the updates came in.
    for (const auto& [name, v] : collected) {
      if (!first) text += ' ';
      first = false;
      text += name + ":" + v.String();
    }
    return errors::Newf("unexpected values in ValueUpdates: {}]", text);
  }
  return {};
}

const std::string& TypeName(const Type& t) {
  // The explicit reference return type matters: without it the lambda would return a copy, and the
  // function a reference to a destroyed temporary. The result lives as long as the variant.
  return std::visit([](const auto& x) -> const std::string& { return x.TypeName(); }, t);
}

errors::Error ValidateType(const Type& t, const TypeSet& types) {
  return std::visit([&](const auto& x) { return x.Validate(types); }, t);
}

errors::Error ModuleSchema::Validate() const {
  for (const auto& [name, t] : types_) {
    if (auto err = ValidateType(t, *this)) return err;
  }
  return {};
}

// An update can only target an object type; naming an enum type gives a different error from
// naming an unknown type.
errors::Error ModuleSchema::ValidateObjectUpdate(const StateObjectUpdate& update) const {
  const Type* t = LookupType(update.TypeName);
  if (!t) return errors::Newf("object type {} not found in module schema", Quote(update.TypeName));
  const auto* obj = std::get_if<StateObjectType>(t);
  if (!obj) return errors::Newf("type {} is not an object type", Quote(update.TypeName));
  return obj->ValidateObjectUpdate(update, *this);
}

void ModuleSchema::AllTypes(const std::function<bool(const Type&)>& fn) const {
  for (const auto& [name, t] : types_) {
    if (!fn(t)) return;
  }
}

void ModuleSchema::EnumTypes(const std::function<bool(const EnumType&)>& fn) const {
  for (const auto& [name, t] : types_) {
    // Types of the other sort are passed over without calling fn, so only fn returning false on an
    // enum ends the walk early.
    if (const auto* e = std::get_if<EnumType>(&t); e && !fn(*e)) return;
  }
}

void ModuleSchema::StateObjectTypes(const std::function<bool(const StateObjectType&)>& fn) const {
  for (const auto& [name, t] : types_) {
    if (const auto* o = std::get_if<StateObjectType>(&t); o && !fn(*o)) return;
  }
}

// The pointer refers into the map, so it must not be kept once the schema is assigned to, read
// again from JSON or destroyed. The map's transparent comparator allows the search without
// building a std::string.
const Type* ModuleSchema::LookupType(std::string_view name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : &it->second;
}

const EnumType* ModuleSchema::LookupEnumType(std::string_view name) const {
  const Type* t = LookupType(name);
  return t ? std::get_if<EnumType>(t) : nullptr;
}

const StateObjectType* ModuleSchema::LookupStateObjectType(std::string_view name) const {
  const Type* t = LookupType(name);
  return t ? std::get_if<StateObjectType>(t) : nullptr;
}

errors::Result<ModuleSchema> CompileModuleSchema(const std::vector<Type>& types) {
  ModuleSchema s;
  for (const auto& t : types) {
    // Enum and object types share one set of names, so an enum and an object type with the same
    // name also collide.
    if (!s.types_.emplace(TypeName(t), t).second) return errors::Fail(errors::Newf("duplicate type {}", Quote(TypeName(t))));
  }
  // Waits until all types are in, so an object type may come before the enum it refers to.
  if (auto err = s.Validate()) return errors::Fail(err);
  return s;
}

// JSON form.

namespace {

using framework::codec::JSONValue;

errors::Error FieldJSON(std::string& out, const Field& f) {
  // Fails for an invalid kind before anything of this field is written. Text already added by the
  // callers is dropped with the whole output in ModuleSchema::MarshalJSON.
  auto kind = f.Kind.MarshalJSON();
  if (!kind) return kind.error();
  out += "{\"name\":" + framework::core::QuoteJSONString(f.Name) + ",\"kind\":" + *kind;
  if (f.Nullable) out += ",\"nullable\":true";
  if (!f.ReferencedType.empty()) out += ",\"referenced_type\":" + framework::core::QuoteJSONString(f.ReferencedType);
  out += "}";
  return {};
}

errors::Error FieldsJSON(std::string& out, std::string_view key, const std::vector<Field>& fields) {
  // An empty list leaves the member out altogether. The leading comma is right because the caller
  // has already written the name member.
  if (fields.empty()) return {};
  out += ",\"";
  out += key;
  out += "\":[";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ",";
    if (auto err = FieldJSON(out, fields[i])) return err;
  }
  out += "]";
  return {};
}

errors::Error ObjectTypeJSON(std::string& out, const StateObjectType& t) {
  out += "{\"name\":" + framework::core::QuoteJSONString(t.Name);
  if (auto err = FieldsJSON(out, "key_fields", t.KeyFields)) return err;
  if (auto err = FieldsJSON(out, "value_fields", t.ValueFields)) return err;
  if (t.RetainDeletions) out += ",\"retain_deletions\":true";
  out += "}";
  return {};
}

errors::Error EnumTypeJSON(std::string& out, const EnumType& t) {
  out += "{";
  if (!t.Name.empty()) out += "\"name\":" + framework::core::QuoteJSONString(t.Name) + ",";
  out += "\"values\":";
  if (t.Values.empty()) {
    out += "null";
  } else {
    out += "[";
    for (size_t i = 0; i < t.Values.size(); ++i) {
      if (i) out += ",";
      out += fmt::format("{{\"name\":{},\"value\":{}}}", framework::core::QuoteJSONString(t.Values[i].Name),
                         t.Values[i].Value);
    }
    out += "]";
  }
  // Writes the stored kind, not GetNumericKind(): an unset kind stays absent and an explicit
  // Int32Kind is kept, so reading the text back gives an equal type.
  if (t.NumericKind != InvalidKind) {
    auto kind = t.NumericKind.MarshalJSON();
    if (!kind) return kind.error();
    out += ",\"numeric_kind\":" + *kind;
  }
  out += "}";
  return {};
}

errors::Error Expect(const JSONValue& v, JSONValue::Kind kind, std::string_view what) {
  if (v.kind == kind) return {};
  return errors::Newf("schema JSON: {} has the wrong JSON type: {}", what, v.raw);
}

errors::Result<std::string> ReadString(const JSONValue& v, std::string_view what) {
  // A null reads as the empty string, the same result as an absent member.
  if (v.kind == JSONValue::Kind::kNull) return std::string();
  if (auto err = Expect(v, JSONValue::Kind::kString, what)) return errors::Fail(err);
  return v.text;
}

// Hands over the raw JSON, since Kind::UnmarshalJSON expects the quoted string. Null gives
// InvalidKind, which validation refuses for a field but takes as Int32Kind for an enum.
errors::Result<Kind> ReadKind(const JSONValue& v) {
  Kind k;
  if (v.kind == JSONValue::Kind::kNull) return k;
  if (auto err = k.UnmarshalJSON(v.raw)) return errors::Fail(err);
  return k;
}

// A null pointer stands for an absent member and, like a JSON null, yields no fields. Members
// missing from a field keep their defaults; whether the result makes sense is left to the later
// validation.
errors::Result<std::vector<Field>> ReadFields(const JSONValue* v, std::string_view what) {
  std::vector<Field> out;
  if (!v || v->kind == JSONValue::Kind::kNull) return out;
  if (auto err = Expect(*v, JSONValue::Kind::kArray, what)) return errors::Fail(err);
  for (const auto& item : v->items) {
    if (auto err = Expect(item, JSONValue::Kind::kObject, "a field")) return errors::Fail(err);
    Field f;
    if (const auto* m = item.Find("name")) {
      auto s = ReadString(*m, "a field name");
      if (!s) return errors::Fail(s.error());
      f.Name = *s;
    }
    if (const auto* m = item.Find("kind")) {
      auto k = ReadKind(*m);
      if (!k) return errors::Fail(k.error());
      f.Kind = *k;
    }
    if (const auto* m = item.Find("nullable"); m && m->kind != JSONValue::Kind::kNull) {
      if (auto err = Expect(*m, JSONValue::Kind::kBool, "nullable")) return errors::Fail(err);
      f.Nullable = m->boolean;
    }
    if (const auto* m = item.Find("referenced_type")) {
      auto s = ReadString(*m, "a referenced type");
      if (!s) return errors::Fail(s.error());
      f.ReferencedType = *s;
    }
    out.push_back(std::move(f));
  }
  return out;
}

errors::Result<int32_t> ReadInt32(const JSONValue& v) {
  if (auto err = Expect(v, JSONValue::Kind::kNumber, "an enum value number")) return errors::Fail(err);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
  // The whole text must be consumed, so 1.5 and 1e3 are refused. Parsing into 64 bits lets
  // 2147483648 be read and then turned down by the limit check; numbers too large even for that
  // set ec.
  if (ec != std::errc() || end != v.text.data() + v.text.size() || n < std::numeric_limits<int32_t>::min() ||
      n > std::numeric_limits<int32_t>::max()) {
    return errors::Fail(errors::Newf("schema JSON: enum value number {} is not a 32-bit integer", v.text));
  }
  return static_cast<int32_t>(n);
}

}  // namespace

errors::Result<std::string> ModuleSchema::MarshalJSON() const {
  std::string out = "{\"object_types\":";
  size_t n = 0;
  errors::Error err;
  StateObjectTypes([&](const StateObjectType& t) {
    // The counter picks the separator: the first type opens the array and later ones add a comma.
    // If it is still 0 after the walk, no bracket was opened and null is written.
    out += n++ ? "," : "[";
    err = ObjectTypeJSON(out, t);
    // Stops the walk at the first failure, so a later success cannot overwrite err.
    return !err;
  });
  if (err) return errors::Fail(err);
  out += n ? "]" : "null";
  out += ",\"enum_types\":";
  n = 0;
  EnumTypes([&](const EnumType& t) {
    out += n++ ? "," : "[";
    err = EnumTypeJSON(out, t);
    return !err;
  });
  if (err) return errors::Fail(err);
  out += n ? "]" : "null";
  out += "}";
  return out;
}

errors::Error ModuleSchema::UnmarshalJSON(std::string_view json) {
  auto doc = framework::codec::ParseJSON(json);
  if (!doc) return doc.error();
  if (auto err = Expect(*doc, JSONValue::Kind::kObject, "the module schema")) return err;
  // Built apart from types_, so a parse or type error on the way leaves the schema as it was.
  std::map<std::string, Type, std::less<>> types;
  if (const auto* objs = doc->Find("object_types"); objs && objs->kind != JSONValue::Kind::kNull) {
    if (auto err = Expect(*objs, JSONValue::Kind::kArray, "object_types")) return err;
    for (const auto& item : objs->items) {
      if (auto err = Expect(item, JSONValue::Kind::kObject, "an object type")) return err;
      StateObjectType t;
      if (const auto* m = item.Find("name")) {
        auto s = ReadString(*m, "an object type name");
        if (!s) return s.error();
        t.Name = *s;
      }
      auto keys = ReadFields(item.Find("key_fields"), "key_fields");
      if (!keys) return keys.error();
      t.KeyFields = std::move(*keys);
      auto values = ReadFields(item.Find("value_fields"), "value_fields");
      if (!values) return values.error();
      t.ValueFields = std::move(*values);
      if (const auto* m = item.Find("retain_deletions"); m && m->kind != JSONValue::Kind::kNull) {
        if (auto err = Expect(*m, JSONValue::Kind::kBool, "retain_deletions")) return err;
        t.RetainDeletions = m->boolean;
      }
      // Copied first because t is moved from in the same call that needs its name.
      std::string name = t.Name;
      types.insert_or_assign(std::move(name), Type(std::move(t)));
    }
  }
  if (const auto* enums = doc->Find("enum_types"); enums && enums->kind != JSONValue::Kind::kNull) {
    if (auto err = Expect(*enums, JSONValue::Kind::kArray, "enum_types")) return err;
    for (const auto& item : enums->items) {
      if (auto err = Expect(item, JSONValue::Kind::kObject, "an enum type")) return err;
      EnumType t;
      if (const auto* m = item.Find("name")) {
        auto s = ReadString(*m, "an enum type name");
        if (!s) return s.error();
        t.Name = *s;
      }
      if (const auto* vs = item.Find("values"); vs && vs->kind != JSONValue::Kind::kNull) {
        if (auto err = Expect(*vs, JSONValue::Kind::kArray, "values")) return err;
        for (const auto& v : vs->items) {
          if (auto err = Expect(v, JSONValue::Kind::kObject, "an enum value")) return err;
          EnumValueDefinition d;
          if (const auto* m = v.Find("name")) {
            auto s = ReadString(*m, "an enum value name");
            if (!s) return s.error();
            d.Name = *s;
          }
          if (const auto* m = v.Find("value"); m && m->kind != JSONValue::Kind::kNull) {
            auto n = ReadInt32(*m);
            if (!n) return n.error();
            d.Value = *n;
          }
          t.Values.push_back(std::move(d));
        }
      }
      if (const auto* m = item.Find("numeric_kind")) {
        auto k = ReadKind(*m);
        if (!k) return k.error();
        t.NumericKind = *k;
      }
      std::string name = t.Name;
      types.insert_or_assign(std::move(name), Type(std::move(t)));
    }
  }
  // Must precede Validate, which resolves enum references through types_. If validation then
  // fails, the schema still holds the newly read types.
  types_ = std::move(types);
  return Validate();
}

}  // namespace schema
