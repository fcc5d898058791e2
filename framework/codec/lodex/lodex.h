// Lodex: the legacy encoding of named concrete types behind interfaces, in a
// binary form (bare or length-prefixed) and a JSON form.
//
// Binary: a record is its fields in declaration order, numbered from 1, each
// a protobuf-style key (number << 3 | wire type) and value; a field whose
// value would be a single zero byte (a zero integer, an empty string, bytes,
// record or absent interface) is left out. A list repeats its field once per
// element. A value behind an interface is the 4-byte prefix of its registered
// name (preceded by 0x00 and 3 disambiguation bytes when two names share a
// prefix) and then the value's own encoding. JSON: a record is an object of
// its fields in declaration order; 64-bit integers are decimal strings,
// bytes standard base64, an interface value {"type": name, "value": ...}.
//
// Registration happens once at start-up on one thread; encoding and decoding
// only read the tables and may run on many threads at once. Decoding treats
// its input as outside data: every declared length is checked against the
// bytes left before anything is allocated and nesting is bounded.
#ifndef FRAMEWORK_CODEC_LODEX_LODEX_H_
#define FRAMEWORK_CODEC_LODEX_LODEX_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <fmt/format.h>

#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"

namespace framework::codec::types {
class Any;
}  // namespace framework::codec::types

namespace framework::codec::lodex {

class Visitor;

// A value the codec can encode. A record overrides LodexFields; a value whose
// Lodex form is one byte string overrides the three bytes-form hooks.
class Object {
 public:
  virtual ~Object() = default;
  // Visits every field once, in declaration order. The same code reads and
  // writes: while encoding the visitor only reads the fields.
  virtual void LodexFields(Visitor& v) { (void)v; }
  virtual bool LodexBytesForm() const { return false; }
  virtual core::Bytes MarshalLodex() const { return {}; }
  // Refuses bytes the type cannot hold; the value is unchanged then.
  virtual errors::Error UnmarshalLodex(core::BytesView b) {
    (void)b;
    return {};
  }
};
using ObjectPtr = std::shared_ptr<const Object>;

// The value behind one interface field, type-erased.
struct InterfaceSlot {
  bool present = false;            // encoding: a value is set
  const Object* value = nullptr;   // encoding: that value as a Lodex object (null: not encodable)
  std::string value_type;          // encoding: its type, for error texts
  // Decoding: stores a decoded value; refuses one that is not of the field's
  // interface.
  std::function<errors::Error(std::shared_ptr<Object>)> set;
};

// A list field, type-erased.
class ListAccess {
 public:
  virtual ~ListAccess() = default;
  virtual size_t Size() const = 0;
  // JSON writes an empty, null list as null and an empty, non-null one as [].
  virtual bool Null() const { return Size() == 0; }
  virtual void SetNull(bool null) { (void)null; }
  // JSON leaves an empty list out altogether (a field marked omitempty).
  virtual bool OmitEmpty() const { return false; }
  virtual void Resize(size_t n) = 0;
  // Visits element i as the visitor's next value.
  virtual void VisitElement(size_t i, Visitor& v) = 0;
};

// Reads or writes the fields of one record. Errors are sticky: after the
// first one every call does nothing and the error is the visit's result.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual bool Decoding() const = 0;
  // Records a failure of the value being visited (a validation refusal).
  virtual void Fail(errors::Error err) = 0;
  virtual bool Failed() const = 0;

