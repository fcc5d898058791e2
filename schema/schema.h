// The logical schema of a module's state: fields, enumeration types, state
// object types (one per collection), the module schema that holds them, and
// the updates a decoded store write becomes. Offered to indexers; nothing in
// the node reads it.
//
// Types are the sealed pair EnumType | StateObjectType (the Type variant);
// the module schema is the one TypeSet. Everything here is deterministic:
// types are visited in ascending byte order of their names and the JSON form
// is fixed (compact, members in declaration order).
#ifndef SCHEMA_SCHEMA_H_
#define SCHEMA_SCHEMA_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/core/bytes.h"
#include "schema/kind.h"
#include "schema/value.h"

namespace schema {

class TypeSet;

struct Field {
  std::string Name{};
  schema::Kind Kind{};
  bool Nullable = false;
  std::string ReferencedType{};

  errors::Error Validate(const TypeSet& types) const;
  // The representation only (no content checks of the kind); enum values
  // against their enum type.
  errors::Error ValidateValue(const Value& value, const TypeSet& types) const;
  friend bool operator==(const Field&, const Field&) = default;
};

struct EnumValueDefinition {
  std::string Name{};
  int32_t Value = 0;
  friend bool operator==(const EnumValueDefinition&, const EnumValueDefinition&) = default;
};

struct EnumType {
  std::string Name{};
  std::vector<EnumValueDefinition> Values{};
  Kind NumericKind{};  // 0 means Int32Kind

  const std::string& TypeName() const { return Name; }
  errors::Error Validate(const TypeSet& types) const;
  errors::Error ValidateValue(std::string_view value) const;
  Kind GetNumericKind() const { return NumericKind == InvalidKind ? Int32Kind : NumericKind; }
  friend bool operator==(const EnumType&, const EnumType&) = default;
};

struct StateObjectUpdate;

struct StateObjectType {
  std::string Name{};
  std::vector<Field> KeyFields{};
  std::vector<Field> ValueFields{};
  bool RetainDeletions = false;

  const std::string& TypeName() const { return Name; }
  errors::Error Validate(const TypeSet& types) const;
  errors::Error ValidateObjectUpdate(const StateObjectUpdate& update, const TypeSet& types) const;
  friend bool operator==(const StateObjectType&, const StateObjectType&) = default;
};

using Type = std::variant<EnumType, StateObjectType>;
const std::string& TypeName(const Type& t);
errors::Error ValidateType(const Type& t, const TypeSet& types);

// A set of types; implemented only by ModuleSchema.
class TypeSet {
 public:
  virtual ~TypeSet() = default;
  // fn is called in ascending name order until it returns false.
  virtual void AllTypes(const std::function<bool(const Type&)>& fn) const = 0;
  virtual void EnumTypes(const std::function<bool(const EnumType&)>& fn) const = 0;
  virtual const EnumType* LookupEnumType(std::string_view name) const = 0;
  virtual const StateObjectType* LookupStateObjectType(std::string_view name) const = 0;
  virtual const Type* LookupType(std::string_view name) const = 0;
  virtual void StateObjectTypes(const std::function<bool(const StateObjectType&)>& fn) const = 0;

 private:
  friend class ModuleSchema;
  TypeSet() = default;
};

class ModuleSchema final : public TypeSet {
 public:
  ModuleSchema() = default;
  ModuleSchema(const ModuleSchema& o) : TypeSet(), types_(o.types_) {}
  ModuleSchema& operator=(const ModuleSchema& o) {
    types_ = o.types_;
    return *this;
  }

  // Every type against the schema itself; the first error.
  errors::Error Validate() const;
  errors::Error ValidateObjectUpdate(const StateObjectUpdate& update) const;

  void AllTypes(const std::function<bool(const Type&)>& fn) const override;
  void EnumTypes(const std::function<bool(const EnumType&)>& fn) const override;
  const EnumType* LookupEnumType(std::string_view name) const override;
  const StateObjectType* LookupStateObjectType(std::string_view name) const override;
  const Type* LookupType(std::string_view name) const override;
  void StateObjectTypes(const std::function<bool(const StateObjectType&)>& fn) const override;

  // {"object_types":[...],"enum_types":[...]}, each in name order, an empty
  // sort written as null.
  errors::Result<std::string> MarshalJSON() const;
  // Reads the record, binds object types then enum types by name (a later
  // one replacing an earlier), keeps the new map and validates it.
  errors::Error UnmarshalJSON(std::string_view json);

 private:
  friend errors::Result<ModuleSchema> CompileModuleSchema(const std::vector<Type>& types);
  std::map<std::string, Type, std::less<>> types_;
};

// Binds the types by name ("duplicate type %q" for a name seen twice), then
// validates the schema.
errors::Result<ModuleSchema> CompileModuleSchema(const std::vector<Type>& types);

// One field: the value itself; several: a ValueList in field order.
errors::Error ValidateObjectKey(const std::vector<Field>& keyFields, const Value& value, const TypeSet& types);
// As ValidateObjectKey, or a ValueUpdates naming some of the fields.
errors::Error ValidateObjectValue(const std::vector<Field>& valueFields, const Value& value, const TypeSet& types);

struct StateObjectUpdate {
  std::string TypeName{};
  schema::Value Key{};
  schema::Value Value{};  // not read for a deletion
  bool Delete = false;
  friend bool operator==(const StateObjectUpdate&, const StateObjectUpdate&) = default;
};

// One raw write of a module store: the full store key.
struct KeyValueUpdate {
  framework::core::Bytes Key{};
  framework::core::Bytes Value{};
  bool Remove = false;
};

// A decoder's answer: the updates it could make, and the error that stopped
// it (absent on success). A failed decode still yields the partial update.
struct DecodeResult {
  std::vector<StateObjectUpdate> updates;
  errors::Error err;
};
using KVDecoderFn = std::function<DecodeResult(const KeyValueUpdate&)>;

struct ModuleCodec {
  ModuleSchema Schema;
  KVDecoderFn KVDecoder;
};

}  // namespace schema

#endif  // SCHEMA_SCHEMA_H_
