/*
 * Implements repeated and map flags, which gather values over several occurrences and deliver them
 * together. Scalar lists use listValue, with listTraits supplying the splitting and parsing; other
 * elements wrap an element type in compositeListValue or compositeMapValue. Set adds to what is
 * held, Get or SetOn delivers a copy so that the holder keeps its values, and Reset empties it.
 * Composite holders refer to the Builder without owning it, so it must outlive them.
 */
#include "framework/autocli/flag/list.h"

#include <map>

#include "framework/autocli/flag/maps/maps.h"

namespace framework::autocli::flag {

namespace {

using FD = google::protobuf::FieldDescriptor;

// Splits an occurrence into items.
using ItemsFn = errors::Result<std::vector<std::string>> (*)(std::string_view);

// Empty items are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty item.
// Whether these are allowed is left to the item parser.
errors::Result<std::vector<std::string>> splitComma(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Quotes are removed before the CSV split, so they cannot shield a comma, and white space is
// trimmed after it: "true", 'false' is split as true, false and the blank before false then goes.
errors::Result<std::vector<std::string>> boolItems(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c != '"' && c != '\'' && c != '`') s += c;
  }
  auto items = maps::ReadCSV(s);
  if (!items) return items;
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  for (std::string& item : *items) {
    const size_t b = item.find_first_not_of(kSpace);
    // For " true " b is 1 and the last non-space is at 4, so 4 characters are taken; an item of
    // white space alone becomes empty.
    item = b == std::string::npos ? "" : item.substr(b, item.find_last_not_of(kSpace) - b + 1);
  }
  return items;
}

// What differs between element types: the help type, the item parser and the way an occurrence is
// split. The general template has no body, so listValue of a type without a specialization does
// not compile.
template <typename T>
struct listTraits;
template <>
struct listTraits<int64_t> {
  static constexpr const char* kType = "int64Slice";
  static errors::Result<int64_t> parse(std::string_view s) { return cli::ParseIntText(s, 64); }
  static constexpr ItemsFn items = splitComma;
};
template <>
struct listTraits<int32_t> {
  static constexpr const char* kType = "int32Slice";
  static errors::Result<int32_t> parse(std::string_view s) {
    auto v = cli::ParseIntText(s, 32);
    if (!v) return errors::Fail(v.error());
    // The cast relies on the 32 passed above to keep the value in range.
    return static_cast<int32_t>(*v);
  }
  static constexpr ItemsFn items = splitComma;
};
template <>
struct listTraits<uint64_t> {
  static constexpr const char* kType = "uintSlice";
  static errors::Result<uint64_t> parse(std::string_view s) { return maps::ParseDecimalUint(s, 64); }
  static constexpr ItemsFn items = splitComma;
};
template <>
struct listTraits<bool> {
  static constexpr const char* kType = "boolSlice";
  static errors::Result<bool> parse(std::string_view s) { return maps::ParseBool(s); }
  static constexpr ItemsFn items = boolItems;
};
template <>
struct listTraits<std::string> {
  static constexpr const char* kType = "stringSlice";
  static errors::Result<std::string> parse(std::string_view s) { return std::string(s); }
  static constexpr ItemsFn items = maps::ReadCSV;
};

// The parser's list flag and its delivery in one: items collected by the
// parser, appended to the field's new list by Get.
template <typename T>
class listValue final : public Value, public Resettable {
 public:
  void Reset() override {
    array_.clear();
    changed_ = false;
  }
  errors::Error Set(std::string_view text) override {
    auto items = listTraits<T>::items(text);
    if (!items) return items.error();
    // Items are parsed into a separate list first, so "1,x" fails without adding the 1.
    std::vector<T> parsed;
    parsed.reserve(items->size());
    for (const std::string& item : *items) {
      auto v = listTraits<T>::parse(item);
      if (!v) return v.error();
      parsed.push_back(std::move(*v));
    }
    // The first occurrence can be moved in, as array_ is still empty; later ones are appended, so
    // "1,2" and then "3" hold 1, 2, 3.
    if (!changed_) {
      array_ = std::move(parsed);
    } else {
      array_.insert(array_.end(), parsed.begin(), parsed.end());
    }
    changed_ = true;
    return {};
  }
  std::string String() const override {
    std::string out = "[";
    for (size_t i = 0; i < array_.size(); ++i) {
      if (i) out += ',';
      // Strings are joined without quoting, so one item "a,b" looks like two. Bools need their own
      // branch because std::to_string would show them as 1 and 0.
      if constexpr (std::is_same_v<T, std::string>) {
        out += array_[i];
      } else if constexpr (std::is_same_v<T, bool>) {
        out += array_[i] ? "true" : "false";
      } else {
        out += std::to_string(array_[i]);
      }
    }
    return out + "]";
  }
  std::string Type() const override { return listTraits<T>::kType; }
  errors::Result<FieldValue> Get(FieldValue fresh) const override {
    ListValue out;
    // Items go after those already in the list passed in; if fresh holds no list, a new one is
    // started.
    if (auto* l = std::get_if<ListValue>(&fresh.V)) out = std::move(*l);
    out.reserve(out.size() + array_.size());
    for (const T& v : array_) out.emplace_back(v);
    return FieldValue(std::move(out));
  }