  // An unsigned integer no larger than `max`; JSON writes it as a decimal
  // string when `json_string`, else as a number.
  virtual void Uint(std::string_view name, uint64_t& v, uint64_t max, bool json_string) = 0;
  // A signed integer in [min, max]: in binary the unsigned varint of its
  // 64-bit two's complement (a negative value takes 10 bytes); in JSON a
  // decimal string when `json_string`, else a number.
  virtual void Int(std::string_view name, int64_t& v, int64_t min, int64_t max, bool json_string) = 0;
  // An instant: in binary a record of its seconds since the Unix epoch
  // (signed) and its nanoseconds, so the epoch itself is left out; in JSON
  // the RFC 3339 text in UTC without trailing zeros in the fraction. Times
  // outside the years 1 to 9999 are refused both ways.
  virtual void Time(std::string_view name, core::Time& v) = 0;
  // Bytes that JSON writes as upper-case hexadecimal text (hashes,
  // addresses); binary as Bytes.
  virtual void HexBytes(std::string_view name, core::Bytes& v) = 0;
  // A record that may be absent (null `v`): left out in binary, null in
  // JSON. Decoding a present one fills the record `make` returns.
  virtual void Optional(std::string_view name, Object* v, const std::function<Object&()>& make) = 0;
  virtual void String(std::string_view name, std::string& v, bool omit_empty = false) = 0;
  // A flag: in binary the varint 1 (false left out, as a zero integer); in
  // JSON true or false.
  virtual void Bool(std::string_view name, bool& v, bool omit_empty = false) = 0;
  virtual void Bytes(std::string_view name, core::Bytes& v, bool omit_empty = false) = 0;
  // A nested record (a field whose value is an Object held inline).
  virtual void Record(std::string_view name, Object& v, bool omit_empty = false) = 0;
  // A value behind an interface; absent is null in JSON.
  virtual void Interface(std::string_view name, InterfaceSlot slot) = 0;
  // A packed value: written from and read into its compatibility slot.
  virtual void Any(std::string_view name, types::Any& v) = 0;
  virtual void List(std::string_view name, ListAccess& list) = 0;

  // ---- typed helpers ----
  void Uint64(std::string_view name, uint64_t& v) { Uint(name, v, UINT64_MAX, true); }
  void Uint32(std::string_view name, uint32_t& v) {
    uint64_t x = v;
    Uint(name, x, UINT32_MAX, false);
    v = static_cast<uint32_t>(x);
  }
  void Int64(std::string_view name, int64_t& v) { Int(name, v, INT64_MIN, INT64_MAX, true); }
  void Int32(std::string_view name, int32_t& v) {
    int64_t x = v;
    Int(name, x, INT32_MIN, INT32_MAX, false);
    v = static_cast<int32_t>(x);
  }
  // A platform-sized unsigned integer: a decimal string in JSON.
  void UintString32(std::string_view name, uint32_t& v) {
    uint64_t x = v;
    Uint(name, x, UINT32_MAX, true);
    v = static_cast<uint32_t>(x);
  }
  template <class I>
  void InterfaceOf(std::string_view name, std::shared_ptr<const I>& v);
  // A list of elements visited by `elem(visitor, element)`.
  template <class T, class F>
  void ListOf(std::string_view name, std::vector<T>& v, F elem, bool* null = nullptr);
};

// ---- registration ----

// A concrete type: its dynamic type, a maker of empty values and the name
// the type table prints.
struct ConcreteType {
  std::type_index type;
  std::function<std::shared_ptr<Object>()> make;
  std::string display_name;
};
template <class T>
ConcreteType Concrete(std::string display_name) {
  return ConcreteType{typeid(T), [] { return std::make_shared<T>(); }, std::move(display_name)};
}

struct InterfaceOptions {};
struct ConcreteOptions {};

// The 3 disambiguation bytes and the 4-byte prefix of a name: SHA-256 of the
// name, leading zero bytes skipped, then 3 bytes, further zero bytes
// skipped, then 4 bytes.
struct NamePrefix {
  core::Bytes disamb;
  core::Bytes prefix;
};
NamePrefix PrefixOfName(std::string_view name);

// Nesting of records, lists and interface values deeper than this is refused
// by the decoders.
inline constexpr int kMaxDepth = 64;

// The text of the compatibility error for an Any met without its slot
// filled; `op` names the operation ("lodex binary marshal", ...).
std::string CompatibilityErrorText(std::string_view op, std::string_view type);
// Whether the compatibility error prints the stack instead of the hint that
// tells how to get one (QUORVANE_LODEX_DEBUG=1 in the environment, or set
// here in tests).
void SetCompatibilityDebug(bool on);

class Codec {
 public:
  Codec() = default;
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // Panics after Seal and on a second registration of the same type.
  void RegisterInterface(std::type_index iface, std::string display_name, InterfaceOptions opts = {});
  template <class I>
  void RegisterInterface(std::string display_name, InterfaceOptions opts = {}) {
    RegisterInterface(typeid(I), std::move(display_name), opts);
  }
  // An interface without a type of its own; the same panics.
  void RegisterInterfaceName(std::string display_name);
  // Panics after Seal, on a second registration of the type or the name, and
  // on a name whose disambiguation bytes and prefix both match another's.
  void RegisterConcrete(ConcreteType type, std::string name, ConcreteOptions opts = {});
  void Seal() { sealed_ = true; }
  bool Sealed() const { return sealed_; }

