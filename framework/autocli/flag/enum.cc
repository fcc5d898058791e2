/*
 * Maps between the numbers of an enumeration and the names typed for them. The accepted names, the
 * shown value, the default and the help text are all derived by enumValueName, so a change there
 * moves them together. A value stores only the number, and descriptors are held by reference, so
 * they must outlive the types and values made here.
 */
#include "framework/autocli/flag/enum.h"

#include <google/protobuf/descriptor.h>

#include <map>

#include "framework/autocli/internal/naming.h"

namespace framework::autocli::flag {

namespace pb = ::google::protobuf;

namespace {

class enumValue final : public Value {
 public:
  explicit enumValue(const pb::EnumDescriptor& e) : enum_(e) {
    // If two names become equal after conversion, emplace keeps the one declared first.
    for (int i = 0; i < e.value_count(); ++i) valMap_.emplace(enumValueName(e, *e.value(i)), e.value(i));
  }
  errors::Error Set(std::string_view text) override {
    auto it = valMap_.find(text);
    if (it == valMap_.end()) {
      std::string names;
      // The map yields the names in alphabetical order, while Type lists them in declaration
      // order.
      for (const auto& [name, _] : valMap_) names += (names.empty() ? "" : ", ") + name;
      return errors::Newf("{} is not a valid value for enum {}. Valid values are: {}", text, enum_.full_name(), names);
    }
    value_ = it->second->number();
    return {};
  }
  errors::Result<FieldValue> Get(FieldValue) const override { return FieldValue(EnumNumber{value_}); }
  std::string String() const override {
    const pb::EnumValueDescriptor* v = enum_.FindValueByNumber(value_);
    // A number without a name is shown as digits, for instance the initial 0 of an enumeration
    // that declares no value 0.
    return v == nullptr ? std::to_string(value_) : enumValueName(enum_, *v);
  }
  std::string Type() const override {
    std::string names;
    for (int i = 0; i < enum_.value_count(); ++i) names += (i ? " | " : "") + enumValueName(enum_, *enum_.value(i));
    return enum_.name() + " (" + names + ")";
  }

 private:
  const pb::EnumDescriptor& enum_;
  int32_t value_ = 0;
  // std::less<> lets find take the string_view without building a string.
  std::map<std::string, const pb::EnumValueDescriptor*, std::less<>> valMap_;
};

class enumTypeImpl final : public flag::Type {
 public:
  explicit enumTypeImpl(const pb::EnumDescriptor& e) : enum_(e) {}
  std::string DefaultValue() const override {
    const pb::EnumValueDescriptor* v = enum_.FindValueByNumber(0);
    return v == nullptr ? "" : enumValueName(enum_, *v);
  }
  std::unique_ptr<Value> NewValue(const CtxRef&, const Builder&) const override {
    return std::make_unique<enumValue>(enum_);
  }

 private:
  const pb::EnumDescriptor& enum_;
};

}  // namespace

std::string enumValueName(const pb::EnumDescriptor& e, const pb::EnumValueDescriptor& v) {
  // BondStatus gives "BOND_STATUS_", so BOND_STATUS_UNBONDED is cut to UNBONDED and becomes
  // "unbonded"; a name without the prefix is converted whole.
  const std::string prefix = internal::ToDelimited(e.name(), '_', true) + "_";
  std::string_view name = v.name();
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return internal::ToDelimited(name, '-', false);
}

std::shared_ptr<const Type> enumType(const pb::EnumDescriptor& e) { return std::make_shared<enumTypeImpl>(e); }

}  // namespace framework::autocli::flag