 private:
  std::vector<T> array_;
  bool changed_ = false;
};

// Adds a flag that owns the value and returns a pointer for reading it later. That pointer aliases
// an empty shared_ptr, so it never deletes the holder and must not be used once the flag set is
// gone.
std::shared_ptr<const HasValue> registerList(cli::FlagSet& fs, std::unique_ptr<Value> value, const std::string& name,
                                             const std::string& shorthand, const std::string& usage) {
  // Null means that the kind has no simple list; no flag is added and the caller gets null too.
  if (!value) return nullptr;
  // Taken before the move below empties value; the object itself stays at the same address.
  const HasValue* holder = value.get();
  auto f = std::make_unique<cli::Flag>();
  f->Name = name;
  f->Shorthand = shorthand;
  f->Usage = usage;
  f->Value = std::move(value);
  fs.Add(std::move(f));
  // The flag set owns the holder and outlives the binding.
  return std::shared_ptr<const HasValue>(std::shared_ptr<const HasValue>(), holder);
}

// Each occurrence is one element: the whole text goes to the element type, which decides what a
// comma means.
class compositeListValue final : public Value, public Resettable, public SetsField {
 public:
  void Reset() override { values_.clear(); }
  compositeListValue(std::shared_ptr<const flag::Type> simple, CtxRef ctx, const Builder& opts)
      : simpleType_(std::move(simple)), ctx_(std::move(ctx)), opts_(opts) {}

  errors::Error Set(std::string_view text) override {
    auto v = simpleType_->ParseOne(text, ctx_, opts_);
    if (!v) return v.error();
    // A parse can succeed without producing a value; such a result is dropped.
    if (v->Valid()) values_.push_back(std::move(*v));
    return {};
  }
  errors::Result<FieldValue> Get(FieldValue fresh) const override {
    ListValue out;
    if (auto* l = std::get_if<ListValue>(&fresh.V)) out = std::move(*l);
    out.reserve(out.size() + values_.size());
    out.insert(out.end(), values_.begin(), values_.end());
    return FieldValue(std::move(out));
  }
  errors::Error SetOn(google::protobuf::Message& msg, const google::protobuf::Reflection& r,
                      const FD& f) const override {
    // Message items (coins) are copied straight into the field; any other
    // list goes the general way. What the field is gets looked up once: the
    // descriptor's lazy type lookups cost more than the copy.
    if (&f != checkedField_) {
      // Protobuf represents a map field as a repeated message as well, so maps have to be ruled
      // out explicitly.
      messageField_ = f.is_repeated() && !f.is_map() && f.cpp_type() == FD::CPPTYPE_MESSAGE;
      itemType_ = messageField_ ? f.message_type() : nullptr;
      checkedField_ = &f;
    }
    // Every item is checked before the field is touched, so a single item without a message sends
    // the whole list through SetField and none is added twice. With no items, a message field is
    // left as it is.
    bool messages = messageField_;
    for (size_t i = 0; messages && i < values_.size(); ++i) {
      const auto* m = std::get_if<FieldValue::Message>(&values_[i].V);
      messages = m != nullptr && *m != nullptr;
    }
    if (!messages) {
      auto v = Get(NewFieldValue(f));
      if (!v) return v.error();
      return SetField(msg, r, f, std::move(*v));
    }
    for (const FieldValue& v : values_) AddMessageCopy(msg, r, f, itemType_, *std::get<FieldValue::Message>(v.V));
    return {};
  }
  // An unset list shows as empty text, not as an empty list.
  std::string String() const override { return values_.empty() ? "" : FormatFieldValue(FieldValue(values_)); }
  // A temporary element value is created just to ask for its type name, so NewValue must also work
  // when nothing is being parsed.
  std::string Type() const override { return simpleType_->NewValue(ctx_, opts_)->Type() + " (repeated)"; }