  // The registered name of a value's dynamic type, or null.
  const std::string* NameOf(const Object& v) const;
  // A table of the registered types (Markdown), in name order.
  errors::Error PrintTypes(std::ostream& out) const;

  // Binary. A registered value is written with its prefix; an unregistered
  // record as its fields alone.
  errors::Result<core::Bytes> MarshalBinaryBare(const Object& v) const;
  errors::Result<core::Bytes> MarshalBinaryLengthPrefixed(const Object& v) const;
  // Decodes into `target` (its registered prefix is expected first when its
  // type is registered); all input must be used.
  errors::Error UnmarshalBinaryBare(core::BytesView bz, Object& target) const;
  errors::Error UnmarshalBinaryLengthPrefixed(core::BytesView bz, Object& target) const;
  // Decodes a value behind an interface: the prefix chooses the type.
  errors::Result<std::shared_ptr<Object>> UnmarshalBinaryBareInterface(core::BytesView bz) const;

  // JSON. A registered value is wrapped as {"type": name, "value": ...}.
  errors::Result<std::string> MarshalJSON(const Object& v) const;
  errors::Result<std::string> MarshalJSONIndent(const Object& v, std::string_view prefix, std::string_view indent) const;
  errors::Error UnmarshalJSON(std::string_view json, Object& target) const;
  errors::Result<std::shared_ptr<Object>> UnmarshalJSONInterface(std::string_view json) const;

  struct ConcreteInfo {
    ConcreteType type;
    std::string name;
    NamePrefix prefix;
  };
  const ConcreteInfo* FindByType(std::type_index t) const;
  const ConcreteInfo* FindByName(std::string_view name) const;
  // By the bytes that start an interface value (prefix, or 0x00, 3
  // disambiguation bytes and the prefix); `used` receives their count.
  errors::Result<const ConcreteInfo*> FindByPrefix(core::BytesView bz, size_t& used) const;
  // Whether another registered name shares this one's prefix.
  bool NeedsDisamb(const ConcreteInfo& c) const;

 private:
  bool sealed_ = false;
  std::map<std::type_index, std::string> interfaces_;
  std::map<std::string, bool, std::less<>> interface_names_;
  std::vector<std::unique_ptr<ConcreteInfo>> concretes_;
  std::map<std::type_index, const ConcreteInfo*> by_type_;
  std::map<std::string, const ConcreteInfo*, std::less<>> by_name_;
  std::multimap<core::Bytes, const ConcreteInfo*> by_prefix_;
};

// ---- template definitions ----

template <class I>
void Visitor::InterfaceOf(std::string_view name, std::shared_ptr<const I>& v) {
  InterfaceSlot slot;
  slot.present = v != nullptr;
  if (v) {
    slot.value = dynamic_cast<const Object*>(v.get());
    slot.value_type = typeid(*v).name();
  }
  slot.set = [&v](std::shared_ptr<Object> o) -> errors::Error {
    auto p = std::dynamic_pointer_cast<const I>(std::shared_ptr<const Object>(std::move(o)));
    if (!p) return errors::New(fmt::format("decoded type does not implement the field's interface {}", typeid(I).name()));
    v = std::move(p);
    return {};
  };
  Interface(name, std::move(slot));
}

template <class T, class F>
void Visitor::ListOf(std::string_view name, std::vector<T>& v, F elem, bool* null) {
  class Access final : public ListAccess {
   public:
    Access(std::vector<T>& v, F& elem, bool* null) : v_(v), elem_(elem), null_(null) {}
    size_t Size() const override { return v_.size(); }
    bool Null() const override { return null_ != nullptr ? (*null_ && v_.empty()) : v_.empty(); }
    void SetNull(bool n) override {
      if (null_ != nullptr) *null_ = n;
    }
    void Resize(size_t n) override { v_.resize(n); }
    void VisitElement(size_t i, Visitor& vis) override { elem_(vis, v_[i]); }

   private:
    std::vector<T>& v_;
    F& elem_;
    bool* null_;
  };
  Access a(v, elem, null);
  List(name, a);
}

}  // namespace framework::codec::lodex

#endif  // FRAMEWORK_CODEC_LODEX_LODEX_H_