 private:
  std::shared_ptr<const flag::Type> simpleType_;
  CtxRef ctx_;
  const Builder& opts_;
  ListValue values_;
  // The field SetOn last saw, whether it is a plain repeated message field,
  // and its message type.
  mutable const FD* checkedField_ = nullptr;
  // The cached facts are written by the const SetOn without a lock, so calls on one holder must
  // not overlap.
  mutable bool messageField_ = false;
  mutable const google::protobuf::Descriptor* itemType_ = nullptr;
};

class compositeListTypeImpl final : public flag::Type {
 public:
  explicit compositeListTypeImpl(std::shared_ptr<const flag::Type> simple) : simpleType_(std::move(simple)) {}
  std::string DefaultValue() const override { return ""; }
  std::unique_ptr<Value> NewValue(const CtxRef& ctx, const Builder& b) const override {
    return std::make_unique<compositeListValue>(simpleType_, ctx, b);
  }

 private:
  std::shared_ptr<const flag::Type> simpleType_;
};

// Converts key text to the type named by kind. The cast type decides which sort of MapKey is
// built, so the 32-bit kinds are narrowed explicitly from the wider parse result.
errors::Result<MapKey> resolveKey(const std::string& kind, std::string_view text) {
  auto wrap = [](auto r) -> errors::Result<MapKey> {
    if (!r) return errors::Fail(r.error());
    return MapKey(*r);
  };
  if (kind == "int32") {
    auto v = maps::ParseDecimalInt(text, 32);
    if (!v) return errors::Fail(v.error());
    return MapKey(static_cast<int32_t>(*v));
  }
  if (kind == "int64") return wrap(maps::ParseDecimalInt(text, 64));
  if (kind == "uint32") {
    auto v = maps::ParseDecimalUint(text, 32);
    if (!v) return errors::Fail(v.error());
    return MapKey(static_cast<uint32_t>(*v));
  }
  if (kind == "uint64") return wrap(maps::ParseDecimalUint(text, 64));
  if (kind == "bool") return wrap(maps::ParseBool(text));
  // Any other kind, "string" included, keeps the text exactly as typed and cannot fail.
  return MapKey(std::string(text));
}

class compositeMapValue final : public Value, public Resettable {
 public:
  void Reset() override { values_.clear(); }
  compositeMapValue(std::string key_type, std::shared_ptr<const flag::Type> value_type, CtxRef ctx,
                    const Builder& opts)
      : keyType_(std::move(key_type)), valueType_(std::move(value_type)), ctx_(std::move(ctx)), opts_(opts) {}

  // Reads "a=1,b=2" as two entries. Each is stored as soon as it is parsed, so an error in a later
  // piece leaves the earlier ones in the map.
  errors::Error Set(std::string_view text) override {
    size_t start = 0;
    while (true) {
      const size_t comma = text.find(',', start);
      const std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
      // Only the first "=" separates, so "k=a=b" has the value "a=b". A comma ends the entry, so a
      // value cannot contain one, and an empty text fails for want of "=".
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) return errors::New("invalid format, expected key=value");
      auto key = resolveKey(keyType_, piece.substr(0, eq));
      if (!key) return key.error();
      // A new holder for each entry keeps the value of one key from running into the next.
      auto holder = valueType_->NewValue(ctx_, opts_);
      if (auto err = holder->Set(piece.substr(eq + 1))) return err;
      auto v = holder->Get(FieldValue());
      if (!v) return v.error();
      // A repeated key replaces its value, within one text or across occurrences: "a=1,a=2" leaves
      // 2.
      values_[std::move(*key)] = std::move(*v);
      if (comma == std::string_view::npos) return {};
      start = comma + 1;
    }
  }
  errors::Result<FieldValue> Get(FieldValue fresh) const override {
    MapValue out;
    if (auto* m = std::get_if<MapValue>(&fresh.V)) out = std::move(*m);
    for (const auto& [k, v] : values_) {
      // Entries without a valid value are left out here, though String passes them on. The order
      // is that of the keys, not of typing.
      if (v.Valid()) out.push_back({k, v});
    }
    return FieldValue(std::move(out));
  }
  std::string String() const override {
    if (values_.empty()) return "";
    MapValue all;
    for (const auto& [k, v] : values_) all.push_back({k, v});
    return FormatFieldValue(FieldValue(std::move(all)));
  }
  // A "string" key with duration values gives "map[string]duration".
  std::string Type() const override { return "map[" + keyType_ + "]" + valueType_->NewValue(ctx_, opts_)->Type(); }

 private:
  std::string keyType_;
  std::shared_ptr<const flag::Type> valueType_;
  CtxRef ctx_;
  const Builder& opts_;
  std::map<MapKey, FieldValue> values_;
};

class compositeMapTypeImpl final : public flag::Type {
 public:
  compositeMapTypeImpl(std::string key_type, std::shared_ptr<const flag::Type> value)
      : keyType_(std::move(key_type)), valueType_(std::move(value)) {}
  std::string DefaultValue() const override { return ""; }
  std::unique_ptr<Value> NewValue(const CtxRef& ctx, const Builder& b) const override {
    return std::make_unique<compositeMapValue>(keyType_, valueType_, ctx, b);
  }

 private:
  std::string keyType_;
  std::shared_ptr<const flag::Type> valueType_;
};

}  // namespace

// Signed kinds have separate 32-bit and 64-bit holders, while the unsigned kinds share the uint64
// one. Enumerations, messages, bytes and floating-point kinds give null.
std::unique_ptr<Value> newSimpleListValue(FD::Type kind) {
  switch (kind) {
    case FD::TYPE_INT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_SFIXED64:
      return std::make_unique<listValue<int64_t>>();
    case FD::TYPE_UINT64:
    case FD::TYPE_FIXED64:
    case FD::TYPE_UINT32:
    case FD::TYPE_FIXED32:
      return std::make_unique<listValue<uint64_t>>();
    case FD::TYPE_INT32:
    case FD::TYPE_SINT32:
    case FD::TYPE_SFIXED32:
      return std::make_unique<listValue<int32_t>>();
    case FD::TYPE_BOOL:
      return std::make_unique<listValue<bool>>();
    case FD::TYPE_STRING:
      return std::make_unique<listValue<std::string>>();
    default:
      return nullptr;
  }
}

// A null result tells the caller that the kind has no simple list and that fs is unchanged.
std::shared_ptr<const HasValue> bindSimpleListFlag(cli::FlagSet& fs, FD::Type kind, const std::string& name,
                                                   const std::string& shorthand, const std::string& usage) {
  return registerList(fs, newSimpleListValue(kind), name, shorthand, usage);
}

std::shared_ptr<const Type> compositeListType(std::shared_ptr<const Type> element) {
  return std::make_shared<compositeListTypeImpl>(std::move(element));
}

// key_type must be spelled as resolveKey compares it; an unknown name gives string keys and no
// error.
std::shared_ptr<const Type> compositeMapType(std::string key_type, std::shared_ptr<const Type> value) {
  return std::make_shared<compositeMapTypeImpl>(std::move(key_type), std::move(value));
}

}  // namespace framework::autocli::flag
